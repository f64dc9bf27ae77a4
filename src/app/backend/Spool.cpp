// The job's data: spooled to the monitor's port, or read and dropped.
#include "app/backend/Spool.h"

#include "app/JobWatch.h"
#include "app/KolbaBackend.h"
#include "app/backend/SpoolerHost.h"
#include "app/backend/StatusLines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kolba::backend {

void drainInput(int fd, std::optional<std::chrono::milliseconds> limit)
{
    const auto until = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    std::vector<uint8_t> sink(1 << 16);
    struct Awaiting {
        Awaiting() { NoteAwaitingData(true); }
        ~Awaiting() { NoteAwaitingData(false); }
    } awaiting;
    while (!g_cancelled) {
        if (limit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || (::poll(&p, 1, static_cast<int>(left.count())) == 0))
                break;
        }
        const ssize_t n = ::read(fd, sink.data(), sink.size());
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
        NoteProgress();
    }
}

bool spoolData(int inputFd, const MONITOR& ops, KHANDLE hPort, const JobControl& control)
{
    std::fprintf(stderr, "INFO: Receiving print data\n");
    // The job comes from the filter through a pipe: a larger pipe and large reads
    // cut the switches between the two processes and the calls per byte spooled.
    struct stat in {};
    if (::fstat(inputFd, &in) == 0 && S_ISFIFO(in.st_mode))
        ::fcntl(inputFd, F_SETPIPE_SZ, 1 << 20);  // a hint: the system's limit may be lower
    std::vector<uint8_t> buf(1 << 20);
    bool readFailed = false;
    while (!g_cancelled) {
        NoteAwaitingData(true);
        const ssize_t n = ::read(inputFd, buf.data(), buf.size());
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
        ops.pfnWritePort(hPort, buf.data(), static_cast<uint32_t>(n), &written);
        if (control.restart || control.pause)
            break;  // a write failed: the monitor asked to hold the job
    }
    return !readFailed;
}

}  // namespace kolba::backend
