// The text lists, language files, the words of failures and the standard dialog texts.
#include "shell/uLocalization.h"

#include "platform/DialogService.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include <cerrno>
#include <cstring>

// Plain aliases of the lists owned by g_defaultTexts and g_languageCodes; LoadDefaultTexts sets
// them and FreeDefaultTextLists clears them, so they are valid only while those own objects, and
// nothing may delete through them.
TStringList* DefaultTextList = nullptr;
TStringList* LanguageCodeList = nullptr;

namespace {

std::unique_ptr<TStringList> g_defaultTexts;
std::unique_ptr<TStringList> g_languageCodes;
// The address of a caller's own pointer variable, not a list; FreeDefaultTextLists writes nullptr
// into it only when it still holds DefaultTextList, so a reader pointing at some other list keeps
// it.
const TStringList** g_reader = nullptr;

// Turns each pair into one "key=text" line, in the pairs' order: ("en", "English") gives
// "en=English".
QStringList joined(const QList<TTextPair>& items)
{
    QStringList lines;
    lines.reserve(items.size());
    for (const TTextPair& item : items)
        lines << item.first + QLatin1Char('=') + item.second;
    return lines;
}

}  // namespace

// Reuses the list objects when they exist, so their addresses stay the same across a reload and a
// reader holding DefaultTextList stays valid; the contents are replaced whole, which also drops
// any language file applied earlier.
void LoadDefaultTexts(const QString& appName)
{
    if (!g_defaultTexts)
        g_defaultTexts = std::make_unique<TStringList>();
    if (!g_languageCodes)
        g_languageCodes = std::make_unique<TStringList>();
    *g_defaultTexts = TStringList(joined(BuiltInTexts(appName)));
    *g_languageCodes = TStringList(joined(BuiltInLanguageCodes()));
    DefaultTextList = g_defaultTexts.get();
    LanguageCodeList = g_languageCodes.get();
}

// Freeing first means new objects at new addresses, and the reader is cleared when it pointed at
// the old text list.
void CreateDefaultTextLists(const QString& appName)
{
    FreeDefaultTextLists();
    LoadDefaultTexts(appName);
}

void FreeDefaultTextLists()
{
    // The reader is compared before DefaultTextList is cleared, since the comparison needs the old
    // address.
    if (g_reader && *g_reader == DefaultTextList)
        *g_reader = nullptr;
    DefaultTextList = nullptr;
    LanguageCodeList = nullptr;
    g_defaultTexts.reset();
    g_languageCodes.reset();
}

void SetTextListReader(const TStringList** reader)
{
    g_reader = reader;
}

const TStringList** TextListReader()
{
    return g_reader;
}

QString TextOf(const QString& key)
{
    return DefaultTextList ? DefaultTextList->Values(key) : QString();
}

QString PluralText(const QString& text, qint64 count)
{
    // The sign is ignored, so -1 picks the same form as 1.
    const qint64 n = count < 0 ? -count : count;
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(QLatin1Char('{'), at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(QLatin1Char('}'), open);
        // With no '{' left, or a '{' without a later '}', the rest is copied as it stands: "a {b"
        // stays "a {b".
        if (close < 0) {
            out += QStringView(text).mid(at);
            break;
        }
        const QStringView group = QStringView(text).mid(open + 1, close - open - 1);
        const QList<QStringView> forms = group.split(QLatin1Char('|'));
        out += QStringView(text).mid(at, open - at);
        if (forms.size() == 2) {
            // Two forms: "{page|pages}" gives "page" for 1 and "pages" for 0, 2 or 5.
            out += forms[n == 1 ? 0 : 1];
        } else if (forms.size() == 3) {
            // One: 1, 21, 31...; few: 2-4, 22-24...; many: the rest, 11-14 too.
            const qint64 tens = n % 100, ones = n % 10;
            // Traces: 21 has ones 1 and tens 21, so form 0; 23 gives form 1; 12 has ones 2 but
            // tens 12, so form 2; 111 has tens 11, so form 2.
            out += forms[ones == 1 && tens != 11 ? 0 : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? 1 : 2];
        } else {
            // A group with one form or with four or more is kept with its braces: "{x}" stays
            // "{x}".
            out += QStringView(text).mid(open, close - open + 1);
        }
        at = close + 1;
    }
    return out;
}

