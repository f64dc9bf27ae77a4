// Special folders that need Qt to find.
#pragma once

#include <QString>

namespace kolba::platform {

QString DesktopFolder();  // $XDG_DESKTOP_DIR when absolute, else QStandardPaths::DesktopLocation; no trailing '/'
// The first existing of the desktop, the documents folder and home; no trailing '/'.
QString DefaultSaveFolder();

}  // namespace kolba::platform
