// The TWAIN acquisition layer.
#include "workspace/MultiTWAIN.h"

#include "platform/DialogService.h"
#include "platform/Registry.h"
#include "shell/uLocalization.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kolba::platform::Dialogs;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;

// State shared by every TWAIN_ function. The state field follows the TWAIN session states: 1
// nothing loaded, 2 manager loaded, 3 manager open, 4 source open, 5 source enabled, 6 transfer
// ready, 7 transferring. Each function checks it before acting and moves it only when the call it
// made succeeded.
struct TTwainState {
    int state = 1;
    TW_IDENTITY appId{};
    TW_IDENTITY sourceId{};
    void* library = nullptr;
    DSMENTRYPROC entry = nullptr;
    TwainHostWindow parent;  // what the manager gets as its window
    TW_USERINTERFACE ui{};
    bool hideDialog = false;
    // Return code of the last manager or source call, which TWAIN_LastReturnCode reports.
    TW_UINT16 rc = 0;
    TW_PENDINGXFERS pending{};
    // Set to the handle of a successful transfer. Any other outcome of a later transfer clears it
    // again, and TWAIN_EventLoop stops once it is non-null.
    TW_HANDLE result = nullptr;
    // Handles of transferred images in the order they arrived; count says how many entries are
    // valid and never goes above TWAIN_MaxImages.
    std::array<TW_HANDLE, TWAIN_MaxImages> images{};
    int count = 0;
};

TTwainState g;

void warn(const QString& text)
{
    Dialogs().MessageBox(text, QStringLiteral("TWAIN Error"), {TMsgDlgBtn::OK}, TMsgDlgType::Warning);
}

void assertionFailed()
{
    Dialogs().MessageBox(QStringLiteral("Assertion failed"), QStringLiteral("EZTWAIN"), {TMsgDlgBtn::OK});
}

void copy34(TW_STR32& field, const QString& text)
{
    // At most 33 bytes are copied into a field that has just been zeroed, so the 34-byte TWAIN
    // string always keeps a terminating zero.
    const QByteArray b = text.toUtf8().left(33);
    std::memset(field, 0, sizeof field);
    std::memcpy(field, b.constData(), std::size_t(b.size()));
}

// The manager wrapper: destination none.
bool MGR(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // Without an entry point, the call is recorded as TWRC_FAILURE and nothing is called.
    g.rc = g.entry ? g.entry(&g.appId, nullptr, dg, dat, msg, data) : TWRC_FAILURE;
    return g.rc == TWRC_SUCCESS;
}

// The source wrapper: destination the open source.
bool DS(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // Calling before a source is open shows the assertion dialog, but the call is still made.
    if (g.state < 4)
        assertionFailed();
    g.rc = g.entry ? g.entry(&g.appId, &g.sourceId, dg, dat, msg, data) : TWRC_FAILURE;
    return g.rc == TWRC_SUCCESS;
}

std::unique_ptr<QWidget> createProxyWindow()
{
    // Only a widget application can create windows; in a console application the result is null
    // and callers report that no proxy window could be made.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window);
    w->setWindowTitle(QStringLiteral("Acquire Proxy"));
    w->show();
    return w;
}

// The source offers itself each turn of the loop; true when it took the turn.
bool processSourceMessage()
{
    if (g.state < 5)
        return false;
    TW_EVENT ev{nullptr, MSG_NULL};
    DS(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev);
    // The return value depends only on whether the source took the event, while the message it
    // carried is acted on either way.
    const bool taken = g.rc == TWRC_DSEVENT;
    switch (ev.TWMessage) {
    // The source has an image ready: the state becomes 6 and the whole batch is transferred within
    // this turn of the loop.
    case MSG_XFERREADY:
        g.state = 6;
        TWAIN_TransferImages();
        break;
    // The source asked to close: disabling it brings the state down to 4, which ends
    // TWAIN_EventLoop.
    case MSG_CLOSEDSREQ: TWAIN_StopSource(); break;
    default: break;
    }
    return taken;
}

