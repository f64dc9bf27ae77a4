#include "platform/QtSpecialFolders.h"

#include <gtest/gtest.h>
#include <cstdlib>

#include "TestEnv.h"

namespace {

TEST(DesktopFolder, FromXdgDesktopDirElseStandardPaths) {
    kolba::test::TestEnv env;
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.home() + "/Desktop");
    ::setenv("XDG_DESKTOP_DIR", (env.root() + "/elsewhere/").toUtf8().constData(), 1);
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.root() + "/elsewhere");
    ::unsetenv("XDG_DESKTOP_DIR");
    EXPECT_EQ(kolba::platform::DesktopFolder(), env.home() + "/Desktop");
}

}  // namespace
