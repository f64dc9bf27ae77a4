// The kolba program: start-up order, module registration, the application's
// error box for exceptions that escape an event handler.
#include "app/FirstFrame.h"
#include "app/SessionBus.h"
#include "app/StartupOperations.h"
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "Pattern/uModuleFactory.h"
#include "output/uAssemblyOptionModule.h"
#include "shell/AppIcons.h"
#include "shell/CaptionStyle.h"
#include "shell/IconStore.h"
#include "shell/InstallDir.h"
#include "shell/MainF.h"
#include "shell/ProjectWorkValue.h"
#include "shell/SingleInstance.h"
#include "shell/dmHead.h"
#include "shell/uCommandLine.h"
#include "shell/uFooterAppModule.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"
#include "workspace/uPageJobs.h"
#include "workspace/uWorkspaceOperations.h"
#include "platform/DialogService.h"
#include "platform/XServerCheck.h"

#if __has_include("shell/uLocalization.h")
#include "shell/uLocalization.h"
#define KOLBA_HAVE_LOCALIZATION 1
#endif

#include <QApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QFileInfo>
#include <QStyle>
#include <QScreen>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <fontconfig/fontconfig.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

void RegisterModuleCreators()
{
    TModuleFactory& f = ModuleFactory();
    f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
    f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
    f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
    f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
}

// The automation server switches register nothing here; the program ends.
bool IsServerRegistrationSwitch(const QString& arg)
{
    const QString a = arg.toLower();
    return a == "/regserver" || a == "-regserver" || a == "/unregserver" || a == "-unregserver";
}

// The localization's steps of the main window's creation.
TMainFHooks MainWindowHooks(TDataModHead& dm)
{
    TMainFHooks hooks;
#ifdef KOLBA_HAVE_LOCALIZATION
    dm.SetTextLookup([](const QString& key) { return TextOf(key); });
    hooks.CreateDefaultTextLists = [] { CreateDefaultTextLists(); };
    hooks.LoadLanguageFile = [] { LoadLanguageFile(); };
    hooks.FreeDefaultTextLists = [] { FreeDefaultTextLists(); };
    hooks.ChangeStandartMessage = [] { ChangeStandartMessage(); };
#else
    (void)dm;
#endif
    return hooks;
}

// A termination signal (logout, kill) ends the program the normal way whatever dialog
// is open: the settings are saved at once, every event loop (a dialog's too) ends, and
// the windows close. The handler only writes to a socket.
int g_signalSocket[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalSocket[0], &b, 1);
}

void EndOnTerminationSignal()
{
    if (DataModHead && DataModHead->KolbaWorkValue) {
        // An opening of printed pages stops after the page in hand; the rest wait in indocs.
        // The window then closes without asking and keeps the gallery's pages for the next start.
        if (auto* ws = dynamic_cast<TWorkspaceOperations*>(DataModHead->KolbaWorkValue->WorkspaceOperations())) {
            ws->StopOpening = true;
            ws->SessionEnding = true;
        }
        try {
            DataModHead->KolbaWorkValue->Save_Option();
        } catch (...) {
            // Saved again (or reported) as the data module goes.
        }
    }
    // exit() ends the dialogs' loops too; a dialog opened after it returns at once.
    QCoreApplication::exit(0);
    QApplication::closeAllWindows();
}

std::unique_ptr<QSocketNotifier> QuitOnTerminationSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalSocket) != 0)
        return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_signalSocket[1], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
        char b;
        [[maybe_unused]] const ssize_t n = ::read(g_signalSocket[1], &b, 1);
        EndOnTerminationSignal();
    });
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
    return notifier;
}

