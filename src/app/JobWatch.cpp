// The job's process as the user, watched by the root backend.
#include "app/JobWatch.h"

#include "app/KolbaBackend.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kolba::backend {

namespace {

// Shared between the watcher and its child (anonymous shared memory made before the fork).
struct WatchState {
    // Bumped on every reported progress; the watcher treats any change of the value as progress.
    std::atomic<std::uint64_t> ticks{0};
    // 1 while the child is blocked waiting for the job's data; it tells a wait for data apart from
    // a blocked or stopped process.
    std::atomic<int> awaiting{0};
    // Set to 1 once the pages are in place; it is never reset.
    std::atomic<int> delivered{0};
};
// Only lock-free atomics work across processes in shared memory; others may rely on a lock private
// to one process.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Set in the child only; the mapping lives as long as the process.
WatchState* g_watch = nullptr;

// Example for KOLBA_JOB_STALL: "30" gives 30 s. "30s" leaves end on 's' and "0" is below lowest,
// so both give the fallback, as does an overflow that sets errno.
std::chrono::milliseconds fromEnv(const char* name, long lowest, long highest, std::chrono::milliseconds unit,
                                  std::chrono::milliseconds fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || !end || *end != '\0' || value < lowest || value > highest)
        return fallback;
    return unit * value;
}

void say(const char* prefix, const std::string& text)
{
    std::fprintf(stderr, "%s %s\n", prefix, text.c_str());
}

// The process's state letter from /proc (R, S, D, T, t, Z...); '?' when unknown.
char processState(pid_t pid)
{
    // /proc/<pid>/stat reads "pid (comm) S ...". The name may itself hold ')', so the last ')' is
    // searched and the state letter is two characters after it.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return '?';
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return '?';
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    return close && close[1] == ' ' ? close[2] : '?';
}

std::string secondsText(std::chrono::milliseconds t)
{
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    // Rounded down to whole seconds with a floor of 1: 180000 ms gives "180 s" and 500 ms gives "1
    // s".
    return std::to_string(s > 0 ? s : 1) + " s";
}

}  // namespace

std::chrono::milliseconds JobStallLimit()
{
    using namespace std::chrono;
    // Parsed in whole seconds, so the limit moves in 1 s steps.
    return fromEnv("KOLBA_JOB_STALL", 1, 86400, seconds(1), seconds(180));
}

std::chrono::milliseconds JobCancelGrace()
{
    using namespace std::chrono;
    // A grace of 0 is allowed: SIGKILL then follows SIGTERM on the same pass.
    return fromEnv("KOLBA_JOB_CANCEL_GRACE", 0, 60000, milliseconds(1), milliseconds(5000));
}

void NoteProgress()
{
    if (g_watch)
        g_watch->ticks.fetch_add(1, std::memory_order_relaxed);
}

void NoteAwaitingData(bool awaiting)
{
    if (g_watch) {
        g_watch->awaiting.store(awaiting ? 1 : 0, std::memory_order_relaxed);
        g_watch->ticks.fetch_add(1, std::memory_order_relaxed);
    }
}

void NoteDelivered()
{
    if (g_watch)
        g_watch->delivered.store(1, std::memory_order_relaxed);
}

bool JobIsWatched()
{
    return g_watch != nullptr;
}

