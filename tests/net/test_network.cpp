// The version check and the first-run report against a real HTTP server on loopback.
#include "LoopbackHttpServer.h"
#include "TestEnv.h"

#include "net/NetworkOperations.h"
#include "shell/ProjectWorkValue.h"
#include "shell/uLocalization.h"
#include "shell/uUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using kolba::test::LoopbackHttpServer;
using kolba::test::THttpRequest;
using kolba::test::THttpResponse;

namespace {

// Builds a one-item RSS feed with the given bytes as the ver_kolba text, not escaped.
QByteArray feedOf(const QByteArray& version)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Kolba</title><item><title>Release</title>"
           "<link>https://kolba.test/</link><description>New</description><ver_kolba>" +
           version + "</ver_kolba></item></channel></rss>";
}

// Each test gets its own TestEnv root and a tmp directory, where the feed download is written.
struct NetworkFixture : ::testing::Test {
    kolba::test::TestEnv env;
    TKolbaWorkValue wv;

    void SetUp() override
    {
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        wv.AppName = QStringLiteral("Kolba");
        wv.TextList = DefaultTextList;
        wv.Path_Tmp = env.root() + QStringLiteral("/tmp/");
        QDir().mkpath(wv.Path_Tmp);
    }
    void TearDown() override
    {
        // wv drops its pointer before the default lists are freed.
        wv.TextList = nullptr;
        FreeDefaultTextLists();
    }
    // The feed download's file name; every test expects it to be gone afterwards.
    QString tempFeed() const { return wv.Path_Tmp + QStringLiteral("temp.adpheadlines.xml"); }

    // Runs one background check to its end, as the program does.
    void runCheck(TNetworkOperations& ops)
    {
        // StartVersionCheck returns at once. Events are pumped until no check runs, capped at 60
        // s, and the ASSERT fails the test if one still runs.
        ops.StartVersionCheck();
        QElapsedTimer t;
        t.start();
        while (ops.RunningChecks() > 0 && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(ops.RunningChecks(), 0);
    }
};

struct FeedCase {
    const char* name;
    // An empty version stands for the program's own version.
    QByteArray version;  // "" = the program's own version
    bool visible;
    const char* textStart;
};

class VersionCheckTest : public NetworkFixture, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(VersionCheckTest, FooterTextFollowsTheFeed)
{
    const FeedCase& c = GetParam();
    // The "equal" case uses the running build's version, so it matches whatever version this is.
    const QByteArray version = c.version.isEmpty() ? GetAppFileVersion().toUtf8() : c.version;
    LoopbackHttpServer server([&](const THttpRequest&) { return THttpResponse{200, "OK", {}, feedOf(version)}; });
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}});
    // The footer starts as "stale" and visible, so the test sees the check overwrite both fields.
    wv.FooterNewVersion = QStringLiteral("stale");
    wv.FooterNewVersionVisible = true;
    runCheck(ops);
    EXPECT_EQ(wv.FooterNewVersionVisible, c.visible);
    if (c.visible) {
        EXPECT_TRUE(wv.FooterNewVersion.startsWith(QString::fromUtf8(c.textStart)))
            << wv.FooterNewVersion.toStdString();
    } else {
        EXPECT_TRUE(wv.FooterNewVersion.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(tempFeed()));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/feed.xml");
}

// The expected text has two spaces after "current version". A version that is not a number hides
// the footer and empties its text.
const FeedCase kFeedCases[] = {
    {"newer", "99.0.0.0", true, "A new version of Kolba is available 99.0.0.0 (current version  "},
    {"equal", "", true, "You are using the latest version of Kolba"},
    {"older", "0.9.9.9", true, "You are using the latest version of Kolba"},
    {"not_a_number", "5.x", false, ""},
};
INSTANTIATE_TEST_SUITE_P(Feeds, VersionCheckTest, ::testing::ValuesIn(kFeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkFixture, NewerVersionTextNamesBothVersions)
{
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{200, "OK", {}, feedOf("99.1")}; });
    TNetworkOperations ops(wv, {server.url("/f"), {}});
    runCheck(ops);
    EXPECT_EQ(wv.FooterNewVersion,
              "A new version of Kolba is available 99.1 (current version  " + GetAppFileVersion() + ")");
}

