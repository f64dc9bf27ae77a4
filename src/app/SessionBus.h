// Start-up without a session bus. Asked for the session bus with no address given and no
// bus socket in the runtime folder, libdbus forks the process (under X) to run its dbus-launch
// helper. Where that helper is not installed the fork can only fail, and while the child
// lives every page the window's making writes is copied. Naming the runtime folder's bus
// socket, which is not there, fails at once; a bus started there later is still found.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace kolba::app {

// True when libdbus could reach no session bus: no address, a runtime folder without a
// socket "bus" of this user in it, and none of the candidate launchers is an executable file.
// Without a runtime folder nothing is decided.
inline bool SessionBusUnreachable(const char* address, const char* runtimeDir,
                                  const std::vector<std::string>& launchers)
{
    if ((address && *address) || !runtimeDir || !*runtimeDir)  // an empty address counts as none
        return false;
    struct stat bus = {};
    if (::stat((std::string(runtimeDir) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode) &&
        bus.st_uid == ::getuid())
        return false;
    for (const std::string& launcher : launchers) {
        struct stat st = {};
        if (::stat(launcher.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(launcher.c_str(), X_OK) == 0)
            return false;
    }
    return true;
}

// Where libdbus would look for its launcher: its own folder, and the search path.
inline std::vector<std::string> SessionBusLaunchers(const char* path)
{
    std::vector<std::string> launchers = {"/usr/bin/dbus-launch", "/bin/dbus-launch"};
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty())
            launchers.push_back(std::string(dir) + "/dbus-launch");
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return launchers;
}

// The address of the bus socket in the runtime folder, escaped.
inline std::string RuntimeBusAddress(const std::string& runtimeDir)
{
    std::string address = "unix:path=";
    for (const unsigned char c : runtimeDir + "/bus") {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
            c == '/' || c == '.' || c == '\\' || c == '*') {
            address += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            address += '%';
            address += hex[c >> 4];
            address += hex[c & 15];
        }
    }
    return address;
}

// Called first in main, before any thread starts: the environment is changed only here.
// Without a display libdbus launches nothing, and nothing is changed.
inline void SkipFutileSessionBusLaunch()
{
    const char* display = std::getenv("DISPLAY");
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (display && *display &&
        SessionBusUnreachable(std::getenv("DBUS_SESSION_BUS_ADDRESS"), runtimeDir,
                              SessionBusLaunchers(std::getenv("PATH"))))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", RuntimeBusAddress(runtimeDir).c_str(), 1);
}

}  // namespace kolba::app
