// The CUPS backend's spooler host for libkolbaport.so.
#include "app/KolbaBackend.h"

#include "app/JobWatch.h"

#include "platform/SmallFile.h"
#include "platform/XServerCheck.h"
#include "platform/spooler/Spooler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <cups/cups.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace kolba::backend {

volatile std::sig_atomic_t g_cancelled = 0;

namespace {

// Set once the job's pages are in place: a crash after it does not fail the job.
volatile std::sig_atomic_t g_delivered = 0;

extern "C" void onSigterm(int) { g_cancelled = 1; }

// kolba's exit status when it handed the pages to its window on another display.
constexpr int kKolbaOpenElsewhere = 3;

std::mutex g_errMutex;

// Writes `text` as CUPS status lines, one prefix per line.
void statusLines(const char* prefix, const std::string& text)
{
    std::lock_guard lock(g_errMutex);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() || start == 0)
            std::fprintf(stderr, "%s %s\n", prefix, line.c_str());
        start = end + 1;
    }
}

std::string envOr(const char* name, const std::string& def = {})
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : def;
}

// dlopen handle, closed at scope end.
struct Library {
    void* handle = nullptr;
    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }
};

// What the monitor did to the job through the printer handle.
struct JobControl {
    std::string printer;
    bool restart = false;
    bool pause = false;
    bool deleted = false;
    bool cancel = false;
    int pagesReported = 0;
};

class Host {
public:
    Host(std::string printer, DesktopSession session) : m_session(std::move(session))
    {
        m_job.printer = std::move(printer);
    }

    KolbaSpoolerHost table()
    {
        KolbaSpoolerHost h {};
        h.size = sizeof(KolbaSpoolerHost);
        h.context = this;
        h.OpenPrinter = &Host::openPrinter;
        h.SetJob = &Host::setJob;
        h.ClosePrinter = &Host::closePrinter;
        h.SetLastError = nullptr;
        h.MessageBox = &Host::messageBox;
        h.ProgressBegin = &Host::progressBegin;
        h.ProgressStep = &Host::progressStep;
        h.ProgressEnd = &Host::progressEnd;
        h.IsCancelled = &Host::isCancelled;
        h.StartProgram = &Host::startProgram;
        h.ShellOpen = &Host::shellOpen;
        h.PagesDone = &Host::pagesDone;
        return h;
    }

    const JobControl& job() const { return m_job; }

    // Called once per job when the monitor got its pages into place; runs `m_onDelivered`.
    std::function<void()> m_onDelivered;
    void delivered()
    {
        if (m_onDelivered) {
            m_onDelivered();
            m_onDelivered = nullptr;
        }
    }

private:
    static Host& self(void* context) { return *static_cast<Host*>(context); }

    static KBOOL openPrinter(void* context, const char* printerName, KHANDLE* phPrinter)
    {
        Host& h = self(context);
        if (!phPrinter)
            return KFALSE;
        *phPrinter = nullptr;
        if (!printerName || h.m_job.printer != printerName)
            return KFALSE;
        *phPrinter = &h.m_job;
        return KTRUE;
    }
    static KBOOL setJob(void* context, KHANDLE hPrinter, uint32_t, uint32_t command)
    {
        Host& h = self(context);
        if (hPrinter != &h.m_job)
            return KFALSE;
        switch (command) {
        case JOB_CONTROL_RESTART: h.m_job.restart = true; break;
        case JOB_CONTROL_PAUSE: h.m_job.pause = true; break;
        case JOB_CONTROL_DELETE: h.m_job.deleted = true; break;
        case JOB_CONTROL_CANCEL: h.m_job.cancel = true; break;
        default: break;
        }
        return KTRUE;
    }
    static KBOOL closePrinter(void* context, KHANDLE hPrinter)
    {
        return hPrinter == &self(context).m_job ? KTRUE : KFALSE;
    }
    static int messageBox(void*, const char* text, const char* caption, uint32_t flags)
    {
        const std::string msg = std::string(caption ? caption : "") + ": " + (text ? text : "");
        const uint32_t icon = flags & 0x00F0;
        statusLines(icon == KOLBA_MB_ICONINFORMATION ? "INFO:" : icon == KOLBA_MB_ICONWARNING ? "WARNING:" : "ERROR:",
                    msg);
        return KOLBA_IDOK;
    }
    static void progressBegin(void*, int totalPages)
    {
        statusLines("INFO:", totalPages > 0 ? "Converting " + std::to_string(totalPages) + " page(s)"
                                            : std::string("The job has no pages"));
    }
    static void progressStep(void*, int pagesDone, int totalPages)
    {
        NoteProgress();
        statusLines("INFO:", "printing page " + std::to_string(pagesDone) + " of " + std::to_string(totalPages));
    }
    // CUPS's page accounting, with or without the progress display.
    static void pagesDone(void* context, int pages)
    {
        Host& h = self(context);
        NoteProgress();
        while (h.m_job.pagesReported < pages) {
            ++h.m_job.pagesReported;
            statusLines("PAGE:", std::to_string(h.m_job.pagesReported) + " 1");
        }
    }
    static void progressEnd(void*) {}
    static KBOOL isCancelled(void*) { return g_cancelled ? KTRUE : KFALSE; }