std::optional<int> WatchJobProcess(const std::string& user, int inputFd, const std::function<void()>& endJob)
{
    // Anonymous shared pages mapped before the fork stay shared, so the child's counters reach the
    // parent.
    void* shared = ::mmap(nullptr, sizeof(WatchState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        say("WARNING:", std::string("Unable to watch the job: ") + std::strerror(errno) + "; the job is retried later");
        return kRetryLater;
    }
    // Starts the atomics' lifetime in the fresh mapping; every field starts at 0.
    WatchState* state = std::construct_at(static_cast<WatchState*>(shared));
    const pid_t child = ::fork();
    if (child < 0) {
        say("WARNING:",
            std::string("Unable to start the job's process: ") + std::strerror(errno) + "; the job is retried later");
        return kRetryLater;
    }
    // Only the child sets g_watch, so the Note functions do nothing in the watcher and in
    // unwatched jobs.
    if (child == 0) {
        g_watch = state;
        return std::nullopt;
    }

    // The data is the child's: once it is gone, the filters see no reader.
    if (const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
        ::dup2(null, inputFd);
        ::close(null);
    }

    using clock = std::chrono::steady_clock;
    const auto stallLimit = JobStallLimit();
    const auto grace = JobCancelGrace();
    std::uint64_t lastTicks = state->ticks.load();
    auto lastProgress = clock::now();
    bool stopped = false, termSent = false, killed = false;
    auto termAt = clock::time_point{};
    // Why the watcher ended the child; None means it ended by itself or only through our SIGTERM.
    enum class Why { None, Cancel, Stopped, Blocked, NoData } why = Why::None;
    int status = 0;
    for (;;) {
        // WUNTRACED reports stops and WCONTINUED reports resumes. A result of 0 means no change,
        // and EINTR is simply polled again.
        const pid_t r = ::waitpid(child, &status, WNOHANG | WUNTRACED | WCONTINUED);
        if (r == child) {
            if (WIFSTOPPED(status)) {
                stopped = true;
            } else if (WIFCONTINUED(status)) {
                stopped = false;  // a stop and a go are no progress
            } else {
                // An exit or a fatal signal ends watching; status keeps the final state for the
                // checks after the loop.
                break;
            }
        } else if (r < 0 && errno != EINTR) {
            say("ERROR:", std::string("Lost the job's process: ") + std::strerror(errno));
            return kRetryLater;
        }
        const auto now = clock::now();
        // Every change of the counter resets the stall timer. NoteAwaitingData bumps it on
        // entering and on leaving a wait, so both switches count as progress.
        if (const std::uint64_t t = state->ticks.load(); t != lastTicks) {
            lastTicks = t;
            lastProgress = now;
        }
        // killed keeps a cancel from being handled twice while the loop waits for waitpid to
        // report the end.
        if (!killed && g_cancelled) {
            if (!termSent) {
                // A process stopped by its user could not act on the cancel.
                ::kill(child, SIGTERM);
                termSent = true;
                termAt = now;
            }
            // Example with the 5000 ms grace: polled every 50 ms, the child gets SIGKILL on the
            // first pass at or after 5 s. A stopped child gets it at once, since a pending SIGTERM
            // can't act.
            if (stopped || processState(child) == 'T' || now - termAt >= grace) {
                ::kill(child, SIGKILL);
                killed = true;
                why = Why::Cancel;
            }
        }
        if (!killed && now - lastProgress >= stallLimit) {
            const char s = processState(child);
            // 'T' is a job-control stop and 't' a tracing stop. A running child flagged as
            // awaiting data is NoData, and anything else is Blocked.
            why = stopped || s == 'T' || s == 't' ? Why::Stopped : state->awaiting.load() ? Why::NoData : Why::Blocked;
            ::kill(child, SIGKILL);
            killed = true;
        }
        // The 50 ms poll bounds how late a stall limit or grace is noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    // Ended by the cancel we passed on, whichever way.
    if (termSent && why == Why::None && WIFSIGNALED(status))
        why = Why::Cancel;
    // Read only after the child has ended, so its last store is seen.
    const bool delivered = state->delivered.load() != 0;
    const std::string quiet = secondsText(stallLimit);
    switch (why) {
    case Why::Cancel:
        // Cancelled work is not retried, whether or not the pages arrived.
        say("INFO:", delivered ? "The cancel came after the pages were delivered" : "Job cancelled");
        return kOk;
    case Why::Stopped:
    case Why::Blocked:
        if (delivered) {
            say("WARNING:",
                "The pages were delivered; the job's process then made no progress for " + quiet + " and was ended");
            return kOk;
        }
        say("WARNING:", "The job made no progress for " + quiet + ": its process, which runs as " + user +
                            (why == Why::Stopped ? ", was stopped" : ", was blocked") + "; the job is retried later");
        return kRetryLater;
    case Why::NoData:
        say("ERROR:", "No print data came for " + quiet +
                          ": the document does not end, or a page of it takes longer than that to print; "
                          "the job is cancelled");
        // The data comes from processes outside the backend, which the caller's endJob ends.
        if (endJob)
            endJob();
        return kCancel;
    case Why::None: break;
    }
    // A normal exit passes the child's own exit code through as the job's result.
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (delivered) {
        say("WARNING:",
            "The pages were delivered; the job's process then ended by signal " + std::to_string(WTERMSIG(status)));
        return kOk;
    }
    // Whatever ended it (its own user can), the queue of every account goes on.
    say("WARNING:", "The job's process, which runs as " + user + ", ended by signal " +
                        std::to_string(WTERMSIG(status)) + "; the job is retried later");
    return kRetryLater;
}

}  // namespace kolba::backend
