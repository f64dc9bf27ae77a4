// A file written whole or not at all.
#include "platform/CheckedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace kolba::platform {
namespace {

// Writes that fit in this many bytes are gathered in m_buffer. Larger ones go straight to the
// file.
constexpr size_t kBufferSize = 256 * 1024;

// "a/b.pdf" gives "a", "/b.pdf" gives "/" and "b.pdf" gives ".". The hidden file is made in the
// target's own folder, so the rename stays within one file system.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Eight characters are drawn from the 62 letters and digits. sizeof counts the closing NUL, hence
// the minus 2 for the last index. The generator is per thread and seeded once, so threads share no
// state.
std::string randomSuffix()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    std::string s(8, 'x');
    for (char& c : s)
        c = kChars[pick(gen)];
    return s;
}

// The file a name stands for: a link's target when the name is a link.
std::string resolved(const std::string& path)
{
    // Only a link is resolved, and a name realpath cannot resolve stays as given. Resolving makes
    // the rename replace the file the link points to while the link itself stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// Repeats after EINTR and after short writes. A write of zero bytes counts as EIO, so the loop
// cannot spin.
bool writeAll(int fd, const char* p, size_t left, int& error)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = EIO;
            return false;
        }
        p += n;
        left -= size_t(n);
    }
    return true;
}

}  // namespace

std::string SystemReason(int error)
{
    char buf[256];
    // The GNU strerror_r answers the text (which may not be buf).
    return ::strerror_r(error ? error : EIO, buf, sizeof buf);
}

TCheckedFile::TCheckedFile(std::string target, InPlace inPlace, Durability durability)
    : m_target(resolved(target)), m_inPlace(inPlace), m_durability(durability)
{
}

TCheckedFile::~TCheckedFile()
{
    if (!m_done)
        Cancel();
}

// Keeps only the first errno and turns 0 into EIO. It always answers false, so callers can write
// return fail(...).
bool TCheckedFile::fail(int error)
{
    if (!m_error)
        m_error = error ? error : EIO;
    return false;
}

std::string TCheckedFile::Reason() const
{
    return SystemReason(m_error);
}

bool TCheckedFile::Open()
{
    // A file opens once, and after Commit or Cancel it stays closed.
    if (m_fd >= 0 || m_done)
        return fail(EBADF);
    struct stat existing {};
    const bool exists = ::stat(m_target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return fail(EISDIR);
    const std::string folder = folderOf(m_target);
    // For the target "/d/out.pdf" the hidden name is "/d/.out.pdf." followed by eight random
    // characters.
    const std::string stem = folder + "/." + nameOf(m_target) + ".";
    int error = 0;
    // With O_EXCL a name that is already taken fails with EEXIST, and that case is tried again up
    // to 100 times. Any other error ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temp = stem + randomSuffix();
        const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temp = std::move(temp);
            // The hidden file gets the target's permission bits, so the rename keeps them. A
            // failing fchmod is ignored.
            if (exists)
                (void)::fchmod(fd, existing.st_mode & 07777);
            m_buffer.reserve(kBufferSize);
            return true;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    // A folder closed to new files may still hold a target that may be written.
    if (m_inPlace == InPlace::Allowed && (error == EACCES || error == EPERM) && exists && S_ISREG(existing.st_mode) &&
        ::access(m_target.c_str(), W_OK) == 0) {
        // Opens read-write first so that Read can work, and write-only when that is all the file
        // allows. There is no O_TRUNC: the old bytes stay until Commit cuts the file to m_end.
        int fd = ::open(m_target.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            fd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        m_fd = fd;
        m_direct = true;
        m_buffer.reserve(kBufferSize);
        return true;
    }
    return fail(error);
}

// The buffer is cleared even when the write fails; the failure is kept in m_error.
bool TCheckedFile::flushBuffer()
{
    if (m_buffer.empty())
        return true;
    int error = 0;
    const bool ok = writeAll(m_fd, m_buffer.data(), m_buffer.size(), error);
    m_buffer.clear();
    return ok || fail(error);
}

bool TCheckedFile::Write(const void* data, size_t size)
{
    if (m_fd < 0 || m_error)
        return fail(EBADF);
    const char* p = static_cast<const char*>(data);
    // m_pos and m_end move at once, even when the bytes stay in the buffer, so the buffer's
    // contents end at m_pos.
    m_pos += off_t(size);
    if (size_t(m_pos) > m_end)
        m_end = size_t(m_pos);
    if (m_buffer.size() + size <= kBufferSize) {
        m_buffer.insert(m_buffer.end(), p, p + size);
        return true;
    }
    // With 200 KiB held, a 100 KiB write flushes the 200 KiB and holds the 100 KiB. A 300 KiB
    // write flushes the 200 KiB and then goes straight to the file.
    if (!flushBuffer())
        return false;
    if (size < kBufferSize) {
        m_buffer.insert(m_buffer.end(), p, p + size);
        return true;
    }
    int error = 0;
    return writeAll(m_fd, p, size, error) || fail(error);
}

bool TCheckedFile::WriteBlocks(const iovec* blocks, int count)
{
    if (m_fd < 0 || m_error || count < 0)
        return fail(m_fd < 0 ? EBADF : EINVAL);
    if (!flushBuffer())
        return false;
    // A partial writev moves the blocks' bases and lengths, so the work is done on a copy. The
    // caller's array stays as given.
    std::vector<iovec> left(blocks, blocks + count);
    size_t total = 0;
    for (const iovec& b : left)
        total += b.iov_len;
    iovec* next = left.data();
    int remaining = count;
    size_t written = 0;
    while (written < total) {
        // At most IOV_MAX blocks go in one call; the rest follow in later rounds.
        const ssize_t n = ::writev(m_fd, next, std::min(remaining, IOV_MAX));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        if (n == 0)
            return fail(EIO);
        written += size_t(n);
        // Past the blocks written whole, into the one written in part.
        for (size_t done = size_t(n); done > 0;) {
            const size_t step = std::min(done, next->iov_len);
            next->iov_base = static_cast<char*>(next->iov_base) + step;
            next->iov_len -= step;
            done -= step;
            if (next->iov_len == 0) {
                ++next;
                --remaining;
            }
        }
        // Empty blocks are skipped, so next points at bytes still to be written.
        while (remaining > 0 && next->iov_len == 0) {
            ++next;
            --remaining;
        }
    }
    m_pos += off_t(total);
    if (size_t(m_pos) > m_end)
        m_end = size_t(m_pos);
    return true;
}

bool TCheckedFile::Seek(off_t offset)
{
    if (m_fd < 0 || m_error || offset < 0)
        return fail(m_fd < 0 ? EBADF : EINVAL);
    // Buffered bytes belong at the old position, so they are written before the file offset moves.
    // m_end is left as it is.
    if (!flushBuffer())
        return false;
    if (::lseek(m_fd, offset, SEEK_SET) < 0)
        return fail(errno);
    m_pos = offset;
    return true;
}

off_t TCheckedFile::Tell() const
{
    return m_pos;
}

ssize_t TCheckedFile::Read(void* data, size_t size)
{
    // Flushing first lets a read see bytes still held in the buffer.
    if (m_fd < 0 || m_error || !flushBuffer())
        return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, data, size);
        if (n >= 0) {
            m_pos += n;
            return n;
        }
        if (errno != EINTR) {
            fail(errno);
            return -1;
        }
    }
}

