// The simple-MAPI stand-in over the desktop's mail command.
#include "platform/SimpleMapi.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <memory>

namespace kolba::platform {

namespace {

// How long the call waits for the mail command; a command still running then
// (a mail program that stays in front) has taken the message.
constexpr int kWaitMs = 20000;

QString addressOf(const TMapiRecipDesc& r)
{
    QString a = r.lpszAddress.trimmed();
    if (a.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
        a = a.mid(5);
    return a;
}

}  // namespace

QStringList MailCommandArguments(const TMapiMessage& message)
{
    QStringList args{QStringLiteral("--utf8")};
    if (!message.lpszSubject.isEmpty())
        args << QStringLiteral("--subject") << message.lpszSubject;
    if (!message.lpszNoteText.isEmpty())
        args << QStringLiteral("--body") << message.lpszNoteText;
    for (const TMapiFileDesc& f : message.lpFiles)
        args << QStringLiteral("--attach") << f.lpszPathName;
    for (const TMapiRecipDesc& r : message.lpRecips) {
        const QString a = addressOf(r);
        if (!a.isEmpty())
            args << QStringLiteral("--to") << a;  // an option's value: never read as an option
    }
    return args;
}

unsigned long MapiCodeOfMailExit(int exitCode)
{
    switch (exitCode) {
    case 0: return SUCCESS_SUCCESS;
    case 2: return MAPI_E_ATTACHMENT_NOT_FOUND;     // a file does not exist
    case 3: return MAPI_E_LOGIN_FAILURE;            // no mail program: nothing to log on to
    case 5: return MAPI_E_ATTACHMENT_OPEN_FAILURE;  // a file cannot be read
    default: return MAPI_E_FAILURE;
    }
}

unsigned long MAPISendMail(const TMapiMessage& message, unsigned long flags, const QString& program)
{
    (void)flags;
    for (const TMapiRecipDesc& r : message.lpRecips)
        if (r.ulRecipClass != MAPI_TO)
            return MAPI_E_BAD_RECIPTYPE;
    for (const TMapiFileDesc& f : message.lpFiles) {
        const QFileInfo info(f.lpszPathName);
        if (!info.isFile())
            return MAPI_E_ATTACHMENT_NOT_FOUND;
        if (!info.isReadable())
            return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    }
    const QString command = program.trimmed().isEmpty() ? QStringLiteral("xdg-email") : program.trimmed();

    // Owned by the application while it runs, so a mail program that stays open
    // is not killed when this call returns.
    QObject* owner = QCoreApplication::instance();
    auto process = std::make_unique<QProcess>();
    process->setProgram(command);
    process->setArguments(MailCommandArguments(message));
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start();
    if (!process->waitForStarted())
        return MAPI_E_LOGIN_FAILURE;  // not even the mail command
    bool finished = false;
    if (owner) {
        // The windows keep painting and answering while the command runs.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(process.get(), &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(kWaitMs);
        if (process->state() != QProcess::NotRunning)
            loop.exec();
        finished = process->state() == QProcess::NotRunning;
    } else {
        finished = process->waitForFinished(-1);
    }
    if (!finished) {
        QProcess* running = process.release();
        running->setParent(owner);
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        return SUCCESS_SUCCESS;
    }
    if (process->exitStatus() != QProcess::NormalExit)
        return MAPI_E_FAILURE;
    return MapiCodeOfMailExit(process->exitCode());
}

}  // namespace kolba::platform