// Says nothing and answers each box with its first button: for when no window can be shown.
class TSilentDialogs final : public kolba::platform::IDialogService {
public:
    void ShowMessage(const QString&) override {}
    kolba::platform::TModalResult MessageDlg(const QString&, kolba::platform::TMsgDlgType,
                                             const kolba::platform::TMsgDlgButtons& buttons) override
    {
        return first(buttons);
    }
    kolba::platform::TModalResult MessageBox(const QString&, const QString&,
                                             const kolba::platform::TMsgDlgButtons& buttons,
                                             kolba::platform::TMsgDlgType) override
    {
        return first(buttons);
    }
    QStringList OpenFileNames(const QString&, const QString&, const QString&, bool) override { return {}; }
    QString SaveFileName(const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString SelectFolder(const QString&, const QString&) override { return {}; }
    kolba::platform::TModalResult ExecModal(QDialog&) override { return kolba::platform::TModalResult::Cancel; }
    void SetStandardText(const QString& key, const QString& text) override { m_texts.Set(key, text); }
    QString StandardText(const QString& key) const override { return m_texts.Get(key); }

private:
    static kolba::platform::TModalResult first(const kolba::platform::TMsgDlgButtons& buttons)
    {
        return buttons.isEmpty() ? kolba::platform::TModalResult::None : kolba::platform::ResultOf(buttons.first());
    }
    kolba::platform::StandardTexts m_texts;
};

// Qt ends the process with exit() when the X server goes away ("The X11 connection
// broke"), past every destructor that saves the settings: they are saved here, with
// what goes wrong only on standard error, as no box can be shown any more.
void SaveSettingsAtAbruptExit()
{
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return;  // ended the normal way: the settings went with the data module
    TSilentDialogs silent;
    kolba::platform::SetDialogs(&silent);
    try {
        DataModHead->KolbaWorkValue->SaveOptionAtExit();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kolba: settings not saved: %s\n", e.what());
    }
    kolba::platform::SetDialogs(nullptr);
}

// Whether Qt has a display to show windows on (or was told which platform to use).
bool DisplayGiven(int argc, char** argv)
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v)
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return true;
    return false;
}

// The exit status of a start that handed its work to a window on another display.
constexpr int kOpenOnAnotherDisplay = 3;

// The value of Qt's option `name` (as "-name value"), or "" without it.
QByteArray QtOption(int argc, char** argv, const char* name)
{
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '-' && a[1] == '-')
            ++a;
        if (std::strcmp(a, name) == 0 && i + 1 < argc)
            return argv[i + 1];
        if (std::strncmp(a, name, len) == 0 && a[len] == '=')
            return a + len + 1;
    }
    return {};
}

// The command line without Qt's own options, as QCoreApplication::arguments() gives it
// once the application is made; read before that, to hand over without a display.
QStringList OwnArguments(int argc, char** argv)
{
    static const char* const withValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                            "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-display",
                                            "-style", "-stylesheet", "-session", "-geometry", "-title", "-name",
                                            "-visual"};
    static const char* const flags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* bare = (a[0] == '-' && a[1] == '-') ? a + 1 : a;
        bool skip = false;
        for (const char* o : withValue) {
            const size_t len = std::strlen(o);
            if (std::strcmp(bare, o) == 0) {
                ++i;
                skip = true;
            } else if (std::strncmp(bare, o, len) == 0 && bare[len] == '=') {
                skip = true;
            }
        }
        for (const char* f : flags)
            skip = skip || std::strcmp(bare, f) == 0;
        if (!skip)
            args << QString::fromLocal8Bit(a);
    }
    return args;
}

// The X display that Qt will connect to: "" when the platform asked for is not X.
QByteArray XDisplayName(int argc, char** argv)
{
    QByteArray platform = QtOption(argc, argv, "-platform");
    if (platform.isEmpty())
        platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.contains("xcb"))
        return {};
    const QByteArray option = QtOption(argc, argv, "-display");
    return option.isEmpty() ? qgetenv("DISPLAY") : option;
}

// Two names of one display: ":1", ":1.0" and "unix:1" are the same local server.
bool SameDisplay(const QByteArray& a, const QByteArray& b)
{
    const auto na = kolba::platform::LocalDisplayNumber(a.toStdString());
    const auto nb = kolba::platform::LocalDisplayNumber(b.toStdString());
    if (na && nb)
        return *na == *nb;
    return a.isEmpty() || b.isEmpty() || a == b;
}

// The connection Qt made goes to the server that was checked: a display taken over
// between the check and the connection shows no window.
bool ConnectedToCheckedServer(const kolba::platform::TXServerGuard& guard)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    const bool checked = guard.Verdict() == kolba::platform::TXServerVerdict::Own;
    return connection && kolba::platform::ConnectedToOwnServer(
                             xcb_get_file_descriptor(connection), checked ? guard.Owner() : ::getuid(),
                             guard.Verdict() == kolba::platform::TXServerVerdict::NotLocal);
}

// The local working folder the command line names, else the default one.
QString LocalBaseFolder(const QStringList& args)
{
    QString local = ParseCommandLine(args).LocalBase;
    if (local.trimmed().isEmpty())
        return TKolbaWorkValue::GetSpecialFolderPath(28) + QStringLiteral("/Kolba/");
    return local.endsWith(QLatin1Char('/')) ? local : local + QLatin1Char('/');
}

