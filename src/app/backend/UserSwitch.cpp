// The job's user: the accounts a job may run as (login.defs), the passwd entry, and
// the drop of root to that user.
#include "app/backend/UserSwitch.h"

#include "app/JobWatch.h"
#include "app/backend/CupsJob.h"
#include "app/backend/ProcFiles.h"
#include "app/backend/StatusLines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kolba::backend {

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
    return UserAccount{pw.pw_name, pw.pw_uid, pw.pw_gid, pw.pw_dir ? pw.pw_dir : ""};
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

std::optional<int> becomeJobUser(const Job& job, DesktopSession& session)
{
    // The job's files are the user's: switch before the monitor touches any. Root and
    // system accounts get no job: it would act on files no user's job may touch.
    // Cancelling (not failing) keeps the queue running for everyone else.
    const uid_t firstUser = FirstUserUid();
    if (::geteuid() == 0) {
        const auto user = LookUpUser(job.user);
        if (!user) {
            statusLines("ERROR:", "Unknown user \"" + job.user + "\"");
            return kFailed;
        }
        if (user->uid < firstUser || user->uid > LastUserUid()) {
            statusLines("ERROR:",
                        "Kolba does not print for the system account \"" + job.user + "\"; print as an ordinary user");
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
            statusLines("ERROR:", "Kolba does not print as the system account with uid " + std::to_string(::getuid()) +
                                      "; the backend must run as root (mode 0700)");
            return kCancel;
        }
        session = FindDesktopSession(::getuid());
    }
    return std::nullopt;
}

}  // namespace kolba::backend
