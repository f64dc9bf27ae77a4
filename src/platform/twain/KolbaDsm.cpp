// Our TWAIN data source manager over SANE: DSM_Entry and the one data source it
// opens at a time. The application loads the library for one acquisition or source
// selection and unloads it afterwards, so all state lives between MSG_OPENDSM and
// MSG_CLOSEDSM.
#include "platform/twain/DsmDialogs.h"
#include "platform/twain/SaneDevice.h"
#include "platform/twain/TwainProtocol.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace kolba::twain {
namespace {

// The standard's -1: the number of further images is not known yet.
constexpr TW_UINT16 kUnknownCount = 0xFFFF;

// Zero-fills the field, then copies at most 33 UTF-8 bytes, so the standard's 34-byte field always
// ends with a NUL.
void copyText(TW_STR32& field, const QString& text)
{
    const QByteArray b = text.toUtf8().left(33);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, b.constData(), std::size_t(b.size()));
}

// strnlen stops at the field's size, so a field without a terminator is read only up to its end.
QString textOf(const TW_STR32& field)
{
    return QString::fromUtf8(field, int(strnlen(field, sizeof field)));
}

// Posts an empty user event to the application object so an event loop waiting for events returns.
// Without an application object it does nothing.
void wakeApplication()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QCoreApplication::postEvent(app, new QEvent(QEvent::User));
}

// SANE backends' reader threads set SIGTERM back to its default (the test backend does, at
// every scan), which would end the program at log-out without its settings: the program's
// handlers, kept when the manager opens, come back after every call into SANE.
class TProgramSignals {
public:
    // Saves the current action of each of the four signals; Restore puts these saved actions back.
    TProgramSignals()
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], nullptr, &m_saved[i]);
    }
    void Restore() const
    {
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &m_saved[i], nullptr);
    }

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE};
    struct sigaction m_saved[std::size(kSignals)] = {};
};

// Holds one manager session between MSG_OPENDSM and MSG_CLOSEDSM, with at most one open device.
// Requests that must be answered later are kept in m_pending and reported by the next processEvent
// call.
class TDsm {
public:
    // The INI file lives at <config>/<appName>/INI/twainsources.ini. When no application name is
    // given, "Kolba" is used.
    explicit TDsm(const TwainHostWindow& host, const QString& appName)
        : m_host(host), m_settings(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                       QLatin1Char('/') + (appName.isEmpty() ? QStringLiteral("Kolba") : appName) +
                                       QStringLiteral("/INI/twainsources.ini"),
                                   QSettings::IniFormat)
    {
    }
    // Closing here also disables the source, so a started frame is cancelled before the device
    // closes.
    ~TDsm() { closeSource(); }
    const TProgramSignals& programSignals() const { return m_signals; }

    TW_UINT16 userSelect(TW_IDENTITY* id);
    TW_UINT16 openSource(TW_IDENTITY* id);
    TW_UINT16 closeSource();
    TW_UINT16 enable(const TW_USERINTERFACE* ui);
    TW_UINT16 disable();
    TW_UINT16 processEvent(TW_EVENT* ev);
    TW_UINT16 nativeTransfer(TW_HANDLE* out);
    TW_UINT16 endTransfer(TW_PENDINGXFERS* p);
    TW_UINT16 resetTransfers(TW_PENDINGXFERS* p);
    TW_UINT16 pixelTypes(TW_CAPABILITY* cap);

private:
    // The message the next processEvent reports: none, the settings dialog, transfer ready, or a
    // close request.
    enum class TPending { None, ShowUI, XferReady, CloseRequest };

    // Sets the pending message, then wakes the event loop so the next processEvent call can find
    // it.
    void post(TPending p)
    {
        m_pending = p;
        wakeApplication();
    }
    // Runs job on a worker thread while the GUI thread keeps handling events.
    SANE_Status offGui(const std::function<SANE_Status()>& job);
    TScanSettings savedSettings() const;
    void saveSettings(const TScanSettings& s);
    void showProgress();
    void fillIdentity(TW_IDENTITY* id, const TSaneDeviceInfo& d, int index) const;

