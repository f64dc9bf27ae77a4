// The kolba program's start-up stages, in the order main() runs them.
#include "app/StartupStages.h"

#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "Pattern/uModuleFactory.h"
#include "app/FirstFrame.h"
#include "app/StartupOperations.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "platform/XServerCheck.h"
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

#if __has_include("shell/uLocalization.h")
#include "shell/uLocalization.h"
#define KOLBA_HAVE_LOCALIZATION 1
#endif

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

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
            ShowSettingsProblems(DataModHead->KolbaWorkValue->Save_Option());
        } catch (...) {
            // Saved again (or reported) as the data module goes.
        }
    }
    // exit() ends the dialogs' loops too; a dialog opened after it returns at once.
    QCoreApplication::exit(0);
    QApplication::closeAllWindows();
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
    static const char* const withValue[] = {
        "-platform",    "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
        "-qwindowicon", "-qwindowtitle",       "-display",       "-style",  "-stylesheet",
        "-session",     "-geometry",           "-title",         "-name",   "-visual"};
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

}  // namespace

namespace kolba::app {

std::optional<int> EndBeforeStart(int argc, char** argv)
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
    return std::nullopt;
}

TFolderClaim::TFolderClaim(int& argc, char** argv)
    : m_argc(argc), m_argv(argv), m_localBase(LocalBaseFolder(OwnArguments(argc, argv))),
      m_xDisplay(XDisplayName(argc, argv)), m_shownOn(m_xDisplay.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : m_xDisplay)
{
}

TFolderClaim::~TFolderClaim() = default;

int TFolderClaim::Take()
{
    if (m_instance || !QFileInfo(m_localBase).isDir())
        return 0;
    m_instance = std::make_unique<kolba::shell::TSingleInstance>(m_localBase);
    switch (m_instance->Start("open", 5000, m_shownOn)) {
    case kolba::shell::TSingleInstance::TRole::HandedOver:
        if (!SameDisplay(m_instance->HolderDisplay(), m_shownOn)) {
            std::fprintf(stderr, "Kolba is already open on display %s.\n", m_instance->HolderDisplay().constData());
            return kOpenOnAnotherDisplay;
        }
        return -1;
    case kolba::shell::TSingleInstance::TRole::NoAnswer: m_holderSilent = true; return 0;
    case kolba::shell::TSingleInstance::TRole::First: break;
    }
    return 0;
}

int TFolderClaim::TellHolderSilent()
{
#ifdef KOLBA_HAVE_LOCALIZATION
    // Said in the language of the settings, before this start has a window of its own.
    if (!DefaultTextList) {
        const QString appName = QStringLiteral("Kolba");
        const QString language =
            TKolbaWorkValue::SettingsLanguage(appName, ParseCommandLine(OwnArguments(m_argc, m_argv)).AppDataBase);
        LoadLanguageFile(appName, language, GetInstallDir(appName), nullptr);
        ChangeStandartMessage();
    }
#endif
    const QString text = AnotherWindowText().arg(m_localBase + QStringLiteral("indocs/"));
    std::fprintf(stderr, "Kolba: %s\n", text.toLocal8Bit().constData());
    const auto answered = std::make_shared<bool>(false);
    m_instance->WatchLateAnswer([answered] {
        *answered = true;
        QCoreApplication::exit(0);
        QApplication::closeAllWindows();
    });
    kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Warning,
                                          {kolba::platform::TMsgDlgBtn::OK});
    return *answered ? 0 : 1;
}

bool XServerAllowed(const kolba::platform::TXServerGuard& xServer, const QByteArray& xDisplay)
{
    if (!xServer.Allowed()) {
        std::fprintf(stderr, "Kolba: %s; Kolba does not connect to it.\n",
                     xServer.Reason(xDisplay.toStdString()).c_str());
        return false;
    }
    return true;
}

void RegisterModuleCreators()
{
    TModuleFactory& f = ModuleFactory();
    f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
    f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
    f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
    f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
}

