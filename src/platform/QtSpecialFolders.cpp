// Special folders that need Qt to find.
#include "platform/QtSpecialFolders.h"

#include <QStandardPaths>

namespace kolba::platform {

QString DesktopFolder() {
    // An absolute $XDG_DESKTOP_DIR wins, as xdg-user-dirs exports it.
    QString d = qEnvironmentVariable("XDG_DESKTOP_DIR");
    if (!d.startsWith(QLatin1Char('/'))) d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    while (d.size() > 1 && d.endsWith(QLatin1Char('/'))) d.chop(1);
    return d;
}

}  // namespace kolba::platform
