// The CUPS backend's readers of outside text: the first byte picks one, the rest is
// its input: the device address of the job (DEVICE_URI), a process's
// /proc/<pid>/status (uids, umask), or /etc/login.defs (uid range, umask) (written to a file and read from there).
#include "app/KolbaBackend.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string TempFile()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_backend_readers_XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            std::abort();
        close(fd);
        return tmpl;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const auto port = kolba::backend::PortFromUri(text);
        // Only kolba: addresses name a port; an address (an environment string, NUL-free)
        // gives a name without NUL.
        if (port && text.compare(0, 6, "kolba:") != 0)
            std::abort();
        if (port && text.find('\0') == std::string::npos && port->find('\0') != std::string::npos)
            std::abort();
        break;
    }
    case 1:
        // A status names one real and one effective uid: at most one of two uids matches both.
        if (kolba::backend::StatusHasUid(text, 1000) && kolba::backend::StatusHasUid(text, 1001))
            std::abort();
        // A umask is nine permission bits.
        if (const auto mask = kolba::backend::StatusUmask(text); mask && *mask > 0777)
            std::abort();
        break;
    default: {
        {
            std::ofstream out(TempFile(), std::ios::binary | std::ios::trunc);
            out << text;
        }
        (void)kolba::backend::FirstUserUid(TempFile());
        (void)kolba::backend::LastUserUid(TempFile());
        if (kolba::backend::DefaultUmask(TempFile()) > 0777)
            std::abort();
        break;
    }
    }
    return 0;
}