    static KBOOL startProgram(void* context, const char* program, const char* const* argv)
    {
        // A cancelled job is not delivered, and nothing that could block comes first.
        if (g_cancelled) {
            statusLines("INFO:", "Job cancelled: Kolba is not started");
            return KFALSE;
        }
        // The monitor starts the program once the job's pages are in place.
        self(context).delivered();
        if (!program || !*program)
            return KFALSE;
        const DesktopSession& found = self(context).m_session;
        const auto& session = found.env;
        if (session.count("DISPLAY") == 0 && session.count("WAYLAND_DISPLAY") == 0) {
            // A warning stays as the job's status after the job ends, and in cupsd's log.
            const std::string why = found.refusal.empty() ? std::string("no desktop session of this user was found")
                                                          : found.refusal;
            statusLines("WARNING:", "Kolba was not started: " + why + ". The pages are in " +
                                        envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") + "/Kolba/indocs/");
            return KFALSE;
        }
        // The display may have changed hands since the job began: it is looked at again
        // now, as kolba looks at it again when it connects.
        if (const auto d = session.find("DISPLAY"); d != session.end()) {
            const auto guard = kolba::platform::TXServerGuard::Check(d->second, ::getuid(), false);
            if (!guard.Allowed()) {
                statusLines("WARNING:", "Kolba was not started: " + guard.Reason(d->second) + ". The pages are in " +
                                            envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") + "/Kolba/indocs/");
                return KFALSE;
            }
        }
        std::vector<std::string> env = ProgramEnvironment(session);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        args.push_back(const_cast<char*>(program));
        for (const char* const* a = argv; a && *a; ++a)
            args.push_back(const_cast<char*>(*a));
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        // Detached from the backend: own session, no CUPS descriptors, default signals.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // CUPS's back- and side-channel descriptors (3, 4) stay with the backend.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        // The program saves as it would when started in the session: with its umask.
        const mode_t programUmask = found.umask ? *found.umask : DefaultUmask();
        const mode_t ownUmask = ::umask(programUmask);
        const int rc = ::posix_spawn(&pid, program, &actions, &attr, args.data(), envp.data());
        ::umask(ownUmask);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            statusLines("WARNING:", std::string("Unable to start ") + program + ": " + std::strerror(rc));
            return KFALSE;
        }
        // A program that cannot reach the display ends at once; only one still running counts.
        int status = 0;
        for (int i = 0; i < 10; ++i) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid && WIFEXITED(status) && WEXITSTATUS(status) == kKolbaOpenElsewhere) {
                statusLines("INFO:", "Kolba is open on another display of this user; the pages went to that window");
                return KTRUE;
            }
            if (r == pid && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
                statusLines("WARNING:", std::string(program) + " ended at once on " + found.displayName() + " (" +
                                         (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                            : "signal " + std::to_string(WTERMSIG(status))) +
                                         "); the pages are in " + envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") +
                                         "/Kolba/indocs/");
                return KFALSE;
            }
            if (r == pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        statusLines("INFO:", std::string("Started ") + program + " on " + found.displayName());
        return KTRUE;
    }
    static KBOOL shellOpen(void* context, const char* path)
    {
        const char* none[] = {nullptr};
        return startProgram(context, path, none);
    }

    JobControl m_job;
    DesktopSession m_session;
};

// The monitor's entry points, once loaded.
struct Monitor {
    Library lib;
    MONITOR* ops = nullptr;
};

bool loadMonitor(Monitor& m, Host* host, std::string& error)
{
    const std::string path = PortLibraryPath();
    m.lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.lib.handle) {
        const char* e = ::dlerror();
        error = "Unable to load the Kolba print monitor " + path + ": " + (e ? e : "unknown error");
        return false;
    }
    auto setHost = reinterpret_cast<PFN_SetSpoolerHost>(::dlsym(m.lib.handle, KOLBA_EXPORT_SET_SPOOLER_HOST));
    auto init = reinterpret_cast<PFN_InitializePrintMonitor>(
        ::dlsym(m.lib.handle, KOLBA_EXPORT_INITIALIZE_PRINT_MONITOR));
    if (!setHost || !init) {
        error = "The library " + path + " is not a Kolba print monitor";
        return false;
    }
    if (host) {
        const KolbaSpoolerHost table = host->table();
        setHost(&table);
    }
    MONITOREX* ex = init(kMonitorKey);
    if (!ex || ex->dwMonitorSize < sizeof(MONITOR) || !ex->Monitor.pfnOpenPort || !ex->Monitor.pfnStartDocPort ||
        !ex->Monitor.pfnWritePort || !ex->Monitor.pfnEndDocPort || !ex->Monitor.pfnClosePort ||
        !ex->Monitor.pfnEnumPorts) {
        error = "The Kolba print monitor returned no usable monitor table";
        return false;
    }
    m.ops = &ex->Monitor;
    return true;
}

std::vector<std::string> portNames(const MONITOR& ops)
{
    std::vector<std::string> names;
    uint32_t needed = 0, count = 0;
    ops.pfnEnumPorts(nullptr, 1, nullptr, 0, &needed, &count);
    if (needed == 0)
        return names;
    std::vector<uint8_t> buf(needed);
    if (!ops.pfnEnumPorts(nullptr, 1, buf.data(), needed, &needed, &count))
        return names;
    const auto* entries = reinterpret_cast<const PORT_INFO_1*>(buf.data());
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].pName)
            names.emplace_back(entries[i].pName);
    return names;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// A small file of the system or of /proc, up to `maxBytes` ("" when it cannot be read).
std::string readSmallFile(const std::string& path, size_t maxBytes = 1 << 20)
{
    const platform::SmallFileRules rules {.maxBytes = maxBytes, .followLink = true, .ownFile = false, .firstBytes = true};
    return platform::ReadSmallFile(path, rules).value_or(std::string());
}

