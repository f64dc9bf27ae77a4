// Opening documents and starting programs.
#include "platform/Shell.h"

#include "platform/DialogService.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <memory>

namespace kolba::platform {

namespace {

// What the opener gets: the absolute path of a file, or a URL with a scheme; empty
// for anything else.
QString OpenerArgument(const QString& pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return {};
    // An absolute path or an existing relative file is a file; anything with a scheme is a URL.
    if (pathOrUrl.startsWith(QLatin1Char('/')) || QFileInfo::exists(pathOrUrl))
        return QFileInfo(pathOrUrl).absoluteFilePath();
    const QUrl url(pathOrUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return {};
    return url.toString(QUrl::FullyEncoded);
}

std::function<QString(const QString&, int)>& FailureTextHook()
{
    static std::function<QString(const QString&, int)> hook;
    return hook;
}

}  // namespace

QString OpenFailureText(const QString& target, int exitCode)
{
    if (const auto& hook = FailureTextHook()) {
        const QString text = hook(target, exitCode);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("Cannot open %1: no program on this desktop could show it (xdg-open ended with code %2).")
        .arg(target)
        .arg(exitCode);
}

void SetOpenFailureText(std::function<QString(const QString& target, int exitCode)> text)
{
    FailureTextHook() = std::move(text);
}

bool QtShell::OpenDocument(const QString& pathOrUrl)
{
    return OpenDocumentOr(pathOrUrl,
                          [pathOrUrl](int exitCode) { Dialogs().ShowMessage(OpenFailureText(pathOrUrl, exitCode)); });
}

bool QtShell::OpenDocumentOr(const QString& pathOrUrl, OpenFailed onFailed)
{
    const QString argument = OpenerArgument(pathOrUrl);
    if (argument.isEmpty())
        return false;
    QObject* owner = QCoreApplication::instance();
    if (!owner)
        return QProcess::startDetached(m_opener, {argument});
    // Owned by the application while it runs; the opener may stay until the
    // program it started ends.
    auto process = std::make_unique<QProcess>();
    process->setProgram(m_opener);
    process->setArguments({argument});
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted()) {
        if (onFailed)
            onFailed(127);
        return false;
    }
    QProcess* running = process.release();
    running->setParent(owner);
    QObject::connect(running, &QProcess::finished, running,
                     [running, onFailed = std::move(onFailed)](int exitCode, QProcess::ExitStatus status) {
                         running->deleteLater();
                         if ((status != QProcess::NormalExit || exitCode != 0) && onFailed)
                             onFailed(status == QProcess::NormalExit ? exitCode : 128);
                     });
    return true;
}

bool QtShell::StartProgram(const QString& program, const QStringList& args)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, args);
}

namespace {
IShell* g_shell = nullptr;  // installed by tests; nullptr means the default
}

IShell& Shell()
{
    static QtShell defaultShell;
    return g_shell ? *g_shell : defaultShell;
}

void SetShell(IShell* shell)
{
    g_shell = shell;
}

}  // namespace kolba::platform
