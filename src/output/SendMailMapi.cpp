// SendMailMapi over the simple-MAPI stand-in.
#include "output/SendMailMapi.h"

#include "platform/DialogService.h"
#include "platform/Registry.h"
#include "platform/SimpleMapi.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"

#include <QFileInfo>

namespace mapi = kolba::platform;

// Each code the simple-MAPI layer names maps to a key for its text. The abort code's key is
// MAPI_E_USER_ABORT, not the constant's own name, and any other code falls to the default key.
QString MapiResultKey(unsigned long code)
{
    switch (code) {
    case mapi::SUCCESS_SUCCESS: return QStringLiteral("SUCCESS_SUCCESS");
    case mapi::MAPI_USER_ABORT: return QStringLiteral("MAPI_E_USER_ABORT");
    case mapi::MAPI_E_FAILURE: return QStringLiteral("MAPI_E_FAILURE");
    case mapi::MAPI_E_LOGIN_FAILURE: return QStringLiteral("MAPI_E_LOGIN_FAILURE");
    case mapi::MAPI_E_INSUFFICIENT_MEMORY: return QStringLiteral("MAPI_E_INSUFFICIENT_MEMORY");
    case mapi::MAPI_E_TOO_MANY_FILES: return QStringLiteral("MAPI_E_TOO_MANY_FILES");
    case mapi::MAPI_E_TOO_MANY_RECIPIENTS: return QStringLiteral("MAPI_E_TOO_MANY_RECIPIENTS");
    case mapi::MAPI_E_ATTACHMENT_NOT_FOUND: return QStringLiteral("MAPI_E_ATTACHMENT_NOT_FOUND");
    case mapi::MAPI_E_ATTACHMENT_OPEN_FAILURE: return QStringLiteral("MAPI_E_ATTACHMENT_OPEN_FAILURE");
    case mapi::MAPI_E_UNKNOWN_RECIPIENT: return QStringLiteral("MAPI_E_UNKNOWN_RECIPIENT");
    case mapi::MAPI_E_BAD_RECIPTYPE: return QStringLiteral("MAPI_E_BAD_RECIPTYPE");
    case mapi::MAPI_E_TEXT_TOO_LARGE: return QStringLiteral("MAPI_E_TEXT_TOO_LARGE");
    case mapi::MAPI_E_AMBIGUOUS_RECIPIENT: return QStringLiteral("MAPI_E_AMBIGUOUS_RECIPIENT");
    default: return QStringLiteral("MAPI_E_UNKNOW_CODE");
    }
}

QString MapiResultTextKey(unsigned long code)
{
    // Without a mail program there is nothing to log on to: the user is told which.
    if (code == mapi::MAPI_E_LOGIN_FAILURE)
        return QStringLiteral("msgNoMailProgram");
    // Every code other than the login failure keeps the key of MapiResultKey, so an unlisted code
    // still ends at MAPI_E_UNKNOW_CODE.
    return MapiResultKey(code);
}

QString MailCommandSetting()
{
    // The registry key is named after the work value's AppName, or "Kolba" when there is no data
    // module, no work value or an empty name. With the fallback, the key read is SOFTWARE\Kolba.
    const QString app = DataModHead && DataModHead->KolbaWorkValue && !DataModHead->KolbaWorkValue->AppName.isEmpty()
                            ? DataModHead->KolbaWorkValue->AppName
                            : QStringLiteral("Kolba");
    kolba::platform::RegistryReader reg;
    std::string value;
    // The value is trimmed. An empty string comes back when the key cannot be opened or holds no
    // mail_command.
    if (reg.OpenKey(("SOFTWARE\\" + app).toStdString()) && reg.ReadString("mail_command", value))
        return QString::fromStdString(value).trimmed();
    return {};
}

unsigned long SendMailMapi(const QString& Subject, const QString& Body, const QString& SenderName,
                           const QString& SenderEMail, const QString& RecipientName, const QString& RecipientEMail,
                           const QStringList& Files, bool ShowDialog, bool Silent)
{
    // The originator is filled but, as the call expects, not attached to the message.
    mapi::TMapiRecipDesc originator;
    originator.ulRecipClass = mapi::MAPI_ORIG;
    originator.lpszName = SenderName;
    originator.lpszAddress = SenderEMail;

    mapi::TMapiMessage message;
    message.lpszSubject = Subject;
    message.lpszNoteText = Body;
    mapi::TMapiRecipDesc recipient;
    recipient.ulRecipClass = mapi::MAPI_TO;
    recipient.lpszName = RecipientName;
    recipient.lpszAddress = RecipientEMail;
    // The message always has exactly one recipient, the MAPI_TO one; the sender is not among them.
    message.lpRecips.push_back(recipient);
    for (const QString& file : Files) {
        mapi::TMapiFileDesc d;
        // A position of -1 leaves each attachment out of the note text. The full path is what is
        // read; the bare file name is only what the message shows.
        d.nPosition = -1;
        d.lpszPathName = file;
        d.lpszFileName = QFileInfo(file).fileName();
        message.lpFiles.push_back(d);
    }
    // The logon UI flag is always set; the dialog flag is added only when ShowDialog asks for it.
    const unsigned long flags = mapi::MAPI_LOGON_UI | (ShowDialog ? mapi::MAPI_DIALOG : 0);
    const unsigned long code = mapi::MAPISendMail(message, flags, MailCommandSetting());
    // A failure is always shown, whatever Silent says. Success is shown only when Silent is false,
    // so a silent successful send shows nothing.
    if (code != mapi::SUCCESS_SUCCESS || !Silent)
        kolba::platform::Dialogs().ShowMessage(TextOf(MapiResultTextKey(code)));
    // The code is returned whether or not a message box was shown.
    return code;
}
