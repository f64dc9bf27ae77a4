// The program's start once the job's pages are in place: on the user's own display,
// detached from the backend, with the session's environment and umask.
#include "app/backend/ProgramStart.h"

#include "app/backend/StatusLines.h"

#include "platform/XServerCheck.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kolba::backend {

namespace {

// kolba's exit status when it handed the pages to its window on another display.
constexpr int kKolbaOpenElsewhere = 3;

// Whether the session still names a display of the user's own; when not, why is said.
bool displayStillTheUsers(const DesktopSession& found)
{
    const auto& session = found.env;
    if (session.count("DISPLAY") == 0 && session.count("WAYLAND_DISPLAY") == 0) {
        // A warning stays as the job's status after the job ends, and in cupsd's log.
        const std::string why =
            found.refusal.empty() ? std::string("no desktop session of this user was found") : found.refusal;
        statusLines("WARNING:", "Kolba was not started: " + why + ". The pages are in " +
                                    envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") + "/Kolba/indocs/");
        return false;
    }
    // The display may have changed hands since the job began: it is looked at again
    // now, as kolba looks at it again when it connects.
    if (const auto d = session.find("DISPLAY"); d != session.end()) {
        const auto guard = kolba::platform::TXServerGuard::Check(d->second, ::getuid(), false);
        if (!guard.Allowed()) {
            statusLines("WARNING:", "Kolba was not started: " + guard.Reason(d->second) + ". The pages are in " +
                                        envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") + "/Kolba/indocs/");
            return false;
        }
    }
    return true;
}

// Starts `program` detached from the backend; its process id in `pid`.
bool spawnDetached(const DesktopSession& found, const char* program, const char* const* argv, pid_t& pid)
{
    const auto& session = found.env;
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
    // The program saves as it would when started in the session: with its umask.
    const mode_t programUmask = found.umask ? *found.umask : DefaultUmask();
    const mode_t ownUmask = ::umask(programUmask);
    const int rc = ::posix_spawn(&pid, program, &actions, &attr, args.data(), envp.data());
    ::umask(ownUmask);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        statusLines("WARNING:", std::string("Unable to start ") + program + ": " + std::strerror(rc));
        return false;
    }
    return true;
}

// A program that cannot reach the display ends at once; only one still running counts.
bool stillRunning(const DesktopSession& found, const char* program, pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 10; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid && WIFEXITED(status) && WEXITSTATUS(status) == kKolbaOpenElsewhere) {
            statusLines("INFO:", "Kolba is open on another display of this user; the pages went to that window");
            return true;
        }
        if (r == pid && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
            statusLines("WARNING:", std::string(program) + " ended at once on " + found.displayName() + " (" +
                                        (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                           : "signal " + std::to_string(WTERMSIG(status))) +
                                        "); the pages are in " +
                                        envOr("XDG_DATA_HOME", envOr("HOME") + "/.local/share") + "/Kolba/indocs/");
            return false;
        }
        if (r == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    statusLines("INFO:", std::string("Started ") + program + " on " + found.displayName());
    return true;
}

}  // namespace

bool StartProgram(const DesktopSession& session, const char* program, const char* const* argv)
{
    pid_t pid = 0;
    return displayStillTheUsers(session) && spawnDetached(session, program, argv, pid) &&
           stillRunning(session, program, pid);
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

}  // namespace kolba::backend
