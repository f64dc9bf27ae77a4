// The simple-MAPI call of the programs: one new message handed to the desktop's
// mail program, which composes and sends it. Runs a mail command (xdg-email by
// default) with an argument list; no shell is involved.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace kolba::platform {

// Flags of MAPISendMail.
constexpr unsigned long MAPI_LOGON_UI = 0x1;
constexpr unsigned long MAPI_DIALOG = 0x8;
// Recipient classes.
constexpr unsigned long MAPI_ORIG = 0;
constexpr unsigned long MAPI_TO = 1;

// Result codes of MAPISendMail.
enum : unsigned long {
    SUCCESS_SUCCESS = 0,
    MAPI_USER_ABORT = 1,
    MAPI_E_FAILURE = 2,
    MAPI_E_LOGIN_FAILURE = 3,
    MAPI_E_INSUFFICIENT_MEMORY = 5,
    MAPI_E_TOO_MANY_FILES = 9,
    MAPI_E_TOO_MANY_RECIPIENTS = 10,
    MAPI_E_ATTACHMENT_NOT_FOUND = 11,
    MAPI_E_ATTACHMENT_OPEN_FAILURE = 12,
    MAPI_E_UNKNOWN_RECIPIENT = 14,
    MAPI_E_BAD_RECIPTYPE = 15,
    MAPI_E_TEXT_TOO_LARGE = 18,
    MAPI_E_AMBIGUOUS_RECIPIENT = 21,
};

struct TMapiRecipDesc {
    unsigned long ulReserved = 0;
    unsigned long ulRecipClass = MAPI_TO;
    QString lpszName;
    QString lpszAddress;  // "SMTP:" + address, or the address alone
};

struct TMapiFileDesc {
    unsigned long ulReserved = 0;
    unsigned long flFlags = 0;
    long nPosition = -1;   // -1: no place in the note text
    QString lpszPathName;  // full file name
    QString lpszFileName;  // its file-name part
};

struct TMapiMessage {
    unsigned long ulReserved = 0;
    QString lpszSubject;
    QString lpszNoteText;
    unsigned long flFlags = 0;
    std::vector<TMapiRecipDesc> lpRecips;
    std::vector<TMapiFileDesc> lpFiles;
};

// The mail command's arguments for a message: --utf8, --subject and --body when
// not empty, --attach per file, --to per recipient address ("SMTP:" dropped).
QStringList MailCommandArguments(const TMapiMessage& message);

// Sends the message through `program` (a path or a name on PATH; "" = "xdg-email").
// Answers SUCCESS_SUCCESS when the mail program took the message; MAPI_E_LOGIN_FAILURE
// when there is no mail program (the command cannot be started, or finds none); MAPI_E_ATTACHMENT_NOT_FOUND or
// MAPI_E_ATTACHMENT_OPEN_FAILURE for a missing or unreadable attachment (checked
// before anything is started); MAPI_E_BAD_RECIPTYPE for a recipient class other
// than MAPI_TO; MAPI_E_FAILURE for any other failure of the command. The desktop's
// mail program always shows its compose window, whatever the flags. With an
// application object the call waits in an event loop, so the windows keep
// painting and answering (callers keep a second send from starting meanwhile).
unsigned long MAPISendMail(const TMapiMessage& message, unsigned long flags, const QString& program = {});

// The exit status of the mail command as a result code.
unsigned long MapiCodeOfMailExit(int exitCode);

}  // namespace kolba::platform