// What a job reads of the processes' environments: per process, and in all.
constexpr size_t kEnvironBytes = 256 << 10;
constexpr size_t kEnvironBudget = 16 << 20;

// Real and effective uid of a process are both `uid`.
bool processOf(pid_t pid, uid_t uid)
{
    return StatusHasUid(readSmallFile("/proc/" + std::to_string(pid) + "/status"), uid);
}

// The start of a process in clock ticks after boot (field 22 of its stat), 0 when unknown.
unsigned long long processStartTime(pid_t pid)
{
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');   // the name may hold blanks and brackets
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// The session named by a process's environment, of which at most `budget` bytes are
// read (and taken off it).
DesktopSession sessionOfProcess(pid_t pid, uid_t uid, size_t& budget, std::string& refusal)
{
    if (pid <= 0 || budget == 0 || !processOf(pid, uid))
        return {};
    DesktopSession s;
    const std::string environ = readSmallFile("/proc/" + std::to_string(pid) + "/environ", std::min(kEnvironBytes, budget));
    budget -= std::min(budget, std::max<size_t>(environ.size(), 1));
    s.env = SessionFromEnvironment(environ, uid, &refusal);
    if (s.env.empty())
        return {};
    const std::string status = readSmallFile("/proc/" + std::to_string(pid) + "/status");
    s.pid = pid;
    s.startTime = processStartTime(pid);
    s.umask = StatusUmask(status);
    // The process may have changed hands between the reads.
    return StatusHasUid(status, uid) && processOf(pid, uid) ? s : DesktopSession {};
}

// Every process id, ascending.
std::vector<pid_t> allProcesses()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return pids;
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid > 0 && end && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

// The user's active graphical sessions from logind.
std::vector<std::string> graphicalSessions(uid_t uid)
{
    std::vector<std::string> result;
    char** sessions = nullptr;
    const int n = sd_uid_get_sessions(uid, 1, &sessions);
    for (int i = 0; i < n && sessions; ++i) {
        char* type = nullptr;
        if (sd_session_get_type(sessions[i], &type) >= 0 && type &&
            (std::strcmp(type, "x11") == 0 || std::strcmp(type, "wayland") == 0) &&
            sd_session_is_active(sessions[i]) > 0)
            result.emplace_back(sessions[i]);
        std::free(type);
    }
    for (int i = 0; i < n && sessions; ++i)
        std::free(sessions[i]);
    std::free(sessions);
    return result;
}

// The session's leader process, from logind's record of the session.
pid_t sessionLeader(const std::string& session)
{
    if (session.find('/') != std::string::npos)
        return 0;
    std::istringstream record(readSmallFile("/run/systemd/sessions/" + session));
    std::string line;
    while (std::getline(record, line))
        if (line.compare(0, 7, "LEADER=") == 0)
            return static_cast<pid_t>(std::strtol(line.c_str() + 7, nullptr, 10));
    return 0;
}

}  // namespace

bool StatusHasUid(const std::string& status, uid_t uid)
{
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        std::istringstream ids(line.substr(4));
        unsigned long real = 0, effective = 0;
        return (ids >> real >> effective) && real == uid && effective == uid;
    }
    return false;
}

bool LogindRuns()
{
    struct stat st {};
    return sd_booted() > 0 && ::stat("/run/systemd/seats", &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The number after `key` on its line of login.defs, in `base`.
std::optional<unsigned long> loginDefsValue(const std::string& loginDefs, const std::string& key, int base)
{
    std::istringstream in(readSmallFile(loginDefs));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        if (!(words >> name) || name != key || !(words >> value))
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long v = std::strtoul(value.c_str(), &end, base);
        if (errno == 0 && end && *end == '\0' && !value.empty() && value[0] != '-')
            return v;
    }
    return std::nullopt;
}

}  // namespace

uid_t FirstUserUid(const std::string& loginDefs)
{
    return static_cast<uid_t>(loginDefsValue(loginDefs, "UID_MIN", 10).value_or(1000));
}

uid_t LastUserUid(const std::string& loginDefs)
{
    return static_cast<uid_t>(loginDefsValue(loginDefs, "UID_MAX", 10).value_or(60000));
}

mode_t DefaultUmask(const std::string& loginDefs)
{
    const auto v = loginDefsValue(loginDefs, "UMASK", 8);
    return v && *v <= 0777 ? static_cast<mode_t>(*v) : mode_t(022);
}

std::optional<mode_t> StatusUmask(const std::string& status)
{
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "Umask:") != 0)
            continue;
        std::istringstream value(line.substr(6));
        std::string digits;
        if (!(value >> digits) || digits.empty() ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; }))
            return std::nullopt;
        const unsigned long v = std::strtoul(digits.c_str(), nullptr, 8);
        return v <= 0777 ? std::optional<mode_t>(static_cast<mode_t>(v)) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<uid_t> SocketPeerUid(const std::string& path, bool abstract)
{
    return kolba::platform::SocketPeerUid(path, abstract);
}

std::optional<uid_t> XServerUid(const std::string& number)
{
    // Read from the kernel's table of sockets where it can be: a name that another
    // account holds is not connected to.
    const auto server = kolba::platform::TXServerGuard::Check(":" + number, ::geteuid(), false);
    if (server.Verdict() == kolba::platform::TXServerVerdict::Own ||
        server.Verdict() == kolba::platform::TXServerVerdict::Foreign ||
        server.Verdict() == kolba::platform::TXServerVerdict::RootNoSession)
        return server.Owner();
    return std::nullopt;
}

