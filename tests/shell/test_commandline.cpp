// The command line's folder words.
#include "shell/uCommandLine.h"

#include <gtest/gtest.h>

namespace {

// One command line with the folders and open count expected from it.
struct Case {
    const char* name;
    QStringList args;
    QString appData, local;
    int opens;
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, GivesFoldersAndOpenCount)
{
    const Case& c = GetParam();
    // "1" starts the AppData folder and "2" the local one, and the words after each are joined by
    // blanks.
    const TCommandLineFolders f = ParseCommandLine(c.args);
    EXPECT_EQ(f.AppDataBase, c.appData);
    EXPECT_EQ(f.LocalBase, c.local);
    // Traced by the cases: the count equals the number of "1" words, so "2" alone gives 0.
    EXPECT_EQ(PrinterOutputRequests(c.args), c.opens);
}

// In last_one_wins_later_two_kept the second "1" replaces "a" with "b", but after the first "2"
// the words "c 2 d" are all kept. In empty_words_collapse_to_trimmed the empty words fall away, so
// "1" gives "a" and "2" gives "".
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        Case{"none", {}, "", "", 0},
        // A folder with a blank arrives as two words; the case is kept.
        Case{"blank_in_folder",
             {"1", "/home/u/My", "Data/", "2", "/home/u/Local/"},
             "/home/u/My Data/",
             "/home/u/Local/",
             1},
        Case{"windows_style", {"1", "C:\\My", "Data\\", "2", "D:\\Local\\"}, "C:\\My Data\\", "D:\\Local\\", 1},
        Case{"last_one_wins_later_two_kept", {"1", "a", "1", "b", "2", "c", "2", "d"}, "b", "c 2 d", 2},
        Case{"one_without_two", {"1", "a"}, "a", "", 1}, Case{"two_without_one", {"2", "x"}, "", "", 0},
        Case{"several_blanks_inside", {"1", "/t/a", "b", "c/", "2", "/l/x", "y/"}, "/t/a b c/", "/l/x y/", 1},
        Case{"empty_words_collapse_to_trimmed", {"1", "", "a", "2", ""}, "a", "", 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
