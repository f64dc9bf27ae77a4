// The owner of an X display's socket (abstract name and socket file), the socket
// folder's check, and the guard that holds a free abstract name while kolba connects.
#include "platform/XServerCheck.h"

#include "platform/LoginSessions.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kolba::platform {

namespace {

constexpr char kSocketFolder[] = "/tmp/.X11-unix";

// An address for `path`, or for the abstract name `path` (no trailing NUL).
bool fillAddress(const std::string& path, bool abstract, sockaddr_un& addr, socklen_t& len)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.empty() || path.size() + offset >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
        return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return true;
}

enum class TAbstract { Listening, Free, Unknown };

// Who is at the abstract name: a listener (its uid in `owner`), nobody listening, or a
// listener that gave no credentials (a full backlog).
TAbstract probeAbstract(const std::string& path, uid_t& owner)
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (!fillAddress(path, true, addr, len))
        return TAbstract::Unknown;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return TAbstract::Unknown;
    TAbstract state = TAbstract::Unknown;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        ucred cred{};
        socklen_t size = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.pid > 0) {
            owner = cred.uid;
            state = TAbstract::Listening;
        }
    } else if (errno == ENOENT || errno == ECONNREFUSED) {
        // An abstract name that nobody bound is refused too; binding tells the two apart.
        state = TAbstract::Free;
    }
    ::close(fd);
    return state;
}

struct TBound {
    bool listening = false;
    uid_t uid = 0;
};

// The sockets bound to the abstract name `path`, with their owners, from the kernel's
// table of sockets: nobody is connected to, so a socket of another account learns
// nothing. Empty when the table cannot be read (a kernel before 5.3).
std::optional<std::vector<TBound>> abstractSockets(const std::string& path)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    if (::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string name = std::string(1, '\0') + path;
    constexpr unsigned char kListen = 10;  // TCP_LISTEN
    std::vector<TBound> found;
    std::vector<char> buf(1 << 16);
    bool done = false, failed = false;
    while (!done && !failed) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const size_t got = static_cast<size_t>(n);
        for (size_t at = 0; at + sizeof(nlmsghdr) <= got;) {
            auto* h = reinterpret_cast<nlmsghdr*>(buf.data() + at);
            if (h->nlmsg_len < sizeof(nlmsghdr) || at + h->nlmsg_len > got) {
                failed = true;
                break;
            }
            at += NLMSG_ALIGN(h->nlmsg_len);
            if (h->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
                failed = true;
                break;
            }
            const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            int attrLen = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            bool named = false;
            std::optional<uid_t> uid;
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(msg) + 1); RTA_OK(a, attrLen);
                 a = RTA_NEXT(a, attrLen)) {
                if (a->rta_type == UNIX_DIAG_NAME)
                    named = RTA_PAYLOAD(a) == name.size() && std::memcmp(RTA_DATA(a), name.data(), name.size()) == 0;
                else if (a->rta_type == UNIX_DIAG_UID && RTA_PAYLOAD(a) >= sizeof(uint32_t))
                    uid = *static_cast<const uint32_t*>(RTA_DATA(a));
            }
            if (!named)
                continue;
            if (!uid) {
                failed = true;
                break;
            }
            found.push_back({msg->udiag_state == kListen, *uid});
        }
    }
    ::close(fd);
    if (failed || !done)
        return std::nullopt;
    return found;
}

// The inodes of the sockets bound to the abstract name `path` (from /proc/net/unix).
std::set<std::string> abstractInodes(const std::string& path)
{
    std::set<std::string> inodes;
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, proto, flags, type, st, inode, name;
        if (fields >> num >> refs >> proto >> flags >> type >> st >> inode >> name && name == "@" + path)
            inodes.insert(inode);
    }
    return inodes;
}

// A socket bound to the abstract name `path` is open in a process of `uid` (the guard
// of another start of this user): only the user's own processes can be looked into.
bool boundByProcessOf(const std::string& path, uid_t uid)
{
    const std::set<std::string> inodes = abstractInodes(path);
    if (inodes.empty())
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (const dirent* p = ::readdir(proc)) {
        if (found || p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        struct stat st {};
        if (::stat(fdDir.c_str(), &st) != 0 || st.st_uid != uid)
            continue;
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue;
        while (const dirent* f = ::readdir(fds)) {
            char target[64] = {};
            const ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 9 && std::strncmp(target, "socket:[", 8) == 0 &&
                inodes.count(std::string(target + 8, size_t(n) - 9))) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// The folder of the socket files cannot be changed under the user: root's or the user's,
// and sticky where others may write to it.
bool socketFolderSafe(uid_t uid)
{
    auto safe = [uid](const struct stat& st) {
        return (st.st_uid == 0 || st.st_uid == uid) &&
               ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
    };
    struct stat st {};
    if (::lstat(kSocketFolder, &st) != 0)
        return false;
    // A link of root's (WSLg links the folder to its own) leads to the folder it names.
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != 0 && st.st_uid != uid)
            return false;
        if (::stat(kSocketFolder, &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode) && safe(st);
}

}  // namespace

std::optional<uid_t> SocketPeerUid(const std::string& path, bool abstract)
{
    sockaddr_un addr;
    socklen_t len = 0;
    if (!fillAddress(path, abstract, addr, len))
        return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<uid_t> owner;
    // A listener's credentials are those it had at listen(); a full backlog (EAGAIN)
    // gives none, so the display is not taken.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        ucred cred{};
        socklen_t size = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.pid > 0)
            owner = cred.uid;
    }
    ::close(fd);
    return owner;
}

