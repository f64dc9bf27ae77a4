// The user's indocs folder and the job lock on it: one job per user at a time, a later
// one waits a while for it.
#include "app/backend/JobLock.h"

#include "app/JobWatch.h"
#include "app/backend/ProcFiles.h"
#include "app/backend/Spool.h"
#include "app/backend/StatusLines.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>

namespace kolba::backend {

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
        NoteProgress();  // a bounded wait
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

}  // namespace

std::optional<int> takeJobLock(const Job& job, const std::string& indocs, JobLock& lock)
{
    switch (lockJob(lock, indocs)) {
    case LockResult::Locked: return std::nullopt;
    case LockResult::Busy:
        // Retried after CUPS's retry interval; the queue goes on with the other jobs.
        // The data is read to its end, so that the filters end as usual.
        drainInput(job.inputFd);
        statusLines("WARNING:", "Another Kolba job of this user is still running; the job is retried later");
        return kRetryLater;
    case LockResult::HeldByUser:
        // Not long: the queue that every account shares does not wait for this user.
        drainInput(job.inputFd, std::chrono::seconds(3));
        statusLines("WARNING:",
                    "The folder " + indocs + " is locked by a program of this user; the job is retried later");
        return kRetryLater;
    case LockResult::Failed:
        if (g_cancelled) {
            statusLines("INFO:", "Job cancelled");
            return kOk;
        }
        return kHold;
    }
    return std::nullopt;
}

}  // namespace kolba::backend
