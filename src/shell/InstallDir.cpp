// The install folder from the registry stand-in.
#include "shell/InstallDir.h"

#include "platform/Registry.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Reads ext_app under "SOFTWARE\" + appName and keeps what lies before its last '/', so
// "/opt/kolba/bin/kolba" gives "/opt/kolba/bin". An unreadable key or value, or a value without
// '/', gives an empty string, and so does "/kolba", whose only slash is at index 0.
QString extAppFolder(const QString& appName)
{
    kolba::platform::RegistryReader reg;
    std::string value;
    if (!reg.OpenKey(("SOFTWARE\\" + appName).toStdString()) || !reg.ReadString("ext_app", value))
        return {};
    const QString path = QString::fromStdString(value);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// /proc/self/exe links to the running binary; canonicalPath resolves the link and gives its
// folder, or an empty string when it cannot be resolved.
QString programFolder()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

}  // namespace

// The registry answer wins; the binary's folder is tried only when it is empty, and an empty
// result means neither could be found.
QString GetInstallDir(const QString& appName)
{
    QString folder = extAppFolder(appName);
    if (folder.isEmpty())
        folder = programFolder();
    if (folder.isEmpty())
        return {};
    return DataFolderOfProgram(folder);
}

QString DataFolderOfProgram(const QString& programFolder)
{
    QString folder = programFolder;
    // Trailing slashes are dropped but a lone "/" is kept, so "/opt/bin//" becomes "/opt/bin"
    // before the data suffix is added.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Installed, the program's files lie in the data folder, not beside the binary.
    const QString data = QDir::cleanPath(folder + QStringLiteral("/" KOLBA_DATA_DIR_FROM_BIN));
    // cleanPath resolves the ".." parts; without such a folder on disk, the trimmed program folder
    // itself is the answer.
    return QFileInfo(data).isDir() ? data : folder;
}

QString OcrDataFolder(const QString& programFolder)
{
    return DataFolderOfProgram(programFolder) + QStringLiteral("/tessdata/");
}

// The install folder is taken afresh on every call, so this follows any change to the registry
// value.
QString LanguageFolder(const QString& appName)
{
    return GetInstallDir(appName) + QStringLiteral("/Lang/");
}

bool IsWow64()
{
    return false;
}
