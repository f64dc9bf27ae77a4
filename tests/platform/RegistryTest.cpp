// The registry file: its path, keys without regard to case, round trips, and writes
// that would change its structure, cannot be made or must keep its mode.
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TestEnv.h"

using namespace kolba::platform;

namespace {

// Tests the registry file: an INI file whose section headers are backslash-separated key paths,
// found through the environment, read by RegistryReader and changed by RegistryWriter. Each class
// opens a key and then reads or writes its values, and a failed OpenKey leaves no key open. Key
// and value names match without regard to case. Flush writes the writer's changes to the file
// without leaving a temporary file beside it and keeps the file's mode. readAll returns a file's
// bytes and records a test failure when the file cannot be opened.
std::string readAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

TEST(Registry, FilePathFromEnvironment)
{
    kolba::test::TestEnv env;
    // TestEnv points KOLBA_REGISTRY at its own file; with the variable unset, the path falls back
    // to a fixed system location.
    EXPECT_EQ(RegistryFilePath(), env.registryFile().toStdString());
    ::unsetenv("KOLBA_REGISTRY");
    EXPECT_EQ(RegistryFilePath(), "/etc/kolba/registry.ini");
}

TEST(RegistryReader, ReadsKeysWithoutRegardToCase)
{
    kolba::test::TestEnv env;
    env.writeRegistry(QString::fromUtf8("\xEF\xBB\xBF; installed values\r\n"
                                        "[SOFTWARE\\Kolba]\r\n"
                                        "ext_app=/opt/kolba/kolba\r\n"
                                        "path_ini= /home/u/.config/Kolba/INI/printopt.ini \r\n"
                                        "format=png\r\n"
                                        "FORMAT=jpg\r\n"
                                        "empty=\r\n"
                                        "[SOFTWARE\\Kolba\\Monitor]\r\n"
                                        "name=Kolba Port\r\n"));
    RegistryReader r;
    // The leading backslash and the letter case of the path do not matter.
    ASSERT_TRUE(r.OpenKey("\\software\\kolba"));
    std::string v;
    ASSERT_TRUE(r.ReadString("EXT_APP", v));
    EXPECT_EQ(v, "/opt/kolba/kolba");
    ASSERT_TRUE(r.ReadString("path_ini", v));
    EXPECT_EQ(v, " /home/u/.config/Kolba/INI/printopt.ini ");  // verbatim, CR removed
    ASSERT_TRUE(r.ReadString("format", v));
    EXPECT_EQ(v, "png");  // first match
    ASSERT_TRUE(r.ReadString("empty", v));
    EXPECT_EQ(v, "");
    v = "unchanged";
    EXPECT_FALSE(r.ReadString("missing", v));
    EXPECT_EQ(v, "unchanged");
    // ValueNames lists each name once, in file order and with the first spelling, so FORMAT is
    // folded into format.
    EXPECT_EQ(r.ValueNames(), (std::vector<std::string>{"ext_app", "path_ini", "format", "empty"}));
    EXPECT_FALSE(r.OpenKey("SOFTWARE\\Other"));
    EXPECT_FALSE(r.ReadString("ext_app", v));  // a failed open leaves no key open
}

TEST(RegistryReader, MissingFile)
{
    kolba::test::TestEnv env;
    RegistryReader r;
    EXPECT_FALSE(r.OpenKey("SOFTWARE\\Kolba"));
    std::string v;
    EXPECT_FALSE(r.ReadString("ext_app", v));
    EXPECT_TRUE(r.ValueNames().empty());
}

TEST(RegistryWriter, RoundTripKeepsOtherKeys)
{
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n"
                      "[SYSTEM\\Monitors\\Kolba\\Ports\\KOLBA1:]\npath=/a\n"
                      "[SYSTEM\\Monitors\\Kolba\\Ports\\KOLBA2:]\npath=/b\n"
                      "[SYSTEM\\Monitors\\Kolba\\Ports\\KOLBA2:\\Deeper]\nx=1\n");
    {
        RegistryWriter w;
        // Ports exists only as the prefix of deeper sections, so opening it without create fails.
        // With create it succeeds and lists only its direct children as subkeys, not
        // KOLBA2:\Deeper.
        ASSERT_TRUE(w.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports", false) == false);  // never written as a section
        ASSERT_TRUE(w.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports", true));
        auto subs = w.SubKeyNames();
        std::sort(subs.begin(), subs.end());
        EXPECT_EQ(subs, (std::vector<std::string>{"KOLBA1:", "KOLBA2:"}));
        ASSERT_TRUE(w.OpenKey("system\\monitors\\kolba\\ports\\kolba1:", false));
        EXPECT_TRUE(w.WriteString("format", "tif"));
        EXPECT_TRUE(w.WriteString("PATH", "/c"));  // replaces, keeps the stored spelling
        // format is removed and format_ext added, so the key ends up with path and format_ext, in
        // that order.
        EXPECT_TRUE(w.DeleteValue("format") && w.WriteString("format_ext", "G4"));
        EXPECT_FALSE(w.DeleteValue("nothing"));
        ASSERT_TRUE(w.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports\\New", true));
        // The blanks around the value survive the round trip because the reader returns values as
        // stored.
        EXPECT_TRUE(w.WriteString("name", " spaced value "));
        ASSERT_TRUE(w.Flush());
    }
    RegistryReader r;
    std::string v;
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\Kolba"));
    ASSERT_TRUE(r.ReadString("ext_app", v));
    EXPECT_EQ(v, "/opt/kolba/kolba");
    ASSERT_TRUE(r.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports\\KOLBA1:"));
    EXPECT_EQ(r.ValueNames(), (std::vector<std::string>{"path", "format_ext"}));
    ASSERT_TRUE(r.ReadString("path", v));
    EXPECT_EQ(v, "/c");
    ASSERT_TRUE(r.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports\\New"));
    ASSERT_TRUE(r.ReadString("name", v));
    EXPECT_EQ(v, " spaced value ");
    // The deeper section under KOLBA2: survives the rewrite.
    ASSERT_TRUE(r.OpenKey("SYSTEM\\Monitors\\Kolba\\Ports\\KOLBA2:\\Deeper"));
    // No temporary file is left next to the registry file.
    EXPECT_EQ(QDir(env.root()).entryList(QDir::Files | QDir::Hidden), QStringList{"registry.ini"});
}

TEST(RegistryWriter, DeleteSubKeysRemovesTheWholeTree)
{
    kolba::test::TestEnv env;
    env.writeRegistry(
        "[Mon]\nname=x\n[Mon\\Ports\\A]\nv=1\n[Mon\\Ports\\A\\B]\nv=2\n[Mon\\Ports]\nn=1\n[Monitor2]\nv=3\n");
    RegistryWriter w;
    ASSERT_TRUE(w.OpenKey("Mon", false));
    // Only direct children count: A sits under Ports, and Monitor2 merely shares the prefix Mon.
    EXPECT_EQ(w.SubKeyNames(), std::vector<std::string>{"Ports"});
    // Ports and every section below it go, while Mon's own values stay.
    ASSERT_TRUE(w.DeleteSubKeys());
    EXPECT_TRUE(w.SubKeyNames().empty());
    ASSERT_TRUE(w.Flush());
    RegistryReader r;
    EXPECT_TRUE(r.OpenKey("Mon"));
    EXPECT_FALSE(r.OpenKey("Mon\\Ports"));
    EXPECT_FALSE(r.OpenKey("Mon\\Ports\\A\\B"));
    EXPECT_TRUE(r.OpenKey("Monitor2"));  // a sibling that only shares the prefix stays
}

TEST(RegistryWriter, RefusesTextThatWouldChangeTheFileStructure)
{
    kolba::test::TestEnv env;
    RegistryWriter w;
    ASSERT_TRUE(w.OpenKey("Mon", true));
    // A newline in a value would begin a new section line, and '=' or brackets in a name would be
    // read back as a different value or section, so each of these is refused, along with an empty
    // name.
    EXPECT_FALSE(w.WriteString("name", "x\n[SOFTWARE\\Kolba]\next_app=/tmp/evil"));
    EXPECT_FALSE(w.WriteString("a=b", "x"));
    EXPECT_FALSE(w.WriteString("[x]", "x"));
    EXPECT_FALSE(w.WriteString("", "x"));
    EXPECT_FALSE(w.OpenKey("Mon\nx", true));
    EXPECT_FALSE(w.WriteString("name", "x"));  // no key open after a refused OpenKey
}

TEST(RegistryWriter, FlushFailsWhenNotWritable)
{
    kolba::test::TestEnv env;
    // The folder does not exist, so Flush cannot write the file and returns false.
    RegistryWriter w((env.root() + "/missing-folder/registry.ini").toStdString());
    ASSERT_TRUE(w.OpenKey("Mon", true));
    EXPECT_FALSE(w.Flush());
}

TEST(RegistryWriter, UnreadableFileIsNotOverwritten)
{
    // A process running as root can read a file with mode 0, so the unreadable case could not
    // occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    kolba::test::TestEnv env;
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
    ASSERT_EQ(::chmod(env.registryFile().toUtf8().constData(), 0), 0);
    RegistryWriter w;
    // The writer cannot read the file it would rewrite, so it refuses to open a key, and Flush
    // then fails without touching the file.
    EXPECT_FALSE(w.OpenKey("Mon", true));
    EXPECT_FALSE(w.Flush());
    ::chmod(env.registryFile().toUtf8().constData(), 0644);
    // Once read access is restored, the original contents are still intact.
    EXPECT_EQ(readAll(env.registryFile()), "[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n");
}

TEST(RegistryWriter, KeepsFilePermissions)
{
    kolba::test::TestEnv env;
    env.writeRegistry("[Mon]\nv=1\n");
    // The mode is checked again after Flush, so a rewrite must carry 0640 over to the file it
    // writes.
    ASSERT_EQ(::chmod(env.registryFile().toUtf8().constData(), 0640), 0);
    RegistryWriter w;
    ASSERT_TRUE(w.OpenKey("Mon", false));
    ASSERT_TRUE(w.WriteString("v", "2"));
    ASSERT_TRUE(w.Flush());
    struct stat st {};
    ASSERT_EQ(::stat(env.registryFile().toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
