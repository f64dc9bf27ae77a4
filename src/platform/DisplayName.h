// The number of a local X display, read from its name as libxcb reads it.
#pragma once

#include <optional>
#include <string>

namespace kolba::platform {

// The number of a local display as libxcb reads the name (":N", ":N.S", "unix:N",
// "unix/host:N", "host/unix:N"); empty for a display over TCP and for a name libxcb refuses.
std::optional<int> LocalDisplayNumber(const std::string& display);

}  // namespace kolba::platform
