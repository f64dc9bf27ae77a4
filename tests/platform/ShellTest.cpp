#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QDeadlineTimer>
#include <QThread>

#include "TestEnv.h"

using namespace kolba::platform;

namespace {

class FakeShell : public IShell {
public:
    bool OpenDocument(const QString& p) override {
        opened << p;
        return true;
    }
    bool StartProgram(const QString& program, const QStringList& args) override {
        started << program + " " + args.join(' ');
        return true;
    }
    QStringList opened, started;
};

TEST(Shell, FakeCanBeInstalledAndRemoved) {
    IShell* def = &Shell();
    FakeShell fake;
    SetShell(&fake);
    EXPECT_TRUE(Shell().OpenDocument("/x/help.html"));
    EXPECT_EQ(fake.opened, QStringList{"/x/help.html"});
    SetShell(nullptr);
    EXPECT_EQ(&Shell(), def);
    EXPECT_NE(dynamic_cast<QtShell*>(def), nullptr);
}

TEST(QtShell, StartProgramPassesArgumentsWithoutAShell) {
    kolba::test::TestEnv env;
    QtShell shell;
    // A shell would split this at the blank and the semicolon and create "a" and "b".
    const QString odd = env.root() + "/a;b c";
    ASSERT_TRUE(shell.StartProgram("touch", {odd}));
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(odd) && !deadline.hasExpired()) QThread::msleep(10);
    EXPECT_TRUE(QFileInfo::exists(odd));
    EXPECT_FALSE(QFileInfo::exists(env.root() + "/a"));
    EXPECT_FALSE(shell.StartProgram(env.root() + "/no-such-program", {}));
    EXPECT_FALSE(shell.StartProgram("", {}));
}

TEST(QtShell, RejectsWhatIsNeitherFileNorUrl) {
    QtShell shell;
    EXPECT_FALSE(shell.OpenDocument(""));
    EXPECT_FALSE(shell.OpenDocument("no scheme and no such file"));
}

}  // namespace
