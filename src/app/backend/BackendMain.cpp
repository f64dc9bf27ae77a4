// The backend as CUPS runs it: the arguments, the job's data, and the job run.
#include "app/backend/BackendMain.h"

#include "app/KolbaBackend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kolba::backend {

int BackendMain(int argc, char* argv[])
{
    std::setbuf(stderr, nullptr);
    if (argc == 1)
        return ListDevices();
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kFailed;
    }
    InstallSigtermHandler();

    Job job;
    const char* uri = std::getenv("DEVICE_URI");
    job.deviceUri = uri ? uri : argv[0];
    job.jobId = argv[1];
    job.user = argv[2];
    job.title = argv[3];
    if (const char* printer = std::getenv("PRINTER"))
        job.printer = printer;

    // The spool file belongs to CUPS: open it before dropping root.
    int fd = 0;
    if (argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open print file \"%s\": %s\n", argv[6], std::strerror(errno));
            return kFailed;
        }
    }
    job.inputFd = fd;
    const int rc = RunJob(job);
    if (fd > 0)
        ::close(fd);
    return rc;
}

}  // namespace kolba::backend
