// Reading a job's options: product key values replaced by the user's options file.
#include "PrintmonTestSupport.h"
#include "printmon/Options.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

using namespace kolba::printmon;
using kolba::test::PrintmonEnv;

namespace {

// Values for the product key, as the first argument of writeRegistry. Note the key "image" here,
// where the options file uses "image_name". Cases with no file, or with a file that lacks a key,
// expect the bmp format, quality 60 and the name "regimage" taken from these values.
const char* const kMachineValues = "ext_app=/opt/kolba/kolba\n"
                                   "path=/reg/path/\n"
                                   "format=bmp\n"
                                   "format_ext=G3\n"
                                   "ShowProgress=true\n"
                                   "original_name=false\n"
                                   "one_file=false\n"
                                   "q_jpg=60\n"
                                   "multipage_tiff=false\n"
                                   "image=regimage\n";

// One table row: an options file to plant and every value the job should end up with. The fields
// after file are compared with the port's derived codes and with the JobOptions fields.
struct OptionCase {
    const char* name;
    std::optional<std::string> file;  // lines of [kolbaoption]; nullopt: no file
    int format;
    int compression;
    bool progress;
    bool onefile;
    bool multipage;
    int qjpg;
    bool originalName;
    std::string imageName;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class OptionsTable : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionsTable, ReadsAndDerives)
{
    const OptionCase& c = GetParam();
    PrintmonEnv env;
    // The empty second argument leaves the monitor key with no values, so only the product key and
    // the options file feed the job.
    env.writeRegistry(kMachineValues, "");
    if (c.file)
        env.writeOptions(*c.file);

    tagPort port;
    // Starts as "previous" so that a case where ReadJobOptions leaves the name alone would fail.
    // Every row expects either "image" or "regimage".
    std::string image_name = "previous";
    const JobOptions o = ReadJobOptions(port, image_name);
    // Every later check assumes the product key was found. A missing key leaves the port
    // untouched, as the MissingProductKeyReadsNothing test shows.
    ASSERT_TRUE(o.keyOpened);
    const int format = FormatCodeOf(port.format);
    // Streaming port.format puts the raw text on the failure line, which shows why a spelling
    // mapped to an unexpected code.
    EXPECT_EQ(format, c.format) << port.format;
    // The compression comes from both the format code and format_ext. Any format other than tiff
    // gives 0, whatever format_ext says.
    EXPECT_EQ(TiffCompressionOf(format, port.format_ext), c.compression);
    EXPECT_EQ(ProgressOf(port.ShowProgress), c.progress);
    EXPECT_EQ(o.onefile, c.onefile);
    EXPECT_EQ(o.multipage_tiff, c.multipage);
    EXPECT_EQ(o.qjpg, c.qjpg);
    EXPECT_EQ(o.original_name, c.originalName);
    EXPECT_EQ(image_name, c.imageName);
    // The paths of the indocs folder and the options file go into the port from the environment,
    // whichever case runs.
    EXPECT_EQ(port.indocs, env.indocs);
    EXPECT_EQ(port.optionsFile, env.optionsFile);
}

// Ten keys the way the main program writes its default file, with one line changed.
std::string defaultsWith(const std::map<std::string, std::string>& changes)
{
    // The leading blanks in several values test trimming. A key in changes replaces the whole
    // value, so {"format", "tiff"} turns "format= png" into "format=tiff". A key in changes that
    // is not among these ten is never written.
    const std::pair<const char*, const char*> lines[] = {
        {"ext_app", "/opt/kolba/kolba"}, {"format", " png"},           {"format_ext", ""},
        {"image_name", "image"},         {"multipage_tiff", " false"}, {"one_file", " false"},
        {"original_name", " false"},     {"path", "/data/indocs/"},    {"q_jpg", " 75"},
        {"ShowProgress", " true"}};
    std::string text;
    for (const auto& [k, v] : lines)
        text += std::string(k) + "=" + (changes.count(k) ? changes.at(k) : std::string(v)) + "\n";
    return text;
}

// A few expectations need a closer look. "TIF" in capitals maps to kFormatJpeg, while "tiff" maps
// to tiff. ShowProgress is on for " true" and "trueish" but off for "TRUE". A bad image name falls
// back to "image" and not to the registry's "regimage". Keys that sit under a section other than
// kolbaoption are ignored. The last argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsTable,
    testing::Values(
        OptionCase{"DefaultFileBlanksTrimmed", defaultsWith({}), kFormatPng, 0, true, false, false, 75, false, "image"},
        OptionCase{"TiffPrefix", defaultsWith({{"format", "tiff"}}), kFormatTiff, 5, true, false, false, 75, false,
                   "image"},
        OptionCase{"UpperCaseTifIsJpeg", defaultsWith({{"format", "TIF"}}), kFormatJpeg, 0, true, false, false, 75,
                   false, "image"},
        OptionCase{"Pdf", defaultsWith({{"format", "pdf"}}), kFormatPdf, 0, true, false, false, 75, false, "image"},
        OptionCase{"Raw", defaultsWith({{"format", "raw"}}), kFormatRaw, 0, true, false, false, 75, false, "image"},
        OptionCase{"Fax4IsLzw", defaultsWith({{"format", "tif"}, {"format_ext", "FAX4"}}), kFormatTiff, 5, true, false,
                   false, 75, false, "image"},
        OptionCase{"G4AnyCase", defaultsWith({{"format", "tif"}, {"format_ext", "g4"}}), kFormatTiff, 4, true, false,
                   false, 75, false, "image"},
        OptionCase{"ProgressUpperCaseOff", defaultsWith({{"ShowProgress", "TRUE"}}), kFormatPng, 0, false, false, false,
                   75, false, "image"},
        OptionCase{"ProgressPrefixOn", defaultsWith({{"ShowProgress", "trueish"}}), kFormatPng, 0, true, false, false,
                   75, false, "image"},
        OptionCase{"QualityNotANumber", defaultsWith({{"q_jpg", "abc"}}), kFormatPng, 0, true, false, false, 0, false,
                   "image"},
        OptionCase{"QualityBlanks", defaultsWith({{"q_jpg", " 85 "}}), kFormatPng, 0, true, false, false, 85, false,
                   "image"},
        OptionCase{"QualityLeadingDigits", defaultsWith({{"q_jpg", "90%"}}), kFormatPng, 0, true, false, false, 90,
                   false, "image"},
        OptionCase{"OneFileWithPng", defaultsWith({{"one_file", "true"}}), kFormatPng, 0, true, true, false, 75, false,
                   "image"},
        OptionCase{"OriginalName", defaultsWith({{"original_name", "true"}}), kFormatPng, 0, true, false, false, 75,
                   true, "image"},
        OptionCase{"ImageNameWithSeparator", defaultsWith({{"image_name", "../../evil"}}), kFormatPng, 0, true, false,
                   false, 75, false, "image"},
        // An empty base name would name the indocs folder itself.
        OptionCase{"ImageNameEmpty", defaultsWith({{"image_name", ""}}), kFormatPng, 0, true, false, false, 75, false,
                   "image"},
        // A key the file lacks keeps the value a missing file gives.
        OptionCase{"KeysMissingFromFile", std::string("format=png\n"), kFormatPng, 0, true, false, false, 60, false,
                   "regimage"},
        OptionCase{"NoOptionsSection", std::string("[other]\nformat=png\nimage_name=\n"), kFormatBmp, 0, true, false,
                   false, 60, false, "regimage"},
        // No file at all: the machine values of the product key stand.
        OptionCase{"NoFileKeepsMachineValues", std::nullopt, kFormatBmp, 0, true, false, false, 60, false, "regimage"}),
    [](const testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Checks format_ext for tiff: "G4" gives 4 and "g3" gives 3, in either case. "FAX4" or an empty
// value gives 5, and a format other than tiff gives 0.
TEST(Options, G4G3AndOtherCompressions)
{
    EXPECT_EQ(TiffCompressionOf(kFormatTiff, "G4"), 4);
    EXPECT_EQ(TiffCompressionOf(kFormatTiff, "g3"), 3);
    EXPECT_EQ(TiffCompressionOf(kFormatTiff, "FAX4"), 5);
    EXPECT_EQ(TiffCompressionOf(kFormatTiff, ""), 5);
    EXPECT_EQ(TiffCompressionOf(kFormatPng, "G4"), 0);
}

TEST(Options, MultipageTiffClearsOneFileOnlyForTiff)
{
    PrintmonEnv env;
    env.writeRegistry(kMachineValues, "");
    tagPort port;
    std::string image_name;

    // The same port and environment are read twice, with the file rewritten in between. With tif,
    // multipage_tiff forces onefile off.
    env.writeOptions("format=tif\nmultipage_tiff=true\none_file=true\n");
    JobOptions o = ReadJobOptions(port, image_name);
    EXPECT_TRUE(o.multipage_tiff);
    EXPECT_FALSE(o.onefile);

    // With png, multipage_tiff is still reported, but onefile keeps the file's true.
    env.writeOptions("format=png\nmultipage_tiff=true\none_file=true\n");
    o = ReadJobOptions(port, image_name);
    EXPECT_TRUE(o.multipage_tiff);
    EXPECT_TRUE(o.onefile);
}

TEST(Options, MissingProductKeyReadsNothing)
{
    PrintmonEnv env;
    // Raw registry text with only another product's section, so the product key cannot be opened.
    env.env.writeRegistry("[SOFTWARE\\Other]\nformat=png\n");
    // This file sets one_file to true, so a false onefile below shows that the file was not read
    // at all.
    env.writeOptions(defaultsWith({{"one_file", "true"}}));
    tagPort port;
    port.format = "tif";
    port.path = "/old/";
    std::string image_name = "old";
    // The port's format and path and the image name keep the values set before the call. qjpg
    // stays 0.
    const JobOptions o = ReadJobOptions(port, image_name);
    EXPECT_FALSE(o.keyOpened);
    EXPECT_EQ(port.format, "tif");
    EXPECT_EQ(port.path, "/old/");
    EXPECT_EQ(image_name, "old");
    EXPECT_FALSE(o.onefile);
    EXPECT_EQ(o.qjpg, 0);
}

// "~/" in the cleaned folder is the job user's home, from the registry or the file.
TEST(Options, CleanedFolderUnderTheHomeFolder)
{
    PrintmonEnv env;
    const std::string home = env.env.home().toStdString();
    // The registry path begins with "~/.local/share", which must come out as the user's data
    // folder rather than as a literal folder under the home folder.
    env.writeRegistry("path=~/.local/share/Kolba/indocs/\nformat=png\n", "");
    tagPort port;
    std::string image_name;
    ReadJobOptions(port, image_name);
    // the user's data folder, as kolba finds it
    EXPECT_EQ(port.path, env.env.dataHome().toStdString() + "/Kolba/indocs/");
    env.writeOptions("path=~/scans/\n");
    ReadJobOptions(port, image_name);
    EXPECT_EQ(port.path, home + "/scans/");
    // A "~" that is not at the start is kept as it is.
    env.writeOptions("path=/x/~/y/\n");
    ReadJobOptions(port, image_name);
    EXPECT_EQ(port.path, "/x/~/y/");
}

TEST(Options, LongValuesAreCut)
{
    PrintmonEnv env;
    env.writeRegistry(kMachineValues, "");
    // One slash and 400 letters, more than kMaxText, so the path must come back cut to exactly
    // kMaxText characters.
    env.writeOptions("path=/" + std::string(400, 'p') + "\n");
    tagPort port;
    std::string image_name;
    ReadJobOptions(port, image_name);
    EXPECT_EQ(port.path.size(), kMaxText);
}

TEST(Options, LeadingInt)
{
    // Leading blanks are skipped, a sign is taken, and parsing stops at the first non-digit. Empty
    // text gives 0, and a number too large is clamped to INT32_MAX.
    EXPECT_EQ(LeadingInt("  -12x"), -12);
    EXPECT_EQ(LeadingInt("+7"), 7);
    EXPECT_EQ(LeadingInt(""), 0);
    EXPECT_EQ(LeadingInt("99999999999999"), INT32_MAX);
}

}  // namespace

// What the user (or anyone) may leave at the options file's name: a FIFO, a folder, a
// file too large, another user's file. None blocks the job; each is passed over with a
// message that names the file, and the machine values stand. A link to a file of the
// user's own is followed.
TEST(Options, AnythingButTheUsersFileIsPassedOverAndNamed)
{
    // plant makes the object at the options file's path and returns false when it cannot, in which
    // case the case is skipped.
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> plant;
        const char* problem;  // nullptr: the file is read
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& f) { return ::mkfifo(f.c_str(), 0600) == 0; }, "is a FIFO"},
        {"folder", [](const std::string& f) { return ::mkdir(f.c_str(), 0700) == 0; }, "is a folder"},
        {"too large",
         [](const std::string& f) {
             // 2 << 20 is 2097152 bytes of '#', beyond the 1048576 bytes named in the expected
             // message.
             kolba::test::WriteAll(f, "[kolbaoption]\nformat=png\n" + std::string(2 << 20, '#'));
             return true;
         },
         "is larger than 1048576 bytes"},
        {"another user's",
         [](const std::string& f) {
             kolba::test::WriteAll(f, "[kolbaoption]\nformat=png\n");
             // chown succeeds only for root, so without root this case reports false and is
             // skipped.
             return ::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
         },
         "belongs to uid 65534"},
        {"link to the user's file",
         [](const std::string& f) {
             // The real file sits beside the options path, and the link at the path points to it.
             // A link to a file the user owns must be read like the file itself.
             kolba::test::WriteAll(f + ".real", "[kolbaoption]\nformat=png\n");
             return ::symlink((f + ".real").c_str(), f.c_str()) == 0;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintmonEnv env;
        // Records the message boxes the reader shows. It must be uninstalled with
        // SetSpoolerHost(nullptr) before it goes out of scope at the end of each pass, which is
        // why every path through the loop does so.
        kolba::test::FakeSpoolerHost host;
        host.install();
        env.writeRegistry(kMachineValues, "");
        if (!c.plant(env.optionsFile)) {
            SetSpoolerHost(nullptr);
            continue;  // (another user's file needs root)
        }
        tagPort port;
        std::string image_name;
        // Runs the read on its own thread so that an open that blocks on the FIFO cannot hang the
        // test. The lambda captures port and image_name by reference, so both must outlive
        // reading.get().
        auto reading = std::async(std::launch::async, [&] { return ReadJobOptions(port, image_name); });
        if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the options file blocked the job";
            // A reader blocked opening a FIFO is released once a writer opens it. O_NONBLOCK keeps
            // this open from waiting in its turn. Closing the writer then gives the reader
            // end-of-file.
            const int writer = ::open(env.optionsFile.c_str(), O_WRONLY | O_NONBLOCK);  // lets it go
            if (writer >= 0)
                ::close(writer);
            reading.wait();
        }
        // get rethrows anything ReadJobOptions threw.
        reading.get();
        SetSpoolerHost(nullptr);
        if (!c.problem) {
            EXPECT_EQ(FormatCodeOf(port.format), kFormatPng);
            EXPECT_TRUE(host.boxes.empty());
            continue;
        }
        EXPECT_EQ(FormatCodeOf(port.format), kFormatBmp);  // the machine value
        ASSERT_EQ(host.boxes.size(), 1u);
        // Exactly one box is expected, and its text names the full path and the problem word for
        // word.
        EXPECT_EQ(host.boxes[0].text, "The file " + env.optionsFile + " is ignored: it " + c.problem +
                                          "; the printer's own options are used.");
    }
}