    TProgramSignals m_signals;  // first: kept before SANE starts
    TwainHostWindow m_host;
    QSettings m_settings;
    TSaneDevice m_device;
    TSaneDeviceInfo m_info;
    bool m_enabled = false;
    TPending m_pending = TPending::None;
    // A SANE frame is already running, because the feeder look-ahead started it, so the next
    // transfer skips start().
    bool m_frameStarted = false;
    bool m_nextAsked = false;  // the next sheet was asked for after the last page
    // Result of the look-ahead start(), read by endTransfer to decide whether more pages follow.
    SANE_Status m_next = SANE_STATUS_GOOD;
    // The last transfer ended by cancelling; endTransfer then asks for the source to close.
    bool m_lastCancelled = false;
    int m_page = 0;
    // Shared with the worker thread: byte counts for the progress bar, and the Cancel flag set on
    // the GUI thread.
    std::atomic<long long> m_read{0}, m_total{0};
    std::atomic<bool> m_cancel{false};
    std::unique_ptr<QProgressDialog> m_progress;
};

// The single session used across DSM_Entry calls; MSG_OPENDSM creates it and MSG_CLOSEDSM destroys
// it.
std::unique_ptr<TDsm>& theDsm()
{
    static std::unique_ptr<TDsm> dsm;
    return dsm;
}

// The name's UTF-8 bytes are hex-encoded, so characters such as '/' or ':' in SANE names cannot
// split INI groups. Example: "ab" gives "device-6162".
QString deviceKey(const QString& name)
{
    return QStringLiteral("device-") + QString::fromLatin1(name.toUtf8().toHex());
}

// Starts from the device's current values, and any saved value overrides its field. The saved
// resolution goes through offeredDpi before use.
TScanSettings TDsm::savedSettings() const
{
    TScanSettings s = m_device.current();
    const QString g = deviceKey(m_device.name());
    s.mode = m_settings.value(g + "/mode", s.mode).toString();
    s.dpi = m_device.offeredDpi(m_settings.value(g + "/resolution", s.dpi).toInt());
    s.source = m_settings.value(g + "/source", s.source).toString();
    s.page = m_settings.value(g + "/page", s.page).toString();
    return s;
}

void TDsm::saveSettings(const TScanSettings& s)
{
    const QString g = deviceKey(m_device.name());
    m_settings.setValue(g + "/mode", s.mode);
    m_settings.setValue(g + "/resolution", s.dpi);
    m_settings.setValue(g + "/source", s.source);
    m_settings.setValue(g + "/page", s.page);
    // Written at once, because the library is unloaded after each acquisition.
    m_settings.sync();
}

// Id is index + 1, so the first device gets Id 1. ProductName holds the SANE device name, which
// openSource later matches.
void TDsm::fillIdentity(TW_IDENTITY* id, const TSaneDeviceInfo& d, int index) const
{
    std::memset(id, 0, sizeof *id);
    id->Id = TW_UINT32(index + 1);
    id->ProtocolMajor = 1;
    id->ProtocolMinor = 6;
    id->SupportedGroups = DG_CONTROL | DG_IMAGE;
    copyText(id->Manufacturer, d.vendor);
    copyText(id->ProductFamily, d.type);
    copyText(id->ProductName, d.name);
    copyText(id->Version.Info, d.model);
}

// Preselects the remembered default device and stores the choice as the new default. The identity
// is filled only when id is given.
TW_UINT16 TDsm::userSelect(TW_IDENTITY* id)
{
    const std::vector<TSaneDeviceInfo> devices = ListSaneDevices();
    if (devices.empty()) {
        ShowSourceMessage(m_host, QStringLiteral("No scanner was found. Connect a scanner, check that "
                                                 "\"scanimage -L\" lists it, and try again."));
        return TWRC_FAILURE;
    }
    const QString def = m_settings.value("default/source").toString();
    int current = 0;
    // With no match the first device stays preselected.
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == def)
            current = int(i);
    const int chosen = ShowSourceSelection(m_host, devices, current);
    if (chosen < 0)
        return TWRC_CANCEL;
    m_settings.setValue("default/source", devices[std::size_t(chosen)].name);
    m_settings.sync();
    if (id)
        fillIdentity(id, devices[std::size_t(chosen)], chosen);
    return TWRC_SUCCESS;
}

