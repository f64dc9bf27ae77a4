/*
 * Builds the operation objects a work value uses, wires the data module's form openers and mail
 * and version-check entry points, and opens pages waiting for the gallery once the program is
 * idle. PlugDocumentOperations returns a set that owns every operation object, while the work
 * value and the data module's lambdas hold only raw pointers or references into it, so the set
 * must outlive both. PlugForms reads that set's network operations, so it runs after
 * PlugDocumentOperations. TWaitingPagesOpener retries on a 100 ms timer and holds the
 * gallery-changing actions disabled while one opening runs.
 */
#include "app/StartupOperations.h"

#include "net/NetworkOperations.h"
#include "office/OfficeExport.h"
#include "output/OutputOperations.h"
#include "output/SendMailMapi.h"
#include "output/mailF.h"
#include "platform/DialogService.h"
#include "shell/ProjectWorkValue.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"
#include "workspace/AutoScanF.h"
#include "workspace/uScanning.h"
#include "workspace/uWorkspaceOperations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include "Pattern/uCommands.h"
#include "platform/vcl/MemData.h"
#include "shell/MainF.h"

#include <algorithm>

namespace {

void SayNotAvailable()
{
    kolba::platform::Dialogs().ShowMessage(NotAvailableText());
}

// The source-selection menu item and the auto-scan form of the data module.
void PlugScanningForms(TDataModHead& dm, TScanning& scanning)
{
    // Both lambdas capture by reference, so the TScanning and the data module must outlive any
    // call of these entry points.
    dm.SelectImageSource = [&scanning] { scanning.SelectImageSource(); };
    dm.SetFormOpener(QStringLiteral("frmAutoScan"), [&dm] {
        TfrmAutoScan form(*dm.KolbaWorkValue, dm.KolbaWorkValue->Owner);
        kolba::platform::Dialogs().ExecModal(form);
    });
}

// Used when the work value is not a TmdKolbaWorkValue: each action shows the not-available text,
// while the two resize methods only return a default TResizeResult.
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
    // Only a TmdKolbaWorkValue gets scanning and real output; the scanning hook captures the set's
    // TScanning by reference.
    if (auto* md = dynamic_cast<TmdKolbaWorkValue*>(&wv)) {
        set.scanning = std::make_unique<TScanning>(*md);
        TScanning& scanning = *set.scanning;
        workspace->SetScanningHook([&scanning](bool hide) { scanning.GoToScanning(hide); });
        // The scanning forms go into the global data module only when its work value is this same
        // one.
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
    // Moving the set later keeps these pointers valid, because moving a unique_ptr leaves the
    // object it points to where it is.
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
        // The data module's signature has no values for the two parameters after note, so empty
        // strings are passed.
        SendMailMapi(subject, note, QString(), QString(), recipientName, recipientAddress, files, showDialog, silent);
    };
    // For any other INetworkOperations the cast yields null and StartVersionCheck stays unset.
    if (auto* net = dynamic_cast<TNetworkOperations*>(set.network.get())) {
        dm.StartVersionCheck = [net] { net->StartVersionCheck(); };
        // Checks still running end before the work value goes.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &dm,
                         [net] { net->StopVersionChecks(); });
    }
}

// ---- pages waiting for the gallery

namespace {

// The text of key, or its English text where the text list has none.
QString TextOr(const QString& key, const QString& english)
{
    const QString t = TextOf(key);
    return t.isEmpty() ? english : t;
}

// The actions that change the gallery or empty its folders.
QList<QAction*> GalleryChangingActions(TDataModHead& dm)
{
    QList<QAction*> out;
    for (QAction* a :
         {dm.acnClear, dm.acnOpen, dm.acnOpenWorkFolder, dm.acnScaner, dm.acnAutoScan, dm.acnToFasten, dm.acnRecog})
        if (a)
            out.push_back(a);
    return out;
}

}  // namespace

TWaitingPagesOpener::TWaitingPagesOpener(TMainF& window, TWorkspaceOperations* workspace, std::function<bool()> idle)
    : m_window(window), m_workspace(workspace), m_idle(std::move(idle))
{
    // While pages wait, a tick is retried every 100 ms; tick stops the timer once nothing is
    // pending.
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    // An opening stopped by a close that the user then cancelled takes the rest.
    if (m_workspace)
        m_workspace->ResumeOpening = [this] {
            ++m_handOvers;
            m_timer.start();
        };
}

TWaitingPagesOpener::~TWaitingPagesOpener()
{
    if (m_workspace)
        m_workspace->ResumeOpening = nullptr;
}

void TWaitingPagesOpener::RequestStartup()
{
    m_startup = true;
    m_timer.start();
    // Tries at the next turn of the event loop instead of waiting the first 100 ms.
    QTimer::singleShot(0, this, [this] { tick(); });
}