// Every failed download raises the connection error and leaves no temporary file;
// the thread then clears the footer.
struct FailureCase {
    // A server answer that must make the feed download fail.
    const char* name;
    THttpResponse response;
};

class FeedFailureTest : public NetworkFixture, public ::testing::WithParamInterface<FailureCase> {};

// The direct call must throw. The background check of the same operations then catches the error
// and clears the footer.
TEST_P(FeedFailureTest, RaisesAndClearsTheFooter)
{
    const FailureCase& c = GetParam();
    LoopbackHttpServer server([&](const THttpRequest& r) {
        if (r.path == "/elsewhere")
            return THttpResponse{200, "OK", {}, feedOf("99.0")};
        return c.response;
    });
    THttpLimits limits;
    // 700 ms is well below the slow case's 3000 ms delay.
    limits.totalTimeoutMs = 700;  // the slow case must not wait the default 30 s
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}}, limits);
    try {
        ops.CheckNewVersion();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to connect to the Internet, make sure you are connected!");
    }
    EXPECT_FALSE(QFile::exists(tempFeed()));
    // Exactly one request: a failure is not retried.
    EXPECT_EQ(server.requests().size(), 1);

    wv.FooterNewVersion = QStringLiteral("stale");
    wv.FooterNewVersionVisible = true;
    runCheck(ops);
    EXPECT_FALSE(wv.FooterNewVersionVisible);
    EXPECT_TRUE(wv.FooterNewVersion.isEmpty());
}

// The 2 MiB body exceeds the limit kept by THttpLimits, whose other fields stay at their defaults.
// The slow case's delay outlasts totalTimeoutMs.
const FailureCase kFailures[] = {
    {"not_found", {404, "Not Found", {}, "missing"}},
    {"server_error", {500, "Internal Server Error", {}, feedOf("99.0")}},
    {"huge", {200, "OK", {}, QByteArray(2 * 1024 * 1024, 'x')}},
    {"slow", {200, "OK", {}, feedOf("99.0"), 3000}},
};
INSTANTIATE_TEST_SUITE_P(Failures, FeedFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The feed download follows http redirects (a feed moved to https answers 301) up to
// five of them; the first-run report never follows one (see FirstRunTest).
struct RedirectCase {
    // One answer to the feed address, with the version expected after redirects and the number of
    // requests expected.
    const char* name;
    THttpResponse first;  // the answer to /feed.xml
    const char* version;  // "" = the check raises
    int requests;
};

class FeedRedirectTest : public NetworkFixture, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(FeedRedirectTest, FollowsAFewHttpRedirects)
{
    const RedirectCase& c = GetParam();
    // /loop redirects to itself, and any path other than /feed.xml and /loop gets a feed with
    // version 99.0.
    LoopbackHttpServer server([&](const THttpRequest& r) {
        if (r.path == "/feed.xml")
            return c.first;
        if (r.path == "/loop")
            return THttpResponse{301, "Moved Permanently", {{"Location", "/loop"}}, {}};
        return THttpResponse{200, "OK", {}, feedOf("99.0")};
    });
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}});
    // A non-empty version means the check must succeed.
    if (*c.version) {
        EXPECT_EQ(ops.CheckNewVersion(), QString::fromUtf8(c.version));
    } else {
        EXPECT_THROW(ops.CheckNewVersion(), std::runtime_error);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_FALSE(QFile::exists(tempFeed()));
}

// The loop case makes 1 request plus 5 followed redirects, 6 in all, then raises. A non-http
// Location is not followed: 1 request, and the check raises.
const RedirectCase kRedirects[] = {
    {"moved_301", {301, "Moved Permanently", {{"Location", "/moved.xml"}}, {}}, "99.0", 2},
    {"found_302", {302, "Found", {{"Location", "/elsewhere"}}, {}}, "99.0", 2},
    {"temporary_307", {307, "Temporary Redirect", {{"Location", "/elsewhere"}}, {}}, "99.0", 2},
    {"loop_ends_after_five", {301, "Moved Permanently", {{"Location", "/loop"}}, {}}, "", 6},
    {"not_http", {301, "Moved Permanently", {{"Location", "file:///etc/passwd"}}, {}}, "", 1},
};
INSTANTIATE_TEST_SUITE_P(Redirects, FeedRedirectTest, ::testing::ValuesIn(kRedirects),
                         [](const auto& info) { return std::string(info.param.name); });