TW_UINT16 TDsm::openSource(TW_IDENTITY* id)
{
    // A second open while one device is open fails, as does a null identity.
    if (m_device.isOpen() || !id)
        return TWRC_FAILURE;
    const std::vector<TSaneDeviceInfo> devices = ListSaneDevices();
    if (devices.empty()) {
        ShowSourceMessage(m_host, QStringLiteral("No scanner was found. Connect a scanner, check that "
                                                 "\"scanimage -L\" lists it, and try again."));
        return TWRC_FAILURE;
    }
    // A named source, else the remembered default, else the first device.
    QString want = textOf(id->ProductName);
    if (want.isEmpty())
        want = m_settings.value("default/source").toString();
    // A name that matches no device leaves index 0, so the first device is opened instead.
    int index = 0;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == want)
            index = int(i);
    const TSaneDeviceInfo& d = devices[std::size_t(index)];
    const SANE_Status st = m_device.open(d.name);
    if (st != SANE_STATUS_GOOD) {
        ShowSourceMessage(
            m_host,
            QStringLiteral("The scanner %1 cannot be opened: %2.").arg(d.name, QString::fromUtf8(sane_strstatus(st))));
        return TWRC_FAILURE;
    }
    // Kept for the settings dialog's title.
    m_info = d;
    fillIdentity(id, d, index);
    return TWRC_SUCCESS;
}

// Disables first, so a running frame is cancelled before the device closes.
TW_UINT16 TDsm::closeSource()
{
    disable();
    m_device.close();
    return TWRC_SUCCESS;
}

// A second enable fails. ShowUI decides whether the settings dialog comes first or the transfer is
// reported ready at once with the saved settings.
TW_UINT16 TDsm::enable(const TW_USERINTERFACE* ui)
{
    if (!m_device.isOpen() || !ui || m_enabled)
        return TWRC_FAILURE;
    m_enabled = true;
    // The page counter restarts, so the progress label counts from page 1 again.
    m_page = 0;
    post(ui->ShowUI ? TPending::ShowUI : TPending::XferReady);
    return TWRC_SUCCESS;
}

// Cancels only a frame that was started. Clearing m_pending stops any further event from being
// reported.
TW_UINT16 TDsm::disable()
{
    if (m_frameStarted)
        m_device.cancel();
    m_frameStarted = false;
    m_nextAsked = false;
    m_enabled = false;
    m_pending = TPending::None;
    m_progress.reset();
    return TWRC_SUCCESS;
}

// Reports each pending message once, clearing it first. With nothing pending it answers MSG_NULL
// with TWRC_NOTDSEVENT.
TW_UINT16 TDsm::processEvent(TW_EVENT* ev)
{
    if (!ev)
        return TWRC_FAILURE;
    ev->TWMessage = MSG_NULL;
    if (!m_enabled || m_pending == TPending::None)
        return TWRC_NOTDSEVENT;
    const TPending p = m_pending;
    m_pending = TPending::None;
    // Without a dialog, the saved settings are applied as they are.
    TScanSettings s = savedSettings();
    if (p == TPending::ShowUI) {
        QString title = (m_info.vendor + QLatin1Char(' ') + m_info.model).trimmed();
        if (title.isEmpty())
            title = m_info.name;
        // Closing the settings dialog without Scan becomes a close request to the application.
        if (!ShowScanSettings(m_host, m_device, title, s)) {
            ev->TWMessage = MSG_CLOSEDSREQ;
            return TWRC_DSEVENT;
        }
        saveSettings(s);
    }
    if (p == TPending::CloseRequest) {
        ev->TWMessage = MSG_CLOSEDSREQ;
        return TWRC_DSEVENT;
    }
    // Settings reach the scanner only here, before MSG_XFERREADY, on both the dialog path and the
    // direct path.
    const SANE_Status st = m_device.apply(s);
    if (st != SANE_STATUS_GOOD) {
        ShowSourceMessage(
            m_host,
            QStringLiteral("The scanner refuses these settings: %1.").arg(QString::fromUtf8(sane_strstatus(st))));
        ev->TWMessage = MSG_CLOSEDSREQ;
        return TWRC_DSEVENT;
    }
    ev->TWMessage = MSG_XFERREADY;
    return TWRC_DSEVENT;
}