// Errnos that are not listed fall back to strerror; a listed one whose key has no text in either
// the list or the built-in set gives "".
QString ReasonText(int err, bool builtIn)
{
    const char* key = nullptr;
    switch (err) {
    case ENOSPC: key = "msgReasonNoSpace"; break;
    case EDQUOT: key = "msgReasonQuota"; break;
    case EFBIG: key = "msgReasonTooLarge"; break;
    case EACCES:
    case EPERM: key = "msgReasonNoAccess"; break;
    case EROFS: key = "msgReasonReadOnly"; break;
    case EIO: key = "msgReasonIO"; break;
    case ENOENT: key = "msgReasonNoFolder"; break;
    case ENOTDIR: key = "msgReasonNotFolder"; break;
    case EISDIR: key = "msgReasonIsFolder"; break;
    default: break;
    }
    if (!key)
        return QString::fromLocal8Bit(std::strerror(err));
    const QString k = QLatin1String(key);
    // An empty text, whether the key is missing or its text is blank, falls back to the built-in
    // set; there the loop does not stop, so the last pair with the key wins.
    QString text = builtIn ? QString() : TextOf(k);
    if (text.isEmpty())
        for (const TTextPair& item : BuiltInTexts(QStringLiteral("Kolba")))
            if (item.first == k)
                text = item.second;
    return text;
}

namespace {

// The text of a key, the built-in English one when the list lacks it.
QString textOrBuiltIn(const QString& key)
{
    // Unlike ReasonText, this returns the first built-in pair with the key.
    const QString text = TextOf(key);
    if (!text.isEmpty())
        return text;
    for (const TTextPair& item : BuiltInTexts(QStringLiteral("Kolba")))
        if (item.first == key)
            return item.second;
    return {};
}

}  // namespace

// Reasons are matched by prefix, without regard to case, on the trimmed text, and the first entry
// that matches wins: "Out of memory while decoding" gives the text of msgReasonNoMemory.
QString OwnReasonText(const QString& reason, const QString& file)
{
    struct Known {
        const char* start;
        const char* key;
    };
    static const Known known[] = {
        {"Cannot read the image", "msgReasonNotImage"},
        {"the image cannot be read", "msgReasonNotImage"},
        {"the image cannot be decoded", "msgReasonNotImage"},
        {"cannot convert the image", "msgReasonNotImage"},
        {"Cannot convert the image", "msgReasonNotImage"},
        {"Unsupported image data type", "msgReasonUnknownFormat"},
        {"Unknown image format", "msgReasonUnknownFormat"},
        {"Image size not supported", "msgReasonImageTooLarge"},
        {"the image is too large", "msgReasonImageTooLarge"},
        {"Out of memory", "msgReasonNoMemory"},
        {"the page's image data cannot be read", "msgReasonPageDataDamaged"},
        {"JPEG samples of 12 bits are not read", "msgReasonJpeg12Bit"},
    };
    const QString r = reason.trimmed();
    for (const Known& k : known)
        if (r.startsWith(QLatin1String(k.start), Qt::CaseInsensitive))
            return textOrBuiltIn(QLatin1String(k.key));
    QString out = r;
    if (!file.isEmpty()) {
        // ": file" is removed before "file: ", both with case respected: with file "/a.png", "read
        // failed: /a.png: bad header." becomes "read failed: bad header." and then loses its dot.
        out.replace(QStringLiteral(": ") + file, QString());
        out.replace(file + QStringLiteral(": "), QString());
    }
    // Every trailing dot goes, so "Failed..." gives "Failed".
    while (out.endsWith(QLatin1Char('.')))
        out.chop(1);
    return out;
}

