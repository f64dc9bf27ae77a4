// The print monitor library: where it is, loading it with the spooler host, its ports
// and the device URIs that name them.
#include "app/backend/PrintMonitor.h"

#include "app/KolbaBackend.h"
#include "app/backend/SpoolerHost.h"
#include "app/backend/StatusLines.h"

#include <cctype>
#include <cstdio>
#include <dlfcn.h>

namespace kolba::backend {

// Opens the library with RTLD_NOW, so unresolved symbols fail here rather than mid-job. On any
// failure the handle already in m.lib is closed by Library's destructor once m goes out of scope.
bool loadMonitor(Monitor& m, Host* host, std::string& error)
{
    const std::string path = PortLibraryPath();
    m.lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.lib.handle) {
        const char* e = ::dlerror();
        error = "Unable to load the Kolba print monitor " + path + ": " + (e ? e : "unknown error");
        return false;
    }
    auto setHost = reinterpret_cast<PFN_SetSpoolerHost>(::dlsym(m.lib.handle, KOLBA_EXPORT_SET_SPOOLER_HOST));
    auto init =
        reinterpret_cast<PFN_InitializePrintMonitor>(::dlsym(m.lib.handle, KOLBA_EXPORT_INITIALIZE_PRINT_MONITOR));
    if (!setHost || !init) {
        error = "The library " + path + " is not a Kolba print monitor";
        return false;
    }
    // The host table is handed over before the monitor's initializer runs, so the initializer can
    // already call back. Discovery passes no host and skips this step.
    if (host) {
        const KolbaSpoolerHost table = host->table();
        setHost(&table);
    }
    MONITOREX* ex = init(kMonitorKey);
    // The size check keeps a table shorter than MONITOR from being read past its end. Each
    // function tested here is one that portNames or the job path calls.
    if (!ex || ex->dwMonitorSize < sizeof(MONITOR) || !ex->Monitor.pfnOpenPort || !ex->Monitor.pfnStartDocPort ||
        !ex->Monitor.pfnWritePort || !ex->Monitor.pfnEndDocPort || !ex->Monitor.pfnClosePort ||
        !ex->Monitor.pfnEnumPorts) {
        error = "The Kolba print monitor returned no usable monitor table";
        return false;
    }
    // ops points into the table the monitor returned. It is usable only while m.lib keeps the
    // library loaded.
    m.ops = &ex->Monitor;
    return true;
}

std::vector<std::string> portNames(const MONITOR& ops)
{
    std::vector<std::string> names;
    uint32_t needed = 0, count = 0;
    // Two-call pattern. The first call passes no buffer and only learns the byte count for level
    // 1, which is PORT_INFO_1 entries. The second call fills a buffer of that size.
    ops.pfnEnumPorts(nullptr, 1, nullptr, 0, &needed, &count);
    if (needed == 0)
        return names;
    std::vector<uint8_t> buf(needed);
    if (!ops.pfnEnumPorts(nullptr, 1, buf.data(), needed, &needed, &count))
        return names;
    const auto* entries = reinterpret_cast<const PORT_INFO_1*>(buf.data());
    // Entries whose name is null are skipped, so names can be shorter than count.
    for (uint32_t i = 0; i < count; ++i)
        if (entries[i].pName)
            names.emplace_back(entries[i].pName);
    return names;
}

namespace {

// Gives the digit's value, for example 'B' gives 11, or -1 when c is not a hex digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string PortLibraryPath()
{
    // An empty variable counts as unset and falls through to the build-time or fixed path.
    const std::string env = envOr("KOLBA_PORT_LIBRARY");
    if (!env.empty())
        return env;
#ifdef KOLBA_PORT_LIBRARY_PATH
    return KOLBA_PORT_LIBRARY_PATH;
#else
    return "/usr/lib/kolba/libkolbaport.so";
#endif
}

std::optional<std::string> PortFromUri(const std::string& uri)
{
    static const std::string scheme = "kolba:";
    if (uri.compare(0, scheme.size(), scheme) != 0)
        return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string name;
    for (size_t i = 0; i < rest.size(); ++i) {
        // A '%' needs two characters after it. "%4" at the end falls into the next branch and
        // rejects the URI. A decoded NUL is rejected too, since the name is later passed as a C
        // string.
        if (rest[i] == '%' && i + 2 < rest.size()) {
            const int hi = hexValue(rest[i + 1]), lo = hexValue(rest[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            const char c = static_cast<char>(hi * 16 + lo);
            if (c == '\0')
                return std::nullopt;
            name += c;
            i += 2;
        } else if (rest[i] == '%') {
            return std::nullopt;
        } else {
            name += rest[i];
        }
    }
    return name;
}

// Device discovery. A library that is missing or unusable only yields a DEBUG line and kOk, so
// nothing is listed. The first port gets the bare "kolba:/". Other ports get their name with each
// byte outside [A-Za-z0-9-_.] written as %XX, for example "Port 1" becomes "kolba:/Port%201",
// which PortFromUri decodes back.
int ListDevices()
{
    Monitor m;
    std::string error;
    if (!loadMonitor(m, nullptr, error)) {
        statusLines("DEBUG:", error);
        return kOk;
    }
    const auto names = portNames(*m.ops);
    for (size_t i = 0; i < names.size(); ++i) {
        std::string uri = "kolba:/";
        if (i > 0) {
            for (unsigned char c : names[i]) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
                    uri += static_cast<char>(c);
                else {
                    // Four bytes hold '%', two hex digits and the terminating NUL.
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", c);
                    uri += hex;
                }
            }
        }
        std::printf("direct %s \"Kolba\" \"Kolba virtual printer%s\"\n", uri.c_str(),
                    i == 0 ? "" : (" (" + names[i] + ")").c_str());
    }
    std::fflush(stdout);
    return kOk;
}

}  // namespace kolba::backend
