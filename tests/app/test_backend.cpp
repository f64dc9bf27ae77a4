// The backend's helpers: device URIs, the switch to the job's user, and the
// environment a started program gets.
#include "LogindStandIn.h"
#include "app/KolbaBackend.h"
#include "platform/XServerCheck.h"

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kolba::backend {
namespace {

TEST(BackendUri, PortNames)
{
    struct Case {
        const char* uri;
        std::optional<std::string> port;
    };
    const Case cases[] = {
        {"kolba:/", ""},
        {"kolba:", ""},
        {"kolba://", ""},
        {"kolba:/Kolba", "Kolba"},
        {"kolba:/Lumograph%20Port", "Lumograph Port"},
        {"kolba:/bad%2", std::nullopt},
        {"kolba:/nul%00x", std::nullopt},
        {"kolba:/bad%zz", std::nullopt},
        {"ipp://host/printer", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(PortFromUri(c.uri), c.port);
    }
}

// Scoped environment variable.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A listening Unix socket at `path`, removed afterwards.
class SocketFile {
public:
    explicit SocketFile(std::string path) : m_path(std::move(path))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", m_path.c_str());
        ::unlink(m_path.c_str());
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(m_fd, SOMAXCONN) == 0;  // checks connect and are never accepted
    }
    ~SocketFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_ok)
            ::unlink(m_path.c_str());
    }
    bool ok() const { return m_ok; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_ok = false;
};

std::string environBlock(std::initializer_list<std::string> entries)
{
    std::string block;
    for (const std::string& e : entries)
        block += e + '\0';
    return block;
}

// A display number no X server here uses, with its socket in /tmp/.X11-unix.
int freeDisplay()
{
    ::mkdir("/tmp/.X11-unix", 01777);
    // A server in another mount namespace (a test's own /tmp) holds only the abstract
    // name here, and an X server's lock file outlives a server that was killed.
    std::string names;
    if (std::ifstream in("/proc/net/unix"); in)
        names.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    for (int n = 700 + ::getpid() % 200;; ++n) {
        std::string x = "X";
        x += std::to_string(n);
        std::string socket = "/tmp/.X11-unix/";
        socket += x;
        std::string lock = "/tmp/.";
        lock.append(x).append("-lock");
        std::string abstract = "@";
        abstract.append(socket).push_back('\n');
        if (::access(socket.c_str(), F_OK) != 0 && ::access(lock.c_str(), F_OK) != 0 &&
            names.find(abstract) == std::string::npos)
            return n;
    }
}

TEST(BackendSession, EnvironmentNamesADisplayOnlyWhenItsSocketExists)
{
    const int n = freeDisplay();
    const std::string display = ":" + std::to_string(n);
    SocketFile x("/tmp/.X11-unix/X" + std::to_string(n));
    ASSERT_TRUE(x.ok());
    char tmpl[] = "/tmp/kolba-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string runtime = tmpl;
    SocketFile wayland(runtime + "/wayland-7");
    ASSERT_TRUE(wayland.ok());
    // A display without a server, far from the numbers the other tests take.
    int absent = n + 5000;
    while (::access(("/tmp/.X11-unix/X" + std::to_string(absent)).c_str(), F_OK) == 0)
        ++absent;

    struct Case {
        std::string environ;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {environBlock({"HOME=/home/u", "DISPLAY=" + display, "XAUTHORITY=/home/u/.Xauthority", "PATH=/bin"}),
         {{"DISPLAY", display}, {"XAUTHORITY", "/home/u/.Xauthority"}}},
        {environBlock({"DISPLAY=" + display + ".0"}), {{"DISPLAY", display + ".0"}}},
        {environBlock({"DISPLAY=:" + std::to_string(absent)}), {}},       // no such server
        {environBlock({"DISPLAY=localhost:10.0", "XAUTHORITY=/x"}), {}},  // forwarded, not local
        {environBlock({"WAYLAND_DISPLAY=wayland-7", "XDG_RUNTIME_DIR=" + runtime, "XDG_SESSION_TYPE=wayland",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus"}),
         {{"WAYLAND_DISPLAY", "wayland-7"},
          {"XDG_RUNTIME_DIR", runtime},
          {"XDG_SESSION_TYPE", "wayland"},
          {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus"}}},
        {environBlock({"WAYLAND_DISPLAY=wayland-7"}), {}},  // no runtime folder to find it in
        {environBlock({"WAYLAND_DISPLAY=../" + runtime.substr(5) + "/wayland-7", "XDG_RUNTIME_DIR=/tmp/x"}), {}},
        {environBlock({"LANG=C", "XAUTHORITY=/x"}), {}},
        {std::string("DISPLAY=") + display, {{"DISPLAY", display}}},  // last entry without its NUL
        // the session's settings folder, the first of the name as getenv takes it; a relative one is none
        {environBlock({"DISPLAY=" + display, "XDG_CONFIG_HOME=/home/u/cfg", "XDG_CONFIG_HOME=/elsewhere"}),
         {{"DISPLAY", display}, {"XDG_CONFIG_HOME", "/home/u/cfg"}}},
        {environBlock({"XDG_CONFIG_HOME=cfg", "DISPLAY=" + display}), {{"DISPLAY", display}}},
        {environBlock({"XDG_CONFIG_HOME=/home/u/cfg"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environ);
        EXPECT_EQ(SessionFromEnvironment(c.environ, ::getuid()), c.expected);
    }
    // A Wayland socket must be the user's own.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((runtime + "/wayland-7").c_str(), 65534, 65534), 0);
        EXPECT_TRUE(SessionFromEnvironment(cases[4].environ, 0).empty());
        EXPECT_FALSE(SessionFromEnvironment(cases[4].environ, 65534).empty());
    }
    ::unlink((runtime + "/wayland-7").c_str());
    ::rmdir(runtime.c_str());
}

// A process of `uid` listening on a Unix socket (`abstract`: in the abstract namespace),
// until the object ends.
class ListenerOf {
public:
    // With `listen` false the socket is only bound to the name.
    ListenerOf(uid_t uid, const std::string& path, bool abstract, bool listen = true)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const size_t offset = abstract ? 1 : 0;
            std::memcpy(addr.sun_path + offset, path.data(), path.size());
            const socklen_t len =
                socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listen && ::listen(fd, 4) != 0))
                ::_exit(2);
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        m_ok = m_pid > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~ListenerOf()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

// A stand-in X server of `uid` at the socket file of display `n`, removed afterwards.
class ServerOf {
public:
    ServerOf(uid_t uid, int n) : m_path("/tmp/.X11-unix/X" + std::to_string(n)), m_listener(uid, m_path, false) {}
    ~ServerOf() { ::unlink(m_path.c_str()); }
    bool ok() const { return m_listener.ok(); }

private:
    std::string m_path;
    ListenerOf m_listener;
};

// A process of `uid` (sleep) with the environment `vars`, ended with the object.
class ProcessOf {
public:
    ProcessOf(uid_t uid, const std::vector<std::string>& vars, mode_t mask = 022)
    {
        std::vector<char*> envp;
        for (const std::string& v : vars)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
                ::_exit(1);
            ::umask(mask);
            char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
            ::execve("/bin/sleep", argv, envp.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        char c;
        m_ok = m_pid > 0 && ::read(ready[0], &c, 1) == 0;  // closed at exec
        ::close(ready[0]);
        ::usleep(20000);  // a clock tick later than the one before
    }
    ~ProcessOf()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ok() const { return m_ok; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

// A DISPLAY counts only when the X server there, as libxcb reaches it (the abstract name
// first, then the socket file), runs as the user, or as root for a session of the user.
TEST(BackendSession, AnXServerOfAnotherUserIsNotTheUsers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to listen as other users";
    const uid_t victim = 62000 + uid_t(::getpid() % 1000), attacker = victim + 1;
    const int n = freeDisplay();
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string env = environBlock({"DISPLAY=:" + std::to_string(n)});
    {
        ListenerOf x(attacker, path, false);
        ASSERT_TRUE(x.ok());
        EXPECT_EQ(XServerUid(std::to_string(n)), attacker);
        EXPECT_TRUE(SessionFromEnvironment(env, victim).empty());
        EXPECT_FALSE(SessionFromEnvironment(env, attacker).empty());
        ::unlink(path.c_str());
    }
    {
        // The socket file is root's, the abstract name another user's: libxcb takes the latter.
        SocketFile file(path);
        ASSERT_TRUE(file.ok());
        ListenerOf abstract(attacker, path, true);
        ASSERT_TRUE(abstract.ok());
        EXPECT_EQ(XServerUid(std::to_string(n)), attacker);
        EXPECT_TRUE(SessionFromEnvironment(env, victim).empty());
    }
    {
        SocketFile file(path);
        ASSERT_TRUE(file.ok());
        ListenerOf abstract(victim, path, true);
        ASSERT_TRUE(abstract.ok());
        EXPECT_EQ(SessionFromEnvironment(env, victim),
                  (std::map<std::string, std::string>{{"DISPLAY", ":" + std::to_string(n)}}));
    }
    {
        // Root's server (a display manager's) is no session's without logind's word.
        SocketFile file(path);
        ASSERT_TRUE(file.ok());
        EXPECT_EQ(XServerUid(std::to_string(n)), 0u);
        std::string why;
        EXPECT_TRUE(SessionFromEnvironment(env, victim, &why).empty());
        EXPECT_EQ(why, "the X server of the display :" + std::to_string(n) +
                           " is root's, and no active session of this account is on it");
    }
    // A file that nobody listens on is no server.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(XServerUid(std::to_string(n)), std::nullopt);
        ::close(fd);
        ::unlink(path.c_str());
    }
}

// The display name as libxcb reads it: which names reach a local server, and its number.
TEST(XServerCheck, LocalDisplayNamesAsLibxcbReadsThem)
{
    struct Case {
        std::string display;
        std::optional<int> number;
    } const cases[] = {
        {":0", 0},
        {":70.1", 70},
        {"unix:70", 70},
        {"unix/host:3", 3},
        {"host/unix:4", 4},
        {"tcp/:5", 5},
        {":070", 70},
        {"localhost:10.0", std::nullopt},
        {"tcp/host:1", std::nullopt},
        {":", std::nullopt},
        {":1.", std::nullopt},
        {":1x", std::nullopt},
        {"", std::nullopt},
        {"70", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(kolba::platform::LocalDisplayNumber(c.display), c.number);
    }
    // Over TCP nothing is checked; a socket path is no name this check knows.
    EXPECT_TRUE(kolba::platform::TXServerGuard::Check("localhost:10.0", 1000, true).Allowed());
    EXPECT_EQ(kolba::platform::TXServerGuard::Check("/tmp/.X11-unix/X0", 1000, true).Verdict(),
              kolba::platform::TXServerVerdict::Unverified);
}

// An abstract name bound by another account without listening may be listened on at any
// moment: the display is refused. A free name is held by the guard, so that another
// account cannot take it while the program connects, and libxcb is sent to the file.
TEST(XServerCheck, AFreeAbstractNameIsHeldAndAnotherAccountsBoundNameRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to bind as other users";
    using kolba::platform::TXServerGuard;
    using kolba::platform::TXServerVerdict;
    const uid_t victim = 64000 + uid_t(::getpid() % 1000), attacker = victim + 1;
    const int n = freeDisplay();
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string display = ":" + std::to_string(n);
    ServerOf file(victim, n);  // the user's server, on its file only
    ASSERT_TRUE(file.ok());
    {
        ListenerOf bound(attacker, path, true, false);
        ASSERT_TRUE(bound.ok());
        const TXServerGuard g = TXServerGuard::Check(display, victim, true);
        EXPECT_EQ(g.Verdict(), TXServerVerdict::Foreign);
        EXPECT_EQ(g.Owner(), attacker);
        EXPECT_EQ(g.Reason(display), "the display " + display + " is held by another account");
    }
    {
        const TXServerGuard g = TXServerGuard::Check(display, victim, true);
        EXPECT_EQ(g.Verdict(), TXServerVerdict::Own);
        EXPECT_TRUE(g.HoldsAbstractName());
        EXPECT_FALSE(ListenerOf(attacker, path, true).ok()) << "the held name was taken";
        // A client is refused at the name and goes on to the file, as libxcb does.
        EXPECT_EQ(kolba::platform::SocketPeerUid(path, true), std::nullopt);
        EXPECT_EQ(kolba::platform::SocketPeerUid(path, false), victim);
        // Another start's check meanwhile still finds the server.
        EXPECT_EQ(TXServerGuard::Check(display, victim, true).Verdict(), TXServerVerdict::Own);
    }
    EXPECT_TRUE(ListenerOf(attacker, path, true).ok()) << "the name is still held after the guard ended";
}

// The bytes this process has read so far (rchar of /proc/self/io).
unsigned long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    unsigned long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return 0;
}

// What FindDesktopSession finds where logind keeps no session of the user: run in an
// empty stand-in of logind's records, so that its logind branch runs first, whether or
// not logind runs here. `bytes` gets what the search read.
DesktopSession findWithoutLogindSessions(uid_t uid, unsigned long long* bytes = nullptr)
{
    const test::LogindStandIn logind;
    const auto text = logind.runInside([uid] {
        if (!LogindRuns())
            return std::string();
        const unsigned long long before = bytesRead();
        const DesktopSession s = FindDesktopSession(uid);
        const unsigned long long read = bytesRead() - before;
        return std::to_string(s.pid) + " " + std::to_string(s.umask ? int(*s.umask) : -1) + " " + std::to_string(read) +
               " " + (s.env.count("DISPLAY") ? s.env.at("DISPLAY") : std::string());
    });
    DesktopSession s;
    std::istringstream in(text.value_or(std::string()));
    int umask = -1;
    unsigned long long read = 0;
    std::string display;
    if (!(in >> s.pid >> umask >> read))
        return {};
    if (in >> display)
        s.env["DISPLAY"] = display;
    if (umask >= 0)
        s.umask = mode_t(umask);
    if (bytes)
        *bytes = read;
    return s;
}

// Without a session in logind's records the session is the newest process of the user
// whose environment names a display of the user's, with that process's umask.
TEST(BackendSession, TheNewestSessionProcessWithItsUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the session as another user";
    const uid_t user = 63000 + uid_t(::getpid() % 1000);
    const int n1 = freeDisplay();
    ServerOf x1(user, n1);
    const int n2 = freeDisplay();
    ServerOf x2(user, n2);
    ASSERT_TRUE(x1.ok() && x2.ok());
    std::vector<pid_t> members;
    auto start = [&](int display, mode_t mask) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                ::_exit(1);
            ::umask(mask);
            const std::string var = "DISPLAY=:" + std::to_string(display);
            char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
            char* const envp[] = {const_cast<char*>(var.c_str()), nullptr};
            ::execve("/bin/sleep", argv, envp);
            ::_exit(127);
        }
        members.push_back(pid);
        // exec'd, and a clock tick later than the one before
        for (int i = 0; i < 100; ++i) {
            std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
            std::string text;
            std::getline(cmd, text, '\0');
            if (text == "sleep")
                break;
            ::usleep(10000);
        }
        ::usleep(50000);
    };
    start(n1, 022);
    start(n2, 027);
    const DesktopSession s = findWithoutLogindSessions(user);
    EXPECT_EQ(s.env.count("DISPLAY") ? s.env.at("DISPLAY") : "", ":" + std::to_string(n2));
    EXPECT_EQ(s.pid, members[1]);
    EXPECT_EQ(s.umask, std::optional<mode_t>(027));
    EXPECT_EQ(s.displayName(), "display :" + std::to_string(n2));
    for (pid_t pid : members) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Without a session in logind's records the session is a process of the user whose
// environment names a live display; processes of other users are not taken.
TEST(BackendSession, FoundInAProcessOfTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the session as another user";
    // A uid of this test alone: other tests run their sessions as nobody.
    const uid_t user = 61000 + uid_t(::getpid() % 1000);
    const int n = freeDisplay();
    const std::string display = ":" + std::to_string(n);
    ServerOf x(user, n);
    ASSERT_TRUE(x.ok());
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);  // the child's end closes at its exec
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(1);
        const std::string var = "DISPLAY=" + display;
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        char* const envp[] = {const_cast<char*>(var.c_str()), const_cast<char*>("XAUTHORITY=/tmp/xa"), nullptr};
        ::execve("/bin/sleep", argv, envp);
        ::_exit(127);
    }
    ::close(ready[1]);
    char c;
    (void)!::read(ready[0], &c, 1);  // closed at exec
    ::close(ready[0]);
    const auto s = findWithoutLogindSessions(user).env;
    EXPECT_EQ(s.count("DISPLAY") ? s.at("DISPLAY") : "", display);
    EXPECT_TRUE(findWithoutLogindSessions(user + 1).empty());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Processes of the user with huge environments, newer than the one that names the
// display: only a bounded part of each is read, and the session is still found.
TEST(BackendSession, HugeEnvironmentsAreReadOnlyInPart)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the session as another user";
    const uid_t user = 64000 + uid_t(::getpid() % 1000);
    const int n = freeDisplay();
    ServerOf x(user, n);
    ASSERT_TRUE(x.ok());
    std::vector<pid_t> children;
    // 3 MB of environment: 30 variables of 100 KB (one string may have 128 KiB).
    std::vector<std::string> big;
    for (int i = 0; i < 30; ++i)
        big.push_back("BIG" + std::to_string(i) + "=" + std::string(100000, 'x'));
    auto start = [&](const std::vector<std::string>& vars) {
        std::vector<char*> envp;
        for (const std::string& v : vars)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            const rlimit stack{64 << 20, 64 << 20};
            if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 ||
                ::setuid(user) != 0)
                ::_exit(1);
            char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
            ::execve("/bin/sleep", argv, envp.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        char c;
        const bool execd = pid > 0 && ::read(ready[0], &c, 1) == 0;  // closed at exec
        ::close(ready[0]);
        if (pid > 0)
            children.push_back(pid);
        ::usleep(20000);  // a clock tick later than the one before
        return execd;
    };
    const std::string display = "DISPLAY=:" + std::to_string(n);
    EXPECT_TRUE(start({display}));
    for (int i = 0; i < 20; ++i) {
        std::vector<std::string> vars = big;
        vars.push_back(display);  // after 3 MB: past what is read
        EXPECT_TRUE(start(vars));
    }
    unsigned long long read = 0;
    const DesktopSession s = findWithoutLogindSessions(user, &read);
    EXPECT_EQ(s.pid, children.empty() ? 0 : children.front());
    EXPECT_EQ(s.env.count("DISPLAY") ? s.env.at("DISPLAY") : "", ":" + std::to_string(n));
    // 20 x 3 MB read whole would be 60 MB.
    EXPECT_LT(read, 8ull << 20) << read << " bytes read";
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Root's X server (a display manager's, which hands a freed display number to the next
// session, whoever's it is) is the user's only while logind's records tie the display
// to an active X11 session of the user.
TEST(BackendSession, ARootXServerIsTheUsersOnlyOnTheDisplayOfHerActiveSession)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for the stand-in of logind's records";
    using kolba::platform::TXServerGuard;
    using kolba::platform::TXServerVerdict;
    const uid_t victim = 65000 + uid_t(::getpid() % 400), other = victim + 400;
    const int n = freeDisplay();
    const std::string display = ":" + std::to_string(n);
    SocketFile root("/tmp/.X11-unix/X" + std::to_string(n));
    ASSERT_TRUE(root.ok());
    test::LogindStandIn logind;
    ASSERT_TRUE(logind.ok());
    const std::string env = environBlock({"DISPLAY=" + display});
    const std::string refused =
        "the X server of the display " + display + " is root's, and no active session of this account is on it";
    // What the backend and kolba's own check make of the display, as seen in the stand-in.
    auto verdict = [&] {
        return logind.runInside([&] {
            std::string why;
            const bool taken = !SessionFromEnvironment(env, victim, &why).empty();
            const TXServerGuard g = TXServerGuard::Check(display, victim, true);
            const bool own = g.Verdict() == TXServerVerdict::Own;
            if (taken != own)
                return std::string("the two checks differ");
            return taken ? std::string("taken") : why + " / " + g.Reason(display);
        });
    };
    EXPECT_EQ(verdict(), refused + " / " + refused);

    struct Case {
        const char* what;
        uid_t uid;
        const char* type;
        const char* state;
        std::string display;
        bool taken;
    };
    const Case cases[] = {
        {"her active X11 session on the display", victim, "x11", "active", display, true},
        {"the same, named with its screen", victim, "x11", "active", display + ".0", true},
        {"her session, switched away from", victim, "x11", "online", display, false},
        {"her session, ending", victim, "x11", "closing", display, false},
        {"her active session on another display", victim, "x11", "active", ":" + std::to_string(n + 1), false},
        {"her text console", victim, "tty", "active", display, false},
        {"another account's session on the display", other, "x11", "active", display, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            logind.put({"c" + std::to_string(n), c.uid, "u" + std::to_string(c.uid), c.type, c.state, c.display, 1}));
        EXPECT_EQ(verdict(), c.taken ? "taken" : refused + " / " + refused);
        ASSERT_TRUE(logind.remove("c" + std::to_string(n)));
    }
    // Outside the stand-in nothing of it is seen.
    ASSERT_TRUE(logind.put({"c1", victim, "v", "x11", "active", display, 1}));
    EXPECT_EQ(TXServerGuard::Check(display, victim, false).Verdict(), TXServerVerdict::RootNoSession);
}

// With logind's records, the session is the user's active graphical session, found
// through its leader, before any newer process of the user; without an active one, the
// newest process that names a display of the user's. A root-owned display named only
// by a process of the user is taken when her active session is on it.
TEST(BackendSession, LogindsActiveSessionComesBeforeNewerProcesses)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, for the stand-in of logind's records";
    const uid_t user = 65500 + uid_t(::getpid() % 400);
    const int a = freeDisplay();
    ServerOf serverA(user, a);
    const int b = freeDisplay();
    ServerOf serverB(user, b);
    ASSERT_TRUE(serverA.ok() && serverB.ok());
    const ProcessOf leader(user, {"DISPLAY=:" + std::to_string(a), "XDG_SESSION_TYPE=x11"}, 022);
    const ProcessOf newer(user, {"DISPLAY=:" + std::to_string(b)}, 027);
    ASSERT_TRUE(leader.ok() && newer.ok());
    test::LogindStandIn logind;
    ASSERT_TRUE(logind.ok());
    auto chosen = [&](uid_t uid) {
        return logind.runInside([uid] {
            if (!LogindRuns())
                return std::string("logind is not seen");
            const DesktopSession s = FindDesktopSession(uid);
            return s.empty() ? "none: " + s.refusal : s.displayName() + " pid " + std::to_string(s.pid);
        });
    };
    const std::string onA = "display :" + std::to_string(a) + " pid " + std::to_string(leader.pid());
    const std::string onB = "display :" + std::to_string(b) + " pid " + std::to_string(newer.pid());
    EXPECT_EQ(chosen(user), onB) << "no session in logind's records: the newest process";

    const std::string id = "c" + std::to_string(a);
    ASSERT_TRUE(logind.put({id, user, "u", "x11", "active", ":" + std::to_string(a), leader.pid()}));
    EXPECT_EQ(chosen(user), onA);
    ASSERT_TRUE(logind.put({id, user, "u", "x11", "online", ":" + std::to_string(a), leader.pid()}));
    EXPECT_EQ(chosen(user), onB) << "a session switched away from is not the desktop in use";
    ASSERT_TRUE(logind.put({id, user, "u", "tty", "active", "", leader.pid()}));
    EXPECT_EQ(chosen(user), onB);
    ASSERT_TRUE(logind.remove(id));

    // Her only process names a display whose server is root's.
    const uid_t victim = user + 400;
    const int r = freeDisplay();
    SocketFile root("/tmp/.X11-unix/X" + std::to_string(r));
    ASSERT_TRUE(root.ok());
    const ProcessOf tmux(victim, {"DISPLAY=:" + std::to_string(r)});
    ASSERT_TRUE(tmux.ok());
    EXPECT_EQ(chosen(victim), "none: the X server of the display :" + std::to_string(r) +
                                  " is root's, and no active session of this account is on it");
    ASSERT_TRUE(logind.put({"c" + std::to_string(r), victim, "v", "x11", "active", ":" + std::to_string(r), 1}));
    EXPECT_EQ(chosen(victim), "display :" + std::to_string(r) + " pid " + std::to_string(tmux.pid()));
}

TEST(BackendUser, FirstUserUidFromLoginDefs)
{
    char tmpl[] = "/tmp/kolba-logindefs-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const std::string text = "# UID_MIN 5\nMAIL_DIR /var/mail\nUID_MIN\t\t 2000\nUID_MAX 60000\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
    EXPECT_EQ(FirstUserUid(tmpl), 2000u);
    EXPECT_EQ(LastUserUid(tmpl), 60000u);
    EXPECT_EQ(DefaultUmask(tmpl), mode_t(022));
    ::unlink(tmpl);
    EXPECT_EQ(FirstUserUid("/nonexistent/login.defs"), 1000u);
    EXPECT_EQ(LastUserUid("/nonexistent/login.defs"), 60000u);
}

TEST(BackendUser, LastUserUidAndUmaskFromLoginDefs)
{
    struct Case {
        const char* text;
        uid_t last;
        mode_t umask;
    };
    const Case cases[] = {
        {"UID_MAX 29999\nUMASK 027\n", 29999, 027},
        {"UID_MAX\t\t 60000\nUMASK\t\t077\n", 60000, 077},
        {"# UID_MAX 5\nUMASK 0002\n", 60000, 02},
        {"UID_MAX -1\nUMASK 9\n", 60000, 022},  // not numbers of their kind: the defaults
        {"UMASK 1777\n", 60000, 022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char tmpl[] = "/tmp/kolba-logindefs-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.text, std::strlen(c.text)), ssize_t(std::strlen(c.text)));
        ::close(fd);
        EXPECT_EQ(LastUserUid(tmpl), c.last);
        EXPECT_EQ(DefaultUmask(tmpl), c.umask);
        ::unlink(tmpl);
    }
    EXPECT_EQ(StatusUmask("Name:\tsh\nUmask:\t0027\nState:\tS\n"), mode_t(027));
    EXPECT_EQ(StatusUmask("Name:\tsh\nState:\tS\n"), std::nullopt);
    EXPECT_EQ(StatusUmask("Umask:\tzz\n"), std::nullopt);
}

TEST(BackendSession, ProgramEnvironmentLeavesTheJobsVariablesOut)
{
    EnvVar uri("DEVICE_URI", "kolba:/");
    EnvVar ppd("PPD", "/etc/cups/ppd/Kolba.ppd");
    EnvVar tmp("TMPDIR", "/var/spool/cups/tmp");
    EnvVar home("HOME", "/home/someone");
    const auto env = ProgramEnvironment({{"DISPLAY", ":1"}});
    auto has = [&](const std::string& prefix) {
        for (const auto& e : env)
            if (e.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("HOME=/home/someone"));
    EXPECT_TRUE(has("DISPLAY=:1"));
    EXPECT_TRUE(has("PATH="));
    EXPECT_FALSE(has("DEVICE_URI="));
    EXPECT_FALSE(has("PPD="));
    EXPECT_FALSE(has("TMPDIR="));
}

TEST(BackendUser, UnknownUserIsNotFound)
{
    EXPECT_FALSE(LookUpUser("no-such-user-kolba"));
    EXPECT_FALSE(LookUpUser(""));
    ASSERT_TRUE(LookUpUser("root"));
    EXPECT_EQ(LookUpUser("root")->uid, 0u);
}

// The switch runs in a child process, which reports what it became.
TEST(BackendUser, RootSwitchesUidGroupsAndFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const auto nobody = LookUpUser("nobody");
    ASSERT_TRUE(nobody);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        std::string error;
        std::string report;
        if (!SwitchToUser(*nobody, error)) {
            report = "error " + error;
        } else {
            gid_t groups[64];
            const int n = ::getgroups(64, groups);
            bool rootGroup = false;
            for (int i = 0; i < n; ++i)
                rootGroup = rootGroup || groups[i] == 0;
            report = std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " + std::to_string(::getgid()) +
                     " " + (rootGroup ? "root-group" : "no-root-group") + " " + std::getenv("HOME") + " " +
                     std::getenv("XDG_DATA_HOME") + " " + std::getenv("XDG_CONFIG_HOME") + " " +
                     (::setuid(0) == 0 ? "regained" : "dropped");
        }
        (void)!::write(fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[1024];
    std::string got;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string uid = std::to_string(nobody->uid);
    EXPECT_EQ(got, uid + " " + uid + " " + std::to_string(nobody->gid) + " no-root-group " + nobody->home + " " +
                       nobody->home + "/.local/share " + nobody->home + "/.config dropped");
}

TEST(BackendUser, PlainUserCannotBecomeAnother)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "runs as root";
    UserAccount other{"other", ::getuid() + 1, ::getgid(), "/tmp"};
    std::string error;
    EXPECT_FALSE(SwitchToUser(other, error));
    EXPECT_FALSE(error.empty());
}

// The build's registry file names the user's folders under "~/", so that whoever runs
// the build's programs (another user, another HOME) reads their own files.
TEST(BuildRegistry, UserFoldersAreHomeRelative)
{
    std::ifstream in(KOLBA_BUILD_REGISTRY);
    ASSERT_TRUE(in) << KOLBA_BUILD_REGISTRY;
    std::map<std::string, std::string> values;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[')
            section = line;
        else if (section == "[SOFTWARE\\Kolba]" && line.find('=') != std::string::npos)
            values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(values["path_ini"], "~/.config/Kolba/INI/printopt.ini");
    EXPECT_EQ(values["path"], "~/.local/share/Kolba/indocs/");
}

}  // namespace
}  // namespace kolba::backend