TXServerGuard::TXServerGuard(TXServerGuard&& other) noexcept
    : m_verdict(other.m_verdict), m_owner(other.m_owner), m_fd(std::exchange(other.m_fd, -1))
{
}

TXServerGuard& TXServerGuard::operator=(TXServerGuard&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_verdict = other.m_verdict;
        m_owner = other.m_owner;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

TXServerGuard::~TXServerGuard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TXServerGuard TXServerGuard::Check(const std::string& display, uid_t uid, bool hold)
{
    TXServerGuard g = CheckOwner(display, uid, hold);
    // Root's server is the one a display manager runs for every session, and it hands the
    // display number on when a session ends: it is the user's only while logind ties the
    // display to an active session of the user.
    if (g.m_verdict == TXServerVerdict::Own && g.m_owner == 0 && uid != 0 &&
        !ActiveX11SessionOn(uid, *LocalDisplayNumber(display))) {
        g.m_verdict = TXServerVerdict::RootNoSession;
        if (g.m_fd >= 0) {
            ::close(g.m_fd);
            g.m_fd = -1;
        }
    }
    return g;
}

TXServerGuard TXServerGuard::CheckOwner(const std::string& display, uid_t uid, bool hold)
{
    TXServerGuard g;
    if (display.empty())
        return g;
    // A socket path in the name is not a form this check knows.
    if (display.front() == '/') {
        g.m_verdict = TXServerVerdict::Unverified;
        return g;
    }
    const auto number = LocalDisplayNumber(display);
    if (!number)
        return g;  // over TCP
    const std::string path = std::string(kSocketFolder) + "/X" + std::to_string(*number);
    auto ours = [uid](uid_t u) { return u == uid || u == 0; };
    g.m_verdict = TXServerVerdict::Unverified;
    for (int attempt = 0; attempt < 3; ++attempt) {
        uid_t owner = 0;
        TAbstract state = TAbstract::Unknown;
        bool boundByUs = false;
        const auto bound = abstractSockets(path);
        if (bound) {
            state = TAbstract::Free;
            for (const TBound& b : *bound) {
                if (b.listening) {
                    state = TAbstract::Listening;
                    owner = b.uid;
                    break;
                }
                if (!ours(b.uid)) {
                    // Bound without listening by another account, which may listen at any moment.
                    g.m_owner = b.uid;
                    g.m_verdict = TXServerVerdict::Foreign;
                    return g;
                }
                boundByUs = true;  // another start's guard of this user
            }
        } else {
            state = probeAbstract(path, owner);
        }
        if (state == TAbstract::Listening) {
            // A bound name cannot be taken while its server runs.
            g.m_owner = owner;
            g.m_verdict = ours(owner) ? TXServerVerdict::Own : TXServerVerdict::Foreign;
            return g;
        }
        if (state == TAbstract::Unknown)
            return g;
        // Free, or bound by a socket that does not listen: bound here it is held.
        sockaddr_un addr;
        socklen_t len = 0;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || !fillAddress(path, true, addr, len)) {
            if (fd >= 0)
                ::close(fd);
            return g;
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            if (hold)
                g.m_fd = fd;
            else
                ::close(fd);
        } else {
            const int err = errno;
            ::close(fd);
            if (err != EADDRINUSE)
                return g;
            // Bound without listening: another start's guard of this user, or a socket
            // of another account that may listen at any moment.
            if (bound && !boundByUs)
                continue;  // bound since the table was read: looked at again
            uid_t again = 0;
            if (!bound && probeAbstract(path, again) == TAbstract::Listening)
                continue;
            if (!bound && !boundByProcessOf(path, uid))
                return g;
        }
        // libxcb, refused at the abstract name, connects to the socket file.
        struct stat st {};
        if (!socketFolderSafe(uid)) {
            g.m_verdict = TXServerVerdict::Unverified;
        } else if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            g.m_verdict = TXServerVerdict::NoServer;
        } else if (!ours(st.st_uid)) {
            g.m_owner = st.st_uid;
            g.m_verdict = TXServerVerdict::Foreign;
        } else if (const auto peer = SocketPeerUid(path, false)) {
            g.m_owner = *peer;
            g.m_verdict = ours(*peer) ? TXServerVerdict::Own : TXServerVerdict::Foreign;
        } else {
            g.m_verdict = TXServerVerdict::NoServer;
        }
        if (g.m_verdict != TXServerVerdict::Own && g.m_fd >= 0) {
            ::close(g.m_fd);
            g.m_fd = -1;
        }
        return g;
    }
    return g;
}

std::string TXServerGuard::Reason(const std::string& display) const
{
    switch (m_verdict) {
    case TXServerVerdict::Foreign: return "the display " + display + " is held by another account";
    case TXServerVerdict::RootNoSession:
        return "the X server of the display " + display + " is root's, and no active session of this account is on it";
    case TXServerVerdict::NoServer: return "no X server listens on the display " + display;
    case TXServerVerdict::Unverified: return "the display " + display + " cannot be checked to be this account's own";
    case TXServerVerdict::Own:
    case TXServerVerdict::NotLocal: break;
    }
    return {};
}

bool ConnectedToOwnServer(int fd, uid_t server, bool tcpAllowed)
{
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
        return false;
    if (local.ss_family != AF_UNIX)
        return tcpAllowed && (local.ss_family == AF_INET || local.ss_family == AF_INET6);
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && size == sizeof cred && cred.pid > 0 &&
           cred.uid == server;
}

}  // namespace kolba::platform
