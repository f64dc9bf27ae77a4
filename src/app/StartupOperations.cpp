#include "app/StartupOperations.h"

#include "net/NetworkOperations.h"
#include "output/OutputOperations.h"
#include "output/SendMailMapi.h"
#include "output/mailF.h"
#include "shell/mdKolbaValue.h"
#include "office/OfficeExport.h"
#include "platform/DialogService.h"
#include "shell/ProjectWorkValue.h"
#include "workspace/AutoScanF.h"
#include "workspace/uScanning.h"
#include "workspace/uWorkspaceOperations.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <QCoreApplication>

namespace {

void SayNotAvailable()
{
    kolba::platform::Dialogs().ShowMessage(NotAvailableText());
}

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

}  // namespace

QString NotAvailableText()
{
    return TextOf(QStringLiteral("msgNotAvailable"));
}

TDocumentOperationsSet::TDocumentOperationsSet() = default;
TDocumentOperationsSet::TDocumentOperationsSet(TDocumentOperationsSet&&) noexcept = default;
TDocumentOperationsSet& TDocumentOperationsSet::operator=(TDocumentOperationsSet&&) noexcept = default;
TDocumentOperationsSet::~TDocumentOperationsSet() = default;

TDocumentOperationsSet PlugDocumentOperations(TKolbaWorkValue& wv)
{
    TDocumentOperationsSet set;
    auto workspace = std::make_unique<TWorkspaceOperations>();
    if (auto* md = dynamic_cast<TmdKolbaWorkValue*>(&wv)) {
        set.scanning = std::make_unique<TScanning>(*md);
        TScanning& scanning = *set.scanning;
        workspace->SetScanningHook([&scanning](bool hide) { scanning.GoToScanning(hide); });
        if (DataModHead && DataModHead->KolbaWorkValue.get() == md)
            PlugScanningForms(*DataModHead, scanning);
        set.output = std::make_unique<kolba::output::TOutputOperations>(*md);
    } else {
        set.output = std::make_unique<TNotAvailableOutput>();
    }
    set.workspace = std::move(workspace);
    kolba::output::RegisterOutputForms();
    set.office = std::make_unique<kolba::office::TOfficeOperations>(wv);
    set.network = std::make_unique<TNetworkOperations>(wv);
    wv.SetWorkspaceOperations(set.workspace.get());
    wv.SetOutputOperations(set.output.get());
    wv.SetOfficeOperations(set.office.get());
    wv.SetNetworkOperations(set.network.get());
    return set;
}

void PlugForms(TDataModHead& dm, const TDocumentOperationsSet& set)
{
    dm.SetFormOpener(QStringLiteral("frmMail"), [&dm] { ShowMailForm(dm); });
    dm.SendMailMapi = [](const QString& subject, const QString& note, const QString& recipientName,
                         const QString& recipientAddress, const QStringList& files, bool showDialog, bool silent) {
        SendMailMapi(subject, note, QString(), QString(), recipientName, recipientAddress, files, showDialog, silent);
    };
    if (auto* net = dynamic_cast<TNetworkOperations*>(set.network.get())) {
        dm.StartVersionCheck = [net] { net->StartVersionCheck(); };
        // Checks still running end before the work value goes.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &dm,
                         [net] { net->StopVersionChecks(); });
    }
}