std::string DesktopSession::displayName() const
{
    if (const auto w = env.find("WAYLAND_DISPLAY"); w != env.end())
        return "Wayland display " + w->second;
    if (const auto d = env.find("DISPLAY"); d != env.end())
        return "display " + d->second;
    return "no display";
}

std::map<std::string, std::string> SessionFromEnvironment(const std::string& environ, uid_t uid,
                                                          std::string* refusal)
{
    // Only the few variables a session needs are taken, the first of each name, as
    // getenv would: nothing else of a (possibly huge) environment is copied.
    static const char* const kWanted[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                          "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                                          "XDG_CONFIG_HOME"};
    std::map<std::string, std::string> all;
    size_t start = 0;
    while (start < environ.size()) {
        size_t end = environ.find('\0', start);
        if (end == std::string::npos)
            end = environ.size();
        const char* entry = environ.data() + start;
        const size_t length = end - start;
        for (const char* name : kWanted) {
            const size_t n = std::strlen(name);
            if (length > n && entry[n] == '=' && std::memcmp(entry, name, n) == 0) {
                all.emplace(name, std::string(entry + n + 1, length - n - 1));
                break;
            }
        }
        start = end + 1;
    }
    std::map<std::string, std::string> s;
    auto isSocket = [](const std::string& path, uid_t owner) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == owner;
    };
    const std::string runtime = all.count("XDG_RUNTIME_DIR") ? all["XDG_RUNTIME_DIR"] : std::string();
    if (all.count("WAYLAND_DISPLAY") && !all["WAYLAND_DISPLAY"].empty()) {
        const std::string& w = all["WAYLAND_DISPLAY"];
        const std::string path = w.front() == '/' ? w : (runtime.empty() ? std::string() : runtime + "/" + w);
        if (!path.empty() && w.find("..") == std::string::npos && isSocket(path, uid))
            s["WAYLAND_DISPLAY"] = w;
    }
    if (all.count("DISPLAY")) {
        // A local X server: ":N", ":N.S" or "unix:N", its socket in /tmp/.X11-unix.
        std::string d = all["DISPLAY"];
        if (d.compare(0, 5, "unix:") == 0)
            d = d.substr(4);
        if (d.size() > 1 && d[0] == ':') {
            const std::string number = d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
            if (!number.empty() && number.size() < 10 && std::all_of(number.begin(), number.end(), ::isdigit)) {
                // The server must be the user's own, or root's for a session of the user:
                // another account's server would see and drive the program.
                const auto server = kolba::platform::TXServerGuard::Check(":" + number, uid, false);
                if (server.Verdict() == kolba::platform::TXServerVerdict::Own)
                    s["DISPLAY"] = all["DISPLAY"];
                else if ((server.Verdict() == kolba::platform::TXServerVerdict::Foreign ||
                          server.Verdict() == kolba::platform::TXServerVerdict::RootNoSession) &&
                         refusal && refusal->empty())
                    *refusal = server.Reason(all["DISPLAY"]);
            }
        }
    }
    if (s.empty())
        return s;
    for (const char* name : {"XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP"}) {
        if (all.count(name) && !all[name].empty())
            s[name] = all[name];
    }
    // The user's settings folder, where the session's programs look for it (only an
    // absolute one counts, as the XDG rules say).
    if (all.count("XDG_CONFIG_HOME") && !all["XDG_CONFIG_HOME"].empty() && all["XDG_CONFIG_HOME"].front() == '/')
        s["XDG_CONFIG_HOME"] = all["XDG_CONFIG_HOME"];
    return s;
}

DesktopSession FindDesktopSession(uid_t uid)
{
    // The environments are the users' own and may be huge: the work per job is bounded.
    size_t budget = kEnvironBudget;
    std::string held;
    if (LogindRuns()) {
        for (const std::string& session : graphicalSessions(uid)) {
            const pid_t leader = sessionLeader(session);
            if (leader > 0) {
                auto s = sessionOfProcess(leader, uid, budget, held);
                if (!s.empty())
                    return s;
            }
            // The leader may be a login manager's process: the session's own processes then.
            for (pid_t pid : allProcesses()) {
                char* of = nullptr;
                const bool member = sd_pid_get_session(pid, &of) >= 0 && of && session == of;
                std::free(of);
                if (!member)
                    continue;
                auto s = sessionOfProcess(pid, uid, budget, held);
                if (!s.empty())
                    return s;
            }
        }
        // A desktop started from a text console, or a graphical session without a
        // process of the user in it: the user's own processes then.
    }
    // The newest process that names a display: the desktop the user started last. The
    // user's processes are looked at newest first, up to the first that names one.
    struct Candidate {
        unsigned long long startTime;
        pid_t pid;
    };
    std::vector<Candidate> candidates;
    for (pid_t pid : allProcesses())
        if (pid != ::getpid() && processOf(pid, uid))
            candidates.push_back({processStartTime(pid), pid});
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.startTime != b.startTime ? a.startTime > b.startTime : a.pid > b.pid;
    });
    for (const Candidate& c : candidates) {
        auto s = sessionOfProcess(c.pid, uid, budget, held);
        if (!s.empty())
            return s;
        if (budget == 0)
            break;
    }
    DesktopSession none;
    none.refusal = held;
    return none;
}

bool MakeIndocsFolder(std::string& folder, std::string& error)
{
    const std::string data = envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share");
    folder = data + "/Kolba/indocs/";
    if (data.empty() || data.front() != '/') {
        error = "no home folder";
        return false;
    }
    for (size_t pos = 1; pos < folder.size(); ++pos) {
        if (folder[pos] != '/')
            continue;
        const std::string part = folder.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = folder + ": " + std::strerror(errno ? errno : ENOTDIR);
        return false;
    }
    return true;
}

