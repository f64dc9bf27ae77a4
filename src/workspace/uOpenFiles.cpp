// The resolution and conversion helpers of the output side.
#include "workspace/uOpenFiles.h"

#include "workspace/ImageFile.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>

namespace kolba::workspace {

// Example: 300 dpi gives 300 / 2.540365 = 118.0933, times 100 = 11809.33, plus 0.5 then truncated
// = 11809. Negative dpi truncates toward zero.
int DotsPerMeterOfDpi(int dpi)
{
    const long double value = static_cast<long double>(dpi) / 2.540365L;
    return int(std::trunc(value * 100 + 0.5L));
}

bool SetBitmapResolution(FIBITMAP* bitmap, int dpi)
{
    if (!bitmap)
        return false;
    // A negative result is clamped to 0 before the unsigned conversion, so it never wraps to a
    // huge value.
    const auto dpm = unsigned(std::max(DotsPerMeterOfDpi(dpi), 0));
    FreeImage_SetDotsPerMeterX(bitmap, dpm);
    FreeImage_SetDotsPerMeterY(bitmap, dpm);
    return true;
}

bool ConvertPageToBitmap(const QString& path, int multiIndex, int ppi, QImage& bitmap)
{
    const ImageFileType type = DetectImageFileType(path);
    if (type != ImageFileType::BMP && type != ImageFileType::JPEG && type != ImageFileType::PNG &&
        type != ImageFileType::TIFF)
        return false;
    // The page index is used only for TIFF, and a negative index becomes 0; every other type
    // always loads its single image.
    QImage page = LoadImagePage(path, type == ImageFileType::TIFF ? std::max(multiIndex, 0) : 0);
    page.convertTo(page.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    page.setDotsPerMeterX(DotsPerMeterOfDpi(ppi));
    page.setDotsPerMeterY(DotsPerMeterOfDpi(ppi));
    // The output is assigned only here, so every early false leaves it unchanged.
    bitmap = page;
    return true;
}

}  // namespace kolba::workspace
