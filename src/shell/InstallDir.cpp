// The install folder from the registry stand-in.
#include "shell/InstallDir.h"

#include "platform/Registry.h"

QString GetInstallDir(const QString& appName)
{
    kolba::platform::RegistryReader reg;
    if (!reg.OpenKey(("SOFTWARE\\" + appName).toStdString()))
        return {};
    std::string value;
    if (!reg.ReadString("ext_app", value))
        return {};
    const QString path = QString::fromStdString(value);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : path.left(slash);
#if defined(KOLBA_INSTALL_BINDIR) && defined(KOLBA_INSTALL_DATADIR)
    // Installed, the program's files lie in the data folder, not beside the binary.
    if (!folder.isEmpty() && folder == QStringLiteral(KOLBA_INSTALL_BINDIR))
        return QStringLiteral(KOLBA_INSTALL_DATADIR);
#endif
    return folder;
}

bool IsWow64()
{
    return false;
}