namespace {

// Holds the user's job lock while a job runs.
struct JobLock {
    int fd = -1;
    ~JobLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// How long a job waits for the user's other job: $KOLBA_JOB_LOCK_WAIT seconds, else 60.
std::chrono::milliseconds jobLockWait()
{
    const std::string text = envOr("KOLBA_JOB_LOCK_WAIT");
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0' && seconds >= 0 && seconds <= 3600)
        return std::chrono::seconds(seconds);
    return std::chrono::seconds(60);
}

enum class LockResult { Locked, Busy, HeldByUser, Failed };

// The parent of process `pid` (as text), and whether root runs that parent.
pid_t parentOf(const std::string& pid, bool* rootsChild = nullptr)
{
    std::istringstream in(readSmallFile("/proc/" + pid + "/status"));
    pid_t parent = 0;
    for (std::string entry; std::getline(in, entry);)
        if (entry.compare(0, 5, "PPid:") == 0)
            parent = pid_t(std::strtol(entry.c_str() + 5, nullptr, 10));
    if (rootsChild)
        *rootsChild = parent > 1 && StatusHasUid(readSmallFile("/proc/" + std::to_string(parent) + "/status"), 0);
    return parent;
}

// Whether the lock on `fd` is held by another job of this cupsd, as /proc/locks names
// its holder: a process of this user that is, like us, cupsd's child or the child of
// a root backend that cupsd started. Any other holder (a process of the user, or none
// that still runs) is not waited for.
bool heldByAnotherJob(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::istringstream locks(readSmallFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, mode, access, pid, file;
        if (!(words >> number >> kind) || kind != "FLOCK" || !(words >> mode >> access >> pid >> file) || file != id)
            continue;
        if (!StatusHasUid(readSmallFile("/proc/" + pid + "/status"), ::getuid()))
            continue;
        const pid_t cupsd = JobIsWatched() ? parentOf(std::to_string(::getppid())) : ::getppid();
        if (cupsd <= 1)
            continue;
        bool watched = false;
        const pid_t parent = parentOf(pid, &watched);
        if (parent == cupsd || (watched && parentOf(std::to_string(parent)) == cupsd))
            return true;
    }
    return false;
}

// Waits a while for the user's job lock, a lock on the indocs folder itself (no clean-up
// of the folder's files can remove it). The folder is the user's: a lock held there for
// long must not hold up the queue of every user, so the wait is bounded.
LockResult lockJob(JobLock& lock, const std::string& indocs)
{
    lock.fd = ::open(indocs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd < 0) {
        statusLines("ERROR:", "Unable to lock " + indocs + ": " + std::strerror(errno));
        return LockResult::Failed;
    }
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::Locked;
    // A lock that the user holds by other means may hold up only the user's own jobs:
    // the queue that every account shares does not wait for it.
    if (!heldByAnotherJob(lock.fd))
        return LockResult::HeldByUser;
    statusLines("INFO:", "Waiting for another Kolba job of this user to end");
    const auto until = std::chrono::steady_clock::now() + jobLockWait();
    while (!g_cancelled) {
        NoteProgress();   // a bounded wait
        if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
            return LockResult::Locked;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            statusLines("ERROR:", "Unable to lock " + indocs + ": " + std::strerror(errno));
            return LockResult::Failed;
        }
        if (std::chrono::steady_clock::now() >= until)
            return LockResult::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return LockResult::Failed;
}

// The job as cupsd knows it, asked over IPP on the server cupsd named for the backend.
struct CupsJob {
    ipp_jstate_t state = IPP_JSTATE_PROCESSING;
    long long createdAt = 0;   // time-at-creation: with the id, names the job across retries
};

std::optional<CupsJob> askCupsd(const std::string& jobId)
{
    // Only under cupsd: by hand the default server may be another one.
    if (envOr("CUPS_SERVER").empty() || jobId.empty() ||
        !std::all_of(jobId.begin(), jobId.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    NoteProgress();   // the connection and the request wait 10 s each at most
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10000, nullptr);
    if (!http)
        return std::nullopt;
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://localhost/jobs/" + jobId;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state", "time-at-creation"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr, wanted);
    NoteProgress();
    ipp_t* response = cupsDoRequest(http, request, "/jobs/");
    NoteProgress();
    std::optional<CupsJob> job;
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
        CupsJob j;
        if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
            j.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
        if (ipp_attribute_t* a = ippFindAttribute(response, "time-at-creation", IPP_TAG_INTEGER))
            j.createdAt = ippGetInteger(a, 0);
        job = j;
    }
    ippDelete(response);
    httpClose(http);
    return job;
}

// Asks cupsd to cancel the job, which ends every process of it (its filters too).
void cancelInCupsd(const std::string& jobId)
{
    if (envOr("CUPS_SERVER").empty() || jobId.empty() ||
        !std::all_of(jobId.begin(), jobId.end(), [](unsigned char c) { return std::isdigit(c); }))
        return;
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 10000, nullptr);
    if (!http)
        return;
    httpSetTimeout(http, 10.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
    const std::string uri = "ipp://localhost/jobs/" + jobId;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, "/jobs/"));
    httpClose(http);
}