// Feed writers lay the version out on its own indented line: the footer shows it
// without the line break and indent.
TEST_F(NetworkFixture, IndentedVersionGivesAOneLineFooter)
{
    // The version is surrounded by a line break and indentation.
    LoopbackHttpServer server([](const THttpRequest&) {
        return THttpResponse{200, "OK", {}, feedOf("\n        99.1\n      ")};
    });
    TNetworkOperations ops(wv, {server.url("/f"), {}});
    runCheck(ops);
    EXPECT_EQ(wv.FooterNewVersion,
              "A new version of Kolba is available 99.1 (current version  " + GetAppFileVersion() + ")");
}

// A page that is not a feed raises nothing and gives an empty version.
TEST_F(NetworkFixture, GarbageFeedGivesNoVersion)
{
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{200, "OK", {}, "<html><body>oops"}; });
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}});
    EXPECT_EQ(ops.CheckNewVersion(), QString());
    EXPECT_FALSE(QFile::exists(tempFeed()));
}

TEST_F(NetworkFixture, RefusedConnectionRaises)
{
    // The connection is refused. CheckNewVersion raises, while DownloadURLFile reports the failure
    // by returning false.
    TNetworkOperations ops(wv, {QStringLiteral("http://127.0.0.1:%1/feed").arg(LoopbackHttpServer::ClosedPort()), {}});
    EXPECT_THROW(ops.CheckNewVersion(), std::runtime_error);
    EXPECT_FALSE(ops.DownloadURLFile(ops.Addresses().feed, tempFeed()));
}

// With both addresses empty, no request is made. FirstRunCounter removes the key, which is preset
// to "", and the report answers "no_connect".
TEST_F(NetworkFixture, NoAddressNoRequest)
{
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{}; });
    TNetworkOperations ops(wv, {});
    EXPECT_EQ(ops.CheckNewVersion(), QString());
    wv.paramsINI.SetValues("imgdef_first", "");
    ops.FirstRunCounter();
    EXPECT_EQ(wv.paramsINI.IndexOfName("imgdef_first"), -1);
    EXPECT_EQ(ops.PostDataFirstRunCounter(), "no_connect");
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(NetworkFixture, AddressesComeFromTheRegistry)
{
    env.writeRegistry("[SOFTWARE\\Kolba]\nurl_feed=http://feed.test/rss\nurl_first_run= http://count.test/ \n");
    const TNetworkAddresses a = TNetworkAddresses::FromRegistry(QStringLiteral("Kolba"));
    EXPECT_EQ(a.feed, "http://feed.test/rss");
    EXPECT_EQ(a.firstRun, "http://count.test/");
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    EXPECT_TRUE(TNetworkAddresses::FromRegistry(QStringLiteral("Kolba")).feed.isEmpty());
}

TEST_F(NetworkFixture, StoppingAbandonsARunningCheck)
{
    // The 20 s delay keeps the check in flight. The loop waits until the server has recorded the
    // request.
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{200, "OK", {}, feedOf("99.0"), 20000}; });
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}});
    ops.StartVersionCheck();
    while (server.requests().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Once StopVersionChecks returns, no check is running, the footer is hidden and no temporary
    // file is left. The server's destructor then ends the pending delay within 20 ms.
    ops.StopVersionChecks();
    EXPECT_EQ(ops.RunningChecks(), 0);
    EXPECT_FALSE(wv.FooterNewVersionVisible);
    EXPECT_FALSE(QFile::exists(tempFeed()));
}

