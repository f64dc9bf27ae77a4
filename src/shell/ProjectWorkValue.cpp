// TKolbaWorkValue: construction, the own-field accessors, small utilities and
// the forwarding of document operations. Settings: WorkValueSettings.cpp.
#include "shell/ProjectWorkValue.h"
#include "shell/uLocalization.h"

#include "Pattern/uCommands.h"
#include "platform/QtSpecialFolders.h"
#include "platform/SpecialFolders.h"

#include <QDebug>

#include <exception>

namespace {
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_LOCAL_APPDATA = 28;
}  // namespace

// Only a case-insensitive match of the whole string counts: "true" and "True" give true, while "
// true" with a blank, "1" or "yes" give false.
bool StrToBoolean(const QString& s)
{
    return s.toUpper() == QLatin1String("TRUE");
}

TKolbaWorkValue::TKolbaWorkValue() = default;

TKolbaWorkValue::~TKolbaWorkValue()
{
    // A destructor must not let an exception out, so a std::exception thrown while saving or
    // showing the problems is caught and only logged.
    try {
        // This is skipped once SaveOptionAtExit has saved, so the settings are not written a
        // second time after the texts the messages need are gone.
        if (!m_savedAtExit)
            ShowSettingsProblems(Save_Option());
    } catch (const std::exception& e) {
        qWarning("Settings not saved: %s", e.what());
    }
}

QString TKolbaWorkValue::Text(const QString& key) const
{
    // With no text list set, every key reads as an empty string.
    return TextList ? TextList->Values(key) : QString();
}

void TKolbaWorkValue::SetZoomPercent(int percent)
{
    // The zoom is stored even while no_change is set; only the broadcast that redraws the current
    // image is held back then.
    Fimage_size = percent;
    if (!no_change)
        AppMediator().Send<TImageViewer_ShowCurImage>();
}

// The base versions of these virtual accessors read and write the protected fields below, and an
// overriding class may keep the values elsewhere, so callers go through the methods rather than
// the fields.
TFloatPoint TKolbaWorkValue::posVertex() const
{
    return FPosVertex;
}
TFloatPoint TKolbaWorkValue::posVertex_() const
{
    return FPosVertex_;
}
void TKolbaWorkValue::SetposVertex(const TFloatPoint& v)
{
    FPosVertex = v;
}
void TKolbaWorkValue::SetposVertex_(const TFloatPoint& v)
{
    FPosVertex_ = v;
}
bool TKolbaWorkValue::no_otstup() const
{
    return Fno_otstup;
}
void TKolbaWorkValue::Setno_otstup(bool v)
{
    Fno_otstup = v;
}
int TKolbaWorkValue::RotateImage() const
{
    return FRotateImage;
}
int TKolbaWorkValue::var_Bright() const
{
    return FtbBrightness;
}
int TKolbaWorkValue::var_Contrast() const
{
    return FtbContrast;
}
void TKolbaWorkValue::SetRotateImage(int v)
{
    FRotateImage = v;
}
void TKolbaWorkValue::Setvar_Bright(int v)
{
    FtbBrightness = v;
}
void TKolbaWorkValue::Setvar_Contrast(int v)
{
    FtbContrast = v;
}

QString TKolbaWorkValue::GetSpecialFolderPath(int folder)
{
    switch (folder) {
    // Both platform helpers give a std::string, which fromStdString reads as UTF-8.
    case CSIDL_APPDATA: return QString::fromStdString(kolba::platform::AppDataFolder());
    case CSIDL_LOCAL_APPDATA: return QString::fromStdString(kolba::platform::LocalAppDataFolder());
    default: return {};
    }
}

QString TKolbaWorkValue::GetPathDesctop()
{
    return kolba::platform::DesktopFolder();
}

void TKolbaWorkValue::UnsaveSet(bool var_on)
{
    // Only another edition marks unsaved work; this program has nothing to do.
    (void)var_on;
}

bool TKolbaWorkValue::ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap)
{
    // Each forwarder answers false, an empty string or a default value while its operations
    // interface is not set.
    return m_workspaceOps ? m_workspaceOps->ConvertToBMP(ImagePath, MultiIndex, BitMap) : false;
}

bool TKolbaWorkValue::SetResolution(FIBITMAP* FBitmap, int dpi)
{
    return m_workspaceOps ? m_workspaceOps->SetResolution(FBitmap, dpi) : false;
}

TResizeResult TKolbaWorkValue::ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                           const QString& ImgPath, int ImgMultiIndex, int img_dpi, int assembly_count)
{
    // With no output operations, the caller gets a default-constructed TResizeResult.
    if (!m_outputOps)
        return {};
    return m_outputOps->ResizeImage(imgPoint0, imgPoint1, ImgPath, ImgMultiIndex, img_dpi, assembly_count);
}

TResizeResult TKolbaWorkValue::ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                              const QString& ImgPath, int ImgMultiIndex, int img_dpi,
                                              int assembly_count)
{
    if (!m_outputOps)
        return {};
    return m_outputOps->ResizeImageOCR(imgPoint0, imgPoint1, ImgPath, ImgMultiIndex, img_dpi, assembly_count);
}

QString TKolbaWorkValue::CheckNewVersion()
{
    return m_networkOps ? m_networkOps->CheckNewVersion() : QString();
}

bool TKolbaWorkValue::DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile)
{
    return m_networkOps ? m_networkOps->DownloadURLFile(ADPXMLBLOG, ADPLocalFile) : false;
}

void TKolbaWorkValue::FirstRunCounter()
{
    if (m_networkOps)
        m_networkOps->FirstRunCounter();
}

QString TKolbaWorkValue::PostDataFirstRunCounter()
{
    return m_networkOps ? m_networkOps->PostDataFirstRunCounter() : QString();
}

// The leading :: calls the free function of the same name, not this method, so this is no
// recursion.
void TKolbaWorkValue::ChangeStandartMessage()
{
    ::ChangeStandartMessage();
}
