// Temporary page writer: PNG pages only, until the full writer replaces this file.
#include "output/uPageWriter.h"

#include "platform/DialogService.h"
#include "shell/ProjectWorkValue.h"

#include <QFile>

#include <cmath>

namespace kolba::output {

bool FormatSkleyka1(TKolbaWorkValue& wv, kolba::workspace::TFreeWinBitmap& FbitMap, int f, int ass_count)
{
    if (wv.AssemblyParams.ImgFormat != 0 || !FbitMap)
        return false;
    if (FbitMap.GetBitsPerPixel() != 24)
        FbitMap.reset(FreeImage_ConvertTo24Bits(FbitMap.get()));
    if (!FbitMap)
        return false;
    const int dpi = wv.s_dpi > 0 ? wv.s_dpi : 96;
    const unsigned dpm = unsigned(std::lround(dpi / 0.0254));
    FreeImage_SetDotsPerMeterX(FbitMap.get(), dpm);
    FreeImage_SetDotsPerMeterY(FbitMap.get(), dpm);
    const QString name = f == 2 ? QStringLiteral("ScanTemp.png") : QStringLiteral("Assembly_%1.png").arg(ass_count);
    const QString path = wv.Path_Assembly + name;
    if (!FreeImage_Save(FIF_PNG, FbitMap.get(), QFile::encodeName(path).constData(), 0)) {
        kolba::platform::Dialogs().ShowMessage(QStringLiteral("Cannot write the file %1").arg(path));
        return false;
    }
    wv.AssemblyParams.ImgRESULT = name;
    wv.AssemblyParams.SaveImgFilter = QStringLiteral("*.png|*.png");
    wv.AssemblyParams.SaveImgDefaultExt = QStringLiteral("png");
    return true;
}

}  // namespace kolba::output
