// The gallery's page list in scandocs.
#include "workspace/GalleryJournal.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolba::workspace {

namespace {

// Example: with folder "/a/scan/", "/a/scan/p1.png" is directly in it, but "/a/scan/sub/p1.png" is
// not because a '/' follows the folder part. An empty folder matches nothing.
bool directlyIn(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && !path.mid(folder.size()).contains(QLatin1Char('/'));
}

// One line appended with one write, so a line is there whole or not at all.
void append(const QString& scandocs, char op, const QString& path)
{
    // A path with a line end would split into two lines on reading. Paths not directly in scandocs
    // are never written, so the list only names the program's own files there.
    if (!directlyIn(path, scandocs) || path.contains(QLatin1Char('\n')))
        return;
    const QByteArray line = op + path.toUtf8() + '\n';
    const QByteArray name = QFile::encodeName(GalleryJournalPath(scandocs));
    // O_APPEND puts each write at the file's current end. O_NOFOLLOW refuses a symlink at the
    // list's path. The file is created readable and writable by its owner only.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // The write's result is not checked. Any failure to open or write only loses this one line.
    [[maybe_unused]] const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

// Reads four bytes as an unsigned number, least significant byte first. For example, 08 00 00 00
// gives 8.
uint32_t le32(const uchar* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The same as le32 with the bytes in the other order, so 00 00 00 08 gives 8.
uint32_t be32(const uchar* p)
{
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

}  // namespace

bool IsWholePageFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The size is taken before reading. tail() seeks from it to read the file's last bytes.
    const qint64 size = f.size();
    const QByteArray head = f.read(16);
    // A file of fewer than 8 bytes is never taken as whole.
    if (head.size() < 8)
        return false;
    const auto* h = reinterpret_cast<const uchar*>(head.constData());
    const auto tail = [&](qint64 n) {
        // Gives the last n bytes, or an empty array when the file is shorter than n or the seek
        // fails.
        return size >= n && f.seek(size - n) ? f.read(n) : QByteArray();
    };
    // Bytes 2 to 5 hold the size the BMP declares. The file may be longer than that, but not
    // shorter. For example, a declared 1000 against an actual 998 gives false.
    if (head.startsWith("BM"))
        return head.size() >= 6 && le32(h + 2) <= size && le32(h + 2) >= 26;
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return tail(12) == QByteArray::fromRawData("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    if (head.startsWith("\xff\xd8")) {
        // The end marker, perhaps followed by a few bytes of padding.
        const QByteArray end = tail(std::min<qint64>(size, 64));
        return end.contains("\xff\xd9");
    }
    if (head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4))) {
        // The first directory's offset sits at bytes 4 to 7, in the byte order the header names.
        // Its first two bytes must lie inside the file.
        const uint32_t ifd = head.startsWith("II") ? le32(h + 4) : be32(h + 4);
        return ifd >= 8 && qint64(ifd) + 2 <= size;
    }
    return false;
}

QString GalleryJournalPath(const QString& scandocs)
{
    // Beside the folder, not in it: a full scandocs still takes the list.
    QString folder = scandocs;
    // Trailing slashes are dropped first, so "/home/u/scandocs/" and "/home/u/scandocs" both give
    // "/home/u/gallery.pages".
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // With no slash at all, the result is the bare relative name.
    return (slash >= 0 ? folder.left(slash + 1) : QString()) + QStringLiteral("gallery.pages");
}

void NoteGalleryPageAdded(const QString& scandocs, const QString& path)
{
    append(scandocs, '+', path);
}

void NoteGalleryPageRemoved(const QString& scandocs, const QString& path)
{
    append(scandocs, '-', path);
}

void ResetGalleryJournal(const QString& scandocs)
{
    if (!scandocs.isEmpty())
        QFile::remove(GalleryJournalPath(scandocs));
}

QStringList GalleryJournalPages(const QString& scandocs)
{
    if (scandocs.isEmpty())
        return {};
    QFile f(GalleryJournalPath(scandocs));
    const QFileInfo info(f.fileName());
    // A symlink or anything other than a regular file at the list's path is not read.
    if (info.isSymLink() || !info.isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    QStringList order;
    QHash<QString, int> records;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {  // the last piece has no line end
        const QByteArray& line = lines[i];
        if (line.size() < 2 || (line[0] != '+' && line[0] != '-'))
            continue;
        const QString path = QString::fromUtf8(line.mid(1));
        if (!directlyIn(path, scandocs))
            continue;
        // n counts a path's '+' lines minus its '-' lines and never drops below zero. A '-' with n
        // at zero is ignored.
        int& n = records[path];
        if (line[0] == '+') {
            // A path added again after its count reached zero moves to the end. For example, "+a",
            // "+b", "-a", "+a" gives the order b, a.
            if (n == 0)
                order.removeAll(path), order.push_back(path);
            ++n;
        } else if (n > 0) {
            --n;
        }
    }
    QStringList out;
    for (const QString& path : order) {
        if (records.value(path) <= 0)
            continue;
        struct stat st = {};
        // lstat is used so that symlinks are left out. Files that are gone, irregular or empty are
        // dropped even when the list still holds them.
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            out.push_back(path);
    }
    return out;
}

}  // namespace kolba::workspace