// Disables a window for an acquisition as the window system disables one: its own
// controls take no input while the windows it owns (the auto-scan form, the source's
// progress window) keep working. Qt's setEnabled(false) on a window would disable
// every window it owns with it, so only the window's own controls are disabled,
// and afterwards only those are enabled again.
class TDisabledWindow {
public:
    explicit TDisabledWindow(QWidget* window)
    {
        if (!window)
            return;
        for (QObject* child : window->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // Widgets already disabled explicitly (WA_ForceDisabled) are skipped, so the
            // destructor does not enable controls that were off before the acquisition.
            if (w && !w->isWindow() && !w->testAttribute(Qt::WA_ForceDisabled)) {
                w->setEnabled(false);
                m_disabled.emplace_back(w);
            }
        }
    }
    ~TDisabledWindow()
    {
        // QPointer becomes null for controls destroyed in the meantime, and those are skipped.
        for (const QPointer<QWidget>& w : m_disabled)
            if (w)
                w->setEnabled(true);
    }
    TDisabledWindow(const TDisabledWindow&) = delete;
    TDisabledWindow& operator=(const TDisabledWindow&) = delete;

private:
    std::vector<QPointer<QWidget>> m_disabled;
};

// Brings anything still open down to state 1, whatever a source answered on the way.
void forceStateOne()
{
    // The manager is called directly here rather than through DS and MGR. The return codes are
    // ignored and the state drops one level after each call, so the teardown always reaches state
    // 1.
    if (g.state >= 4 && g.entry) {
        g.entry(&g.appId, &g.sourceId, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &g.ui);
        g.entry(&g.appId, &g.sourceId, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g.sourceId);
        g.state = 3;
    }
    if (g.state >= 3 && g.entry) {
        // The manager gets the address of g.parent, as in TWAIN_OpenManager, not the widget
        // itself.
        TW_HANDLE h = &g.parent;
        g.entry(&g.appId, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &h);
        g.state = 2;
    }
    if (g.state >= 2)
        TWAIN_UnloadManager();
}

}  // namespace

void TWAIN_SetAppIdentity(int MajorNum, int MinorNum, int Language, int Country, const QString& VersionInfo,
                          const QString& Manufacturer, const QString& ProductFamily, const QString& ProductName)
{
    std::memset(&g.appId, 0, sizeof g.appId);
    // An Id of 0 lets the manager assign this application its identifier when it is opened.
    g.appId.Id = 0;
    g.appId.Version.MajorNum = TW_UINT16(MajorNum);
    g.appId.Version.MinorNum = TW_UINT16(MinorNum);
    g.appId.Version.Language = TW_UINT16(Language);
    g.appId.Version.Country = TW_UINT16(Country);
    copy34(g.appId.Version.Info, VersionInfo);
    // The application declares TWAIN protocol 1.6 and support for the control and image data
    // groups.
    g.appId.ProtocolMajor = 1;
    g.appId.ProtocolMinor = 6;
    g.appId.SupportedGroups = DG_CONTROL | DG_IMAGE;
    copy34(g.appId.Manufacturer, Manufacturer);
    copy34(g.appId.ProductFamily, ProductFamily);
    copy34(g.appId.ProductName, ProductName);
}

QString TWAIN_ManagerPath()
{
    kolba::platform::RegistryReader reg;
    std::string value;
    // A non-empty dsm value under this key replaces the default library name.
    if (reg.OpenKey("SOFTWARE\\Kolba\\TWAIN") && reg.ReadString("dsm", value) && !value.empty())
        return QString::fromStdString(value);
    // A bare name: the loader finds the program's own library through its run path,
    // like the program's modules (platform/LazyModule.h).
    return QStringLiteral("libkolbatwain.so");
}

int TWAIN_LoadManager()
{
    // Loading again is a no-op that reports success once the manager is loaded or opened.
    if (g.state >= 2)
        return 1;
    const QString path = TWAIN_ManagerPath();
    // A path containing a slash must exist; a bare name is left for the dynamic loader to search.
    if (!path.contains(QLatin1Char('/')) || QFileInfo::exists(path)) {
        // RTLD_NODELETE: Qt may keep string data of the library (literals in texts it
        // stored, its settings cache) after the last call, so its pages stay mapped.
        g.library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // If DSM_Entry is missing, the library is closed again and the state stays 1.
        if (g.library) {
            g.entry = reinterpret_cast<DSMENTRYPROC>(::dlsym(g.library, "DSM_Entry"));
            if (g.entry) {
                g.state = 2;
            } else {
                ::dlclose(g.library);
                g.library = nullptr;
            }
        }
    }
    return g.state >= 2;
}

