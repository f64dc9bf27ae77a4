// Start-up without a session bus: when no bus can be reached, libdbus is given the runtime
// folder's bus address instead of forking its launcher; a real bus there is still used.
#include "app/SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Str(const QString& s)
{
    return s.toStdString();
}

// A listening socket at path, as a bus leaves it.
int BindSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // copy writes at most one byte fewer than sun_path holds, and the zeroed structure supplies
    // the terminator; a longer path is cut short.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    // The short-circuit skips bind when socket failed; either failure gives -1.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    return fd;
}

void WriteFile(const std::string& path, mode_t mode)
{
    // The file gets a one-line shell script, and chmod then decides whether it can run: 0755 can,
    // 0644 cannot.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
}

// Sums the minor and major page faults of this process's waited-for children; any child that ran
// and was reaped adds faults, so an unchanged total means none finished between two reads.
long ChildPageFaults()
{
    rusage usage = {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

}  // namespace

TEST(SessionBus, UnreachableOnlyWithoutAddressSocketOrLauncher)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = Str(dir.path());
    for (const char* sub : {"/empty", "/withsocket", "/withfile", "/bin", "/plain"})
        ::mkdir((root + sub).c_str(), 0700);
    const int fd = BindSocket(root + "/withsocket/bus");
    ASSERT_GE(fd, 0);
    WriteFile(root + "/withfile/bus", 0600);
    WriteFile(root + "/bin/dbus-launch", 0755);
    WriteFile(root + "/plain/dbus-launch", 0644);

    // none names only a path that does not exist; launcher puts a runnable script after that
    // missing path, so an entry past the first still counts; notExecutable lacks execute bits.
    const std::vector<std::string> none = {root + "/missing/dbus-launch"};
    const std::vector<std::string> launcher = {root + "/missing/dbus-launch", root + "/bin/dbus-launch"};
    const std::vector<std::string> notExecutable = {root + "/plain/dbus-launch"};
    const std::string empty = root + "/empty", withSocket = root + "/withsocket", withFile = root + "/withfile";
    const struct {
        const char* what;
        const char* address;
        const char* runtime;
        const std::vector<std::string>& launchers;
        bool unreachable;
    } cases[] = {
        {"nothing at all", nullptr, empty.c_str(), none, true},
        {"an empty address is none", "", empty.c_str(), none, true},
        {"an address is given", "unix:path=/somewhere", empty.c_str(), none, false},
        {"a bus socket in the runtime folder", nullptr, withSocket.c_str(), none, false},
        {"a plain file named bus is no bus", nullptr, withFile.c_str(), none, true},
        {"a launcher to start one", nullptr, empty.c_str(), launcher, false},
        {"a launcher that cannot run", nullptr, empty.c_str(), notExecutable, true},
        {"no runtime folder decides nothing", nullptr, nullptr, none, false},
        {"an empty runtime folder name decides nothing", nullptr, "", none, false},
    };
    // Unreachable only when there is no non-empty address, no socket named bus in the runtime
    // folder and no runnable launcher; a null or empty runtime folder always answers false.
    for (const auto& c : cases)
        EXPECT_EQ(kolba::app::SessionBusUnreachable(c.address, c.runtime, c.launchers), c.unreachable) << c.what;
    ::close(fd);
}

TEST(SessionBus, LaunchersAreLibdbusOwnAndOnePerSearchPathFolder)
{
    using kolba::app::SessionBusLaunchers;
    // Without PATH only the two fixed locations are listed; otherwise empty entries are dropped
    // and "/dbus-launch" is appended to each folder as written, so "/b/" gives "/b//dbus-launch".
    EXPECT_EQ(SessionBusLaunchers(nullptr), (std::vector<std::string>{"/usr/bin/dbus-launch", "/bin/dbus-launch"}));
    EXPECT_EQ(SessionBusLaunchers("/opt/a::/b/:"), (std::vector<std::string>{"/usr/bin/dbus-launch", "/bin/dbus-launch",
                                                                             "/opt/a/dbus-launch", "/b//dbus-launch"}));
}