// Without a QCoreApplication the job runs inline. Otherwise it runs on a worker while this thread
// handles events and updates the progress bar. Signal handlers are restored after each job.
SANE_Status TDsm::offGui(const std::function<SANE_Status()>& job)
{
    if (!QCoreApplication::instance()) {
        const SANE_Status st = job();
        m_signals.Restore();
        return st;
    }
    std::atomic<bool> done{false};
    SANE_Status st = SANE_STATUS_GOOD;
    std::thread worker([&] {
        st = job();
        done = true;
        wakeApplication();
    });
    // A running timer produces timer events, so the wait below returns at least every 100 ms and
    // the progress value keeps moving without other events.
    QTimer tick;
    tick.setInterval(100);
    tick.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (m_progress) {
            const long long total = m_total;
            // Per mille of the bytes read. Example: 250 of 1000 bytes gives 250, larger ratios are
            // capped at 1000, and an unknown total (0) shows 0.
            m_progress->setValue(total > 0 ? int(std::min<long long>(1000, m_read * 1000 / total)) : 0);
        }
    }
    // done is set before the wake-up event, so the loop ends and the join finishes after the job.
    worker.join();
    m_signals.Restore();
    return st;
}

// The dialog is created once and reused for every page until a disable, a reset or the end of the
// batch destroys it. Only the label and the value change per page.
void TDsm::showProgress()
{
    if (!m_progress) {
        // A modal window over the host (the auto-scan form) would block a progress
        // window the host owns, and with it its Cancel: that window owns it then.
        QWidget* owner = m_host.widget;
        if (QWidget* modal = QApplication::activeModalWidget())
            owner = modal;
        m_progress = std::make_unique<QProgressDialog>(owner);
        m_progress->setObjectName(QStringLiteral("frmScanProgress"));
        m_progress->setWindowTitle(HostText(m_host, "frmScanProgress", "Scanning"));
        // Wide enough for the title bar to show the whole title, as the window
        // manager writes it (with " — " and the program's name), beside the
        // window's icon and buttons.
        QString shown = m_progress->windowTitle();
        if (const QString name = QGuiApplication::applicationDisplayName(); !name.isEmpty() && !shown.endsWith(name))
            shown += QString::fromUtf8(" \u2014 ") + name;
        QFont bold = m_progress->font();
        bold.setBold(true);
        m_progress->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(shown) + 112);
        m_progress->setCancelButtonText(HostText(m_host, "btnScanCancel", "Cancel"));
        m_progress->setRange(0, 1000);
        // The dialog appears only if a page takes longer than 300 ms. Turning off auto close and
        // auto reset keeps it open when the value reaches 1000 between pages.
        m_progress->setMinimumDuration(300);
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        // Sets the flag checked by nativeTransfer and cancels the device, so a read waiting on the
        // worker can end.
        QObject::connect(m_progress.get(), &QProgressDialog::canceled, m_progress.get(), [this] {
            m_cancel = true;
            m_device.cancel();
        });
    }
    m_progress->setLabelText(HostText(m_host, "lbScanProgressPage", "Scanning page %1...")
                                 .replace(QLatin1String("%1"), QString::number(m_page)));
    m_progress->setValue(0);
}