int TWAIN_OpenManager(QWidget* window)
{
    // The manager's dialogs stand in for the scanner's own: they speak the interface's language.
    g.parent = TwainHostWindow{window, &Dialogs(),
                               [](const char* key) { return TextOf(QString::fromLatin1(key)).toStdString(); }};
    // Opening only happens from state 2. If the manager is already open, g.parent is refreshed and
    // true is returned.
    if (TWAIN_LoadManager() && g.state == 2) {
        TW_HANDLE h = &g.parent;
        if (MGR(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &h))
            g.state = 3;
    }
    return g.state >= 3;
}

int TWAIN_OpenSelectedSource()
{
    if (g.state != 3)
        return 0;
    // A zero Id and an empty ProductName ask the manager to open its default source, which is the
    // one last chosen in the selection dialog.
    g.sourceId.Id = 0;
    std::memset(g.sourceId.ProductName, 0, sizeof g.sourceId.ProductName);
    if (MGR(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g.sourceId))
        g.state = 4;
    return g.state == 4;
}

int TWAIN_AgreePixelTypes(unsigned mask)
{
    if (g.state != 4)
        return 0;
    // A zero mask means no restriction: the source keeps all of its pixel types.
    if (mask == 0)
        return 1;
    TW_CAPABILITY cap{ICAP_PIXELTYPE, 0, nullptr};
    // A source that cannot report ICAP_PIXELTYPE, or that returns no container, fails the
    // agreement, and the acquisition does not start.
    if (!DS(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) || !cap.hContainer)
        return 0;
    void* p = twmem::TwGlobalLock(cap.hContainer);
    if (!p) {
        twmem::TwGlobalFree(cap.hContainer);
        return 0;
    }
    const std::size_t blockSize = twmem::TwGlobalSize(cap.hContainer);
    bool accepted = false;
    // Walks types 0 to 31 and keeps each one that the list holds and the mask allows, compacting
    // the list in place. For example, items {0, 1, 2} with mask 0b101 give {0, 2} and n = 2.
    auto keep = [&](TW_UINT16* items, TW_UINT32& n) {
        TW_UINT32 out = 0;
        for (unsigned t = 0; t < 32; ++t)  // ascending pixel types
            for (TW_UINT32 k = 0; k < n; ++k)
                if (items[k] == t && (mask & (1u << t))) {
                    items[out++] = TW_UINT16(t);
                    break;
                }
        n = out;
        return out > 0;
    };
    // The item list must be non-empty and end inside the locked block, because counts come from
    // the source.
    auto itemsFit = [&](std::size_t offset, TW_UINT32 n) {
        return n > 0 && offset + std::size_t(n) * sizeof(TW_UINT16) <= blockSize;
    };
    if (cap.ConType == TWON_ARRAY && blockSize >= sizeof(TW_ARRAY)) {
        auto* a = static_cast<TW_ARRAY*>(p);
        if ((a->ItemType == TWTY_UINT16 || a->ItemType == TWTY_INT16) &&
            itemsFit(offsetof(TW_ARRAY, ItemList), a->NumItems))
            accepted = keep(a->ItemList, a->NumItems);
    } else if (cap.ConType == TWON_ENUMERATION && blockSize >= sizeof(TW_ENUMERATION)) {
        auto* e = static_cast<TW_ENUMERATION*>(p);
        if ((e->ItemType == TWTY_UINT16 || e->ItemType == TWTY_INT16) &&
            itemsFit(offsetof(TW_ENUMERATION, ItemList), e->NumItems)) {
            accepted = keep(e->ItemList, e->NumItems);
            // Both indices are set to all ones after the list is narrowed.
            e->CurrentIndex = e->DefaultIndex = TW_UINT32(-1);
        }
    } else if (cap.ConType == TWON_ONEVALUE && blockSize >= sizeof(TW_ONEVALUE)) {
        // A single value cannot be narrowed: it is accepted only if the mask allows it, and
        // nothing is sent back.
        const auto* o = static_cast<TW_ONEVALUE*>(p);
        accepted = o->Item < 32 && (mask & (1u << o->Item));
    }
    twmem::TwGlobalUnlock(cap.hContainer);
    // The narrowed container is sent back with MSG_SET, and the answer decides the result. The
    // container is freed on every path once it has been locked.
    if (accepted && cap.ConType != TWON_ONEVALUE)
        accepted = DS(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    twmem::TwGlobalFree(cap.hContainer);
    return accepted;
}

int TWAIN_StartSource(QWidget* window)
{
    if (g.state != 4)
        return 0;
    g.parent.widget = window;
    // The source's own dialog is shown unless TWAIN_HideSourceDialog turned it off; the dialog is
    // never modal.
    g.ui.ShowUI = !g.hideDialog;
    g.ui.ModalUI = 0;
    g.ui.hParent = &g.parent;
    DS(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &g.ui);
    // Any answer other than TWRC_FAILURE, including TWRC_CHECKSTATUS, counts as enabled.
    if (g.rc != TWRC_FAILURE)
        g.state = 5;
    return g.state == 5;
}

void TWAIN_EventLoop()
{
    // The loop ends when the source is disabled, when a transfer has produced a result, or when
    // the application shuts down. It waits for events only on turns the source did not take.
    while (g.state >= 5 && !g.result) {
        if (processSourceMessage())
            continue;
        if (!QCoreApplication::instance() || QCoreApplication::closingDown())
            break;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void TWAIN_TransferImages()
{
    if (g.state != 6)
        assertionFailed();
    // Each pass does one native transfer. TWRC_XFERDONE and TWRC_CANCEL lead to MSG_ENDXFER, which
    // sets the state to 6 if more images are pending and to 5 otherwise. A failure resets the
    // pending transfers and goes back to 5.
    while (g.state == 6) {
        TW_HANDLE h = nullptr;
        DS(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h);
        if (g.rc != TWRC_XFERDONE)
            g.result = nullptr;
        if (g.rc == TWRC_XFERDONE) {
            g.result = h;
            // The bounds are safe here because the check below stops the loop as soon as count
            // reaches TWAIN_MaxImages.
            g.images[std::size_t(g.count++)] = h;
            g.state = 7;
        } else if (g.rc == TWRC_CANCEL) {
            g.state = 7;
        } else {
            DS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &g.pending);
            g.state = 5;
        }
        if (g.state == 7 && DS(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g.pending))
            g.state = g.pending.Count != 0 ? 6 : 5;
        // The list is full: the rest of the batch is not transferred.
        if (g.state == 6 && g.count == TWAIN_MaxImages) {
            DS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &g.pending);
            g.state = 5;
        }
    }
}

int TWAIN_StopSource()
{
    if (g.state == 5 && DS(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &g.ui))
        g.state = 4;
    return g.state < 5;
}

int TWAIN_ShutSource()
{
    // The code is reset so that TWAIN_LastReturnCode reflects only the calls made here.
    g.rc = TWRC_SUCCESS;
    if (g.state == 5)
        TWAIN_StopSource();
    if (g.state == 4 && MGR(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g.sourceId))
        g.state = 3;
    return g.state < 4;
}

int TWAIN_CloseManager(QWidget* window)
{
    g.rc = TWRC_SUCCESS;
    // The manager is closed only once the source is shut, using the window given for this call.
    if (TWAIN_ShutSource() && g.state == 3) {
        g.parent.widget = window;
        TW_HANDLE h = &g.parent;
        if (MGR(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &h))
            g.state = 2;
    }
    return g.state < 3;
}

int TWAIN_UnloadManager()
{
    // Unloading only happens from state 2; from any higher state it does nothing and returns 0.
    if (g.state == 2) {
        if (g.library)
            ::dlclose(g.library);
        g.library = nullptr;
        g.entry = nullptr;
        g.state = 1;
        return 1;
    }
    return g.state == 1;
}

void TWAIN_ResetImageList()
{
    g.images.fill(nullptr);
    g.count = 0;
}

TW_HANDLE TWAIN_ScanImages(QWidget* window, unsigned pixelTypes)
{
    // The result and the image list from the previous scan are cleared before this one starts.
    g.result = nullptr;
    TWAIN_ResetImageList();
    // The proxy, if one is made, is destroyed when the function returns, after the whole teardown
    // below.
    std::unique_ptr<QWidget> proxy;
    if (!window) {
        proxy = createProxyWindow();
        window = proxy.get();
    }
    if (!window) {
        warn(QStringLiteral("Unable to create proxy window"));
    } else if (!TWAIN_LoadManager()) {
        warn(QStringLiteral("Unable to load Source Manager (TWAIN_32.DLL)"));
    } else if (!TWAIN_OpenManager(window)) {
        warn(QStringLiteral("Unable to open Source Manager (TWAIN_32.DLL)"));
    } else if (TWAIN_OpenSelectedSource() && TWAIN_AgreePixelTypes(pixelTypes) && TWAIN_StartSource(window)) {
        // The window's controls stay disabled only while the event loop runs, and are enabled
        // again before the teardown starts.
        const TDisabledWindow disabled(window);
        TWAIN_EventLoop();
    } else {
        TWAIN_ReportLastError();
    }
    // The teardown runs down through every state on both success and failure; each step does
    // nothing unless the state matches. forceStateOne then clears whatever a refusing source or
    // manager left open.
    TWAIN_StopSource();
    TWAIN_ShutSource();
    TWAIN_CloseManager(window);
    TWAIN_UnloadManager();
    forceStateOne();
    // The handle of the last successful transfer, or null. Every image from the batch is available
    // through TWAIN_ImageAt.
    return g.result;
}

int TWAIN_SelectImageSource(QWidget* window)
{
    std::unique_ptr<QWidget> proxy;
    if (!window) {
        proxy = createProxyWindow();
        window = proxy.get();
        if (!window) {
            warn(QStringLiteral("TWAIN_SelectImageSource: Unable to create proxy window"));
            return 0;
        }
    }
    int chosen = 0;
    if (!TWAIN_LoadManager()) {
        warn(QStringLiteral("Unable to load Source Manager (TWAIN_32.DLL)"));
    } else if (!TWAIN_OpenManager(window)) {
        warn(QStringLiteral("Unable to open Source Manager (TWAIN_32.DLL)"));
    } else {
        TW_IDENTITY id{};
        // MSG_USERSELECT shows the manager's source selection dialog; a cancelled dialog gives 0.
        chosen = MGR(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
        TWAIN_CloseManager(window);
    }
    TWAIN_UnloadManager();
    forceStateOne();
    return chosen;
}

void TWAIN_HideSourceDialog(int flag)
{
    g.hideDialog = flag != 0;
}

int TWAIN_ImageCount()
{
    return g.count;
}

TW_HANDLE TWAIN_ImageAt(int index)
{
    // Indexes out of range return null rather than touching the array.
    return index >= 0 && index < g.count ? g.images[std::size_t(index)] : nullptr;
}

void TWAIN_FreeDib(TW_HANDLE handle)
{
    if (handle)
        twmem::TwGlobalFree(handle);
}

void TWAIN_ReportLastError()
{
    warn(QStringLiteral("TWAIN_ReportLastError: an error occurred"));
}

int TWAIN_State()
{
    return g.state;
}

TW_UINT16 TWAIN_LastReturnCode()
{
    return g.rc;
}

bool TWAIN_HideSourceDialogFlag()
{
    return g.hideDialog;
}

bool TWAIN_BmpFileHeader(unsigned char* block, std::size_t size, unsigned char fileHeader[14], std::size_t& dibBytes)
{
    dibBytes = 0;
    // The block must at least hold a full header before any field is read; biSize must be at least
    // that header and fit in the block.
    if (!block || size < sizeof(TDibHeader))
        return false;
    TDibHeader h;
    std::memcpy(&h, block, sizeof h);
    if (h.biSize < sizeof(TDibHeader) || h.biSize > size)
        return false;
    std::uint64_t colours = h.biClrUsed;
    // With biClrUsed at 0, an image of 8 bits or fewer has a full palette of 2^biBitCount entries,
    // for example 256 at 8 bits.
    if (colours == 0 && h.biBitCount <= 8)
        colours = std::uint64_t(1) << h.biBitCount;
    std::uint64_t image = h.biSizeImage;
    if (h.biCompression == 0) {
        const std::int64_t height = h.biHeight < 0 ? -std::int64_t(h.biHeight) : std::int64_t(h.biHeight);
        if (h.biWidth <= 0 || height == 0 || h.biBitCount == 0)
            return false;
        // Rows are padded to 4 bytes. For example, width 10 at 24 bits gives (240 + 31) / 32 = 8
        // words, so 32 bytes per row, and biHeight -5 gives 5 rows, so 160 bytes.
        const std::uint64_t stride = ((std::uint64_t(h.biBitCount) * std::uint64_t(h.biWidth) + 31) / 32) * 4;
        image = std::uint64_t(height) * stride;
        if (image > std::numeric_limits<std::uint32_t>::max())
            return false;
    } else if (image == 0) {
        return false;  // a compressed image must say its size
    }
    // Each palette entry is 4 bytes. A file bigger than 4 GiB cannot be given in the 32-bit size
    // field, so it is refused.
    const std::uint64_t total = std::uint64_t(h.biSize) + 4 * colours + image;
    if (total > size || 14 + total > std::numeric_limits<std::uint32_t>::max())
        return false;
    if (h.biCompression == 0) {
        // The computed size is written back into the block, so the saved header carries it.
        h.biSizeImage = std::uint32_t(image);
        std::memcpy(block, &h, sizeof h);
    }
    // For example, with biSize 40, 24 bits, no palette and 160 image bytes: total is 200, the file
    // size is 214 and the pixels start at offset 54. The values are stored little-endian and the
    // reserved bytes 6 to 9 are zero.
    const std::uint32_t fileSize = std::uint32_t(14 + total);
    const std::uint32_t offset = std::uint32_t(14 + h.biSize + 4 * colours);
    fileHeader[0] = 'B';
    fileHeader[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        fileHeader[2 + i] = (unsigned char)(fileSize >> (8 * i));
        fileHeader[6 + i] = 0;
        fileHeader[10 + i] = (unsigned char)(offset >> (8 * i));
    }
    dibBytes = std::size_t(total);
    return true;
}

namespace {

// Writes all of data to fd; false with errno set on the first failed write.
bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        // Writes are limited to 1 GiB at a time. A write interrupted by a signal is retried, and a
        // write of zero bytes counts as an I/O error.
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, std::size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

}  // namespace

int TWAIN_SaveDibAsBmp(TW_HANDLE handle, const QString& fileName, int* error)
{
    // err points either to the caller's variable or to a local one, so the code below can always
    // set it.
    int dummy = 0;
    int& err = error ? *error : dummy;
    err = 0;
    QString name = fileName;
    // A name given by the caller is created new, never over another file; one the user
    // chose in the dialog (which asked before replacing) may replace its file.
    bool exclusive = true;
    if (name.isEmpty()) {
        // A cancelled dialog returns -1. If the chosen name has no suffix, .bmp is added.
        name = Dialogs().SaveFileName(QString(), QString(), QString(), QStringLiteral("Windows Bitmap (*.bmp)|*.bmp"));
        if (name.isEmpty())
            return -1;
        if (QFileInfo(name).suffix().isEmpty())
            name += QStringLiteral(".bmp");
        exclusive = false;
    }
    const QByteArray path = QFile::encodeName(name);
    // The file is opened with mode 0600. With O_EXCL, an existing file makes the open fail and the
    // function return -2 with errno.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC), 0600);
    if (fd < 0) {
        err = errno;
        return -2;
    }
    // If the handle cannot be locked, the new file is removed and -3 is returned.
    auto* block = static_cast<unsigned char*>(twmem::TwGlobalLock(handle));
    if (!block) {
        ::close(fd);
        ::unlink(path.constData());
        err = EINVAL;
        return -3;
    }
    unsigned char header[14];
    std::size_t dibBytes = 0;
    bool ok = TWAIN_BmpFileHeader(block, twmem::TwGlobalSize(handle), header, dibBytes);
    // An invalid header sets EINVAL first, so the errno check below does not replace it.
    if (!ok)
        err = EINVAL;
    ok = ok && writeAll(fd, header, 14) && writeAll(fd, block, dibBytes);
    if (!ok && err == 0)
        err = errno;
    twmem::TwGlobalUnlock(handle);
    // The file is written when its bytes are all there: the size is checked as well
    // as every write and the close.
    struct stat st = {};
    // After the writes, the file must be exactly 14 header bytes plus the DIB. Any failure from
    // here on removes the file and returns -4.
    if (ok && ::fstat(fd, &st) != 0) {
        err = errno;
        ok = false;
    } else if (ok && std::uint64_t(st.st_size) != 14 + std::uint64_t(dibBytes)) {
        err = EIO;
        ok = false;
    }
    // An error from close is reported only when everything before it succeeded, so the first error
    // found is the one kept.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(path.constData());
        return -4;
    }
    return 0;
}
