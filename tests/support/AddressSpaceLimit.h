// Tests under an address-space limit (RLIMIT_AS): the test program runs one of its own
// disabled tests again as a child, which sets the limit above what it takes and writes
// what it saw to a file; and the one rule for builds where such a limit cannot hold.
#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <unistd.h>

// A sanitizer's runtime reserves its shadow and its allocator's space at the start (and
// ThreadSanitizer's does not start under a limit at all): a limit set above what such a
// process takes does not bound what the code under test allocates.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOLBA_TEST_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOLBA_TEST_SANITIZER_RUNTIME 1
#endif
#endif

// In a test body: skips the test where an address-space limit cannot be tried.
#define KOLBA_SKIP_WITHOUT_ADDRESS_SPACE_LIMIT()                           \
    do {                                                                   \
        if (const char* why = kolba::test::AddressSpaceLimitUnavailable()) \
            GTEST_SKIP() << why;                                           \
    } while (false)

namespace kolba::test {

// Why no address-space limit can be tried in this build; nullptr where it can.
inline const char* AddressSpaceLimitUnavailable()
{
#ifdef KOLBA_TEST_SANITIZER_RUNTIME
    return "a sanitizer's runtime does not run under an address-space limit";
#else
    return nullptr;
#endif
}

// The address space the process takes now, in bytes.
inline long long AddressSpaceInUse()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    return statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Limits the address space to `headroom` bytes above what the process takes now.
inline bool LimitAddressSpace(long long headroom)
{
    const rlimit limit{rlim_t(AddressSpaceInUse() + headroom), RLIM_INFINITY};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// What a limited child is given: the folder of its pages, and the headroom above what it
// takes (0: no limit).
struct LimitedChildInput {
    QString pages;
    long long headroom = 0;
};

// In the child (a DISABLED_ test that RunLimitedChild names): runs `work` on the pages
// and headroom the parent gave, and writes what it saw for the parent.
inline void RunAsLimitedChild(const std::function<QStringList(const LimitedChildInput&)>& work)
{
    const LimitedChildInput input{qEnvironmentVariable("KOLBA_TEST_PAGES"),
                                  qEnvironmentVariable("KOLBA_TEST_HEADROOM").toLongLong()};
    const QString result = qEnvironmentVariable("KOLBA_TEST_RESULT");
    ASSERT_FALSE(input.pages.isEmpty() || result.isEmpty());
    const QStringList seen = work(input);
    QFile out(result);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(seen.join('\n').toUtf8());
}

// Runs the test `childTest` of this program as a child on the pages of `dir` under
// `headroom`, with KOLBA_PAGE_WORKERS set to `workers` ("": unset); what it saw, "" when
// it did not end within `ms` (a failure) or wrote nothing.
inline QString RunLimitedChild(const QString& childTest, const QString& dir, long long headroom, const char* workers,
                               int ms)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KOLBA_TEST_PAGES", dir);
    env.insert("KOLBA_TEST_HEADROOM", QString::number(headroom));
    env.insert("KOLBA_TEST_RESULT", dir + "/result.txt");
    if (*workers)
        env.insert("KOLBA_PAGE_WORKERS", workers);
    else
        env.remove("KOLBA_PAGE_WORKERS");
    QFile::remove(dir + "/result.txt");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=" + childTest});
    if (!child.waitForFinished(ms)) {
        child.kill();
        child.waitForFinished();
        ADD_FAILURE() << "the child hangs";
        return {};
    }
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    QFile result(dir + "/result.txt");
    EXPECT_TRUE(result.open(QIODevice::ReadOnly));
    return QString::fromUtf8(result.readAll());
}

}  // namespace kolba::test
