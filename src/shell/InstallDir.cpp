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
    return slash < 0 ? QString() : path.left(slash);
}

bool IsWow64()
{
    return false;
}
