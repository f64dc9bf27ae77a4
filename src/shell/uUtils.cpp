// Shell utilities: help, folder dialog, file version, the maker's addresses.
#include "shell/uUtils.h"

#include "platform/DialogService.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

#include <QDir>
#include <QFileInfo>

#ifndef KOLBA_FILE_VERSION
#define KOLBA_FILE_VERSION ""
#endif

namespace {

QString appNameOrDefault(const QString& appName)
{
    return appName.isEmpty() ? QStringLiteral("Kolba") : appName;
}

// The help file of a topic "file::/page". The compiled help file "x.chm" stands
// for the HTML folder "x" beside it, whose page the desktop's browser shows. False
// when there is no such page; when the browser then fails, onFailed runs.
bool openHelpFile(const QString& topic, const kolba::platform::OpenFailed& onFailed)
{
    const int sep = topic.indexOf(QStringLiteral("::"));
    const QString file = sep < 0 ? topic : topic.left(sep);
    if (file.isEmpty())
        return false;
    if (QFileInfo(file).isFile())
        return kolba::platform::Shell().OpenDocumentOr(QFileInfo(file).absoluteFilePath(), onFailed);
    if (!file.endsWith(QStringLiteral(".chm"), Qt::CaseInsensitive))
        return false;
    QString page = sep < 0 ? QStringLiteral("/index.htm") : topic.mid(sep + 2);
    if (!page.startsWith('/'))
        page.prepend('/');
    const QString html = file.left(file.size() - 4) + page;
    // The page stays inside its folder.
    const QString folder = QFileInfo(file.left(file.size() - 4)).absoluteFilePath();
    const QString target = QFileInfo(html).absoluteFilePath();
    if (!target.startsWith(folder + '/') || !QFileInfo(target).isFile())
        return false;
    return kolba::platform::Shell().OpenDocumentOr(target, onFailed);
}

QString registryValue(const QString& appName, const char* name, const QString& fallback)
{
    kolba::platform::RegistryReader reg;
    std::string value;
    if (reg.OpenKey(("SOFTWARE\\" + appNameOrDefault(appName)).toStdString()) && reg.ReadString(name, value) &&
        !value.empty())
        return QString::fromStdString(value);
    return fallback;
}

}  // namespace

QString HelpFailureText()
{
    return QStringLiteral("Не могу отобразить соответствующий раздел справки.");
}

bool OpenHelpTopic(const QString& topic, const QString& appName)
{
    // The program's help in the current folder when the topic cannot be shown, then
    // the message; a browser that fails after it was started takes the same road.
    const auto sayFailure = [](int) { kolba::platform::Dialogs().ShowMessage(HelpFailureText()); };
    const QString fallback = QDir::current().absoluteFilePath(appName + QStringLiteral(".chm::/index.htm"));
    const auto tryFallback = [fallback, sayFailure](int) {
        if (!openHelpFile(fallback, sayFailure))
            sayFailure(0);
    };
    if (openHelpFile(topic, tryFallback))
        return true;
    if (openHelpFile(fallback, sayFailure))
        return true;
    sayFailure(0);
    return false;
}

bool SelectFolder(const QString& title, const QString& root, QString& folder, bool allowNewFolder, bool includeFiles,
                  bool editBox)
{
    (void)allowNewFolder;
    (void)includeFiles;
    (void)editBox;
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder.clear();
    const QString start = !folder.isEmpty() ? folder : root;
    const QString chosen = kolba::platform::Dialogs().SelectFolder(title, start);
    if (chosen.isEmpty())
        return false;
    folder = chosen;
    return true;
}

QString GetAppFileVersion()
{
    const QString version = QStringLiteral(KOLBA_FILE_VERSION);
    return version.size() > 1 ? version : QString();
}

QString MakerWebPage(const QString& appName, bool russian)
{
    // No built-in address: a site the registry does not name is not offered.
    const QString site = registryValue(appName, "url_site", QString());
    return russian ? registryValue(appName, "url_site_ru", site) : site;
}

QString MakerSupportMail(const QString& appName)
{
    return registryValue(appName, "mail_support", QString());
}