bool StillOnCheckedServer(const kolba::platform::TXServerGuard& xServer, const QByteArray& xDisplay)
{
    if (!ConnectedToCheckedServer(xServer)) {
        std::fprintf(stderr, "Kolba: the display %s changed hands while Kolba connected to it; Kolba ends.\n",
                     xDisplay.constData());
        return false;
    }
    return true;
}

void StartSessionBus(TStartupThread& sessionBus)
{
    if (const QString platform = QGuiApplication::platformName();
        platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        sessionBus.Start([] { (void)QDBusConnection::sessionBus(); });
}

QStringList ApplicationArguments()
{
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    QApplication::setApplicationName(QStringLiteral("Kolba"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kolba"));
    return args;
}

void SetUpLook()
{
    kolba::shell::ChooseIconTheme();
    // Tool pictures drawn once are kept for the next start.
    kolba::shell::TIconStore::Install(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                      QStringLiteral("/icons.cache"));
    // The application takes ownership of its style.
    QApplication::setStyle(new TCaptionStyle(QApplication::style()->name()));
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

void SaveSettingsAtAbruptExit()
{
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return;  // ended the normal way: the settings went with the data module
    TSilentDialogs silent;
    kolba::platform::SetDialogs(&silent);
    try {
        ShowSettingsProblems(DataModHead->KolbaWorkValue->SaveOptionAtExit());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Kolba: settings not saved: %s\n", e.what());
    }
    kolba::platform::SetDialogs(nullptr);
}

namespace {

// The main window shown in the middle of the screen; the pages that wait open after
// its first frame. The event loop's exit status.
int ShowAndRun(TMainF& window, TFolderClaim& folders, TWorkspaceOperations* workspace, TWaitingPagesOpener& opener,
               const TOnePoolThreadUntilFirstFrame& poolDuringFirstFrame, TStartupThread& fontConfig,
               TStartupThread& sessionBus)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    poolDuringFirstFrame.RestoreAfter(window);
    kolba::app::ExitAfterFirstFrameIfAsked(window);
    kolba::app::TAfterFirstFrame::Install(window, [&] {
        // The pages load on every pool thread, made now while memory is there.
        poolDuringFirstFrame.Restore();
        kolba::workspace::KeepImagePoolThreads();
        // The pages of a gallery that did not close: a crash, a kill, or the end of the session.
        if (folders.Instance() && workspace && DataModHead)
            OfferLeftBehindPages(workspace->LeftBehindPages(), *workspace);
        opener.RequestStartup();
    });
    // Under X, handing a window every size of its icon holds up its first frame;
    // the next turn of the loop, after the frame, gives the windows the icon.
    kolba::app::TAfterFirstFrame::Install(
        window, [] { QTimer::singleShot(0, [] { QApplication::setWindowIcon(kolba::shell::KolbaAppIcon()); }); });
    window.show();
    fontConfig.Join();
    sessionBus.Join();
    return QApplication::exec();
}

}  // namespace

int RunMainWindow(const QStringList& args, TFolderClaim& folders,
                  const TOnePoolThreadUntilFirstFrame& poolDuringFirstFrame, TStartupThread& fontConfig,
                  TStartupThread& sessionBus)
{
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
        int end = mainWindow->StartupStopped() ? 0 : folders.Take();
        if (end == 0 && folders.HolderSilent())
            end = folders.TellHolderSilent() == 0 ? -1 : 1;
        if (folders.Instance()) {
            folders.Instance()->OnRequest = [&opener](const QByteArray&) { opener.RequestHandOver(); };
            folders.Instance()->DeliverWaiting();
        }
        if (mainWindow->StartupStopped()) {
            // The folders could not be made and the user was told why: no window is shown.
            rc = 1;
        } else if (end) {
            // Another start made the folders at the same moment and holds them.
            rc = end < 0 ? 0 : end;
        } else {
            rc = ShowAndRun(*mainWindow, folders, workspace, opener, poolDuringFirstFrame, fontConfig, sessionBus);
        }
        // Reverse order of creation: the modules, the window, the data module
        // (whose work value saves the settings).
        if (folders.Instance())
            folders.Instance()->OnRequest = nullptr;
        console.DestroyModules();
        mainWindow.reset();
        dataModule.reset();
    }
    return rc;
}

}  // namespace kolba::app
