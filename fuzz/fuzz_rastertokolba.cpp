// Feeds any bytes to the printer filter as its CUPS raster input; the PCL stream goes nowhere.
#include "app/RasterToKolba.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// libcups allocates the row buffer a page header asks for before the filter sees the
// header; an allocation of a gigabyte or more fails as it would on a small machine.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024:allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int in = ::memfd_create("raster", MFD_CLOEXEC);
    if (in < 0 || sink < 0)
        __builtin_trap();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(in, data + done, size - done);
        if (n <= 0)
            __builtin_trap();
        done += static_cast<size_t>(n);
    }
    ::lseek(in, 0, SEEK_SET);
    const int status = ConvertRasterStream(in, sink);
    ::close(in);
    if (status != 0 && status != 1)
        __builtin_trap();
    return 0;
}
