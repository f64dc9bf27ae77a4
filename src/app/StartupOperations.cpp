#include "app/StartupOperations.h"

#include "platform/DialogService.h"
#include "shell/ProjectWorkValue.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "workspace/AutoScanF.h"
#include "workspace/uScanning.h"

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

// Scanning is built; the other workspace operations are still the stand-in's.
class TScanningWorkspace final : public IWorkspaceOperations {
public:
    explicit TScanningWorkspace(TmdKolbaWorkValue& wv) : m_scanning(wv) {}
    bool OpenFiles(int) override { SayNotAvailable(); return false; }
    void GoToScanning(bool Hide) override { m_scanning.GoToScanning(Hide); }
    bool ConvertToBMP(const QString&, int, QImage&) override { return false; }
    bool SetResolution(FIBITMAP*, int) override { return false; }
    TScanning& scanning() { return m_scanning; }

private:
    TScanning m_scanning;
};

// The source-selection menu item and the auto-scan form of the data module.
void PlugScanningForms(TDataModHead& dm, TScanning& scanning)
{
    dm.SelectImageSource = [&scanning] { scanning.SelectImageSource(); };
    dm.SetFormOpener(QStringLiteral("frmAutoScan"), [&dm] {
        TfrmAutoScan form(*dm.KolbaWorkValue, dm.KolbaWorkValue->Owner);
        kolba::platform::Dialogs().ExecModal(form);
    });
}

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

class TNotAvailableOffice final : public IOfficeOperations {
public:
    void GoToWord() override { SayNotAvailable(); }
    void GoToWordOCR() override { SayNotAvailable(); }
    void GoToOpenOffice() override { SayNotAvailable(); }
    void GoToOpenOfficeOCR() override { SayNotAvailable(); }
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
    if (auto* md = dynamic_cast<TmdKolbaWorkValue*>(&wv)) {
        auto workspace = std::make_unique<TScanningWorkspace>(*md);
        if (DataModHead && DataModHead->KolbaWorkValue.get() == md)
            PlugScanningForms(*DataModHead, workspace->scanning());
        set.workspace = std::move(workspace);
    } else {
        set.workspace = std::make_unique<TNotAvailableWorkspace>();
    }
    set.output = std::make_unique<TNotAvailableOutput>();
    set.office = std::make_unique<TNotAvailableOffice>();
    set.network = std::make_unique<TNotAvailableNetwork>();
    wv.SetWorkspaceOperations(set.workspace.get());
    wv.SetOutputOperations(set.output.get());
    wv.SetOfficeOperations(set.office.get());
    wv.SetNetworkOperations(set.network.get());
    return set;
}