void TWaitingPagesOpener::RequestHandOver()
{
    m_window.BringToFront();
    ++m_handOvers;
    m_timer.start();
    QTimer::singleShot(0, this, [this] { tick(); });
}

bool TWaitingPagesOpener::idleNow() const
{
    // An injected predicate replaces the default rule entirely.
    if (m_idle)
        return m_idle();
    // A nested event loop (a dialog's), a modal window, the wait cursor of work that
    // holds off input, or a disabled window (a scan runs): the pages wait.
    return !QApplication::activeModalWidget() && !QGuiApplication::overrideCursor() && m_window.isEnabled() &&
           QThread::currentThread()->loopLevel() <= 1;
}

void TWaitingPagesOpener::tick()
{
    // A tick reached while an opening runs returns at once, so openings never nest.
    if (m_opening)
        return;
    if (!Pending()) {
        m_timer.stop();
        return;
    }
    // Returning here leaves the timer running, so the opening is retried on a later tick.
    if (!idleNow() || !DataModHead || !DataModHead->KolbaWorkValue)
        return;
    m_opening = true;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    const bool startup = m_startup;
    m_startup = false;
    // Hand-overs that arrive during the opening count up again, and the Pending check at the end
    // keeps the timer running for them.
    m_handOvers = 0;  // one opening takes every page that waits
    // An inactive image table counts as 0 records. For example, 5 before and 8 after means pages
    // were added and the viewer is updated.
    const int before = dm.mdImages->Active() ? dm.mdImages->RecordCount() : 0;
    QList<QAction*> held;
    // Only actions enabled now are disabled and later re-enabled, so one that was already disabled
    // stays disabled.
    for (QAction* a : GalleryChangingActions(dm))
        if (a->isEnabled()) {
            a->setEnabled(false);
            held.push_back(a);
        }
    if (m_workspace)
        m_workspace->KeepWindowResponsive = true;
    if (startup)
        m_window.OpenPrinterOutput();
    else
        m_window.OpenWaitingPages();
    if (m_workspace)
        m_workspace->KeepWindowResponsive = false;
    for (QAction* a : held)
        a->setEnabled(true);
    const int after = dm.mdImages->Active() ? dm.mdImages->RecordCount() : 0;
    // The viewer is refreshed only when records were added and the work value's no_change is
    // false.
    if (after > before && !wv.no_change) {
        // As the Open actions end: the gallery page with the current page shown.
        AppMediator().Send<TImageViewer_ShowCurImage>();
        // Only a hand-over switches the main window to page 0; the start-up opening leaves the
        // page as it is.
        if (!startup && wv.HandleMainWindow)
            wv.HandleMainWindow->ShowPage(0);
        AppMediator().Send<TImageViewer_ChangePosVertex>();
    }
    m_opening = false;
    if (!Pending())
        m_timer.stop();
}

bool OfferLeftBehindPages(const std::vector<kolba::workspace::TGalleryPage>& pages, TWorkspaceOperations& workspace)
{
    // Nothing to offer, or no work value yet, returns false without asking.
    if (pages.empty() || !DataModHead || !DataModHead->KolbaWorkValue)
        return false;
    // PluralText chooses the braced forms by the page count: one page gives "page", "is", "it". %1
    // is the count and %2 is the scan-docs folder in native separators.
    const QString text =
        PluralText(TextOr(QStringLiteral("msgRestorePages"),
                          QStringLiteral("Kolba did not end normally last time. %1 {page|pages} of its gallery "
                                         "{is|are} kept in %2. Bring {it|them} back into the gallery as {it was|they "
                                         "were}? No keeps {it|them} for the next start.")),
                   qint64(pages.size()))
            .arg(pages.size())
            .arg(QDir::toNativeSeparators(DataModHead->KolbaWorkValue->Path_ScanDocs));
    const auto answer =
        kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Confirmation,
                                              {kolba::platform::TMsgDlgBtn::Yes, kolba::platform::TMsgDlgBtn::No});
    // Any answer other than Yes, including closing the box, keeps the pages.
    if (answer != kolba::platform::TModalResult::Yes) {
        // Nothing is deleted: the files that no record named are recorded as kept.
        workspace.KeepForNextStart(pages);
        return false;
    }
    // The records stay until the pages are in the gallery's record again.
    workspace.SetRecoveredPages(pages);
    return true;
}

// %1 is left for the caller to fill with the indocs folder.
QString AnotherWindowText()
{
    return TextOr(QStringLiteral("msgAnotherWindow"),
                  QStringLiteral("Another Kolba window is open and does not answer. Nothing was opened or deleted: "
                                 "the printed pages wait in %1 and open in that window once it answers, or at the "
                                 "next start of Kolba."));
}
