// The root backend's watch over the job's process: real child processes that stop,
// block, wait for data, die or make progress, and the exit code and status line the
// watcher gives for each.
#include "app/JobWatch.h"
#include "app/KolbaBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kolba::backend {
namespace {

using namespace std::chrono_literals;

// What one watched run gives back: `code` stays -1 until the watcher returns, `err` holds what was
// written to stderr during the run, `jobEnded` is set by the callback passed to WatchJobProcess,
// and `took` is the watcher's wall time.
struct Outcome {
    int code = -1;
    std::string err;
    bool jobEnded = false;
    std::chrono::milliseconds took{0};
};

// SIGALRM handler that plays a user's cancel by raising the shared `g_cancelled` flag in the
// watching process.
extern "C" void cancelSoon(int)
{
    g_cancelled = 1;
}

// Runs `child` in a watched child process (stall limit `stall` seconds) and gives what
// the watcher returned and wrote; with `cancelAfterMs`, the job is cancelled then.
Outcome watch(int stall, const std::function<void(int dataFd)>& child, int cancelAfterMs = 0)
{
    ::setenv("KOLBA_JOB_STALL", std::to_string(stall).c_str(), 1);
    // Cleared before the run so a cancel left over from an earlier test does not count here.
    g_cancelled = 0;
    int data[2];
    EXPECT_EQ(::pipe(data), 0);
    char name[] = "/tmp/kolba-watch-XXXXXX";
    // The log is unlinked right away, so it lives only through `log` and vanishes once closed.
    const int log = ::mkstemp(name);
    ::unlink(name);
    // Flushed first so text buffered before the redirect does not land in this run's log.
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    ::dup2(log, 2);
    // Armed before the watch starts, so the alarm fires in the watcher while it waits; 300 ms
    // becomes 300000 µs for ualarm.
    if (cancelAfterMs > 0) {
        std::signal(SIGALRM, cancelSoon);
        ::ualarm(useconds_t(cancelAfterMs) * 1000, 0);
    }
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    // An empty result marks the process that must play the job: it runs `child` and ends with
    // _exit, so it never returns into the test framework.
    const std::optional<int> rc = WatchJobProcess("someone", data[0], [&] { out.jobEnded = true; });
    if (!rc) {
        child(data[0]);
        // _exit skips stdio flushing, so the child's stderr lines would be lost without this.
        std::fflush(stderr);
        ::_exit(0);
    }
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    out.code = *rc;
    char buf[4096];
    // Read from offset 0 because the shared descriptor's offset sits at the end after the writes;
    // output past 4096 bytes is dropped, and a failed read gives an empty `err`.
    const ssize_t n = ::pread(log, buf, sizeof buf, 0);
    out.err.assign(buf, n > 0 ? size_t(n) : 0);
    ::close(log);
    ::close(data[0]);
    ::close(data[1]);
    g_cancelled = 0;
    ::unsetenv("KOLBA_JOB_STALL");
    return out;
}

bool says(const Outcome& o, const std::string& text)
{
    return o.err.find(text) != std::string::npos;
}

TEST(JobWatch, ProgressKeepsTheJobGoingPastTheBound)
{
    const Outcome o = watch(1, [](int) {
        // Twelve notes 200 ms apart span about 2.4 s, more than twice the 1 s stall bound, so only
        // the progress notes keep the watcher from ending the child.
        for (int i = 0; i < 12; ++i) {
            NoteProgress();
            std::this_thread::sleep_for(200ms);
        }
        // _Exit leaves at once, so the forked copy of the test process runs no exit handlers of
        // its own.
        std::_Exit(kOk);
    });
    EXPECT_EQ(o.code, kOk) << o.err;
    EXPECT_GE(o.took, 2000ms);
    EXPECT_TRUE(o.err.empty()) << o.err;
}

TEST(JobWatch, TheChildsOwnExitCodeIsTheJobs)
{
    const Outcome o = watch(5, [](int) { std::_Exit(kHold); });
    EXPECT_EQ(o.code, kHold);
}

struct StallCase {
    const char* name;
    std::function<void(int)> child;
    int code;
    const char* status;
    bool endsJob;
};

class JobWatchStall : public ::testing::TestWithParam<StallCase> {};

// One second without progress: the child is killed and the job says why.
TEST_P(JobWatchStall, EndsTheChildWithItsReason)
{
    const StallCase& c = GetParam();
    const Outcome o = watch(1, c.child);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_TRUE(says(o, c.status)) << o.err;
    EXPECT_EQ(o.jobEnded, c.endsJob);
    EXPECT_LT(o.took, 10000ms);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JobWatchStall,
    ::testing::Values(
        StallCase{"StoppedByItsUser",
                  [](int) {
                      ::raise(SIGSTOP);
                      std::_Exit(kOk);
                  },
                  kRetryLater,
                  "WARNING: The job made no progress for 1 s: its process, which runs as someone, was stopped; "
                  "the job is retried later",
                  false},
        StallCase{"StoppedWhileAwaitingData",
                  [](int) {
                      // Waiting for data while stopped still counts as stopped: the expected code
                      // is the retry, not the cancel of the no-data case.
                      NoteAwaitingData(true);
                      ::raise(SIGSTOP);
                      std::_Exit(kOk);
                  },
                  kRetryLater, "was stopped; the job is retried later", false},
        StallCase{"Blocked",
                  [](int) {
                      std::this_thread::sleep_for(30s);
                      std::_Exit(kOk);
                  },
                  kRetryLater, "its process, which runs as someone, was blocked; the job is retried later", false},
        StallCase{"NoData",
                  [](int fd) {
                      // The pipe's write end stays open and nothing is written, so this read
                      // blocks past the bound, and the job is cancelled and ended.
                      NoteAwaitingData(true);
                      char b;
                      (void)!::read(fd, &b, 1);
                      std::_Exit(kOk);
                  },
                  kCancel,
                  "ERROR: No print data came for 1 s: the document does not end, or a page of it takes longer "
                  "than that to print; the job is cancelled",
                  true},
        StallCase{"StoppedAfterDelivery",
                  [](int) {
                      // Once the pages are delivered, a stop afterwards still gives success.
                      NoteDelivered();
                      ::raise(SIGSTOP);
                      std::_Exit(kOk);
                  },
                  kOk, "The pages were delivered", false},
        StallCase{"KilledByItsUser", [](int) { ::raise(SIGKILL); }, kRetryLater,
                  "The job's process, which runs as someone, ended by signal 9; the job is retried later", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel ends a stopped child at once, long before the bound.
TEST(JobWatch, ACancelEndsAStoppedChildAtOnce)
{
    // A 60 s bound with a cancel at 300 ms: an end under 5 s can only come from the cancel.
    const Outcome o = watch(
        60,
        [](int) {
            ::raise(SIGSTOP);
            std::_Exit(kFailed);
        },
        300);
    EXPECT_EQ(o.code, kOk) << o.err;
    EXPECT_TRUE(says(o, "INFO: Job cancelled")) << o.err;
    EXPECT_LT(o.took, 5000ms);
}

// A running child gets the cancel as its own SIGTERM and ends by itself; one that
// the signal ends is a cancelled job too.
TEST(JobWatch, ACancelReachesARunningChild)
{
    // No SIGTERM handler is installed yet, so the signal itself ends this child, and that also
    // counts as a cancel.
    const Outcome ended = watch(
        60,
        [](int) {
            std::this_thread::sleep_for(30s);
            std::_Exit(kFailed);
        },
        300);
    EXPECT_EQ(ended.code, kOk) << ended.err;
    EXPECT_TRUE(says(ended, "INFO: Job cancelled")) << ended.err;
    // Installed before the fork so the child inherits it; the child's loop below needs it to raise
    // `g_cancelled`.
    InstallSigtermHandler();
    const Outcome o = watch(
        60,
        [](int) {
            while (!g_cancelled)
                std::this_thread::sleep_for(10ms);
            std::fprintf(stderr, "INFO: Job cancelled by the child\n");
            std::_Exit(kOk);
        },
        300);
    EXPECT_EQ(o.code, kOk) << o.err;
    EXPECT_TRUE(says(o, "cancelled by the child")) << o.err;
    EXPECT_LT(o.took, 5000ms);
}

}  // namespace
}  // namespace kolba::backend
