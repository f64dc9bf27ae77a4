// Per-user folders that stand in for the Windows special folders.
#pragma once

#include <string>

namespace kolba::platform {

std::string AppDataFolder();       // $XDG_CONFIG_HOME, else $HOME/.config; no trailing '/'; "" when neither is known
std::string LocalAppDataFolder();  // $XDG_DATA_HOME, else $HOME/.local/share; no trailing '/'; "" when neither is known
std::string TempFolder();          // $TMPDIR or /tmp, with trailing '/'
// A per-user path as the installed registry names it: "~/.config" and "~/.local/share"
// stand for AppDataFolder() and LocalAppDataFolder(), any other "~" for $HOME.
std::string ExpandUserPath(const std::string& path);

}  // namespace kolba::platform
