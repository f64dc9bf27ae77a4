// The CUPS backend's spooler host: loads the print-monitor library, drives one job
// through its port operations and maps message boxes, progress and job control
// onto CUPS (stderr lines, SIGTERM, exit codes). Each stage lives in src/app/backend/.
#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kolba::backend {

// CUPS backend exit codes.
enum ExitCode { kOk = 0, kFailed = 1, kHold = 3, kStop = 4, kCancel = 5, kRetryLater = 6, kRetryCurrent = 7 };

// The monitor key handed to InitializePrintMonitor.
inline constexpr const char* kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba";

// Set by the SIGTERM handler: the job was cancelled.
extern volatile std::sig_atomic_t g_cancelled;
void InstallSigtermHandler();

// The monitor library: $KOLBA_PORT_LIBRARY, else the installed path.
std::string PortLibraryPath();

// Port name in a device URI: "kolba:/" (first port) gives "", "kolba:/Name%20X" gives "Name X".
std::optional<std::string> PortFromUri(const std::string& uri);

// The job's user account, as the backend switches to it.
struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};
std::optional<UserAccount> LookUpUser(const std::string& name);

// Drops root for `user`: supplementary groups, gid, uid, then HOME, USER, LOGNAME and
// the XDG folders from the passwd entry. False (with `error`) when any step fails;
// the caller must then not go on.
bool SwitchToUser(const UserAccount& user, std::string& error);

// A process's status text (/proc/<pid>/status) gives `uid` as both its real and
// its effective uid (the first two numbers of its "Uid:" line).
bool StatusHasUid(const std::string& status, uid_t uid);

// The first uid of ordinary user accounts: UID_MIN of `loginDefs`, 1000 when unset.
uid_t FirstUserUid(const std::string& loginDefs = "/etc/login.defs");
// The last uid of ordinary user accounts: UID_MAX of `loginDefs`, 60000 when unset.
uid_t LastUserUid(const std::string& loginDefs = "/etc/login.defs");
// The users' default umask: UMASK of `loginDefs` (octal), 022 when unset or unreadable.
mode_t DefaultUmask(const std::string& loginDefs = "/etc/login.defs");
// The "Umask:" of a process's status text, when it has one.
std::optional<mode_t> StatusUmask(const std::string& status);

// The uid of the process listening on a Unix socket: `path` names a socket file, or with
// `abstract` a name in the abstract namespace. Empty when nothing listens there.
std::optional<uid_t> SocketPeerUid(const std::string& path, bool abstract);
// The owner of local X display `number`, as libxcb would reach it: the abstract socket
// "@/tmp/.X11-unix/X<n>" when something listens there, else the socket file.
std::optional<uid_t> XServerUid(const std::string& number);

// The desktop session variables of a process's environment block (NUL-separated
// "NAME=value" entries), when they name a display of the user's own: DISPLAY (a local
// X server run by `uid`, or by root on the display of an active session of `uid` that
// logind keeps) or WAYLAND_DISPLAY (a socket of `uid`), with XAUTHORITY,
// XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, XDG_SESSION_TYPE and XDG_CURRENT_DESKTOP.
// Empty otherwise; why a DISPLAY whose server runs is not the user's ("the display :1
// is held by another account") is then put in `refusal` (when given and still empty).
std::map<std::string, std::string> SessionFromEnvironment(const std::string& environ, uid_t uid,
                                                          std::string* refusal = nullptr);

// systemd-logind keeps the machine's sessions (not so in most containers).
bool LogindRuns();

// A desktop session found for a job: the variables handed to the program, the process
// they were read from and its umask.
struct DesktopSession {
    std::map<std::string, std::string> env;
    pid_t pid = 0;
    unsigned long long startTime = 0;  // the process's start, in clock ticks after boot
    std::optional<mode_t> umask;
    // When none is found: why a display that the user's processes name is not the user's.
    std::string refusal;
    bool empty() const { return env.empty(); }
    // "display :1" or "Wayland display wayland-0", for the job's messages.
    std::string displayName() const;
};

// The desktop session of user `uid`, as a service finds it: the user's active x11 or
// wayland session from systemd-logind, its leader's environment first, then that of
// the session's other processes of the user. When logind does not run or lists no such
// session with a display, the newest process of the user (by start time) whose
// environment names a display of the user. Only processes whose real and effective uid
// are `uid` are read. Empty when none is found.
DesktopSession FindDesktopSession(uid_t uid);

// The environment a started program gets: the user's basics, the session, and nothing
// of the CUPS job environment.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& session);

// One print job as CUPS hands it over.
struct Job {
    std::string deviceUri;  // DEVICE_URI or argv[0]
    std::string jobId;      // argv[1]
    std::string user;       // argv[2]
    std::string title;      // argv[3]
    std::string printer;    // $PRINTER
    int inputFd = 0;        // stdin or the opened file argument
};

// The indocs folder of the current user ($XDG_DATA_HOME or ~/.local/share + /Kolba/indocs/),
// created with its parents (mode 0700) when missing. False with `error` when it cannot be.
bool MakeIndocsFolder(std::string& folder, std::string& error);

// Runs the job; returns the CUPS exit code. Switches to the job's user first when
// running as root; never runs a job as root or as a system account (uid outside
// FirstUserUid() ... LastUserUid()). One job per user at a time: a later one waits a
// while for the lock on the user's indocs folder, then is retried later by CUPS.
// A job is done once: a retry of a job whose pages were delivered delivers nothing.
// As root, everything from the switch on runs in a child process that this one, still
// root, watches and ends when it makes no progress or the job is cancelled (JobWatch.h).
int RunJob(const Job& job);

// Discovery (no arguments): one device line per port of the monitor.
int ListDevices();

}  // namespace kolba::backend
