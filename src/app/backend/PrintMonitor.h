// The print monitor library: where it is, loading it with the spooler host, its ports
// and the device URIs that name them.
#pragma once

#include "platform/spooler/Spooler.h"

#include <dlfcn.h>
#include <string>
#include <vector>

namespace kolba::backend {

class Host;

// dlopen handle, closed at scope end.
struct Library {
    void* handle = nullptr;
    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }
};

// The monitor's entry points, once loaded.
struct Monitor {
    Library lib;
    MONITOR* ops = nullptr;
};

// Loads the monitor and hands it `host` (none for discovery); false with `error` when
// the library is missing or not a usable monitor.
bool loadMonitor(Monitor& m, Host* host, std::string& error);

// The names of the monitor's ports, in its order.
std::vector<std::string> portNames(const MONITOR& ops);

}  // namespace kolba::backend