QString FailureText(kolba::TFailureKind kind)
{
    return textOrBuiltIn(QLatin1String(kolba::FailureKey(kind)));
}

QString FailureText(const std::exception& e, const QString& file)
{
    kolba::TFailureKind kind;
    // FailureKindOf fills kind only when it answers true; otherwise the exception's words are read
    // as UTF-8.
    if (kolba::FailureKindOf(e, kind))
        return FailureText(kind);
    return OwnReasonText(QString::fromUtf8(e.what()), file);
}

namespace {

// Texts of Qt's dialogs that Qt's own translations lack (the file dialogs' folder
// type): the program's texts in the language in force.
class TOwnQtTexts final : public QTranslator {
public:
    using QTranslator::QTranslator;
    // It loads no file, so it answers false here to avoid being taken as empty.
    bool isEmpty() const override { return false; }
    // An empty answer means no translation, which lets Qt try the other translators and then use
    // the source text.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        // Read from DefaultTextList at each call, so the word follows every change of language
        // without reinstalling; a missing key answers "", and Qt's own word stays.
        if (qstrcmp(context, "QAbstractFileIconProvider") == 0 && qstrcmp(sourceText, "Folder") == 0)
            return TextOf(QStringLiteral("fileTypeFolder"));
        return {};
    }
};

// Dates and numbers of Qt's dialogs in the chosen language: the system's own form
// when it is English (or plain C), else the language's.
void FollowLanguageLocale(const QString& code)
{
    const QLocale system = QLocale::system();
    // No code, or English: the system locale is kept when it is English or C, otherwise plain
    // English is set; any other code becomes a locale name, with "tw" and "zh" mapped to the two
    // Chinese locales, and QLocale gives the C locale for a name it does not know.
    if (code.isEmpty() || code == QLatin1String("en"))
        QLocale::setDefault(system.language() == QLocale::English || system.language() == QLocale::C
                                ? system
                                : QLocale(QLocale::English));
    else
        QLocale::setDefault(QLocale(code == QLatin1String("tw")   ? QStringLiteral("zh_TW")
                                    : code == QLatin1String("zh") ? QStringLiteral("zh_CN")
                                                                  : code));
}

}  // namespace

bool InstallQtTranslation(const QString& languageName)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString ownName = QStringLiteral("KolbaOwnQtTexts");
    // Created once, as a direct child of the application found by its object name, so later calls
    // do not add a second one.
    if (!app->findChild<QTranslator*>(ownName, Qt::FindDirectChildrenOnly)) {
        auto own = std::make_unique<TOwnQtTexts>(app);
        own->setObjectName(ownName);
        QCoreApplication::installTranslator(own.release());
    }
    const QString objectName = QStringLiteral("KolbaQtTranslation");
    // One translator, owned by the application, replaced at every change of language.
    delete app->findChild<QTranslator*>(objectName, Qt::FindDirectChildrenOnly);
    // The trimmed name is compared without regard to case, and the last match wins; no match
    // leaves code empty, which is then handled as English.
    QString code;
    if (LanguageCodeList)
        for (int i = 0; i < LanguageCodeList->Count(); ++i)
            if (LanguageCodeList->ValueFromIndex(i).compare(DelphiTrim(languageName), Qt::CaseInsensitive) == 0)
                code = LanguageCodeList->Names(i);
    // Set before the English return, so switching back to English also resets the locale.
    FollowLanguageLocale(code);
    // Reached after the earlier translation was deleted, so switching to English removes Qt's
    // translated texts.
    if (code.isEmpty() || code == QLatin1String("en"))
        return false;
    // The two Chinese names of the list are the two scripts Qt's files are named by.
    const QLocale locale(code == QLatin1String("zh")   ? QStringLiteral("zh_CN")
                         : code == QLatin1String("tw") ? QStringLiteral("zh_TW")
                                                       : code);
    // Parented to the application so that the next call finds it by name and deletes it.
    auto translator = std::make_unique<QTranslator>(app);
    translator->setObjectName(objectName);
    // Qt builds the file name from "qtbase", "_" and the locale's UI languages, and looks for it
    // in Qt's translations folder.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;  // the unique_ptr frees it
    QCoreApplication::installTranslator(translator.release());
    // Qt asks the translator installed last first: the program's own texts stay in front.
    if (auto* own = app->findChild<QTranslator*>(ownName, Qt::FindDirectChildrenOnly)) {
        QCoreApplication::removeTranslator(own);
        QCoreApplication::installTranslator(own);
    }
    return true;
}

