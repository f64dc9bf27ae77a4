// Per-user folders from the XDG variables, their fall-backs, and ~ expansion.
#include "platform/SpecialFolders.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <utility>

#include "TestEnv.h"

using namespace kolba::platform;

namespace {

TEST(SpecialFolders, FollowXdgVariables)
{
    kolba::test::TestEnv env;
    // With the test environment's variables, AppDataFolder is the config home and
    // LocalAppDataFolder the data home, compared as std::string.
    EXPECT_EQ(AppDataFolder(), env.configHome().toStdString());
    EXPECT_EQ(LocalAppDataFolder(), env.dataHome().toStdString());
}

// An unset XDG_CONFIG_HOME and a relative XDG_DATA_HOME both fall back under HOME. HOME is given
// with a trailing slash, yet the results hold a single slash. A trailing "//" on XDG_CONFIG_HOME
// is dropped too.
TEST(SpecialFolders, FallBackToHomeAndDropTrailingSlash)
{
    kolba::test::TestEnv env;
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    ::setenv("HOME", (env.home() + "/").toUtf8().constData(), 1);
    EXPECT_EQ(AppDataFolder(), env.home().toStdString() + "/.config");
    EXPECT_EQ(LocalAppDataFolder(), env.home().toStdString() + "/.local/share");
    ::setenv("XDG_CONFIG_HOME", (env.configHome() + "//").toUtf8().constData(), 1);
    EXPECT_EQ(AppDataFolder(), env.configHome().toStdString());
}

// With no XDG variable and no HOME there is nothing to build on, so both return an empty string.
TEST(SpecialFolders, EmptyWhenNothingIsKnown)
{
    kolba::test::TestEnv env;
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(AppDataFolder(), "");
    EXPECT_EQ(LocalAppDataFolder(), "");
}

TEST(SpecialFolders, ExpandUserPathTakesTheXdgFolders)
{
    kolba::test::TestEnv env;
    const std::string home = env.home().toStdString(), config = env.configHome().toStdString(),
                      data = env.dataHome().toStdString();
    // Only a leading "~/.config" or "~/.local/share" that is a whole path component maps to the
    // XDG folder, so "~/.configs" stays under home. "~other" and a "~" not at the start are left
    // as written, and trailing slashes are kept.
    const std::pair<const char*, std::string> cases[] = {
        {"~/.config/Kolba/INI/printopt.ini", config + "/Kolba/INI/printopt.ini"},
        {"~/.config", config},
        {"~/.local/share/Kolba/indocs/", data + "/Kolba/indocs/"},
        {"~/.configs/x", home + "/.configs/x"},
        {"~/scans/", home + "/scans/"},
        {"~", home},
        {"~other/x", "~other/x"},
        {"/abs/~/.config", "/abs/~/.config"}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ExpandUserPath(in), out) << in;
    ::unsetenv("XDG_CONFIG_HOME");
    // Once XDG_CONFIG_HOME is gone, "~/.config" falls back to home plus "/.config".
    EXPECT_EQ(ExpandUserPath("~/.config/Kolba"), home + "/.config/Kolba");
}

TEST(SpecialFolders, TempFolderEndsWithSlash)
{
    // The value is copied into a string before setenv, because the pointer from getenv may not
    // survive a later setenv or unsetenv.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/");
    ::unsetenv("TMPDIR");
    // With TMPDIR unset the folder is /tmp/. The trailing slash is always appended.
    EXPECT_EQ(TempFolder(), "/tmp/");
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