TEST(SessionBus, RuntimeAddressIsEscaped)
{
    EXPECT_EQ(kolba::app::RuntimeBusAddress("/run/user/1000"), "unix:path=/run/user/1000/bus");
    // Space, comma, semicolon and equals sign become lower-case %-escapes; slashes are kept.
    EXPECT_EQ(kolba::app::RuntimeBusAddress("/tmp/a b,c;d=e"), "unix:path=/tmp/a%20b%2cc%3bd%3de/bus");
}

// No bus and no launcher: the session bus is asked for without a child process, and fails.
// Without a display nothing is changed.
TEST(SessionBus, NoBusIsFoundWithoutForking)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    // The real PATH is searched here: if a runnable dbus-launch exists, the case cannot arise on
    // this machine.
    if (!kolba::app::SessionBusUnreachable(nullptr, std::getenv("XDG_RUNTIME_DIR"),
                                           kolba::app::SessionBusLaunchers(std::getenv("PATH"))))
        GTEST_SKIP() << "dbus-launch is installed: libdbus would start a bus";
    ::unsetenv("DISPLAY");
    kolba::app::SkipFutileSessionBusLaunch();
    // With DISPLAY unset, nothing is set.
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    ::setenv("DISPLAY", ":987", 1);  // libdbus launches a bus only for a display; none is reached
    kolba::app::SkipFutileSessionBusLaunch();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // With a display named, the runtime folder's address is set, even though no socket exists
    // there.
    EXPECT_EQ(std::string(address ? address : "(none)"), kolba::app::RuntimeBusAddress(Str(runtime.path())));

    int argc = 1;
    char name[] = "test_session_bus";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // The page-fault totals are taken around the connection attempt, so a launcher child reaped
    // during it would change the count.
    const long before = ChildPageFaults();
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    EXPECT_EQ(ChildPageFaults(), before) << "a child process ran";
}

// A real bus in the runtime folder: nothing is changed, and its address is one libdbus uses.
TEST(SessionBus, ARealBusInTheRuntimeFolderIsUsed)
{
    const QString daemon = QStringLiteral("/usr/bin/dbus-daemon");
    if (!QFile::exists(daemon))
        GTEST_SKIP() << "dbus-daemon missing";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string address = kolba::app::RuntimeBusAddress(Str(runtime.path()));
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--address=") + QString::fromStdString(address)});
    ASSERT_TRUE(bus.waitForStarted());
    const std::string socket = Str(runtime.path()) + "/bus";
    // Waits at most 200 x 10 ms, two seconds, for the daemon to create its socket file.
    for (int i = 0; i < 200 && ::access(socket.c_str(), F_OK) != 0; ++i)
        QThread::msleep(10);

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    ::setenv("DISPLAY", ":987", 1);
    // With no launchers given, only the socket in the runtime folder decides.
    EXPECT_FALSE(kolba::app::SessionBusUnreachable(nullptr, std::getenv("XDG_RUNTIME_DIR"), {}));
    kolba::app::SkipFutileSessionBusLaunch();
    // The bus is reachable, so the address is left unset and libdbus finds the runtime bus by
    // itself.
    EXPECT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);

    int argc = 1;
    char name[] = "test_session_bus";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    {
        // Connects by the explicit address under its own connection name; the inner block ends the
        // local handle before disconnectFromBus drops the named connection.
        const QDBusConnection connection =
            QDBusConnection::connectToBus(QString::fromStdString(address), QStringLiteral("runtime-bus"));
        EXPECT_TRUE(connection.isConnected()) << Str(connection.lastError().message());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("runtime-bus"));
    // The daemon runs with --nofork, so terminating the QProcess stops the bus itself.
    bus.terminate();
    bus.waitForFinished();
}
