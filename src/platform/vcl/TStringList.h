// Ordered list of text lines with name=value access, as the settings files use it.
#pragma once

#include <QString>
#include <QStringList>

enum class TEncoding { Default, UTF8, Unicode /*UTF-16LE*/, BigEndianUnicode, ANSI /*Windows-1251*/, ASCII };

// Strips every character <= U+0020 at both ends.
QString DelphiTrim(const QString& s);

// An index outside the list throws std::out_of_range("List index out of bounds (i)").
class TStringList {
public:
    TStringList() = default;
    explicit TStringList(const QStringList& lines) : m_lines(lines) {}

    int Count() const;
    QString Strings(int i) const;
    void SetStrings(int i, const QString& s);
    QString operator[](int i) const;
    int Add(const QString& s);
    void Insert(int i, const QString& s);
    void Delete(int i);
    void Clear();

    QString Names(int i) const;                  // text before the first '=' ("" when none)
    QString ValueFromIndex(int i) const;         // text after the first '=' ("" when none)
    int IndexOf(const QString& s) const;         // whole line, without regard to case; -1 when missing
    int IndexOfName(const QString& name) const;  // first line whose name matches, without regard to case
    QString Values(const QString& name) const;   // "" when missing
    // "" deletes the line; else the whole line becomes name=value (caller's spelling) in place, or is appended.
    void SetValues(const QString& name, const QString& value);

    QString Text() const;               // every line followed by CR LF
    void SetText(const QString& text);  // split at CR LF, LF or CR
    QString CommaText() const;          // items with blanks, commas or quotes are double-quoted, quotes doubled
    void SetCommaText(const QString& s);
    QStringList Lines() const;

    // Loads the file. Default: BOM detection (UTF-8, UTF-16 LE/BE), else UTF-8 when valid, else Windows-1251.
    // UTF8: a file that is not valid UTF-8 loads empty (returns true, Count()==0).
    // Returns false when the file cannot be read (the list is then left as it was).
    bool LoadFromFile(const QString& path, TEncoding enc = TEncoding::Default);
    // Loads from bytes already read, with the same rules.
    void LoadFromBytes(const QByteArray& bytes, TEncoding enc = TEncoding::Default);
    // Writes every line ended by CR LF; UTF8 writes a BOM; ASCII/ANSI write none; Unicode and
    // BigEndianUnicode write UTF-16 with their BOM; Default writes as UTF8. Written as
    // WriteFileChecked does; false on failure, with its errno in *error when given.
    bool SaveToFile(const QString& path, TEncoding enc = TEncoding::UTF8, int* error = nullptr) const;
    QByteArray ToBytes(TEncoding enc = TEncoding::UTF8) const;
    TEncoding Encoding() const;  // of the last load

private:
    void checkIndex(int i, int limit) const;

    QStringList m_lines;
    TEncoding m_encoding = TEncoding::Default;
};

// Replaces the whole content of path with bytes, or leaves the old file as it was:
// the bytes go into a hidden file beside it, every write is checked, the file is
// synced and its size on disk compared before it is renamed over path (a symbolic
// link's target is replaced). An existing file's permissions are kept. Returns 0 on
// success, else the errno of the first failure (ENOSPC, EFBIG, EACCES, EIO...). A
// process that writes under a file-size limit must ignore SIGXFSZ to get EFBIG.
int WriteFileChecked(const QString& path, const QByteArray& bytes);

// Makes folder and its missing parents, each new one for its owner alone (0700).
// Returns 0 when the folder exists afterwards, else the errno of the failure, with
// the folder that could not be made in *failed (when given).
int MakeFolderWithParents(const QString& folder, QString* failed = nullptr);

// Windows-1251 conversions (characters with no code in 1251 become '?').
QString DecodeCp1251(const QByteArray& bytes);
QByteArray EncodeCp1251(const QString& s);

namespace kolba::platform {
using ::DelphiTrim;
using ::TEncoding;
using ::TStringList;
using ::WriteFileChecked;
using ::MakeFolderWithParents;
}  // namespace kolba::platform
