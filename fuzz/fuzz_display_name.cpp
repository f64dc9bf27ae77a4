// The reading of a display name (DISPLAY, or kolba's -display) as libxcb reads it.
#include "platform/XServerCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    // A local display always has a colon followed by its number.
    if (kolba::platform::LocalDisplayNumber(name) && name.find(':') == std::string::npos)
        __builtin_trap();
    return 0;
}
