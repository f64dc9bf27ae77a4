// The mark of a gallery in use and the hand-over channel between starts.
#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kolba::shell {

namespace {

// The mark file sits in the local base folder and holds two lines: the holder's process id and its
// channel path.
constexpr char kMarkName[] = "gallery.lock";
// The holder answers "ok <display>\n", and the checks in handOver and WatchLateAnswer accept
// either "ok" alone or "ok" followed by a blank.
constexpr char kAnswer[] = "ok";     // then a blank and the holder's display
// This is serve's poll timeout, so the socket file is checked at least this often even when no
// start connects.
constexpr int kChannelLookMs = 500;  // how often the holder looks that its socket file is there

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamping at zero keeps the value a valid poll timeout, and a deadline that has passed makes
    // poll return at once.
    return left > 0 ? int(left) : 0;
}

// Reads the whole small file behind fd from its start.
QByteArray readAll(int fd)
{
    QByteArray out;
    char buf[512];
    off_t at = 0;
    for (;;) {
        // pread from an explicit offset leaves the file position untouched, so these reads work
        // beside writeMark's pwrite at offset 0; reading ends at end of file, on an error, or once
        // more than 8192 bytes are in.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0)
            break;
        out.append(buf, n);
        at += n;
        if (out.size() > 8192)
            break;
    }
    return out;
}

bool fillAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray name = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must hold the name plus its ending zero byte, which the memset supplies, so a path
    // that just fills it is refused and ChannelPathFor moves on to its next choice.
    if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return true;
}

bool peerIsThisUser(int fd)
{
    ucred cred = {};
    socklen_t len = sizeof cred;
    // The peer's credentials come from the kernel, so a socket held by another user's process is
    // neither sent to nor answered.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has closed give an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // On a non-blocking socket with no room left, it waits up to one second for space and
        // gives up if none comes.
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            if (::poll(&p, 1, 1000) <= 0)
                return false;
            continue;
        }
        // A send of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads up to the first line end (kept out) or until the time is up.
bool readLine(int fd, int timeoutMs, QByteArray& line)
{
    // The deadline is set once, so several partial reads share the whole timeout rather than each
    // getting it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    line.clear();
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[1024];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        line.append(buf, n);
        // Bytes after the first line end are dropped, because each side sends just one line per
        // connection.
        if (const qsizetype nl = line.indexOf('\n'); nl >= 0) {
            line.truncate(nl);
            return true;
        }
        if (line.size() > 65536)
            return false;
    }
}

}  // namespace

TSingleInstance::TSingleInstance(QString localBase) : m_localBase(std::move(localBase))
{
    // The trailing slash lets the mark and socket names be appended directly.
    if (!m_localBase.endsWith(QLatin1Char('/')))
        m_localBase += QLatin1Char('/');
    m_markPath = m_localBase + QLatin1String(kMarkName);
}

TSingleInstance::~TSingleInstance()
{
    // Writing to the eventfd wakes serve's poll and makes it return; the join must come before the
    // descriptors that thread uses are closed.
    if (m_server.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_server.join();
    }
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    // The notifier goes before m_pendingFd is closed, so it never watches a closed descriptor.
    m_lateNotifier.reset();
    if (m_pendingFd >= 0)
        ::close(m_pendingFd);
    if (m_listenFd >= 0) {
        // The socket file is unlinked only while it is still the one this object bound (same
        // device and inode), so a socket another process placed at that path stays.
        if (channelIsOurs())
            ::unlink(QFile::encodeName(m_channel).constData());
        ::close(m_listenFd);
    }
    if (m_markFd >= 0) {
        // Emptied, not removed: a start waiting for the lock still holds this file.
        [[maybe_unused]] const int rc = ::ftruncate(m_markFd, 0);
        ::close(m_markFd);
    }
}