// The end of the job's data is the end of the job only when cupsd is not stopping it: a
// cancel ends the filters first, so their data ends before the backend's SIGTERM comes.
// cupsd answers a request only after it has signalled every process of a job it stops,
// so once it answered, a cancel shows as the signal or as the job's state.
bool cancelledAtEnd(const std::string& jobId)
{
    if (g_cancelled)
        return true;
    const auto job = askCupsd(jobId);
    if (g_cancelled)
        return true;
    if (job && (job->state == IPP_JSTATE_CANCELED || job->state == IPP_JSTATE_ABORTED))
        return true;
    if (!job) {
        // No answer (no cupsd, or it is busy): a short wait for a signal on its way.
        for (int i = 0; i < 10 && !g_cancelled; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return g_cancelled != 0;
}

// The jobs of this user whose pages were delivered, one key a line. A job that CUPS
// runs again after a failure late in its run (the backend killed, a crash after the
// pages were in place) finds its key and delivers nothing. The list is kept in the
// user's Kolba data folder, beside indocs, which the program's Clear empties; a list
// left in indocs by an earlier version is read too, and its keys move over at the next add.
class DeliveredJobs {
public:
    // `indocs` ends in "/Kolba/indocs/".
    explicit DeliveredJobs(const std::string& indocs)
        : m_path(indocs.substr(0, indocs.rfind('/', indocs.size() - 2) + 1) + ".kolba-delivered"),
          m_old(indocs + ".kolba-delivered")
    {
    }

    bool contains(const std::string& key) const
    {
        bool oldRead = false;
        for (const std::string& k : keys(oldRead))
            if (k == key)
                return true;
        return false;
    }

    // Keeps the last keys only; written whole and renamed into place.
    bool add(const std::string& key) const
    {
        bool oldRead = false;
        std::vector<std::string> kept;
        for (std::string& k : keys(oldRead))
            if (k != key && std::find(kept.begin(), kept.end(), k) == kept.end())
                kept.push_back(std::move(k));
        kept.push_back(key);
        if (kept.size() > kKept)
            kept.erase(kept.begin(), kept.end() - kKept);
        std::string text;
        for (const std::string& k : kept)
            text += k + "\n";
        // Made afresh: nothing found at the temporary name (a FIFO, a link) is opened.
        const std::string temp = m_path + ".new";
        ::unlink(temp.c_str());
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                             ::fsync(fd) == 0;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed || ::rename(temp.c_str(), m_path.c_str()) != 0) {
            ::unlink(temp.c_str());
            return false;
        }
        if (oldRead)
            ::unlink(m_old.c_str());
        return true;
    }

    const std::string& path() const { return m_path; }

private:
    // The keys of the list and of an old list; `oldRead` tells whether there was an
    // old one that could be read. A list that is no regular file of the user is none,
    // and the job says so.
    std::vector<std::string> keys(bool& oldRead) const
    {
        std::vector<std::string> result;
        oldRead = false;
        for (const std::string* path : {&m_path, &m_old}) {
            std::string problem;
            const auto text = platform::ReadSmallFile(*path, {.maxBytes = 256 << 10}, &problem);
            if (!text) {
                const bool said = path == &m_path ? std::exchange(m_saidNew, true) : std::exchange(m_saidOld, true);
                if (!problem.empty() && !said)
                    statusLines("WARNING:", platform::IgnoredFileMessage(*path, problem));
                continue;
            }
            if (path == &m_old)
                oldRead = true;
            std::istringstream in(*text);
            for (std::string line; std::getline(in, line);)
                if (!line.empty())
                    result.push_back(line);
        }
        return result;
    }

    static constexpr size_t kKept = 200;
    std::string m_path, m_old;
    mutable bool m_saidNew = false, m_saidOld = false;   // a list passed over is named once
};

// Reads the job's data to its end (or to a cancel) and drops it, for at most `limit`
// when one is given: the filters then end as usual, with nothing to say.
void drainInput(int fd, std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    std::vector<uint8_t> sink(1 << 16);
    struct Awaiting {
        Awaiting() { NoteAwaitingData(true); }
        ~Awaiting() { NoteAwaitingData(false); }
    } awaiting;
    while (!g_cancelled) {
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p {fd, POLLIN, 0};
            if (left.count() <= 0 || (::poll(&p, 1, static_cast<int>(left.count())) == 0))
                break;
        }
        const ssize_t n = ::read(fd, sink.data(), sink.size());
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
        NoteProgress();
    }
}

std::string jobKey(const std::string& jobId, long long createdAt)
{
    return createdAt > 0 ? "job " + jobId + " created " + std::to_string(createdAt) : std::string();
}

// While the monitor ends the job: a crash after the pages are in place ends the job
// as done, since CUPS would run it again and deliver the pages twice.
extern "C" void onCrash(int sig)
{
    if (g_delivered) {
        static const char text[] = "WARNING: The pages were delivered; the print monitor then crashed\n";
        (void)!::write(2, text, sizeof text - 1);
        ::_exit(kOk);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

struct CrashGuard {
    static constexpr int kSignals[] = {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGABRT};
    struct sigaction old[std::size(kSignals)] {};
    CrashGuard()
    {
        struct sigaction sa {};
        sa.sa_handler = onCrash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_NODEFER;
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &sa, &old[i]);
    }
    ~CrashGuard()
    {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &old[i], nullptr);
    }
};

}  // namespace

void InstallSigtermHandler()
{
    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file grown past the size limit fails its write (EFBIG) instead of ending the job.
    signal(SIGXFSZ, SIG_IGN);
}

std::string PortLibraryPath()
{
    const std::string env = envOr("KOLBA_PORT_LIBRARY");
    if (!env.empty())
        return env;
#ifdef KOLBA_PORT_LIBRARY_PATH
    return KOLBA_PORT_LIBRARY_PATH;
#else
    return "/usr/lib/kolba/libkolbaport.so";
#endif
}

