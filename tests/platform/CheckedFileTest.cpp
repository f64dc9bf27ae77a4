// Files written whole or not at all: a full tmpfs and a file-size limit are
// reported and keep the older file; a folder closed to new files still lets a
// writable file be replaced in place; links and permission bits are kept.
#include "platform/CheckedFile.h"

#include "SmallDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using kolba::platform::TCheckedFile;
using kolba::platform::WriteWholeFile;
using kolba::test::FileSizeLimit;
using kolba::test::SmallDisk;

namespace {

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/kolba-checked-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writePlain(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every name in a folder, hidden ones included.
std::vector<std::string> names(const std::string& folder)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

TEST(CheckedFile, AFullDiskKeepsTheOlderFileAndLeavesNothingBehind)
{
    TempDir dir;
    const std::string folder = dir.path + "/disk";
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    const std::string target = folder + "/doc.pdf";
    writePlain(target, "older");
    ::chmod(target.c_str(), 0640);

    const std::string big(200 * 1024, 'b');
    EXPECT_EQ(WriteWholeFile(target, big.data(), big.size()), ENOSPC);
    EXPECT_EQ(readAll(target), "older");
    EXPECT_EQ(names(folder), std::vector<std::string>{"doc.pdf"});

    const std::string fits(10 * 1024, 'n');
    EXPECT_EQ(WriteWholeFile(target, fits.data(), fits.size()), 0);
    EXPECT_EQ(readAll(target), fits);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(names(folder), std::vector<std::string>{"doc.pdf"});
}

// A file left to the write-back is checked as closely as a synced one: a full
// disk and a file-size limit fail its write or its commit with the reason, and
// leave the older file and nothing else.
TEST(CheckedFile, AFileLeftToTheWriteBackIsCheckedAsClosely)
{
    using kolba::platform::Durability;
    using kolba::platform::InPlace;
    TempDir dir;
    const std::string folder = dir.path + "/disk";
    SmallDisk disk(folder, 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    const std::string target = folder + "/page.bmp";
    const auto write = [&](const std::string& bytes) {
        TCheckedFile file(target, InPlace::Allowed, Durability::Cached);
        const bool ok = file.Open() && file.Write(bytes.data(), bytes.size()) && file.Commit();
        return ok ? 0 : file.Error();
    };
    writePlain(target, "older");
    EXPECT_EQ(write(std::string(200 * 1024, 'b')), ENOSPC);
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(write(std::string(20000, 'x')), EFBIG);
    }
    EXPECT_EQ(readAll(target), "older");
    EXPECT_EQ(names(folder), std::vector<std::string>{"page.bmp"});
    const std::string fits(10 * 1024, 'n');
    EXPECT_EQ(write(fits), 0);
    EXPECT_EQ(readAll(target), fits);
    EXPECT_EQ(names(folder), std::vector<std::string>{"page.bmp"});
}

// Blocks written from where they are land after what was buffered before them and
// before what is buffered after, more of them than one system call takes
// included; a limit they run into fails them and keeps the older file.
TEST(CheckedFile, BlocksGoOutInTheirPlaceAndTheirFailuresAreSeen)
{
    TempDir dir;
    const std::string target = dir.path + "/rows.bin";
    writePlain(target, "older");
    std::vector<std::string> pieces;
    for (int i = 0; i < 1500; ++i)
        pieces.push_back(std::string(size_t(i % 7), char('a' + i % 26)));
    std::vector<iovec> blocks;
    std::string expected = "head";
    for (std::string& p : pieces) {
        blocks.push_back(iovec{p.data(), p.size()});
        expected += p;
    }
    expected += "tail";
    {
        TCheckedFile file(target);
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("head", 4));
        ASSERT_TRUE(file.WriteBlocks(blocks.data(), int(blocks.size())));
        ASSERT_TRUE(file.Write("tail", 4));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(readAll(target), expected);

    std::string big(20000, 'x');
    iovec two[2] = {{big.data(), 3000}, {big.data() + 3000, 17000}};
    int error = 0;
    {
        FileSizeLimit limit(4096);
        TCheckedFile file(target);
        error = file.Open() && file.WriteBlocks(two, 2) && file.Commit() ? 0 : file.Error();
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readAll(target), expected);
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"rows.bin"});
}