// Every pair is checked and the last match wins; name is not trimmed here. With "de=German",
// "german" and "/opt/k", the result is "/opt/k/Lang/language.de".
QString GetLanguageFilePath(const TStringList& list, const QString& name, const QString& installDir)
{
    QString result;
    for (int i = 0; i < list.Count(); ++i) {
        if (list.ValueFromIndex(i).compare(name, Qt::CaseInsensitive) == 0)
            result = installDir + QStringLiteral("/Lang/language.") + list.Names(i);
    }
    return result;
}

QString LanguageFileValue(const QString& raw)
{
    QString text = DelphiTrim(raw);
    // "  'Hello'  " gives "Hello", "' a '" gives " a ", "''x''" loses only the outer pair and
    // gives "'x'", and a lone "'" stays as it is.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\'')))
        text = text.mid(1, text.size() - 2);
    return text;
}

int ApplyLanguageFile(TStringList& texts, const TStringList& file)
{
    // The first line of a key wins: its text is kept for every later line of that key.
    QHash<QString, QString> firstText;
    for (int i = 0; i < file.Count(); ++i) {
        const QString key = file.Names(i);
        if (!key.isEmpty() && file.Strings(i).contains(QLatin1Char('=')))
            firstText.insert(key.toLower(), firstText.value(key.toLower(), file.ValueFromIndex(i)));
    }
    // The line of each of the program's texts by name, without regard to case (the first
    // line of a name, as IndexOfName finds it).
    QHash<QString, int> lineOf;
    // Maps each case-folded name to its first line holding "=".
    const auto indexTexts = [&] {
        lineOf.clear();
        for (int i = 0; i < texts.Count(); ++i)
            if (texts.Strings(i).contains(QLatin1Char('='))) {
                const QString name = texts.Names(i).toCaseFolded();
                if (!lineOf.contains(name))
                    lineOf.insert(name, i);
            }
    };
    indexTexts();
    int applied = 0;
    for (int i = 0; i < file.Count(); ++i) {
        if (!file.Strings(i).contains(QLatin1Char('=')))
            continue;
        const QString key = file.Names(i);
        if (key.isEmpty())
            continue;
        const QString raw = firstText.value(key.toLower());
        // A key whose first line has an empty text is skipped on each of its lines; a text of
        // spaces or "''" is not empty here and later deletes the line.
        if (raw.isEmpty())
            continue;
        const int at = lineOf.value(key.toCaseFolded(), -1);
        if (at < 0 || texts.ValueFromIndex(at).isEmpty())
            continue;  // only texts the program has take effect
        const QString value = LanguageFileValue(raw);
        if (value.isEmpty()) {
            texts.Delete(at);  // an emptied text loses its line
            // Delete moves every later line up by one, so the old indexes would point at the wrong
            // keys; a later line of the same key then finds the next line of that name, or none.
            indexTexts();
        } else {
            texts.SetStrings(at, texts.Names(at) + QLatin1Char('=') + value);  // keeps the program's spelling
        }
        // Deletions count too, and so does each repeated line of a key, so "a=x" twice in the file
        // counts 2 when "a" exists.
        ++applied;
    }
    return applied;
}