std::optional<std::string> PortFromUri(const std::string& uri)
{
    static const std::string scheme = "kolba:";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string name;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            const char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0')
                return std::nullopt;
            name += c;
            i += 2;
        } else if (rest[i] == '%') {
            return std::nullopt;
        } else {
            name += rest[i];
        }
    }
    return name;
}

std::optional<UserAccount> LookUpUser(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &result) != 0 || !result)
        return std::nullopt;
    return UserAccount {pw.pw_name, pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : ""};
}

bool SwitchToUser(const UserAccount& user, std::string& error)
{
    if (::geteuid() == 0) {
        if (::initgroups(user.name.c_str(), user.gid) != 0) {
            error = std::string("initgroups: ") + std::strerror(errno);
            return false;
        }
        if (::setgid(user.gid) != 0) {
            error = std::string("setgid: ") + std::strerror(errno);
            return false;
        }
        if (::setuid(user.uid) != 0) {
            error = std::string("setuid: ") + std::strerror(errno);
            return false;
        }
        // A dropped root must not come back.
        if (user.uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0)) {
            error = "root privileges could not be dropped";
            return false;
        }
    } else if (::getuid() != user.uid) {
        error = "the backend runs as another user and cannot switch to " + user.name;
        return false;
    }
    ::setenv("HOME", user.home.c_str(), 1);
    ::setenv("USER", user.name.c_str(), 1);
    ::setenv("LOGNAME", user.name.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (user.home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (user.home + "/.local/share").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid)
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    // The job's temp folder belongs to CUPS; the user's programs use their own.
    ::unsetenv("TMPDIR");
    if (::chdir(user.home.c_str()) != 0 && ::chdir("/") != 0) {
        error = std::string("chdir: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& session)
{
    std::vector<std::string> env;
    for (const char* name : {"HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "TZ",
                             "XDG_CONFIG_HOME", "XDG_DATA_HOME", "KOLBA_REGISTRY", "QT_QPA_PLATFORM"}) {
        const char* v = std::getenv(name);
        if (v && !session.count(name))
            env.push_back(std::string(name) + "=" + v);
    }
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    for (const auto& [k, v] : session)
        env.push_back(k + "=" + v);
    if (!session.count("XAUTHORITY") && session.count("DISPLAY")) {
        const std::string xauth = envOr("HOME") + "/.Xauthority";
        if (::access(xauth.c_str(), R_OK) == 0)
            env.push_back("XAUTHORITY=" + xauth);
    }
    return env;
}

int ListDevices()
{
    Monitor m;
    std::string error;
    if (!loadMonitor(m, nullptr, error)) {
        statusLines("DEBUG:", error);
        return kOk;
    }
    const auto names = portNames(*m.ops);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string uri = "kolba:/";
        if (i > 0) {
            for (unsigned char c : names[i]) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
                    uri += static_cast<char>(c);
                else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", c);
                    uri += hex;
                }
            }
        }
        std::printf("direct %s \"Kolba\" \"Kolba virtual printer%s\"\n", uri.c_str(),
                    i == 0 ? "" : (" (" + names[i] + ")").c_str());
    }
    std::fflush(stdout);
    return kOk;
}

namespace {

// A cancel that came while the job had not yet touched anything.
bool cancelledEarly()
{
    if (!g_cancelled)
        return false;
    statusLines("INFO:", "Job cancelled");
    return true;
}

}  // namespace