void TCheckedFile::StartWriteBack()
{
    // This runs only for Synced files with no failure so far. The buffer is flushed first so that
    // the hint covers it.
    if (m_fd < 0 || m_error || m_durability != Durability::Synced || !flushBuffer())
        return;
    (void)::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: Commit's sync still decides
}

bool TCheckedFile::Commit()
{
    // A file that was never opened, or has already failed, is dropped. Error() still reports the
    // first failure.
    if (m_fd < 0 || m_error) {
        Cancel();
        return fail(EBADF);
    }
    bool ok = flushBuffer();
    // A file written in place may be longer than its new bytes; the truncate cuts it to the
    // furthest byte written.
    if (ok && m_direct && ::ftruncate(m_fd, off_t(m_end)) != 0)
        ok = fail(errno);
    // The sync reports what a delayed allocation could not place.
    const bool synced = m_durability == Durability::Synced;
    // A file that cannot be synced (EINVAL) still counts as written.
    if (ok && synced && ::fsync(m_fd) != 0 && errno != EINVAL)
        ok = fail(errno);
    struct stat st {};
    // A size on disk that differs from m_end is reported as EIO.
    if (ok && (::fstat(m_fd, &st) != 0 || st.st_size != off_t(m_end)))
        ok = fail(EIO);
    // The descriptor is given up before close is checked, so Cancel and the destructor never close
    // it a second time.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && ok)
        ok = fail(errno);
    // The hidden file replaces the target only after every check has passed; on any failure it is
    // removed instead.
    if (ok && !m_direct && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        ok = fail(errno);
    if (!ok) {
        if (!m_direct)
            ::unlink(m_temp.c_str());
        m_done = true;
        return false;
    }
    m_done = true;
    if (!synced)
        return true;
    // The new name reaches the disk with the folder; a folder that cannot be synced still holds it.
    const int dir = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

// May be called more than once. After Commit it removes nothing, because m_done is set.
void TCheckedFile::Cancel()
{
    m_buffer.clear();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_direct && !m_temp.empty() && !m_done)
        ::unlink(m_temp.c_str());
    m_done = true;
}

// Opens, writes and commits in one call. A failure that left no errno comes back as EIO.
int WriteWholeFile(const std::string& path, const void* data, size_t size, InPlace inPlace)
{
    TCheckedFile file(path, inPlace);
    if (!file.Open() || !file.Write(data, size) || !file.Commit())
        return file.Error() ? file.Error() : EIO;
    return 0;
}

}  // namespace kolba::platform
