// The mark of a gallery in use and the hand-over channel between starts.
#include "shell/SingleInstance.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kolba::shell {

namespace {

constexpr char kMarkName[] = "gallery.lock";
constexpr char kAnswer[] = "ok\n";

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reads the whole small file behind fd from its start.
QByteArray readAll(int fd)
{
    QByteArray out;
    char buf[512];
    off_t at = 0;
    for (;;) {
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
    if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return true;
}

bool peerIsThisUser(int fd)
{
    ucred cred = {};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads up to the first line end (kept out) or until the time is up.
bool readLine(int fd, int timeoutMs, QByteArray& line)
{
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
    if (!m_localBase.endsWith(QLatin1Char('/')))
        m_localBase += QLatin1Char('/');
    m_markPath = m_localBase + QLatin1String(kMarkName);
}

TSingleInstance::~TSingleInstance()
{
    m_notifier.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(m_channel).constData());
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
        const QString path = runtimeDir + (runtimeDir.endsWith('/') ? "" : "/") + "kolba-" +
                             QString::fromLatin1(hash) + ".sock";
        if (fillAddress(path, addr))
            return path;
    }
    QString local = localBase;
    if (!local.endsWith(QLatin1Char('/')))
        local += QLatin1Char('/');
    if (IsPrivateFolder(local, uid) && fillAddress(local + "instance.sock", addr))
        return local + "instance.sock";
    return {};
}

TSingleInstance::TRole TSingleInstance::Start(const QByteArray& request, int timeoutMs)
{
    const QByteArray markName = QFile::encodeName(m_markPath);
    const int fd = ::open(markName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return TRole::First;  // no mark can be kept here; the start goes on as before
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QByteArray before = readAll(fd);
        m_leftBehind = !before.trimmed().isEmpty();
        m_namedPid = before.split('\n').value(0).trimmed().toLongLong();
        m_markFd = fd;
        m_channel = ChannelPathFor(m_localBase, qEnvironmentVariable("XDG_RUNTIME_DIR"));
        if (!listen())
            m_channel.clear();
        const QByteArray mark = QByteArray::number(qint64(::getpid())) + '\n' + QFile::encodeName(m_channel) + '\n';
        if (::ftruncate(fd, 0) == 0)
            [[maybe_unused]] const ssize_t n = ::pwrite(fd, mark.constData(), size_t(mark.size()), 0);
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
        if (m_namedPid > 0 && !m_channel.isEmpty()) {
            role = handOver(request, remainingMs(deadline));
            break;
        }
        if (remainingMs(deadline) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return role;
}

bool TSingleInstance::listen()
{
    sockaddr_un addr;
    if (m_channel.isEmpty() || !fillAddress(m_channel, addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The folder is this user's and the mark is held: a socket file there is a dead one's.
    ::unlink(addr.sun_path);
    const mode_t mask = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

void TSingleInstance::accept()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray line;
        const bool ok = peerIsThisUser(fd) && readLine(fd, 1000, line);
        if (ok)
            sendAll(fd, kAnswer);
        ::close(fd);
        if (ok && OnRequest)
            OnRequest(line);
    }
}

TSingleInstance::TRole TSingleInstance::handOver(const QByteArray& request, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un addr;
    const QString folder = m_channel.left(m_channel.lastIndexOf(QLatin1Char('/')));
    if (!fillAddress(m_channel, addr) || !IsPrivateFolder(folder, ::getuid()))
        return TRole::NoAnswer;
    do {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return TRole::NoAnswer;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            QByteArray answer;
            QByteArray line = request;
            line.replace('\n', ' ');
            const bool ok = peerIsThisUser(fd) && sendAll(fd, line + '\n') &&
                            readLine(fd, remainingMs(deadline), answer) && answer + '\n' == kAnswer;
            ::close(fd);
            return ok ? TRole::HandedOver : TRole::NoAnswer;
        }
        ::close(fd);
        // Not listening yet: the holder is still starting.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (remainingMs(deadline) > 0);
    return TRole::NoAnswer;
}

}  // namespace kolba::shell
