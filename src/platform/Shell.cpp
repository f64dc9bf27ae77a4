// Opening documents and starting programs.
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace kolba::platform {

bool QtShell::OpenDocument(const QString& pathOrUrl) {
    if (pathOrUrl.isEmpty()) return false;
    QUrl url;
    // An absolute path or an existing relative file is a file; anything with a scheme is a URL.
    if (pathOrUrl.startsWith(QLatin1Char('/')) || QFileInfo::exists(pathOrUrl)) {
        url = QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
    } else {
        url = QUrl(pathOrUrl, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) return false;
    }
    return QDesktopServices::openUrl(url);
}

bool QtShell::StartProgram(const QString& program, const QStringList& args) {
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, args);
}

namespace {
IShell* g_shell = nullptr;  // installed by tests; nullptr means the default
}

IShell& Shell() {
    static QtShell defaultShell;
    return g_shell ? *g_shell : defaultShell;
}

void SetShell(IShell* shell) { g_shell = shell; }

}  // namespace kolba::platform
