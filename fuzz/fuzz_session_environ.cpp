// The CUPS backend's reading of a process's environment block (/proc/<pid>/environ).
#include "app/KolbaBackend.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string block(reinterpret_cast<const char*>(data), size);
    const auto session = kolba::backend::SessionFromEnvironment(block, ::getuid());
    // Only the variables a session hands over, and only with a display.
    if (!session.empty() && !session.count("DISPLAY") && !session.count("WAYLAND_DISPLAY"))
        __builtin_trap();
    return 0;
}