TW_UINT16 TDsm::nativeTransfer(TW_HANDLE* out)
{
    if (!out || !m_enabled)
        return TWRC_FAILURE;
    *out = nullptr;
    // Incremented before the label is set, so the first transfer shows page 1.
    ++m_page;
    m_read = 0;
    m_total = 0;
    m_cancel = false;
    showProgress();
    SANE_Status st = SANE_STATUS_GOOD;
    // A frame already started by the look-ahead is not started again.
    if (!m_frameStarted)
        st = offGui([this] { return m_device.start(); });
    TW_HANDLE dib = nullptr;
    m_nextAsked = false;
    if (st == SANE_STATUS_GOOD)
        st = offGui([this, &dib] {
            const SANE_Status read = m_device.read(&dib, m_read, m_total);
            // A feeder is asked for its next sheet in the same turn off the GUI thread;
            // only the feeder knows whether there is one.
            if (read == SANE_STATUS_GOOD && !m_cancel && m_device.feedsSheets()) {
                m_next = m_device.start();
                m_nextAsked = true;
            }
            return read;
        });
    // The next transfer may skip start() only when the look-ahead asked for a sheet and got one.
    m_frameStarted = m_nextAsked && m_next == SANE_STATUS_GOOD;
    m_lastCancelled = false;
    // A read that ended well still counts as cancelled when Cancel was pressed meanwhile. On
    // success the caller receives the image handle.
    if (st == SANE_STATUS_GOOD && !m_cancel) {
        *out = dib;
        return TWRC_XFERDONE;
    }
    // Every other outcome frees whatever image was produced, possibly none.
    twmem::TwGlobalFree(dib);
    // A cancel shows no message; endTransfer turns it into a close request.
    if (st == SANE_STATUS_CANCELLED || m_cancel) {
        m_lastCancelled = true;
        return TWRC_CANCEL;
    }
    m_device.cancel();
    m_progress.reset();
    // An empty feeder gets its own message; any other status is shown with SANE's text.
    if (st == SANE_STATUS_NO_DOCS)
        ShowSourceMessage(m_host, QStringLiteral("There is no paper in the document feeder."));
    else
        ShowSourceMessage(m_host, QStringLiteral("Scanning failed: %1.").arg(QString::fromUtf8(sane_strstatus(st))));
    return TWRC_FAILURE;
}

// Count 0 ends the batch. A good look-ahead answers the standard's unknown count (0xFFFF), so the
// application asks for another page with its frame already started.
TW_UINT16 TDsm::endTransfer(TW_PENDINGXFERS* p)
{
    if (!p)
        return TWRC_FAILURE;
    p->Count = 0;
    if (m_lastCancelled) {
        m_device.cancel();
        post(TPending::CloseRequest);
        return TWRC_SUCCESS;
    }
    if (m_nextAsked) {
        // The feeder's answer for the next sheet, asked for after the page was read.
        m_nextAsked = false;
        if (m_next == SANE_STATUS_GOOD) {
            p->Count = kUnknownCount;
            return TWRC_SUCCESS;
        }
        // An empty feeder after the last sheet is the normal end of a batch, so it gets no
        // message.
        if (m_next != SANE_STATUS_NO_DOCS)
            ShowSourceMessage(m_host,
                              QStringLiteral("Scanning failed: %1.").arg(QString::fromUtf8(sane_strstatus(m_next))));
    }
    // The batch is over: stop the device and close the progress window.
    m_device.cancel();
    m_progress.reset();
    return TWRC_SUCCESS;
}

// Drops any started or asked-for frame and asks the application to close the source.
TW_UINT16 TDsm::resetTransfers(TW_PENDINGXFERS* p)
{
    if (p)
        p->Count = 0;
    m_device.cancel();
    m_frameStarted = false;
    m_nextAsked = false;
    m_progress.reset();
    post(TPending::CloseRequest);
    return TWRC_SUCCESS;
}

// Only ICAP_PIXELTYPE is answered. Each device mode is mapped to a pixel type and the list is
// sorted, so index 0, both current and default, is the smallest type.
TW_UINT16 TDsm::pixelTypes(TW_CAPABILITY* cap)
{
    if (!cap || cap->Cap != ICAP_PIXELTYPE)
        return TWRC_FAILURE;
    std::vector<TW_UINT16> types;
    for (const QString& m : m_device.modes())
        types.push_back(m == QLatin1String("Color") ? TWPT_RGB : m == QLatin1String("Gray") ? TWPT_GRAY : TWPT_BW);
    std::sort(types.begin(), types.end());
    if (types.empty())
        return TWRC_FAILURE;
    // One allocation holds the enumeration header and its items; the handle goes to the caller in
    // hContainer.
    TW_HANDLE h = twmem::TwGlobalAlloc(sizeof(TW_ENUMERATION) + types.size() * sizeof(TW_UINT16));
    if (!h)
        return TWRC_FAILURE;
    auto* e = static_cast<TW_ENUMERATION*>(twmem::TwGlobalLock(h));
    e->ItemType = TWTY_UINT16;
    e->NumItems = TW_UINT32(types.size());
    e->CurrentIndex = e->DefaultIndex = 0;
    std::copy(types.begin(), types.end(), e->ItemList);
    cap->ConType = TWON_ENUMERATION;
    cap->hContainer = h;
    return TWRC_SUCCESS;
}

