// The kolba program's start-up stages, in the order main() runs them: the checks before
// any display is reached, the claim on the working folders, the application's look, and
// the main window's life.
#pragma once

#include <QByteArray>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kolba::platform {
class TXServerGuard;
}
namespace kolba::shell {
class TSingleInstance;
}
namespace kolba::app {
class TOnePoolThreadUntilFirstFrame;
}

namespace kolba::app {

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

// The checks before anything is loaded: the process's signals and allocator, the
// automation server switches (which register nothing) and a display to show windows on.
// The exit status of a start that ends here, else empty.
std::optional<int> EndBeforeStart(int argc, char** argv);

// One Kolba per set of working folders: a later start hands over to the running one
// before it connects to any display. A fresh account has no folders yet: its start
// takes the mark once it made them.
class TFolderClaim {
public:
    // `argc` is the one the application is made with (it takes its own options out).
    TFolderClaim(int& argc, char** argv);
    ~TFolderClaim();

    // 0: go on; -1: handed over; otherwise the exit status of a start that is to end.
    int Take();
    // The window that holds the folders did not answer: it is named (in a box, which
    // needs the display); the box goes as soon as that window takes the request after all.
    int TellHolderSilent();

    bool HolderSilent() const { return m_holderSilent; }
    kolba::shell::TSingleInstance* Instance() const { return m_instance.get(); }
    // The X display that Qt will connect to: "" when the platform asked for is not X.
    const QByteArray& XDisplay() const { return m_xDisplay; }

private:
    int& m_argc;
    char** m_argv;
    QString m_localBase;
    QByteArray m_xDisplay;
    QByteArray m_shownOn;
    std::unique_ptr<kolba::shell::TSingleInstance> m_instance;
    bool m_holderSilent = false;
};

// Whether the X server may be connected to (the user's, or root's for an active session
// of the user); when not, why is said on standard error.
bool XServerAllowed(const kolba::platform::TXServerGuard& xServer, const QByteArray& xDisplay);

void RegisterModuleCreators();

// The connection Qt made goes to the server that was checked: a display taken over
// between the check and the connection shows no window. When not, that is said.
bool StillOnCheckedServer(const kolba::platform::TXServerGuard& xServer, const QByteArray& xDisplay);

// The desktop's global menu and the accessibility bridge ask for the session bus while
// the window is made; connecting to it (or learning that there is none) starts here.
void StartSessionBus(TStartupThread& sessionBus);

// The command line without Qt's options; the application's names are set.
QStringList ApplicationArguments();

// The icon theme, the kept tool pictures and the style.
void SetUpLook();

// A termination signal (logout, kill) ends the program the normal way whatever dialog
// is open: the settings are saved at once, every event loop (a dialog's too) ends, and
// the windows close. The handler only writes to a socket.
std::unique_ptr<QSocketNotifier> QuitOnTerminationSignals();

// Qt ends the process with exit() when the X server goes away ("The X11 connection
// broke"), past every destructor that saves the settings: they are saved here, with
// what goes wrong only on standard error, as no box can be shown any more.
void SaveSettingsAtAbruptExit();

// The data module, the main window and its modules, from their creation to their end;
// the program's exit status.
int RunMainWindow(const QStringList& args, TFolderClaim& folders,
                  const TOnePoolThreadUntilFirstFrame& poolDuringFirstFrame, TStartupThread& fontConfig,
                  TStartupThread& sessionBus);

}  // namespace kolba::app