// Start-up work on a thread of its own, joined at the latest when it goes out of scope.
class TStartupThread {
public:
    TStartupThread() = default;
    explicit TStartupThread(std::function<void()> job) { Start(std::move(job)); }
    TStartupThread(const TStartupThread&) = delete;
    TStartupThread& operator=(const TStartupThread&) = delete;
    ~TStartupThread() { Join(); }

    void Start(std::function<void()> job)
    {
        Join();
        m_thread = std::thread(std::move(job));
    }

    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv)
{
    // A peer that closes its socket (the office's pipe) gives a write error, not the end of the session.
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write (EFBIG), which is reported like any failed write.
    std::signal(SIGXFSZ, SIG_IGN);
    kolba::workspace::LimitAllocatorArenas();
    for (int i = 1; i < argc; ++i)
        if (IsServerRegistrationSwitch(QString::fromLocal8Bit(argv[i])))
            return 0;
    if (!DisplayGiven(argc, argv)) {
        std::fputs("Kolba: no display found. Start Kolba in a desktop session, or in a virtual X server with:\n"
                   "  xvfb-run -a -s '-screen 0 1280x800x24' kolba\n"
                   "or set QT_QPA_PLATFORM=offscreen.\n",
                   stderr);
        return 1;
    }
    // One Kolba per set of working folders: a later start hands over to the running one
    // before it connects to any display. A fresh account has no folders yet: its start
    // takes the mark once it made them.
    const QString localBase = LocalBaseFolder(OwnArguments(argc, argv));
    const QByteArray xDisplay = XDisplayName(argc, argv);
    const QByteArray shownOn = xDisplay.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : xDisplay;
    std::unique_ptr<kolba::shell::TSingleInstance> instance;
    bool holderSilent = false;
    // 0: go on; -1: handed over; otherwise the exit status of a start that is to end.
    auto takeFolders = [&]() -> int {
        if (instance || !QFileInfo(localBase).isDir())
            return 0;
        instance = std::make_unique<kolba::shell::TSingleInstance>(localBase);
        switch (instance->Start("open", 5000, shownOn)) {
        case kolba::shell::TSingleInstance::TRole::HandedOver:
            if (!SameDisplay(instance->HolderDisplay(), shownOn)) {
                std::fprintf(stderr, "Kolba is already open on display %s.\n",
                             instance->HolderDisplay().constData());
                return kOpenOnAnotherDisplay;
            }
            return -1;
        case kolba::shell::TSingleInstance::TRole::NoAnswer:
            holderSilent = true;
            return 0;
        case kolba::shell::TSingleInstance::TRole::First:
            break;
        }
        return 0;
    };
    // The window that does not answer is named (in a box, which needs the display);
    // the box goes as soon as that window takes the request after all.
    auto tellHolderSilent = [&]() -> int {
#ifdef KOLBA_HAVE_LOCALIZATION
        // Said in the language of the settings, before this start has a window of its own.
        if (!DefaultTextList) {
            const QString appName = QStringLiteral("Kolba");
            const QString language =
                TKolbaWorkValue::SettingsLanguage(appName, ParseCommandLine(OwnArguments(argc, argv)).AppDataBase);
            LoadLanguageFile(appName, language, GetInstallDir(appName), nullptr);
            ChangeStandartMessage();
        }
#endif
        const QString text = AnotherWindowText().arg(localBase + QStringLiteral("indocs/"));
        std::fprintf(stderr, "Kolba: %s\n", text.toLocal8Bit().constData());
        const auto answered = std::make_shared<bool>(false);
        instance->WatchLateAnswer([answered] {
            *answered = true;
            QCoreApplication::exit(0);
            QApplication::closeAllWindows();
        });
        kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Warning,
                                              {kolba::platform::TMsgDlgBtn::OK});
        return *answered ? 0 : 1;
    };
    if (const int end = takeFolders())
        return end < 0 ? 0 : end;

    // The X server must be the user's, or root's for an active session of the user, when
    // Qt connects: a free abstract name is held for as long as Kolba runs (the programs it
    // starts connect later), so that no other account can take it and be sent the cookie.
    const kolba::platform::TXServerGuard xServer =
        kolba::platform::TXServerGuard::Check(xDisplay.toStdString(), ::getuid(), true);
    if (!xServer.Allowed()) {
        std::fprintf(stderr, "Kolba: %s; Kolba does not connect to it.\n",
                     xServer.Reason(xDisplay.toStdString()).c_str());
        return 1;
    }
    kolba::app::SkipFutileSessionBusLaunch();
    // The font configuration (tens of files) loads while the application and its
    // windows are made; the first text measured would otherwise wait for it.
    TStartupThread fontConfig([] { FcInit(); });
    RegisterModuleCreators();
    TKolbaApplication app(argc, argv);
    if (!ConnectedToCheckedServer(xServer)) {
        std::fprintf(stderr, "Kolba: the display %s changed hands while Kolba connected to it; Kolba ends.\n",
                     xDisplay.constData());
        return 1;
    }
    const kolba::app::TOnePoolThreadUntilFirstFrame poolDuringFirstFrame;
    // The desktop's global menu and the accessibility bridge ask for the session bus while
    // the window is made; connecting to it (or learning that there is none) starts here.
    TStartupThread sessionBus;
    if (const QString platform = QGuiApplication::platformName();
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        sessionBus.Start([] { (void)QDBusConnection::sessionBus(); });
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QApplication::setApplicationName(QStringLiteral("Kolba"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kolba"));
    if (holderSilent)
        return tellHolderSilent();
    kolba::shell::ChooseIconTheme();
    // Tool pictures drawn once are kept for the next start.
    kolba::shell::TIconStore::Install(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                      QStringLiteral("/icons.cache"));
    // The application takes ownership of its style.
    QApplication::setStyle(new TCaptionStyle(QApplication::style()->name()));

    // Installed before start-up, so a signal during it closes the window once it shows.
    const auto signalNotifier = QuitOnTerminationSignals();
    std::atexit(SaveSettingsAtAbruptExit);
    int rc = 0;
    {
        auto dataModule = std::make_unique<TDataModHead>();
        const TDocumentOperationsSet operations = PlugDocumentOperations(*dataModule->KolbaWorkValue);
        PlugForms(*dataModule, operations);
        std::unique_ptr<TMainF> mainWindow;
        // The window comes first; the waiting pages open into it after its first frame.
        TAppConsole console([&] { mainWindow = std::make_unique<TMainF>(args, MainWindowHooks(*dataModule)); });
        console.DataModuleCreate();
        auto* workspace = dynamic_cast<TWorkspaceOperations*>(operations.workspace.get());
        TWaitingPagesOpener opener(*mainWindow, workspace);
        int end = mainWindow->StartupStopped() ? 0 : takeFolders();
        if (end == 0 && holderSilent)
            end = tellHolderSilent() == 0 ? -1 : 1;
        if (instance) {
            instance->OnRequest = [&opener](const QByteArray&) { opener.RequestHandOver(); };
            instance->DeliverWaiting();
        }
        if (mainWindow->StartupStopped()) {
            // The folders could not be made and the user was told why: no window is shown.
            rc = 1;
        } else if (end) {
            // Another start made the folders at the same moment and holds them.
            rc = end < 0 ? 0 : end;
        } else {
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect frame = mainWindow->frameGeometry();
                frame.moveCenter(screen->availableGeometry().center());
                mainWindow->move(frame.topLeft());
            }
            poolDuringFirstFrame.RestoreAfter(*mainWindow);
            kolba::app::ExitAfterFirstFrameIfAsked(*mainWindow);
            kolba::app::TAfterFirstFrame::Install(*mainWindow, [&] {
                // The pages load on every pool thread, made now while memory is there.
                poolDuringFirstFrame.Restore();
                kolba::workspace::KeepImagePoolThreads();
                // The pages of a gallery that did not close: a crash, a kill, or the end of the session.
                if (instance && workspace && DataModHead)
                    OfferLeftBehindPages(workspace->LeftBehindPages(), *workspace);
                opener.RequestStartup();
            });
            // Under X, handing a window every size of its icon holds up its first frame;
            // the next turn of the loop, after the frame, gives the windows the icon.
            kolba::app::TAfterFirstFrame::Install(*mainWindow, [] {
                QTimer::singleShot(0, [] { QApplication::setWindowIcon(kolba::shell::KolbaAppIcon()); });
            });
            mainWindow->show();
            fontConfig.Join();
            sessionBus.Join();
            rc = QApplication::exec();
        }
        // Reverse order of creation: the modules, the window, the data module
        // (whose work value saves the settings).
        if (instance)
            instance->OnRequest = nullptr;
        console.DestroyModules();
        mainWindow.reset();
        dataModule.reset();
    }
    ModuleFactory().UnregisterAll();
    return rc;
}