bool TSingleInstance::IsPrivateFolder(const QString& folder, unsigned uid)
{
    struct stat st = {};
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test; the
    // folder must belong to uid and be writable by neither group nor others.
    return !folder.isEmpty() && ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString TSingleInstance::ChannelPathFor(const QString& localBase, const QString& runtimeDir)
{
    const unsigned uid = ::getuid();
    sockaddr_un addr;
    if (IsPrivateFolder(runtimeDir, uid)) {
        // One runtime folder serves every set of folders of the user: the name tells them apart.
        const QByteArray hash =
            QCryptographicHash::hash(QFile::encodeName(localBase), QCryptographicHash::Sha256).toHex().left(16);
        const QString path =
            runtimeDir + (runtimeDir.endsWith('/') ? "" : "/") + "kolba-" + QString::fromLatin1(hash) + ".sock";
        if (fillAddress(path, addr))
            return path;
    }
    // When the runtime folder is not private or the path is too long, the fallback is
    // "instance.sock" in the local base; an empty result means this start gets no channel.
    QString local = localBase;
    if (!local.endsWith(QLatin1Char('/')))
        local += QLatin1Char('/');
    if (IsPrivateFolder(local, uid) && fillAddress(local + "instance.sock", addr))
        return local + "instance.sock";
    return {};
}

TSingleInstance::TRole TSingleInstance::Start(const QByteArray& request, int timeoutMs, const QByteArray& display)
{
    m_display = display;
    // The display goes into the one-line answer, so a line end inside it would cut the answer
    // short.
    m_display.replace('\n', ' ');
    const QByteArray markName = QFile::encodeName(m_markPath);
    // O_NOFOLLOW refuses a mark that is a symbolic link; when the mark cannot be opened at all,
    // the start simply runs as the first one.
    const int fd = ::open(markName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return TRole::First;  // no mark can be kept here; the start goes on as before
    // A non-blocking exclusive flock that succeeds means no living process holds these folders,
    // since the kernel drops the lock when its holder's descriptor closes, for example when that
    // process dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray before = readAll(fd);
        // The destructor empties the mark, so any content found here was left by a holder that did
        // not end normally.
        m_leftBehind = !before.trimmed().isEmpty();
        m_namedPid = before.split('\n').value(0).trimmed().toLongLong();
        m_markFd = fd;
        m_runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
        m_channel = ChannelPathFor(m_localBase, m_runtimeDir);
        // A failed listen clears the channel, and the mark then names none; later starts then wait
        // out their timeout and end with NoAnswer.
        if (!listen())
            m_channel.clear();
        // The mark is written only after listen, so it names a socket that is already bound.
        writeMark();
        return TRole::First;
    }
    // Another process holds the folders: it names itself and its channel in the mark,
    // which it may still be writing.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    TRole role = TRole::NoAnswer;
    for (;;) {
        const QList<QByteArray> lines = readAll(fd).split('\n');
        m_namedPid = lines.value(0).trimmed().toLongLong();
        m_channel = QFile::decodeName(lines.value(1).trimmed());
        // The holder truncates the mark and then writes it, so an empty or half-written mark is
        // read again every 50 ms until both lines are there or the time is up.
        if (m_namedPid > 0 && !m_channel.isEmpty()) {
            role = handOver(request, remainingMs(deadline), fd);
            break;
        }
        if (remainingMs(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return role;
}

namespace {

// A listening socket at path, or -1. The folder is this user's and the mark is held:
// a file there is a dead one's.
int bindChannel(const QString& path, unsigned long long& dev, unsigned long long& ino)
{
    sockaddr_un addr;
    if (path.isEmpty() || !fillAddress(path, addr))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    ::unlink(addr.sun_path);
    // umask 0077 during bind creates the socket file usable only by this user, and the old mask
    // comes back right after.
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    struct stat st = {};
    // The device and inode of the new file are kept so channelIsOurs can recognise this exact file
    // later.
    if (!bound || ::listen(fd, 16) != 0 || ::lstat(addr.sun_path, &st) != 0) {
        ::close(fd);
        return -1;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    return fd;
}

}  // namespace

QString TSingleInstance::ChannelPath() const
{
    // The server thread changes m_channel in listenAgain while other threads read it, so each
    // access takes the mutex.
    std::lock_guard lock(m_mutex);
    return m_channel;
}

void TSingleInstance::writeMark()
{
    // The mark reads "<pid>\n<channel>\n"; for example, pid 4321 with no channel gives "4321\n\n",
    // which Start's readers never accept as a complete mark.
    const QByteArray mark = QByteArray::number(qint64(::getpid())) + '\n' + QFile::encodeName(ChannelPath()) + '\n';
    if (::ftruncate(m_markFd, 0) == 0) [[maybe_unused]]
        const ssize_t n = ::pwrite(m_markFd, mark.constData(), size_t(mark.size()), 0);
}

bool TSingleInstance::listen()
{
    const int fd = bindChannel(m_channel, m_socketDev, m_socketIno);
    if (fd < 0)
        return false;
    // The eventfd is the destructor's stop signal for serve, and the thread starts only once both
    // descriptors exist.
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (m_stopFd < 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_server = std::thread([this] { serve(); });
    return true;
}

bool TSingleInstance::channelIsOurs() const
{
    struct stat st = {};
    // Comparing device and inode catches a socket file that was removed as well as one replaced by
    // another file of the same name.
    return ::lstat(QFile::encodeName(ChannelPath()).constData(), &st) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_dev == m_socketDev && st.st_ino == m_socketIno;
}

// The socket file went (a clean-up of the runtime folder): later starts could not reach
// this window. A new one is bound where the channel belongs now, and the mark names it.
void TSingleInstance::listenAgain()
{
    // The path is worked out again, because the runtime folder may have stopped being private,
    // which leads to the fallback in the local base.
    const QString path = ChannelPathFor(m_localBase, m_runtimeDir);
    unsigned long long dev = 0, ino = 0;
    const int fd = bindChannel(path, dev, ino);
    if (fd < 0)
        return;  // tried again at the next look
    ::close(m_listenFd);
    m_listenFd = fd;
    m_socketDev = dev;
    m_socketIno = ino;
    {
        std::lock_guard lock(m_mutex);
        m_channel = path;
    }
    writeMark();
}

void TSingleInstance::serve()
{
    for (;;) {
        pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int r = ::poll(p, 2, kChannelLookMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop signal wins over any connection waiting at the same time.
        if (p[1].revents)
            return;
        // This check runs on every wake-up, timeouts included, which is why the poll has a
        // timeout.
        if (!channelIsOurs())
            listenAgain();
        if (r == 0 || !(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        QByteArray line;
        // Connections are served one at a time: each peer must be this user and send its line
        // within one second.
        const bool ok = peerIsThisUser(fd) && readLine(fd, 1000, line);
        // The answer goes out before the request is queued; the sender already counts it as handed
        // over.
        if (ok)
            sendAll(fd, QByteArray(kAnswer) + ' ' + m_display + '\n');
        ::close(fd);
        if (!ok)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_waiting.push_back(line);
        }
        // The queued call runs deliver on the thread this object belongs to, not on the server
        // thread.
        QMetaObject::invokeMethod(
            this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void TSingleInstance::DeliverWaiting()
{
    // This delivers requests that were queued before OnRequest was set, because deliver stops and
    // leaves them waiting while OnRequest is empty.
    QMetaObject::invokeMethod(
        this, [this] { deliver(); }, Qt::QueuedConnection);
}

void TSingleInstance::deliver()
{
    // OnRequest is checked again before each request, and the mutex is released before the call,
    // so the server thread can queue more requests meanwhile.
    while (OnRequest) {
        QByteArray request;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty())
                return;
            request = m_waiting.front();
            m_waiting.pop_front();
        }
        OnRequest(request);
    }
}

bool TSingleInstance::WatchLateAnswer(std::function<void()> onAnswered)
{
    // There is something to watch only when handOver sent a request and got no answer in time.
    if (m_pendingFd < 0)
        return false;
    m_lateNotifier = std::make_unique<QSocketNotifier>(m_pendingFd, QSocketNotifier::Read);
    connect(m_lateNotifier.get(), &QSocketNotifier::activated, this, [this, onAnswered = std::move(onAnswered)] {
        char buf[256];
        const ssize_t n = ::recv(m_pendingFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n > 0)
            m_lateAnswer.append(buf, n);
        const qsizetype nl = m_lateAnswer.indexOf('\n');
        // Reading goes on until a line end, the end of the stream or an error, or 4096 bytes
        // without a line end.
        if (n > 0 && nl < 0 && m_lateAnswer.size() < 4096)
            return;
        // An answer, or the holder went away.
        m_lateNotifier->setEnabled(false);
        const QByteArray answer = m_lateAnswer.left(nl);
        if (nl >= 0 && (answer == kAnswer || answer.startsWith(QByteArray(kAnswer) + ' ')) && onAnswered)
            onAnswered();
    });
    return true;
}

TSingleInstance::TRole TSingleInstance::handOver(const QByteArray& request, int timeoutMs, int markFd)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        sockaddr_un addr;
        // The channel's folder is checked on every attempt, because the mark may name a new place
        // between attempts.
        const QString folder = m_channel.left(m_channel.lastIndexOf(QLatin1Char('/')));
        // Not blocking: a holder that is stopped with a full backlog cannot hold up the start.
        const int fd = fillAddress(m_channel, addr) && IsPrivateFolder(folder, ::getuid())
                           ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)
                           : -1;
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            QByteArray line = request;
            line.replace('\n', ' ');
            // The listener must be this user's process before the request is sent to it.
            if (!peerIsThisUser(fd) || !sendAll(fd, line + '\n')) {
                ::close(fd);
                return TRole::NoAnswer;
            }
            QByteArray answer;
            if (readLine(fd, remainingMs(deadline), answer)) {
                ::close(fd);
                if (answer != kAnswer && !answer.startsWith(QByteArray(kAnswer) + ' '))
                    return TRole::NoAnswer;
                // sizeof kAnswer is 3, so mid skips "ok" and the blank; "ok :0" gives ":0", and
                // "ok" alone gives an empty display.
                m_holderDisplay = answer.mid(int(sizeof kAnswer)).trimmed();
                return TRole::HandedOver;
            }
            // The request waits with the holder, which may still take it.
            m_pendingFd = fd;
            m_lateAnswer = answer;
            return TRole::NoAnswer;
        }
        if (fd >= 0)
            ::close(fd);
        // Not listening yet (the holder is still starting), its backlog is full, or its
        // socket file went and it listens again, perhaps elsewhere: the mark says where.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const QList<QByteArray> lines = readAll(markFd).split('\n');
        // A new channel is taken only while the mark still names the process first seen, so a mark
        // from a different holder is not followed.
        if (lines.value(0).trimmed().toLongLong() == m_namedPid && !lines.value(1).trimmed().isEmpty())
            m_channel = QFile::decodeName(lines.value(1).trimmed());
    } while (remainingMs(deadline) > 0);
    return TRole::NoAnswer;
}

}  // namespace kolba::shell