TW_UINT16 control(TW_IDENTITY* pOrigin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData)
{
    std::unique_ptr<TDsm>& dsm = theDsm();
    if (DAT == DAT_PARENT && MSG == MSG_OPENDSM) {
        if (dsm || !pData)
            return TWRC_FAILURE;
        // pData points to a handle that holds the host window description. A null handle gives a
        // default, empty host.
        const auto* host = static_cast<const TwainHostWindow*>(*static_cast<TW_HANDLE*>(pData));
        dsm = std::make_unique<TDsm>(host ? *host : TwainHostWindow{},
                                     pOrigin ? textOf(pOrigin->ProductName) : QString());
        // Handlers are restored after sane_init too, since it already loads the backends. A failed
        // init drops the session, so the next open can try again.
        if (sane_init(nullptr, nullptr) != SANE_STATUS_GOOD) {
            dsm->programSignals().Restore();
            dsm.reset();
            return TWRC_FAILURE;
        }
        dsm->programSignals().Restore();
        return TWRC_SUCCESS;
    }
    if (!dsm)
        return TWRC_FAILURE;
    switch (DAT) {
    case DAT_PARENT: {
        if (MSG != MSG_CLOSEDSM)
            return TWRC_FAILURE;
        // A copy is needed because the session is destroyed before sane_exit, and the saved
        // handlers are put back only after it.
        const TProgramSignals kept = dsm->programSignals();
        dsm.reset();
        sane_exit();
        kept.Restore();  // the backends' threads have ended
        return TWRC_SUCCESS;
    }
    case DAT_IDENTITY:
        if (MSG == MSG_USERSELECT)
            return dsm->userSelect(static_cast<TW_IDENTITY*>(pData));
        if (MSG == MSG_OPENDS)
            return dsm->openSource(static_cast<TW_IDENTITY*>(pData));
        if (MSG == MSG_CLOSEDS)
            return dsm->closeSource();
        return TWRC_FAILURE;
    case DAT_USERINTERFACE:
        if (MSG == MSG_ENABLEDS)
            return dsm->enable(static_cast<TW_USERINTERFACE*>(pData));
        if (MSG == MSG_DISABLEDS)
            return dsm->disable();
        return TWRC_FAILURE;
    case DAT_EVENT: return MSG == MSG_PROCESSEVENT ? dsm->processEvent(static_cast<TW_EVENT*>(pData)) : TWRC_FAILURE;
    case DAT_PENDINGXFERS:
        if (MSG == MSG_ENDXFER)
            return dsm->endTransfer(static_cast<TW_PENDINGXFERS*>(pData));
        if (MSG == MSG_RESET)
            return dsm->resetTransfers(static_cast<TW_PENDINGXFERS*>(pData));
        return TWRC_FAILURE;
    case DAT_CAPABILITY:
        if (MSG == MSG_GET)
            return dsm->pixelTypes(static_cast<TW_CAPABILITY*>(pData));
        // MSG_SET reports success and changes nothing.
        return MSG == MSG_SET ? TWRC_SUCCESS : TWRC_FAILURE;
    default: return TWRC_FAILURE;
    }
}

}  // namespace
}  // namespace kolba::twain

// The library's only exported entry. pDest is ignored, and only control messages and native image
// transfers are handled.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                      TW_MEMREF pData)
{
    (void)pDest;
    // Any exception is caught and reported as TWRC_FAILURE.
    try {
        if (DG == DG_CONTROL)
            return kolba::twain::control(pOrigin, DAT, MSG, pData);
        if (DG == DG_IMAGE && DAT == DAT_IMAGENATIVEXFER && MSG == MSG_GET) {
            auto& dsm = kolba::twain::theDsm();
            return dsm ? dsm->nativeTransfer(static_cast<TW_HANDLE*>(pData)) : TWRC_FAILURE;
        }
    } catch (...) {
        // Nothing may cross the C interface.
    }
    return TWRC_FAILURE;
}
