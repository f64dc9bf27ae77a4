// Special folders that need Qt to find.
#include "platform/QtSpecialFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kolba::platform {

// An empty or relative variable falls back to Qt's location. Trailing slashes are removed, but a
// lone "/" is kept.
QString DesktopFolder()
{
    // An absolute $XDG_DESKTOP_DIR wins, as xdg-user-dirs exports it.
    QString d = qEnvironmentVariable("XDG_DESKTOP_DIR");
    if (!d.startsWith(QLatin1Char('/')))
        d = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    while (d.size() > 1 && d.endsWith(QLatin1Char('/')))
        d.chop(1);
    return d;
}

// Each candidate must exist as a folder. The documents location is also checked for emptiness, and
// home is the last resort.
QString DefaultSaveFolder()
{
    const QString desktop = DesktopFolder();
    if (QFileInfo(desktop).isDir())
        return desktop;
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    while (documents.size() > 1 && documents.endsWith(QLatin1Char('/')))
        documents.chop(1);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

}  // namespace kolba::platform
