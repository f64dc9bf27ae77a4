// The end of the job's document: the monitor converts the spooled data into page files.
#include "app/backend/Conversion.h"

#include "app/KolbaBackend.h"

#include <iterator>
#include <signal.h>
#include <unistd.h>

namespace kolba::backend {

volatile std::sig_atomic_t g_delivered = 0;

namespace {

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
    struct sigaction old[std::size(kSignals)]{};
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

void convertPages(const MONITOR& ops, KHANDLE hPort)
{
    // EndDocPort runs even for a cancelled job: the monitor cleans up, and the
    // conversion sees the cancel before it puts a page in place.
    {
        CrashGuard guard;
        ops.pfnEndDocPort(hPort);
    }
    ops.pfnClosePort(hPort);
}

}  // namespace kolba::backend
