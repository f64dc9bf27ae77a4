// Ordered list of text lines with name=value access.
#include "platform/vcl/TStringList.h"

#include "platform/CheckedFile.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/TextUtil.h"

namespace {

// Treats NUL, tab, CR, LF, space and every other code up to U+0020 as blank.
bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

QString fromUtf16Bytes(const QByteArray& b, bool bigEndian)
{
    const std::string utf8 = kolba::platform::detail::Utf16ToUtf8(std::string_view(b.constData(), b.size()), bigEndian);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Writes each QChar as one 16-bit unit, high byte first when big-endian: U+0416 gives 04 16, or 16
// 04 for little-endian. A character above U+FFFF is already two QChars, so its surrogates come out
// in order.
QByteArray toUtf16Bytes(const QString& s, bool bigEndian)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    for (QChar c : s) {
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        if (bigEndian) {
            out.append(hi).append(lo);
        } else {
            out.append(lo).append(hi);
        }
    }
    return out;
}

}  // namespace

// The limit is a parameter so that Insert can pass Count()+1 and allow inserting just past the
// last line.
void TStringList::checkIndex(int i, int limit) const
{
    if (i < 0 || i >= limit)
        throw std::out_of_range("List index out of bounds (" + std::to_string(i) + ")");
}

// Trims from both ends, so "\t a b \r\n" becomes "a b". A string of blanks only becomes empty,
// because b reaches e.
QString DelphiTrim(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && isBlankOrControl(s[b]))
        ++b;
    while (e > b && isBlankOrControl(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QString DecodeCp1251(const QByteArray& bytes)
{
    const std::string utf8 = kolba::platform::detail::Cp1251ToUtf8(std::string_view(bytes.constData(), bytes.size()));
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Codes below 0x80 are copied unchanged. Any other character is searched for in the 128-entry
// table, and index i gives byte 0x80+i. A character not in the table is written as '?'.
QByteArray EncodeCp1251(const QString& s)
{
    QByteArray out;
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            out.append(static_cast<char>(u));
            continue;
        }
        char code = '?';
        for (int i = 0; i < 128; ++i)
            if (kolba::platform::detail::kCp1251High[i] == u) {
                code = static_cast<char>(0x80 + i);
                break;
            }
        out.append(code);
    }
    return out;
}

int TStringList::Count() const
{
    return static_cast<int>(m_lines.size());
}

QString TStringList::Strings(int i) const
{
    checkIndex(i, Count());
    return m_lines.at(i);
}

void TStringList::SetStrings(int i, const QString& s)
{
    checkIndex(i, Count());
    m_lines[i] = s;
}

QString TStringList::operator[](int i) const
{
    return Strings(i);
}

// Returns the index of the new line, which is always the last.
int TStringList::Add(const QString& s)
{
    m_lines.append(s);
    return Count() - 1;
}

void TStringList::Insert(int i, const QString& s)
{
    checkIndex(i, Count() + 1);
    m_lines.insert(i, s);
}

void TStringList::Delete(int i)
{
    checkIndex(i, Count());
    m_lines.removeAt(i);
}

void TStringList::Clear()
{
    m_lines.clear();
}

// Splits at the first '=', so "a=b=c" has name "a".
QString TStringList::Names(int i) const
{
    checkIndex(i, Count());
    const QString& s = m_lines.at(i);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : s.left(eq);
}

// With "a=b=c" the value is "b=c". A line without '=' gives an empty value, not the whole line.
QString TStringList::ValueFromIndex(int i) const
{
    checkIndex(i, Count());
    const QString& s = m_lines.at(i);
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : s.mid(eq + 1);
}

// Linear scan, case-insensitive, returning the first match.
int TStringList::IndexOf(const QString& s) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_lines[i].compare(s, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfName(const QString& name) const
{
    for (int i = 0; i < Count(); ++i) {
        const QString& s = m_lines[i];
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        // A line without '=' never matches, not even an empty name. "=x" matches the empty name.
        if (eq >= 0 && QStringView(s).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStringList::Values(const QString& name) const
{
    const int i = IndexOfName(name);
    return i < 0 ? QString() : ValueFromIndex(i);
}

void TStringList::SetValues(const QString& name, const QString& value)
{
    // An empty value removes the first matching line, or does nothing when there is none. Any
    // other value replaces that whole line with the caller's spelling of the name, or appends a
    // new line.
    int i = IndexOfName(name);
    if (value.isEmpty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    if (i < 0)
        i = Add(QString());
    m_lines[i] = name + QLatin1Char('=') + value;
}

QString TStringList::Text() const
{
    // Ends even the last line with CR LF, and an empty list gives "". This is why SetText does not
    // read a final terminator as an extra empty line.
    QString out;
    for (const QString& s : m_lines) {
        out += s;
        out += QLatin1String("\r\n");
    }
    return out;
}

// CR LF counts as one break, while CR CR or LF LF gives an empty line between. For example,
// "a\r\nb\r\n" gives ["a","b"] and "a\n\nb" gives ["a","","b"].
void TStringList::SetText(const QString& text)
{
    m_lines.clear();
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            m_lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Keeps a last line that has no terminator after it.
    if (start < n)
        m_lines.append(text.mid(start));
}

QString TStringList::CommaText() const
{
    // A single empty line is written as "" in quotes, so it can be told apart from an empty list,
    // which gives nothing.
    if (Count() == 1 && m_lines[0].isEmpty())
        return QStringLiteral("\"\"");
    QStringList items;
    for (const QString& s : m_lines) {
        bool quote = false;
        for (QChar c : s)
            if (c.unicode() <= 0x20 || c == QLatin1Char('"') || c == QLatin1Char(',')) {
                quote = true;
                break;
            }
        if (quote) {
            QString q = s;
            q.replace(QLatin1Char('"'), QLatin1String("\"\""));
            items.append(QLatin1Char('"') + q + QLatin1Char('"'));
        } else {
            items.append(s);
        }
    }
    return items.join(QLatin1Char(','));
}

void TStringList::SetCommaText(const QString& s)
{
    m_lines.clear();
    const qsizetype n = s.size();
    qsizetype p = 0;
    // Blanks are 1..0x20. NUL is left out on purpose, so it is not skipped and can end the text
    // further down.
    auto blank = [&](qsizetype i) { return i < n && s[i].unicode() >= 1 && s[i].unicode() <= 0x20; };
    while (blank(p))
        ++p;
    while (p < n) {
        QString item;
        // A quoted item runs to its closing quote, with "" read as one quote. An unterminated
        // quote takes the rest of the text.
        if (s[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (s[p] == QLatin1Char('"')) {
                    if (p + 1 < n && s[p + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += s[p++];
            }
        } else {
            const qsizetype b = p;
            // An unquoted item stops at any blank or comma, so "a b" gives two items, "a" and "b".
            while (p < n && s[p].unicode() > 0x20 && s[p] != QLatin1Char(','))
                ++p;
            item = s.mid(b, p - b);
        }
        m_lines.append(item);
        while (blank(p))
            ++p;
        // A comma at the very end adds a final empty item: "a," gives ["a",""]. A doubled comma
        // gives an empty item in between, because the unquoted scan then stops at once.
        if (p < n && s[p] == QLatin1Char(',')) {
            if (p + 1 == n)
                m_lines.append(QString());
            ++p;
            while (blank(p))
                ++p;
        } else if (p < n && s[p].unicode() == 0) {
            break;  // a NUL ends the text
        }
    }
}

QStringList TStringList::Lines() const
{
    return m_lines;
}

void TStringList::LoadFromBytes(const QByteArray& bytes, TEncoding enc)
{
    using kolba::platform::detail::IsValidUtf8;
    const QByteArray utf8Bom("\xEF\xBB\xBF"), le("\xFF\xFE"), be("\xFE\xFF");
    QString text;
    switch (enc) {
    // Detection order is UTF-8 BOM, UTF-16 LE BOM, UTF-16 BE BOM, then UTF-8 validity, then
    // Windows-1251. Plain ASCII is valid UTF-8, so it reports UTF8.
    case TEncoding::Default:
        if (bytes.startsWith(utf8Bom)) {
            text = QString::fromUtf8(bytes.mid(3));
            m_encoding = TEncoding::UTF8;
        } else if (bytes.startsWith(le)) {
            text = fromUtf16Bytes(bytes.mid(2), false);
            m_encoding = TEncoding::Unicode;
        } else if (bytes.startsWith(be)) {
            text = fromUtf16Bytes(bytes.mid(2), true);
            m_encoding = TEncoding::BigEndianUnicode;
        } else if (IsValidUtf8(std::string_view(bytes.constData(), bytes.size()))) {
            text = QString::fromUtf8(bytes);
            m_encoding = TEncoding::UTF8;
        } else {
            text = DecodeCp1251(bytes);
            m_encoding = TEncoding::ANSI;
        }
        break;
    case TEncoding::UTF8: {
        const QByteArray body = bytes.startsWith(utf8Bom) ? bytes.mid(3) : bytes;
        // Not valid UTF-8: nothing is loaded, so the caller can try again with detection.
        if (IsValidUtf8(std::string_view(body.constData(), body.size())))
            text = QString::fromUtf8(body);
        // Encoding is recorded as UTF8 even when the bytes were rejected and the list loads empty.
        m_encoding = TEncoding::UTF8;
        break;
    }
    case TEncoding::Unicode:
        // Only the matching BOM is stripped. A BOM of the other byte order stays in the data and
        // is decoded as text.
        text = fromUtf16Bytes(bytes.startsWith(le) ? bytes.mid(2) : bytes, false);
        m_encoding = enc;
        break;
    case TEncoding::BigEndianUnicode:
        text = fromUtf16Bytes(bytes.startsWith(be) ? bytes.mid(2) : bytes, true);
        m_encoding = enc;
        break;
    case TEncoding::ANSI:
        text = DecodeCp1251(bytes);
        m_encoding = enc;
        break;
    case TEncoding::ASCII: {
        // Bytes above 0x7F become '?' before Latin-1 decoding, so only ASCII characters survive.
        QByteArray a = bytes;
        for (char& c : a)
            if (static_cast<unsigned char>(c) > 0x7F)
                c = '?';
        text = QString::fromLatin1(a);
        m_encoding = enc;
        break;
    }
    }
    // Every branch ends here, so the previous lines are always replaced, even by an empty list.
    SetText(text);
}

bool TStringList::LoadFromFile(const QString& path, TEncoding enc)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    // A read error after a successful open also returns false, and the list is left untouched.
    if (f.error() != QFileDevice::NoError)
        return false;
    LoadFromBytes(bytes, enc);
    return true;
}

QByteArray TStringList::ToBytes(TEncoding enc) const
{
    const QString text = Text();
    switch (enc) {
    case TEncoding::Default:
    // Default saves as UTF-8 with a BOM, not in the encoding that was last loaded.
    case TEncoding::UTF8: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TEncoding::Unicode: return QByteArray("\xFF\xFE") + toUtf16Bytes(text, false);
    case TEncoding::BigEndianUnicode: return QByteArray("\xFE\xFF") + toUtf16Bytes(text, true);
    case TEncoding::ANSI: return EncodeCp1251(text);
    case TEncoding::ASCII: {
        QByteArray out;
        out.reserve(text.size());
        for (QChar c : text)
            out.append(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
        return out;
    }
    }
    return {};
}

bool TStringList::SaveToFile(const QString& path, TEncoding enc, int* error) const
{
    // The errno is reported only when the caller gives somewhere to put it. The return value alone
    // says whether the save succeeded.
    const int err = WriteFileChecked(path, ToBytes(enc));
    if (error)
        *error = err;
    return err == 0;
}

TEncoding TStringList::Encoding() const
{
    return m_encoding;
}

int WriteFileChecked(const QString& path, const QByteArray& bytes)
{
    // An empty path and a path naming a folder are rejected before any file is created beside
    // them.
    if (path.isEmpty())
        return ENOENT;
    if (QFileInfo(path).isDir())
        return EISDIR;
    // A settings or language file is never half replaced in place: a folder closed to new
    // files is a failure its caller answers (another folder, a message).
    return kolba::platform::WriteWholeFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                           static_cast<size_t>(bytes.size()), kolba::platform::InPlace::Refused);
}

namespace {

bool isFolder(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as an existing folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int MakeFolderWithParents(const QString& folder, QString* failed)
{
    std::string path = QFile::encodeName(folder).toStdString();
    // Strips trailing slashes but keeps a lone "/", which then makes the loop below return 0
    // without creating anything.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto fail = [&](const std::string& part, int err) {
        if (failed)
            *failed = QFile::decodeName(QByteArray::fromStdString(part));
        return err;
    };
    if (path.empty())
        return fail(path, ENOENT);
    // Visits each prefix that ends just before a '/' or at the end. For "/a/b" it checks "/a" and
    // then "/a/b". A relative "a/b" checks "a" first.
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        // Skips the empty prefix made by a doubled slash, and the root prefix "/".
        if (path[end - 1] == '/')
            continue;  // "//"
        const std::string part = path.substr(0, end);
        if (isFolder(part))
            continue;
        // A new folder is its owner's alone: it holds settings and pages.
        if (::mkdir(part.c_str(), 0700) == 0)
            continue;
        const int err = errno;
        if (err == EEXIST && isFolder(part))
            continue;  // made meanwhile by another process
        // EEXIST on something that is not a folder, such as a regular file with that name, is
        // reported as ENOTDIR naming that part.
        return fail(part, err == EEXIST ? ENOTDIR : err);
    }
    return 0;
}