int RunJob(const Job& job)
{
    if (cancelledEarly())
        return kOk;
    const auto port = PortFromUri(job.deviceUri);
    if (!port) {
        statusLines("ERROR:", "Bad device URI \"" + job.deviceUri + "\"; use kolba:/");
        return kFailed;
    }

    // The job's files are the user's: switch before the monitor touches any. Root and
    // system accounts get no job: it would act on files no user's job may touch.
    // Cancelling (not failing) keeps the queue running for everyone else.
    const uid_t firstUser = FirstUserUid();
    DesktopSession session;
    if (::geteuid() == 0) {
        const auto user = LookUpUser(job.user);
        if (!user) {
            statusLines("ERROR:", "Unknown user \"" + job.user + "\"");
            return kFailed;
        }
        if (user->uid < firstUser || user->uid > LastUserUid()) {
            statusLines("ERROR:", "Kolba does not print for the system account \"" + job.user +
                                      "\"; print as an ordinary user");
            return kCancel;
        }
        // Other users' processes can be read only now, while still root.
        session = FindDesktopSession(user->uid);
        // The rest runs as the user, in a child that this process, still root, watches.
        if (const auto rc = WatchJobProcess(job.user, job.inputFd, [&] { cancelInCupsd(job.jobId); }))
            return *rc;
        std::string error;
        if (!SwitchToUser(*user, error)) {
            statusLines("ERROR:", "Unable to run the job as " + job.user + ": " + error);
            return kFailed;
        }
        // The monitor reads the options where the user's programs keep them.
        if (const auto config = session.env.find("XDG_CONFIG_HOME"); config != session.env.end())
            ::setenv("XDG_CONFIG_HOME", config->second.c_str(), 1);
    } else {
        // Run by hand, as the user: only their own files are at stake.
        if (::getuid() < firstUser) {
            statusLines("ERROR:", "Kolba does not print as the system account with uid " +
                                      std::to_string(::getuid()) + "; the backend must run as root (mode 0700)");
            return kCancel;
        }
        session = FindDesktopSession(::getuid());
    }

    if (cancelledEarly())
        return kOk;
    std::string indocs, error;
    if (!MakeIndocsFolder(indocs, error)) {
        statusLines("ERROR:", "KolbaPrinter: " + indocs + " : ERROR Create File !!! (" + error + ")");
        return kHold;
    }
    JobLock lock;
    switch (lockJob(lock, indocs)) {
    case LockResult::Locked: break;
    case LockResult::Busy:
        // Retried after CUPS's retry interval; the queue goes on with the other jobs.
        // The data is read to its end, so that the filters end as usual.
        drainInput(job.inputFd);
        statusLines("WARNING:", "Another Kolba job of this user is still running; the job is retried later");
        return kRetryLater;
    case LockResult::HeldByUser:
        // Not long: the queue that every account shares does not wait for this user.
        drainInput(job.inputFd, std::chrono::seconds(3));
        statusLines("WARNING:", "The folder " + indocs + " is locked by a program of this user; the job is retried later");
        return kRetryLater;
    case LockResult::Failed:
        if (g_cancelled) {
            statusLines("INFO:", "Job cancelled");
            return kOk;
        }
        return kHold;
    }

    // A job run again after its pages were delivered delivers nothing: its data is read
    // to the end, so that the filters end as usual.
    if (cancelledEarly())
        return kOk;
    const auto known = askCupsd(job.jobId);
    const std::string key = known ? jobKey(job.jobId, known->createdAt) : std::string();
    const DeliveredJobs deliveredJobs(indocs);
    if (cancelledEarly())
        return kOk;
    if (!key.empty() && deliveredJobs.contains(key)) {
        drainInput(job.inputFd);
        statusLines("WARNING:", "The pages of job " + job.jobId + " were delivered before; they are not delivered again");
        return kOk;
    }

    const std::string printer = job.printer.empty() ? std::string("Kolba") : job.printer;
    auto host = std::make_unique<Host>(printer, std::move(session));
    host->m_onDelivered = [&] {
        g_delivered = 1;
        NoteDelivered();
        if (!key.empty() && !deliveredJobs.add(key))
            statusLines("WARNING:", "Unable to note job " + job.jobId + " as delivered in " + deliveredJobs.path());
    };
    Monitor m;
    if (!loadMonitor(m, host.get(), error)) {
        statusLines("ERROR:", error);
        return kFailed;
    }

    std::string portName = *port;
    if (portName.empty()) {
        const auto names = portNames(*m.ops);
        if (names.empty()) {
            statusLines("ERROR:", "The Kolba print monitor has no port (registry key " + std::string(kMonitorKey) + ")");
            return kFailed;
        }
        portName = names.front();
    }
    KHANDLE hPort = nullptr;
    if (!m.ops->pfnOpenPort(portName.c_str(), &hPort) || !hPort) {
        statusLines("ERROR:", "The Kolba port \"" + portName + "\" does not exist");
        return kFailed;
    }

    const uint32_t jobId = static_cast<uint32_t>(std::strtoul(job.jobId.c_str(), nullptr, 10));
    DOC_INFO_1 doc {job.title.c_str(), nullptr, "RAW"};
    if (!m.ops->pfnStartDocPort(hPort, printer.c_str(), jobId, 1, &doc)) {
        m.ops->pfnClosePort(hPort);
        const JobControl& jc = host->job();
        if (jc.restart || jc.pause)
            return kHold;
        statusLines("INFO:", "The Kolba port is busy; retrying the job");
        return kRetryCurrent;
    }

    std::fprintf(stderr, "INFO: Receiving print data\n");
    // The job comes from the filter through a pipe: a larger pipe and large reads
    // cut the switches between the two processes and the calls per byte spooled.
    struct stat in {};
    if (::fstat(job.inputFd, &in) == 0 && S_ISFIFO(in.st_mode))
        ::fcntl(job.inputFd, F_SETPIPE_SZ, 1 << 20);   // a hint: the system's limit may be lower
    std::vector<uint8_t> buf(1 << 20);
    bool readFailed = false;
    while (!g_cancelled) {
        NoteAwaitingData(true);
        const ssize_t n = ::read(job.inputFd, buf.data(), buf.size());
        NoteAwaitingData(false);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            statusLines("ERROR:", std::string("Unable to read print data: ") + std::strerror(errno));
            readFailed = true;
            break;
        }
        if (n == 0)
            break;
        uint32_t written = 0;
        m.ops->pfnWritePort(hPort, buf.data(), static_cast<uint32_t>(n), &written);
        if (host->job().restart || host->job().pause)
            break;  // a write failed: the monitor asked to hold the job
    }

    // The data's end may be a cancel whose signal is still on its way.
    if (!readFailed && !(host->job().restart || host->job().pause))
        cancelledAtEnd(job.jobId);

    // EndDocPort runs even for a cancelled job: the monitor cleans up, and the
    // conversion sees the cancel before it puts a page in place.
    {
        CrashGuard guard;
        m.ops->pfnEndDocPort(hPort);
    }
    m.ops->pfnClosePort(hPort);

    const JobControl& jc = host->job();
    if (jc.restart || jc.pause)
        return kHold;
    // Delivered only with pages in place: a job that gave none may be run again.
    if (!g_cancelled && !readFailed && jc.pagesReported > 0)
        host->delivered();
    if (g_cancelled && g_delivered) {
        statusLines("INFO:", "The cancel came after the pages were delivered");
        return kOk;
    }
    if (g_cancelled) {
        statusLines("INFO:", "Job cancelled");
        return kOk;
    }
    if (readFailed)
        return kFailed;
    return kOk;
}

}  // namespace kolba::backend
