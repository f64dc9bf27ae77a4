// rastertokolba: CUPS filter that turns CUPS raster (RGB, 8 bits per colour) into
// the small PCL raster stream the Kolba print monitor reads: one resolution and
// one picture-frame command per job, then per page vertical positions, 24-bit RGB
// rows (each as TIFF PackBits, as a delta row against the row before it or as it is,
// whichever is shortest) and an end-raster command followed by a form feed.
//
// Usage (as CUPS runs it): rastertokolba job user title copies options [file]
// Copies are made by pdftopdf (the PPD says cupsManualCopies), so argv[4] is not used.
// The resolution sent is the page header's cupsInteger0 (set by our PPD), else the one
// of 100, 200, 300 and 600 dpi nearest the raster's; each page is mapped 1:1 into the
// monitor's fixed page for that resolution when it fits, else scaled down whole.
#include "app/RasterToKolba.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

extern "C" void onSigterm(int)
{
    CancelRasterConversion();
}

// Owns the input descriptor of the raster stream.
struct InputFile {
    int fd = -1;
    bool own = false;
    ~InputFile()
    {
        if (own && fd >= 0)
            ::close(fd);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    std::setbuf(stderr, nullptr);

    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // A backend that stops reading gives a write error, not a silent death.
    signal(SIGPIPE, SIG_IGN);

    InputFile in;
    if (argc == 7) {
        in.fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
            return 1;
        }
        in.own = true;
    } else {
        in.fd = 0;
    }

    // Larger pipes cut the switches between the processes of the chain (hints: the
    // system's limit may be lower).
    for (int fd : {in.fd, 1}) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
            ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    return ConvertRasterStream(in.fd, 1);
}
