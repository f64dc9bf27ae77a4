// Claiming the printer's pages: a move under a free name, never over a file.
#include "workspace/opening/PrintedPages.h"

#include "platform/CheckedFile.h"
#include "workspace/opening/GalleryRecord.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace kolba::workspace {

bool NameTaken(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

namespace {

// A free name in folder for a file called fileName: its own (n below 2), else with
// "_" + n before the extension, n counting up from 2.
QString freeName(const QString& folder, const QString& fileName, int& n)
{
    const QFileInfo fi(fileName);
    const QString base = fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : "." + fi.suffix();
    for (;; n = n < 2 ? 2 : n + 1) {
        const QString target = n < 2 ? folder + fileName : folder + base + "_" + QString::number(n) + ext;
        if (!NameTaken(QFile::encodeName(target)))
            return target;
    }
}

}  // namespace

bool SyncToDisk(const QByteArray& path, bool folder)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0));
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void StartSyncToDisk(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

namespace {

// Copies file to a new file in folder: written whole beside its place and checked on
// disk, then linked under a free name, which nothing else can take meanwhile.
QString copyToFreeName(const QString& file, const QString& folder, int& error)
{
    const int in = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        error = errno;
        return {};
    }
    int n = 0;
    const QString staged = freeName(folder, QStringLiteral(".kolba-moving-") + QFileInfo(file).fileName(), n);
    kolba::platform::TCheckedFile out(QFile::encodeName(staged).toStdString(), kolba::platform::InPlace::Refused);
    bool ok = out.Open();
    std::vector<char> buffer(size_t(1) << 20);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            ok = out.Commit();
            break;
        }
        ok = out.Write(buffer.data(), size_t(got));
    }
    ::close(in);
    if (!ok) {
        if (!error)
            error = out.Error() ? out.Error() : EIO;
        out.Cancel();
        return {};
    }
    const QByteArray stagedName = QFile::encodeName(staged);
    for (n = 0;;) {
        const QString target = freeName(folder, QFileInfo(file).fileName(), n);
        if (::link(stagedName.constData(), QFile::encodeName(target).constData()) == 0) {
            ::unlink(stagedName.constData());
            return target;
        }
        if (errno != EEXIST) {
            error = errno;
            ::unlink(stagedName.constData());
            return {};
        }
    }
}

}  // namespace

QString MoveToUniqueName(const QString& file, const QString& folder, int* error)
{
    int failure = 0;
    const QByteArray from = QFile::encodeName(file);
    // The page's bytes are on disk before its name moves, and both folders after, so
    // a power cut leaves the page whole in one of them.
    if (!SyncToDisk(from, false)) {
        if (error)
            *error = errno ? errno : EIO;
        return {};
    }
    // A rename within one file system, which takes no name already there.
    for (int n = 0;;) {
        const QString target = freeName(folder, QFileInfo(file).fileName(), n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                        RENAME_NOREPLACE) == 0) {
            SyncToDisk(QFile::encodeName(folder), true);
            SyncToDisk(QFile::encodeName(QFileInfo(file).absolutePath()), true);
            return target;
        }
        if (errno == EEXIST)
            continue;
        failure = errno;
        break;
    }
    if (failure == EXDEV || failure == EINVAL || failure == ENOSYS) {
        failure = 0;
        // Another file system: a whole copy, then the original goes.
        const QString target = copyToFreeName(file, folder, failure);
        if (!target.isEmpty() && !SyncToDisk(QFile::encodeName(folder), true)) {
            failure = errno ? errno : EIO;
            ::unlink(QFile::encodeName(target).constData());
        } else if (!target.isEmpty()) {
            if (::unlink(from.constData()) == 0) {
                SyncToDisk(QFile::encodeName(QFileInfo(file).absolutePath()), true);
                return target;
            }
            failure = errno;
            ::unlink(QFile::encodeName(target).constData());
        }
    }
    if (error)
        *error = failure ? failure : EIO;
    return {};
}

QString ClaimPrintedFile(const QString& file, std::vector<TNewRecord>& records, const QString& scanDocs,
                         TNotMoved& notMoved)
{
    if (records.empty() || scanDocs.isEmpty())
        return file;
    int error = 0;
    const QString moved = MoveToUniqueName(file, scanDocs, &error);
    if (moved.isEmpty()) {
        ++notMoved.pages;
        if (!notMoved.error)
            notMoved.error = error;
        return file;
    }
    for (TNewRecord& r : records) {
        r.path = moved;
        r.name = QFileInfo(moved).fileName();
    }
    return moved;
}

void ClaimPrintedPdf(const QString& pdf, const QStringList& pages, const QString& scanDocs)
{
    if (scanDocs.isEmpty())
        return;
    bool synced = true;
    for (const QString& page : pages)
        synced = SyncToDisk(QFile::encodeName(page), false) && synced;
    if (synced && SyncToDisk(QFile::encodeName(scanDocs), true))
        MoveToUniqueName(pdf, scanDocs);
}

}  // namespace kolba::workspace
