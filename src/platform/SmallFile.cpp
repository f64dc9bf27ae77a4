// Opening and reading small files only when they are regular files (this user's, within
// the size limit), and the message that names an ignored one.
#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kolba::platform {
namespace {

// Turns a file mode into the few words that follow "it" in the message; each file-type test gives
// its own phrase, and any other kind gives "is not a regular file".
const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "is a FIFO";
    if (S_ISSOCK(mode))
        return "is a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "is a device";
    if (S_ISDIR(mode))
        return "is a folder";
    if (S_ISLNK(mode))
        return "is a link";
    return "is not a regular file";
}

}  // namespace

int OpenRegularFile(const std::string& path, int flags, const SmallFileRules& rules, std::string* problem)
{
    // Stores the reason only when the caller passed `problem`, and always yields -1.
    auto fail = [&](std::string text) {
        if (problem)
            *problem = std::move(text);
        return -1;
    };
    // Cleared first so that a successful open, or nothing at the name, leaves `problem` empty.
    if (problem)
        problem->clear();
    // O_NONBLOCK keeps the open itself from hanging on a FIFO with no writer or on a device before
    // the type is checked; O_CLOEXEC keeps the descriptor out of programs started later; O_NOCTTY
    // stops a terminal from becoming the controlling terminal.
    flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // With O_NOFOLLOW a link as the last component makes open fail with ELOOP, which is reported
    // below as "is a link".
    if (!rules.followLink)
        flags |= O_NOFOLLOW;
    // The mode only matters when the caller's flags include O_CREAT; the umask still applies.
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        const int err = errno;
        // ENOENT gives an empty reason, so a missing file is absent without a message.
        fail(err == ENOENT                       ? std::string()
             : err == ELOOP && !rules.followLink ? std::string("is a link")
                                                 : std::string("cannot be opened (") + std::strerror(err) + ")");
        // Restored because building the reason string may change errno; the caller sees the open's
        // own error.
        errno = err;
        return -1;
    }
    struct stat st {};
    std::string why;
    // fstat on the descriptor checks the object actually opened, not whatever the name points to
    // afterwards.
    if (::fstat(fd, &st) != 0)
        why = std::string("cannot be read (") + std::strerror(errno) + ")";
    else if (!S_ISREG(st.st_mode))
        why = kindOf(st.st_mode);
    else if (rules.ownFile && st.st_uid != ::geteuid())
        why = "belongs to uid " + std::to_string(st.st_uid);
    if (!why.empty()) {
        // Chosen before close, which may change errno: EACCES only for a regular file of another
        // user; EINVAL for other kinds and for a failed fstat, where `st` stays zeroed and is not
        // regular.
        const int err = S_ISREG(st.st_mode) ? EACCES : EINVAL;
        ::close(fd);
        fail(why);
        errno = err;
        return -1;
    }
    // A regular file does not block on its data.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The caller owns the descriptor and must close it.
    return fd;
}

std::optional<std::string> ReadSmallFile(const std::string& path, const SmallFileRules& rules, std::string* problem)
{
    auto fail = [&](std::string text) -> std::optional<std::string> {
        if (problem)
            *problem = std::move(text);
        return std::nullopt;
    };
    // On failure `problem` has already been filled by OpenRegularFile.
    const int fd = OpenRegularFile(path, O_RDONLY, rules, problem);
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every return path below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    // Refuses by size before reading, unless the first bytes are wanted; a size of 0, as /proc
    // files report, goes on to the read loop.
    if (!rules.firstBytes && st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > rules.maxBytes)
        return fail("is larger than " + std::to_string(rules.maxBytes) + " bytes");
    std::string text;
    // One byte more than the size lets the loop see end of file without growing: a 100-byte file
    // fills 100 of 101 bytes, and the next read returns 0.
    const std::size_t guess = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 65536;
    // Never more than maxBytes + 1, since reading that one extra byte is enough to prove the file
    // is too long.
    text.resize(std::min(rules.maxBytes + 1, guess));
    std::size_t have = 0;
    for (;;) {
        // A full buffer at maxBytes + 1 ends the loop; otherwise it doubles up to that cap, e.g.
        // 65536, 131072, … 1048577 for the default limit.
        if (have == text.size()) {
            if (have > rules.maxBytes)
                break;
            text.resize(std::min(rules.maxBytes + 1, text.size() * 2));
        }
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR)
                continue;
            return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    // With firstBytes a longer file is cut to exactly maxBytes; without it the extra byte means
    // the file grew past the limit after the size check.
    if (have > rules.maxBytes && rules.firstBytes)
        have = rules.maxBytes;
    else if (have > rules.maxBytes)
        return fail("is larger than " + std::to_string(rules.maxBytes) + " bytes");
    text.resize(have);
    return text;
}

// `problem` is one of the short phrases above, e.g. "The file /x is ignored: it is a FIFO".
std::string IgnoredFileMessage(const std::string& path, const std::string& problem)
{
    return "The file " + path + " is ignored: it " + problem;
}

}  // namespace kolba::platform
