// Sending one message through simple MAPI and telling the user the result.
#pragma once

#include <QString>
#include <QStringList>

// Sends subject, note text and the files (full names, in order) to one recipient,
// flags MAPI_LOGON_UI, plus MAPI_DIALOG when ShowDialog. The result's text (key of
// MapiResultTextKey) is shown in a message box, success only when not Silent. The
// mail command is the registry value mail_command of the program's key, else
// xdg-email. Answers the result code.
unsigned long SendMailMapi(const QString& Subject, const QString& Body, const QString& SenderName,
                           const QString& SenderEMail, const QString& RecipientName, const QString& RecipientEMail,
                           const QStringList& Files, bool ShowDialog, bool Silent);

// The text key of a result code ("SUCCESS_SUCCESS", "MAPI_E_FAILURE", ...,
// "MAPI_E_UNKNOW_CODE" for a code without one).
QString MapiResultKey(unsigned long code);

// The key of the text shown for a result code: that of MapiResultKey, except for
// MAPI_E_LOGIN_FAILURE, which the mail command gives when there is no mail program
// ("msgNoMailProgram").
QString MapiResultTextKey(unsigned long code);

// The mail command of the installation ("" when none is set).
QString MailCommandSetting();
