// The desktop-session search: which display of the job's user the started program
// may use, found from logind's sessions or the user's own processes.
#include "app/KolbaBackend.h"
#include "app/backend/ProcFiles.h"

#include "platform/XServerCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

namespace kolba::backend {

namespace {

// What a job reads of the processes' environments: per process, and in all.
constexpr size_t kEnvironBytes = 256 << 10;
constexpr size_t kEnvironBudget = 16 << 20;

// The session named by a process's environment, of which at most `budget` bytes are
// read (and taken off it).
DesktopSession sessionOfProcess(pid_t pid, uid_t uid, size_t& budget, std::string& refusal)
{
    if (pid <= 0 || budget == 0 || !processOf(pid, uid))
        return {};
    DesktopSession s;
    const std::string environ =
        readSmallFile("/proc/" + std::to_string(pid) + "/environ", std::min(kEnvironBytes, budget));
    budget -= std::min(budget, std::max<size_t>(environ.size(), 1));
    s.env = SessionFromEnvironment(environ, uid, &refusal);
    if (s.env.empty())
        return {};
    const std::string status = readSmallFile("/proc/" + std::to_string(pid) + "/status");
    s.pid = pid;
    s.startTime = processStartTime(pid);
    s.umask = StatusUmask(status);
    // The process may have changed hands between the reads.
    return StatusHasUid(status, uid) && processOf(pid, uid) ? s : DesktopSession{};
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

bool LogindRuns()
{
    struct stat st {};
    return sd_booted() > 0 && ::stat("/run/systemd/seats", &st) == 0 && S_ISDIR(st.st_mode);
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

std::map<std::string, std::string> SessionFromEnvironment(const std::string& environ, uid_t uid, std::string* refusal)
{
    // Only the few variables a session needs are taken, the first of each name, as
    // getenv would: nothing else of a (possibly huge) environment is copied.
    static const char* const kWanted[] = {
        "DISPLAY",          "WAYLAND_DISPLAY",     "XAUTHORITY",     "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
        "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_HOME"};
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
            const std::string number =
                d.substr(1, d.find('.') == std::string::npos ? std::string::npos : d.find('.') - 1);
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
    for (const char* name :
         {"XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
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

}  // namespace kolba::backend
