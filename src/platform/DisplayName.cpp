// The number of a local X display, read from its name as libxcb reads it.
#include "platform/DisplayName.h"

#include <cstdlib>

namespace kolba::platform {

std::optional<int> LocalDisplayNumber(const std::string& display)
{
    // As libxcb parses it: [protocol/][host]:display[.screen]; a local socket when the
    // protocol or the host is "unix", or the host is empty.
    std::string protocol, rest = display;
    if (const size_t slash = rest.rfind('/'); slash != std::string::npos) {
        protocol = rest.substr(0, slash);
        rest = rest.substr(slash + 1);
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::string host = rest.substr(0, colon);
    const char* digits = rest.c_str() + colon + 1;
    char* end = nullptr;
    const unsigned long number = std::strtoul(digits, &end, 10);
    if (end == digits)
        return std::nullopt;
    if (*end != '\0') {
        if (*end != '.')
            return std::nullopt;
        const char* screen = end + 1;
        std::strtoul(screen, &end, 10);
        if (end == screen || *end != '\0')
            return std::nullopt;
    }
    if (protocol != "unix" && !host.empty() && host != "unix")
        return std::nullopt;
    return static_cast<int>(number);
}

}  // namespace kolba::platform