bool LoadLanguageFile(const QString& appName, const QString& curLang, const QString& installDir,
                      const std::function<void()>& localizeActions)
{
    // Resets the texts first and guarantees LanguageCodeList is not null for the lookup that
    // follows.
    LoadDefaultTexts(appName);
    const QString path = GetLanguageFilePath(*LanguageCodeList, curLang, installDir);
    bool loaded = false;
    if (path.isEmpty()) {
        qWarning("No language file for the language '%s'; the built-in texts stay.", qUtf8Printable(curLang));
    } else {
        TStringList file;
        // The isFile check turns away a missing path or a folder before reading.
        if (QFileInfo(path).isFile() && file.LoadFromFile(path, TEncoding::Default)) {
            ApplyLanguageFile(*DefaultTextList, file);
            loaded = true;
        } else {
            qWarning("Cannot read the language file %s; the built-in texts stay.", qUtf8Printable(path));
        }
    }
    // Qt's own dialogs follow the texts in force.
    InstallQtTranslation(loaded ? curLang : QStringLiteral("english"));
    // The name is matched in any case; any other application name skips localizeActions.
    if (localizeActions && appName.toUpper() == QLatin1String("KOLBA"))
        localizeActions();
    return loaded;
}

QStringList StandardMessageKeys()
{
    return {QStringLiteral("SMsgDlgWarning"),  QStringLiteral("SMsgDlgError"),    QStringLiteral("SMsgDlgInformation"),
            QStringLiteral("SMsgDlgConfirm"),  QStringLiteral("SMsgDlgYes"),      QStringLiteral("SMsgDlgNo"),
            QStringLiteral("SMsgDlgOK"),       QStringLiteral("SMsgDlgCancel"),   QStringLiteral("SMsgDlgHelp"),
            QStringLiteral("SMsgDlgHelpNone"), QStringLiteral("SMsgDlgHelpHelp"), QStringLiteral("SMsgDlgAbort"),
            QStringLiteral("SMsgDlgRetry"),    QStringLiteral("SMsgDlgIgnore"),   QStringLiteral("SMsgDlgAll"),
            QStringLiteral("SMsgDlgNoToAll"),  QStringLiteral("SMsgDlgYesToAll"), QStringLiteral("SOKButton"),
            QStringLiteral("SCancelButton"),   QStringLiteral("SYesButton"),      QStringLiteral("SNoButton"),
            QStringLiteral("SHelpButton"),     QStringLiteral("SCloseButton"),    QStringLiteral("SIgnoreButton")};
}

void ChangeStandartMessage(const TStringList& texts, kolba::platform::IDialogService& dialogs)
{
    // The boxes' Close button too: the close question offers it.
    for (const QString& key : StandardMessageKeys() + QStringList{QStringLiteral("SMsgDlgClose")}) {
        const QString text = texts.Values(key);
        // Blankness is judged on the trimmed text, but the untrimmed text is passed on.
        if (!DelphiTrim(text).isEmpty())
            dialogs.SetStandardText(key, text);
    }
}

void ChangeStandartMessage()
{
    // Without the list nothing changes and the service keeps its current texts.
    if (DefaultTextList)
        ChangeStandartMessage(*DefaultTextList, kolba::platform::Dialogs());
}

QStringList LanguageFileLines(const QList<TTextPair>& texts)
{
    QStringList lines;
    lines.reserve(texts.size() + 20);
    for (const TTextPair& item : texts) {
        // A group item keeps its key minus the first eight characters, the length of "BlockFRM",
        // and drops its text: "BlockFRMMain" gives "//Main"; ("btnOK", "OK") gives "btnOK='OK'".
        if (item.first.contains(QLatin1String("BlockFRM")))
            lines << QStringLiteral("//") + item.first.mid(8);
        else
            lines << item.first + QStringLiteral("='") + item.second + QLatin1Char('\'');
    }
    return lines;
}
