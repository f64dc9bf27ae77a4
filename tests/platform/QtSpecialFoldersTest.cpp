// The desktop folder and the save dialogs' default folder, from XDG settings and Qt.
#include "platform/QtSpecialFolders.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <gtest/gtest.h>

#include "TestEnv.h"

namespace {

// Checks inside a TestEnv where the desktop folder and the save dialogs' default folder come from.
// The desktop is taken from XDG_DESKTOP_DIR when it is set, otherwise from the folder names in
// user-dirs.dirs under the config home, otherwise it is the home's Desktop. For saving, the first
// of desktop, documents and home that exists is used.
TEST(DesktopFolder, FromXdgDesktopDirElseStandardPaths)
{
    kolba::test::TestEnv env;
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.home() + "/Desktop");
    ::setenv("XDG_DESKTOP_DIR", (env.root() + "/elsewhere/").toUtf8().constData(), 1);
    // The trailing slash of the variable is dropped.
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.root() + "/elsewhere");
    ::unsetenv("XDG_DESKTOP_DIR");
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.home() + "/Desktop");
}

TEST(DefaultSaveFolder, TheDesktopElseDocumentsElseHome)
{
    kolba::test::TestEnv env;
    // A fresh account: neither folder exists.
    ::unsetenv("XDG_DESKTOP_DIR");
    ASSERT_TRUE(QDir(env.home() + "/Desktop").removeRecursively());
    // Neither Desktop nor Documents exists, so home is the last resort.
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home());
    ASSERT_TRUE(QDir().mkpath(env.home() + "/Documents"));
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home() + "/Documents");
    ASSERT_TRUE(QDir().mkpath(env.home() + "/Desktop"));
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home() + "/Desktop");

    // The folders the session names in user-dirs.dirs, not the English defaults.
    ASSERT_TRUE(QDir().mkpath(env.configHome()));
    QFile dirs(env.configHome() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\nXDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n");
    dirs.close();
    // The English Desktop still exists but no longer counts, because user-dirs.dirs names other
    // folders that have not been made yet.
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home());
    ASSERT_TRUE(QDir().mkpath(env.home() + "/Документы"));
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home() + "/Документы");
    ASSERT_TRUE(QDir().mkpath(env.home() + "/Рабочий стол"));
    EXPECT_EQ(kolba::platform::DefaultSaveFolder(), env.home() + "/Рабочий стол");
}

}  // namespace
