#include "app/StartupOperations.h"

#include "office/OfficeExport.h"
#include "platform/DialogService.h"
#include "shell/ProjectWorkValue.h"

namespace {

void SayNotAvailable()
{
    kolba::platform::Dialogs().ShowMessage(NotAvailableText());
}

class TNotAvailableWorkspace final : public IWorkspaceOperations {
public:
    bool OpenFiles(int) override { SayNotAvailable(); return false; }
    void GoToScanning(bool) override { SayNotAvailable(); }
    bool ConvertToBMP(const QString&, int, QImage&) override { return false; }
    bool SetResolution(FIBITMAP*, int) override { return false; }
};

class TNotAvailableOutput final : public IOutputOperations {
public:
    void Assembly(bool) override { SayNotAvailable(); }
    TResizeResult ResizeImage(const TFloatPoint&, const TFloatPoint&, const QString&, int, int, int) override
    {
        return {};
    }
    TResizeResult ResizeImageOCR(const TFloatPoint&, const TFloatPoint&, const QString&, int, int, int) override
    {
        return {};
    }
    void OCR(bool) override { SayNotAvailable(); }
    void GoToPDF2() override { SayNotAvailable(); }
    void GoFastReport(int) override { SayNotAvailable(); }
    void CopyToClipBoardQvl(const QString&) override { SayNotAvailable(); }
    void SaveFileQuillmark(bool, const QString&) override { SayNotAvailable(); }
};

// No feed is configured by default: the check finds nothing and the report sends nothing.
class TNotAvailableNetwork final : public INetworkOperations {
public:
    QString CheckNewVersion() override { return {}; }
    bool DownloadURLFile(const QString&, const QString&) override { return false; }
    void FirstRunCounter() override {}
    QString PostDataFirstRunCounter() override { return {}; }
};

}  // namespace

QString NotAvailableText()
{
    return QStringLiteral("This function is not available yet.");
}

TDocumentOperationsSet PlugDocumentOperations(TKolbaWorkValue& wv)
{
    TDocumentOperationsSet set;
    set.workspace = std::make_unique<TNotAvailableWorkspace>();
    set.output = std::make_unique<TNotAvailableOutput>();
    set.office = std::make_unique<kolba::office::TOfficeOperations>(wv);
    set.network = std::make_unique<TNotAvailableNetwork>();
    wv.SetWorkspaceOperations(set.workspace.get());
    wv.SetOutputOperations(set.output.get());
    wv.SetOfficeOperations(set.office.get());
    wv.SetNetworkOperations(set.network.get());
    return set;
}
