// The backend's helpers: device URIs, the switch to the job's user, and the
// environment a started program gets.
#include "app/KolbaBackend.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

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

TEST(BackendSession, DisplayFromTheEnvironmentIsKept)
{
    EnvVar display("DISPLAY", ":5");
    EnvVar wayland("WAYLAND_DISPLAY", nullptr);
    const auto s = FindDesktopSession(::getuid());
    ASSERT_TRUE(s.count("DISPLAY"));
    EXPECT_EQ(s.at("DISPLAY"), ":5");
}

TEST(BackendSession, NoDisplayAndNoRuntimeFolderGivesNoSession)
{
    EnvVar display("DISPLAY", nullptr);
    EnvVar wayland("WAYLAND_DISPLAY", nullptr);
    EnvVar runtime("XDG_RUNTIME_DIR", "/nonexistent-kolba-runtime");
    EXPECT_TRUE(FindDesktopSession(::getuid()).empty());
}

// A Wayland socket of the user in the runtime folder names the session.
TEST(BackendSession, WaylandSocketInTheRuntimeFolder)
{
    char tmpl[] = "/tmp/kolba-runtime-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string path = dir + "/wayland-0";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    {
        EnvVar display("DISPLAY", nullptr);
        EnvVar wayland("WAYLAND_DISPLAY", nullptr);
        EnvVar runtime("XDG_RUNTIME_DIR", dir.c_str());
        const auto s = FindDesktopSession(::getuid());
        ASSERT_TRUE(s.count("WAYLAND_DISPLAY"));
        EXPECT_EQ(s.at("WAYLAND_DISPLAY"), "wayland-0");
        EXPECT_EQ(s.at("XDG_RUNTIME_DIR"), dir);
        // The socket must be the user's own.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
            EXPECT_TRUE(FindDesktopSession(::getuid()).empty());
        }
    }
    ::close(fd);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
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
            report = std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                     std::to_string(::getgid()) + " " + (rootGroup ? "root-group" : "no-root-group") + " " +
                     std::getenv("HOME") + " " + std::getenv("XDG_DATA_HOME") + " " + std::getenv("XDG_CONFIG_HOME") +
                     " " + (::setuid(0) == 0 ? "regained" : "dropped");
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
    UserAccount other {"other", ::getuid() + 1, ::getgid(), "/tmp"};
    std::string error;
    EXPECT_FALSE(SwitchToUser(other, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kolba::backend