TEST(CheckedFile, AFileSizeLimitIsAFailedWriteNotTheEndOfTheProgram)
{
    TempDir dir;
    const std::string target = dir.path + "/page.png";
    writePlain(target, "older");
    const std::string bytes(20000, 'x');
    int error = 0;
    {
        FileSizeLimit limit(4096);
        error = WriteWholeFile(target, bytes.data(), bytes.size());
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(readAll(target), "older");
    EXPECT_EQ(names(dir.path), std::vector<std::string>{"page.png"});
}

// Run as another user (root may write anywhere): the folder is root's, the file the user's.
TEST(CheckedFile, AWritableFileInAFolderClosedToNewFilesIsWrittenInPlace)
{
    TempDir dir;
    const std::string folder = dir.path + "/shared";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/list.txt";
    writePlain(target, "an older and longer text");
    const bool root = ::geteuid() == 0;
    if (root) {
        ::chmod(dir.path.c_str(), 0755);
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    } else {
        ::chmod(folder.c_str(), 0555);
    }
    const pid_t child = root ? ::fork() : 0;
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status: 0 all held, else the failed step.
        int failed = 0;
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            failed = 10;
        const std::string text = "new";
        if (!failed && WriteWholeFile(target, text.data(), text.size()) != 0)
            failed = 1;
        if (!failed && readAll(target) != "new")
            failed = 2;
        if (!failed && WriteWholeFile(folder + "/other.txt", text.data(), text.size()) != EACCES)
            failed = 3;  // a new name there stays refused
        if (!failed) {
            TCheckedFile file(target);
            const std::string longer(10000, 'l');
            FileSizeLimit limit(100);
            if (!file.Open() || !file.WrittenInPlace())
                failed = 4;
            else if (file.Write(longer.data(), longer.size()) && file.Commit())
                failed = 5;  // the limit must be reported
            else if (file.Error() != EFBIG)
                failed = 6;
        }
        if (!root) {
            ::chmod(folder.c_str(), 0755);
            EXPECT_EQ(failed, 0);
            return;
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(names(folder), std::vector<std::string>{"list.txt"});
}

TEST(CheckedFile, ALinkKeepsPointingAtTheFileItNames)
{
    TempDir dir;
    writePlain(dir.path + "/real.ini", "old");
    ASSERT_EQ(::symlink("real.ini", (dir.path + "/link.ini").c_str()), 0);
    EXPECT_EQ(WriteWholeFile(dir.path + "/link.ini", "fresh", 5), 0);
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path + "/link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readAll(dir.path + "/real.ini"), "fresh");
}

TEST(CheckedFile, WritersThatGoBackSeeWhatTheyWrote)
{
    TempDir dir;
    const std::string target = dir.path + "/t.tif";
    TCheckedFile file(target);
    ASSERT_TRUE(file.Open());
    ASSERT_TRUE(file.Write("0123456789", 10));
    ASSERT_TRUE(file.Seek(2));
    ASSERT_TRUE(file.Write("ab", 2));
    EXPECT_EQ(file.Tell(), 4);
    char back[3] = {};
    ASSERT_TRUE(file.Seek(1));
    EXPECT_EQ(file.Read(back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "1ab");
    ASSERT_TRUE(file.Seek(off_t(file.Size())));
    ASSERT_TRUE(file.Write("!", 1));
    EXPECT_FALSE(::access(target.c_str(), F_OK) == 0);  // nothing in place before the commit
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(readAll(target), "01ab456789!");
}

}  // namespace
