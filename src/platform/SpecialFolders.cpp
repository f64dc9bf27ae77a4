// Per-user folders from the XDG environment.
#include "platform/SpecialFolders.h"

#include <cstdlib>
#include <utility>

namespace kolba::platform {
namespace {

// An unset variable and an empty one both give "".
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string withoutTrailingSlash(std::string s)
{
    // Keeps a lone "/" as it is, so the root never becomes "".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string xdgFolder(const char* var, const char* underHome)
{
    // A relative value falls back to the $HOME default; e.g. XDG_CONFIG_HOME="cfg" with
    // HOME="/home/u/" gives "/home/u/.config".
    std::string v = env(var);
    // The XDG rules ignore relative values.
    if (!v.empty() && v.front() == '/')
        return withoutTrailingSlash(v);
    const std::string home = env("HOME");
    if (home.empty())
        return {};
    return withoutTrailingSlash(home) + underHome;
}

}  // namespace

std::string AppDataFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string LocalAppDataFolder()
{
    return xdgFolder("XDG_DATA_HOME", "/.local/share");
}

// The result always ends in '/', so callers can append a file name directly.
std::string TempFolder()
{
    std::string t = env("TMPDIR");
    if (t.empty())
        t = "/tmp";
    if (t.back() != '/')
        t += '/';
    return t;
}

std::string ExpandUserPath(const std::string& path)
{
    // Matches only the whole prefix or the prefix followed by '/', so "~/.configs" is not under
    // "~/.config" and "~user" is not under "~".
    auto under = [&](const std::string& prefix) {
        return path.compare(0, prefix.size(), prefix) == 0 &&
               (path.size() == prefix.size() || path[prefix.size()] == '/');
    };
    // The specific folders are tried before plain "~"; an empty folder falls through, so
    // "~/.config/x" then expands through $HOME instead.
    for (const auto& [prefix, folder] :
         {std::pair<std::string, std::string>{"~/.config", AppDataFolder()}, {"~/.local/share", LocalAppDataFolder()}})
        if (under(prefix) && !folder.empty())
            return folder + path.substr(prefix.size());
    const std::string home = env("HOME");
    if (!home.empty() && under("~"))
        return withoutTrailingSlash(home) + path.substr(1);
    // With no matching prefix, or no $HOME, the path comes back unchanged.
    return path;
}

}  // namespace kolba::platform
