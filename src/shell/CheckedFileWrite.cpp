// Whole-file writes whose every byte is checked.
#include "shell/CheckedFileWrite.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolba::shell {

bool WriteWholeFileChecked(const QString& path, const QByteArray& bytes, bool sync, QString* reason)
{
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    // Builds a hidden temporary in the target's folder; for example, "/tmp/a.txt" gives
    // "/tmp/.a.txt.XXXXXX". With no slash, lastIndexOf gives -1 and the name is ".a.txt.XXXXXX" in
    // the current folder.
    QByteArray temp = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".XXXXXX";
    auto fail = [&](int err) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(err));
        return false;
    };
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat old = {};
    // A replaced file keeps its rights; a new one is the user's alone, as mkostemp made it.
    int err = ::stat(target.constData(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
    const char* p = bytes.constData();
    size_t left = size_t(bytes.size());
    // Short writes continue from where they stopped. EINTR is retried, and a zero-byte write
    // counts as EIO.
    while (!err && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno != EINTR)
                err = errno;
            continue;
        }
        if (n == 0) {
            err = EIO;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    if (!err && sync && ::fsync(fd) != 0)
        err = errno;
    struct stat written = {};
    if (!err && ::fstat(fd, &written) != 0)
        err = errno;
    else if (!err && written.st_size != off_t(bytes.size()))
        err = EIO;
    if (::close(fd) != 0 && !err)
        err = errno;
    // The rename within one folder replaces the target in a single step, and happens only after
    // every check has passed.
    if (!err && ::rename(temp.constData(), target.constData()) != 0)
        err = errno;
    // On any error the temporary is removed and the target is left untouched.
    if (err) {
        ::unlink(temp.constData());
        return fail(err);
    }
    return true;
}

}  // namespace kolba::shell