TEST_F(NetworkFixture, OverlappingChecksEachUpdateTheFooter)
{
    // The 100 ms delay makes the three checks overlap. Each sends its own request, and they share
    // one temporary file name, which must still be gone at the end.
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{200, "OK", {}, feedOf("99.0"), 100}; });
    TNetworkOperations ops(wv, {server.url("/feed.xml"), {}});
    ops.StartVersionCheck();
    ops.StartVersionCheck();
    ops.StartVersionCheck();
    QElapsedTimer t;
    t.start();
    while (ops.RunningChecks() > 0 && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(ops.RunningChecks(), 0);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(wv.FooterNewVersionVisible);
    EXPECT_FALSE(QFile::exists(tempFeed()));
}

// ---- first-run report

struct ReportCase {
    const char* name;
    THttpResponse response;
    const char* answer;
    // An empty key means imgdef_first must be absent afterwards.
    const char* key;  // imgdef_first afterwards; "" = removed
};

class FirstRunTest : public NetworkFixture, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(FirstRunTest, KeyIsSetOnlyOnSuccess)
{
    const ReportCase& c = GetParam();
    LoopbackHttpServer server([&](const THttpRequest&) { return c.response; });
    TNetworkOperations ops(wv, {{}, server.url("/first")});
    // The direct post is the first of the two requests checked below, and FirstRunCounter sends
    // the second.
    EXPECT_EQ(ops.PostDataFirstRunCounter(), QString::fromUtf8(c.answer));
    // Presetting "0" shows whether FirstRunCounter sets the key to "1" or removes it.
    wv.paramsINI.SetValues("imgdef_first", "0");
    ops.FirstRunCounter();
    EXPECT_EQ(wv.paramsINI.Values("imgdef_first"), QString::fromUtf8(c.key));
    // *c.key != 0 is true when the expected key is non-empty.
    EXPECT_EQ(wv.paramsINI.IndexOfName("imgdef_first") >= 0, *c.key != 0);

    const QList<THttpRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const THttpRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/first");
    EXPECT_EQ(r.body, "ver_kolba=" + GetAppFileVersion().toUtf8());
    EXPECT_EQ(r.headers.value("content-type"), "application/x-www-form-urlencoded; charset=utf8");
    EXPECT_EQ(r.headers.value("accept-language"), "ru,en-us;q=0.7,en;q=0.3");
    EXPECT_TRUE(r.headers.value("user-agent").startsWith("Mozilla/5.0 (Windows; U; Windows NT 5.1; ru;"));
}

// The answer body is trimmed. A 302 counts as success with an empty answer and sets the key, while
// 301, 500 and 404 answer "no_connect" and remove the key.
const ReportCase kReports[] = {
    {"ok", {200, "OK", {}, "  thanks \r\n"}, "thanks", "1"},
    {"redirect_302", {302, "Found", {{"Location", "/x"}}, "ignored"}, "", "1"},
    {"redirect_301", {301, "Moved Permanently", {{"Location", "/x"}}, {}}, "no_connect", ""},
    {"server_error", {500, "Internal Server Error", {}, "no"}, "no_connect", ""},
    {"not_found", {404, "Not Found", {}, {}}, "no_connect", ""},
};
INSTANTIATE_TEST_SUITE_P(Reports, FirstRunTest, ::testing::ValuesIn(kReports),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the key is "1", a second call sends nothing.
TEST_F(NetworkFixture, ReportIsSentOnceAfterSuccess)
{
    LoopbackHttpServer server([](const THttpRequest&) { return THttpResponse{200, "OK", {}, "ok"}; });
    TNetworkOperations ops(wv, {{}, server.url("/first")});
    ops.FirstRunCounter();
    ops.FirstRunCounter();
    EXPECT_EQ(wv.paramsINI.Values("imgdef_first"), "1");
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(NetworkFixture, RefusedReportLeavesTheKeyUnset)
{
    // A refused report leaves the key absent rather than setting it.
    TNetworkOperations ops(wv, {{}, QStringLiteral("http://127.0.0.1:%1/").arg(LoopbackHttpServer::ClosedPort())});
    ops.FirstRunCounter();
    EXPECT_EQ(wv.paramsINI.IndexOfName("imgdef_first"), -1);
}

}  // namespace
