// The program's texts: the built-in English set, the language code list, language
// files that overlay the texts key by key, the words of failures and the standard
// dialog texts. The main data module's own texts are in shell/dmHead.h.
#pragma once

#include "platform/Failure.h"
#include "platform/vcl/TStringList.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace kolba::platform {
class IDialogService;
}

using TTextPair = QPair<QString, QString>;  // key (or code), text (or language name)

// The current texts, key=text, keys without regard to case; a missing key reads as "".
// Both lists exist between CreateDefaultTextLists and FreeDefaultTextLists, else nullptr.
extern TStringList* DefaultTextList;
// code=English language name ("en=English"), in the fixed order of the codes.
extern TStringList* LanguageCodeList;

// The built-in set chosen by the application name ("Kolba" in any case); other names
// give no texts. The order is fixed: "BlockFRM..." items start the groups of the editor.
QList<TTextPair> BuiltInTexts(const QString& appName);
// The 186 code=name pairs.
QList<TTextPair> BuiltInLanguageCodes();

// Replaces both lists by new ones and fills them (LoadDefaultTexts).
void CreateDefaultTextLists(const QString& appName);
// Releases both lists; the reader's pointer (SetTextListReader) no longer points at them.
void FreeDefaultTextLists();
// A pointer of its own to DefaultTextList that the lists' owner clears when it frees
// them (the main work value's TextList); nullptr for none. One reader at a time.
void SetTextListReader(const TStringList** reader);
// The reader set by SetTextListReader, nullptr when none.
const TStringList** TextListReader();
// Refills the existing lists (creating them when missing) with the built-in texts.
void LoadDefaultTexts(const QString& appName);

// The text of a key in DefaultTextList; "" without the list or the key.
QString TextOf(const QString& key);
// A text that counts: every group "{one|other}" (English) or "{one|few|many}" (Russian)
// becomes the form for count, by the rule of as many forms as the group gives; other
// braces are kept. "%1 {page|pages}" with 1 gives "%1 page", with 2 "%1 pages".
QString PluralText(const QString& text, qint64 count);

// Why a file operation failed, in the current language: the text of the reason key
// of errno `err` (no space, file-size limit, no access, read-only disk, I/O error,
// missing folder...), else the system's own description of the error. builtIn takes
// the built-in English text whatever the language.
QString ReasonText(int err, bool builtIn = false);

// The reason to show in a message that names `file` already: a reason given in a
// library's or a reader's English words (an unreadable image, an unknown format,
// an image too large, no memory) becomes this program's text of it in the current
// language; any other reason is kept without the path repeated in it.
QString OwnReasonText(const QString& reason, const QString& file);

// The text of a failure kind in the current language (the built-in English one
// when the language lacks it).
QString FailureText(kolba::TFailureKind kind);
// The reason to show for `e` in a message that names `file`: the text of its kind
// when it carries one (TFailure, std::bad_alloc), else OwnReasonText of its words.
QString FailureText(const std::exception& e, const QString& file);

// Makes Qt's own dialogs (file dialogs, standard buttons) speak the language
// `languageName` of the code list, through Qt's translation of it when one is
// installed; English, or a language without one, removes it. Answers whether a
// translation is in force. Qt's default locale (dates of the file dialogs) follows
// the language too, and the program's own texts fill what Qt's translation lacks.
// Needs the application object.
bool InstallQtTranslation(const QString& languageName);

// installDir + "/Lang/language." + the code whose name equals `name` without regard to
// case (the last such pair); "" when no pair has that name.
QString GetLanguageFilePath(const TStringList& list, const QString& name, const QString& installDir);

// A language file's value as it takes effect: trimmed; enclosed in single quotes
// (first and last character) it loses exactly those two quotes.
QString LanguageFileValue(const QString& raw);
// Overlays `texts` with the lines of a language file: for each line with "=", the
// text of the first line of that key, when not empty, becomes the key's text, provided
// `texts` holds a non-empty text for the key; an empty result removes the key.
// Answers the number of lines that took effect.
int ApplyLanguageFile(TStringList& texts, const TStringList& file);

// Resets the texts to the built-in set, overlays the language file of curLang
// (encoding: BOM, else UTF-8, else Windows-1251) and, under the name "Kolba", runs
// localizeActions (when given). A missing or unreadable file leaves the built-in
// texts in force and answers false.
bool LoadLanguageFile(const QString& appName, const QString& curLang, const QString& installDir,
                      const std::function<void()>& localizeActions = nullptr);

// The 24 keys whose texts replace the standard dialog texts, in order.
QStringList StandardMessageKeys();
// Hands every non-blank text of those keys, and of the boxes' Close button
// (SMsgDlgClose), to the dialog service; a blank text
// leaves the standard text as it was.
void ChangeStandartMessage(const TStringList& texts, kolba::platform::IDialogService& dialogs);
// With DefaultTextList and the process-wide dialog service (nothing without the list).
void ChangeStandartMessage();

// The lines of a language file holding `texts` as the language editor writes them:
// "//" + group name before each group, then key='text' for each item.
QStringList LanguageFileLines(const QList<TTextPair>& texts);
