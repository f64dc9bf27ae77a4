// The monitor table and the port operations, driven through a recording host.
#include "PclTestSupport.h"
#include "PrintmonTestSupport.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "printmon/Monitor.h"
#include "printmon/PagesAhead.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kolba::printmon;
using kolba::test::Exists;
using kolba::test::FakeSpoolerHost;
using kolba::test::kKnownPrinter;
using kolba::test::kMonitorKey;
using kolba::test::PrintmonEnv;
using kolba::test::ReadAll;
using kolba::test::WriteAll;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<FakeSpoolerHost::JobCall>;

// Regular files below `dir`.
int filesBelow(const std::string& dir)
{
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

class MonitorTest : public testing::Test {
protected:
    void SetUp() override
    {
        MonitorDetach();
        MonitorAttach();
        PageNo = 1;
        qjpg = 100;
        tempfilename.clear();
        image_name.clear();
        NameTempFile.clear();
        NamePrintFile.clear();
        host.install();
        writeRegistry("");
        writeOptions("");
    }

    void TearDown() override
    {
        MonitorDetach();
        SetSpoolerHost(nullptr);
    }

    void writeRegistry(const std::string& moreProduct, const std::string& monitor = "")
    {
        env.writeRegistry("ext_app=/opt/kolba/kolba\nformat=png\nShowProgress=false\nimage=image\n" + moreProduct,
                          monitor.empty() ? "path=" + env.indocs + "\nformat=tif\n" : monitor);
    }

    // The file the main program writes, with `more` lines in front (first match wins).
    void writeOptions(const std::string& more)
    {
        env.writeOptions(more +
                         "ext_app=none\nformat= png\nformat_ext=\nimage_name=image\nmultipage_tiff= false\n"
                         "one_file= false\noriginal_name= false\npath=" +
                         env.indocs + "\nq_jpg= 75\nShowProgress= false\n");
    }

    MONITOR& mon()
    {
        if (!table)
            table = InitializePrintMonitor(kMonitorKey);
        return table->Monitor;
    }

    KHANDLE openPort()
    {
        KHANDLE h = nullptr;
        EXPECT_TRUE(mon().pfnOpenPort("Kolba", &h));
        return h;
    }

    KBOOL startJob(KHANDLE h, const char* docName = "Report", uint32_t job = 7, const char* printer = kKnownPrinter)
    {
        DOC_INFO_1 doc{docName, nullptr, "RAW"};
        return mon().pfnStartDocPort(h, printer, job, 1, &doc);
    }

    KBOOL write(KHANDLE h, const std::string& data, uint32_t* written = nullptr)
    {
        uint32_t n = 0;
        return mon().pfnWritePort(h, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()),
                                  written ? written : &n);
    }

    static tagPort& port(KHANDLE h) { return *static_cast<tagPort*>(h); }

    PrintmonEnv env;
    FakeSpoolerHost host;
    MONITOREX* table = nullptr;
};

TEST_F(MonitorTest, TableHoldsThePortOperationsInOrder)
{
    MONITOR& m = mon();
    EXPECT_EQ(table->dwMonitorSize, sizeof(MONITOR));
    EXPECT_EQ(m.pfnEnumPorts, &iEnumPorts);
    EXPECT_EQ(m.pfnOpenPort, &iOpenPort);
    EXPECT_EQ(m.pfnOpenPortEx, &iOpenPortEx);
    EXPECT_EQ(m.pfnStartDocPort, &iStartDocPort);
    EXPECT_EQ(m.pfnWritePort, &iWritePort);
    EXPECT_EQ(m.pfnReadPort, &iReadPort);
    EXPECT_EQ(m.pfnEndDocPort, &iEndDocPort);
    EXPECT_EQ(m.pfnClosePort, &iClosePort);
    EXPECT_EQ(m.pfnAddPort, &iAddPort);
    EXPECT_EQ(m.pfnAddPortEx, &iAddPortEx);
    EXPECT_EQ(m.pfnConfigurePort, &iConfigurePort);
    EXPECT_EQ(m.pfnDeletePort, &iDeletePort);
    EXPECT_EQ(m.pfnGetPrinterDataFromPort, nullptr);
    EXPECT_EQ(m.pfnSetPortTimeOuts, nullptr);
    EXPECT_EQ(RegistryRoot(), kMonitorKey);

    uint64_t storage[8] = {};
    uint32_t needed = 0, count = 0;
    ASSERT_TRUE(m.pfnEnumPorts(nullptr, 1, reinterpret_cast<uint8_t*>(storage), sizeof storage, &needed, &count));
    ASSERT_EQ(count, 1u);
    PORT_INFO_1 info{};
    std::memcpy(&info, storage, sizeof info);
    EXPECT_STREQ(info.pName, "Kolba");
}

TEST_F(MonitorTest, OpenAndClosePort)
{
    KHANDLE h = nullptr;
    EXPECT_FALSE(mon().pfnOpenPort("LPT1:", &h));
    EXPECT_EQ(h, nullptr);
    ASSERT_TRUE(mon().pfnOpenPortEx("kolba", "any printer", &h, nullptr));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(port(h).flags, uint32_t{tagPort::kPortOpen});
    EXPECT_TRUE(mon().pfnClosePort(h));
    EXPECT_EQ(port(h).flags, 0u);
    EXPECT_TRUE(mon().pfnReadPort(h, nullptr, 0, nullptr));
    EXPECT_TRUE(mon().pfnAddPortEx(nullptr, 1, nullptr, nullptr));
}

TEST_F(MonitorTest, JobIsSpooledConvertedAndDeleted)
{
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    // The spool file has no name in indocs: the conversion reads it through its descriptor.
    const std::string spool = NameTempFile;
    EXPECT_EQ(spool, "/proc/self/fd/" + std::to_string(port(h).spoolFd));
    EXPECT_EQ(tempfilename, env.indocs + "image.spool") << "the name its messages give";
    EXPECT_EQ(filesBelow(env.indocs), 0);
    EXPECT_EQ(NamePrintFile, env.indocs + "image");
    EXPECT_EQ(port(h).outputBase, env.indocs + "image");
    EXPECT_EQ(port(h).printerName, kKnownPrinter);
    EXPECT_EQ(port(h).jobId, 7u);
    EXPECT_TRUE(port(h).flags & tagPort::kJobInProgress);
    EXPECT_EQ(qjpg, 75);

    uint32_t written = 0;
    EXPECT_TRUE(write(h, "\x1b*t300R", &written));
    EXPECT_EQ(written, 7u);
    EXPECT_TRUE(write(h, "\x0c"));
    EXPECT_EQ(ReadAll(spool), "\x1b*t300R\x0c");
    struct stat st {};
    ASSERT_EQ(::stat(spool.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(env.eventValue(), 0);
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_FALSE(Exists(spool));
    EXPECT_EQ(env.eventValue(), 1);
    EXPECT_EQ(host.jobCalls, (Calls{{7, JOB_CONTROL_DELETE}}));
    EXPECT_EQ(host.closed, 1);
    EXPECT_EQ(port(h).flags & tagPort::kJobInProgress, 0u);
    EXPECT_EQ(port(h).spoolFd, -1);
    EXPECT_TRUE(port(h).outputBase.empty());

    // An EndDocPort without a job does nothing; the next job posts the event once more.
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(env.eventValue(), 1);
    ASSERT_TRUE(startJob(h, "Second", 8));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(env.eventValue(), 2);
    EXPECT_EQ(host.jobCalls.back(), (FakeSpoolerHost::JobCall{8, JOB_CONTROL_DELETE}));
}

// One 300-dpi page through the real interpreter: the options reach the conversion.
TEST_F(MonitorTest, ConversionGetsTheDerivedArguments)
{
    writeOptions("format=tiff\nformat_ext=g4\nShowProgress=true\next_app=/usr/bin/other\n");
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    PageNo = 5;
    EXPECT_TRUE(write(h, std::string("\x1b*t300R\x1b*c0t5960x842\x1b*b3W\0\0\0\x1b*rC\x0c", 33)));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(PageNo, 2) << "numbering restarts at 1 for every job";

    const std::string page = env.indocs + "image1.tif";
    TIFF* tif = TIFFOpen(page.c_str(), "r");
    ASSERT_NE(tif, nullptr) << page;
    uint16_t compression = 0;
    uint32_t width = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFClose(tif);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(width, 2480u);

    EXPECT_EQ(host.progressBegins, std::vector<int>{1}) << "progress shown with the page count";
    ASSERT_EQ(host.started.size(), 1u);
    EXPECT_EQ(host.started[0].program, "/opt/kolba/kolba") << "the program is always the registry's";
    EXPECT_FALSE(Exists(env.indocs + "image.spool"));
}

TEST_F(MonitorTest, SecondStartDocPortIsRefused)
{
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h, "First", 1));
    EXPECT_TRUE(write(h, "one"));
    EXPECT_FALSE(startJob(h, "Second", 2));
    EXPECT_EQ(port(h).jobId, 1u);
    EXPECT_TRUE(write(h, "two"));
    EXPECT_EQ(ReadAll(NameTempFile), "onetwo");
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(MonitorTest, SpoolFileThatCannotBeCreatedRestartsAndPausesTheJob)
{
    fs::remove_all(env.indocs);  // the monitor creates no folders
    KHANDLE h = openPort();
    EXPECT_FALSE(startJob(h, "Doc", 9));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, env.indocs + "image.spool : ERROR Create File !!! (No such file or directory)");
    EXPECT_EQ(host.boxes[0].caption, "KolbaPrinter");
    EXPECT_EQ(host.opened, std::vector<std::string>{kKnownPrinter});
    EXPECT_EQ(host.jobCalls, (Calls{{9, JOB_CONTROL_RESTART}, {9, JOB_CONTROL_PAUSE}}));
    EXPECT_EQ(host.closed, 1);
    EXPECT_EQ(port(h).flags & tagPort::kJobInProgress, 0u);
}

TEST_F(MonitorTest, SpoolFailureWithUnknownPrinterDropsTheJob)
{
    fs::remove_all(env.indocs);
    KHANDLE h = openPort();
    EXPECT_TRUE(startJob(h, "Doc", 9, "Unknown"));
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_TRUE(host.jobCalls.empty());
    EXPECT_TRUE(write(h, "data"));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_TRUE(host.jobCalls.empty());
    EXPECT_TRUE(host.progressBegins.empty() && host.started.empty()) << "nothing converted";
    EXPECT_EQ(env.eventValue(), 0);
}

// A hand-written file without the key, with it empty or without the section: the
// page name is the one a missing file gives, never the indocs folder itself.
TEST_F(MonitorTest, AMissingOrEmptyImageNameKeepsTheDefaultName)
{
    for (const char* file : {"image_name=\nformat=png\n", "format=png\n", "[other]\nimage_name=x\n"}) {
        SCOPED_TRACE(file);
        env.writeOptions(file);
        KHANDLE h = openPort();
        EXPECT_TRUE(startJob(h));
        EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;
        EXPECT_EQ(tempfilename, env.indocs + "image.spool");
        EXPECT_EQ(NamePrintFile, env.indocs + "image");
        EXPECT_TRUE(mon().pfnEndDocPort(h));
        EXPECT_TRUE(mon().pfnClosePort(h));
        host.boxes.clear();
    }
}

TEST_F(MonitorTest, OriginalNameIsCleanedButTheSpoolFileKeepsImageName)
{
    writeOptions("original_name=true\n");
    KHANDLE h = openPort();
    DOC_INFO_2 doc{"C:\\docs\\a|b?.txt", nullptr, nullptr, 0, 0};
    ASSERT_TRUE(mon().pfnStartDocPort(h, kKnownPrinter, 3, 2, &doc));
    EXPECT_EQ(NamePrintFile, env.indocs + "C__docs_a_b_.txt");
    EXPECT_EQ(tempfilename, env.indocs + "image.spool");
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    DOC_INFO_1 noName{nullptr, nullptr, nullptr};
    ASSERT_TRUE(mon().pfnStartDocPort(h, kKnownPrinter, 4, 1, &noName));
    EXPECT_EQ(NamePrintFile, env.indocs);
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    // Levels other than 1 and 2 carry no name.
    ASSERT_TRUE(mon().pfnStartDocPort(h, kKnownPrinter, 5, 3, &doc));
    EXPECT_EQ(NamePrintFile, env.indocs);
    EXPECT_TRUE(mon().pfnEndDocPort(h));
}

TEST_F(MonitorTest, RawJobKeepsItsDataInFileNumberTwo)
{
    writeOptions("format=raw\n");
    KHANDLE h = openPort();
    const std::string raw = env.indocs + "image2.raw";
    for (const std::string data : {"first job", "second"}) {
        ASSERT_TRUE(startJob(h));
        EXPECT_EQ(NameTempFile, env.indocs + ".kolba-raw-image2.raw");
        EXPECT_EQ(NamePrintFile, raw);
        EXPECT_TRUE(write(h, data));
        // named only when the job has ended (until then the name holds the last job's data, or nothing)
        EXPECT_NE(fs::exists(raw) ? ReadAll(raw) : std::string(), data);
        EXPECT_EQ(ReadAll(NameTempFile), data);
        EXPECT_TRUE(mon().pfnEndDocPort(h));
        EXPECT_EQ(ReadAll(raw), data);
        EXPECT_FALSE(fs::exists(NameTempFile));
    }
    EXPECT_EQ(env.eventValue(), 2);

    // A cancelled raw job leaves no data under any name.
    fs::remove(raw);
    host.cancelAtPage = 1;
    host.pagesDone.push_back(1);
    ASSERT_TRUE(startJob(h));
    EXPECT_TRUE(write(h, "cancelled"));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_FALSE(fs::exists(env.indocs + ".kolba-raw-image2.raw"));
}

TEST_F(MonitorTest, LinkAtTheSpoolNameIsReplacedNotFollowed)
{
    const std::string victim = env.env.root().toStdString() + "/victim";
    WriteAll(victim, "keep");
    fs::create_symlink(victim, env.indocs + "image.spool");
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    EXPECT_TRUE(write(h, "print data"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(env.indocs + "image.spool")));
    EXPECT_EQ(ReadAll(NameTempFile), "print data");
    EXPECT_EQ(ReadAll(victim), "keep");
    EXPECT_TRUE(mon().pfnEndDocPort(h));
}

TEST_F(MonitorTest, WriteFailureRestartsAndPausesTheJob)
{
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h, "Doc", 11));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t written = 0;
    const KBOOL ok = write(h, std::string(64, 'x'), &written);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(ok);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(host.jobCalls, (Calls{{11, JOB_CONTROL_RESTART}, {11, JOB_CONTROL_PAUSE}}));
    EXPECT_EQ(host.closed, 1);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, env.indocs + "image.spool : ERROR Write File: File too large");
    // The spool file is cut short: never converted, the job stays held.
    EXPECT_TRUE(write(h, "more"));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(host.jobCalls.size(), 2u);
    EXPECT_TRUE(host.progressBegins.empty() && host.started.empty());
    EXPECT_FALSE(Exists(env.indocs + "image.spool"));
    EXPECT_EQ(port(h).flags & tagPort::kJobInProgress, 0u);
}

// A page file named like the spool file (base "report" + page 1 against image_name
// "report1") cannot cut the job short: both pages arrive.
TEST_F(MonitorTest, PageNamesNeverMeetTheSpoolFile)
{
    writeOptions("original_name=true\nimage_name=report1\nformat=png\n");
    KHANDLE h = openPort();
    DOC_INFO_1 doc{"report", nullptr, "RAW"};
    ASSERT_TRUE(mon().pfnStartDocPort(h, kKnownPrinter, 4, 1, &doc));
    // Pages larger than any read buffer, so that the spool file is still being read
    // when the first page is written.
    std::string page = "\x1b*t100R\x1b*c0000000000";
    const std::string row = "\x1b*b2397W" + std::string(2397, '\0');
    for (int i = 0; i < 2; ++i) {
        for (int r = 0; r < 60; ++r)
            page += row;
        page += "\x1b*rC\x0c";
    }
    EXPECT_TRUE(write(h, page));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_TRUE(Exists(env.indocs + "report1.png"));
    EXPECT_TRUE(Exists(env.indocs + "report2.png"));
    EXPECT_FALSE(Exists(env.indocs + "report1.spool"));
    EXPECT_TRUE(host.boxes.empty());
}

struct CleanCase {
    const char* name;
    int pathKind;  // 0: another folder with '/', 1: without '/', 2: empty, 3: the indocs folder
    bool deletes;
};

void PrintTo(const CleanCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorClean : public MonitorTest, public testing::WithParamInterface<CleanCase> {};

// The path folder is cleaned of old page images, unless it is the indocs folder,
// whose images are pages no start of the main program has taken yet.
TEST_P(MonitorClean, OldPageImagesOfThePathFolder)
{
    const std::string folder = GetParam().pathKind == 3 ? env.indocs : env.env.root().toStdString() + "/other/";
    fs::create_directories(folder);
    const std::string withoutSlash = folder.substr(0, folder.size() - 1);
    const std::string path[] = {folder, withoutSlash, "", folder};
    writeOptions("path=" + path[GetParam().pathKind] + "\n");

    const std::vector<std::string> images = {"a.bmp", "B.PNG", "c.tif", "d.TIFF", "e.jpg", "f.Jpeg"};
    const std::vector<std::string> others = {"g.pdf", "h.raw", "note.txt", "bmp"};
    for (const auto& f : images)
        WriteAll(folder + f, "x");
    for (const auto& f : others)
        WriteAll(folder + f, "x");
    fs::create_directory(folder + "dir.png");
    // What path + name would address when path lacks its '/'.
    WriteAll(withoutSlash + "a.bmp", "outside");

    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    for (const auto& f : images)
        EXPECT_EQ(Exists(folder + f), !GetParam().deletes) << f;
    for (const auto& f : others)
        EXPECT_TRUE(Exists(folder + f)) << f;
    EXPECT_TRUE(fs::is_directory(folder + "dir.png"));
    EXPECT_EQ(ReadAll(withoutSlash + "a.bmp"), "outside");
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorClean,
                         testing::Values(CleanCase{"TrailingSlash", 0, true}, CleanCase{"NoTrailingSlash", 1, false},
                                         CleanCase{"EmptyPath", 2, false}, CleanCase{"IndocsFolder", 3, false}),
                         [](const testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, ConfigurePortOpensTheOptionsProgram)
{
    EXPECT_TRUE(mon().pfnConfigurePort(nullptr, nullptr, "Kolba"));
    EXPECT_TRUE(host.shellOpened.empty());
    writeRegistry("kolba_options=/opt/kolba/kolbaoption\n");
    EXPECT_TRUE(mon().pfnConfigurePort(nullptr, nullptr, "Kolba"));
    EXPECT_EQ(host.shellOpened, std::vector<std::string>{"/opt/kolba/kolbaoption"});
}

TEST_F(MonitorTest, DeletePortReportsEitherWay)
{
    KHANDLE h = openPort();
    EXPECT_TRUE(mon().pfnDeletePort(nullptr, nullptr, "Missing"));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "An unknown error \n\n Couldn't remove the port.");
    EXPECT_EQ(host.boxes[0].caption, "Error");

    EXPECT_TRUE(mon().pfnDeletePort(nullptr, nullptr, "KOLBA"));
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[1].text, "Lumograph port successfully removed.");
    EXPECT_EQ(host.boxes[1].caption, "Port removed");
    EXPECT_EQ(PortList().Count(), 0);
    // A handle of the removed port is refused, not used.
    EXPECT_FALSE(startJob(h));
    EXPECT_TRUE(write(h, "x"));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
}

TEST_F(MonitorTest, AddPortSavesAndSurvivesARestart)
{
    writeRegistry("", "description=monitor key without a port\n");
    mon();
    ASSERT_EQ(PortList().Count(), 0);
    EXPECT_TRUE(mon().pfnAddPort(nullptr, nullptr, nullptr));
    tagPort* added = PortList().FindPort("Lumograph Port");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->format, "tif");
    EXPECT_EQ(added->path, kolba::platform::TempFolder());

    // Reload the library: the saved key describes one port, named "Kolba".
    MonitorDetach();
    MonitorAttach();
    table = nullptr;
    mon();
    ASSERT_EQ(PortList().Count(), 1);
    const tagPort* reloaded = PortList().FindPort("Kolba");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->format, "tif");
    EXPECT_EQ(reloaded->path, kolba::platform::TempFolder());
}

TEST_F(MonitorTest, AddPortKeepsTheOldestPortsPathInTheKey)
{
    mon();
    EXPECT_TRUE(mon().pfnAddPort(nullptr, nullptr, nullptr));
    EXPECT_EQ(PortList().Count(), 2);
    kolba::platform::RegistryReader key;
    ASSERT_TRUE(key.OpenKey(kMonitorKey));
    std::string v;
    ASSERT_TRUE(key.ReadString("path", v));
    EXPECT_EQ(v, env.indocs);
    ASSERT_TRUE(key.ReadString("name", v));
    EXPECT_EQ(v, "Kolba");
}

// ---- pages converted while the job spools

// A job at 100 dpi: per page rows, one row drawn twice, a black and a grey
// rectangle, and an empty page between.
std::string AheadJob(int pages)
{
    kolba::test::Pcl pcl;
    pcl.res(100).frame();
    for (int p = 1; p <= pages; ++p) {
        if (p == 2) {
            pcl.endPage();  // nothing drawn: no file
            continue;
        }
        for (int r = 0; r < 40; ++r)
            pcl.y(60 + 6 * r)
                .rowOf(std::size_t(100 + 13 * ((r + p) % 40)), std::uint8_t(20 * p), 90, std::uint8_t(5 * r));
        pcl.y(60).rowOf(300, 200, 10, 10);
        pcl.x(600).y(120).rect(600, 60, 0, 0).x(0).y(150).rect(300, 18, 50, 2);
        pcl.endPage();
    }
    return pcl.str();
}

std::vector<std::string> StagingFolders(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(TPagesAhead::kStagingPrefix, 0) == 0)
            found.push_back(e.path().string());
    return found;
}

int StagedFiles(const std::string& folder)
{
    int n = 0;
    for (const std::string& dir : StagingFolders(folder))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++n;
    return n;
}

bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

struct AheadCase {
    const char* name;
    const char* options;
    const char* ext;
    int format, compression;
};

void PrintTo(const AheadCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorAhead : public MonitorTest, public testing::WithParamInterface<AheadCase> {
protected:
    void writeInPieces(KHANDLE h, const std::string& data)
    {
        for (std::size_t at = 0; at < data.size(); at += 4093)
            ASSERT_TRUE(write(h, data.substr(at, 4093)));
    }

    // The indocs pages image<first>..image<first + 2> are those the interpreter gives
    // for `job` on its own (as image1..3).
    void expectPagesOf(const std::string& job, int format, int compression, const std::string& ext, int first = 1)
    {
        kolba::test::TempDir oracle;
        kolba::test::RecordingHost oracleHost;
        TRasterInterpreter interp;
        ASSERT_EQ(kolba::test::Convert(interp, oracleHost, oracle, job, format, compression, false, false).done, 4);
        for (int n = 0; n < 3; ++n) {
            const std::string page = "image" + std::to_string(first + n) + ext;
            const std::string expected = ReadAll(oracle.path("image" + std::to_string(1 + n) + ext));
            EXPECT_FALSE(expected.empty()) << page;
            EXPECT_TRUE(ReadAll(env.indocs + page) == expected) << page << " differs";
        }
    }
};

// The pages made while the job spools are the ones its conversion at the end
// gives, numbered after the pages still in indocs, which stay as they are; nothing
// is left of the staging.
TEST_P(MonitorAhead, PagesAreThoseOfTheConversionAtTheEnd)
{
    const AheadCase& c = GetParam();
    writeOptions(c.options);
    const std::string job = AheadJob(4);
    WriteAll(env.indocs + "image1" + c.ext, "old");
    WriteAll(env.indocs + "image9" + c.ext, "old");

    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    const std::size_t firstPage = job.find("\x1b*rC\f") + 5;
    writeInPieces(h, job.substr(0, firstPage + 100));
    EXPECT_TRUE(WaitFor([&] { return StagedFiles(env.indocs) == 1; })) << "page 1 is made while the job spools";
    EXPECT_EQ(ReadAll(env.indocs + "image1" + c.ext), "old") << "nothing is replaced before the job ends";
    writeInPieces(h, job.substr(firstPage + 100));
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    expectPagesOf(job, c.format, c.compression, c.ext, 10);
    EXPECT_FALSE(Exists(env.indocs + "image13" + c.ext));
    EXPECT_FALSE(Exists(env.indocs + "image2" + c.ext));
    EXPECT_EQ(ReadAll(env.indocs + "image1" + c.ext), "old");
    EXPECT_EQ(ReadAll(env.indocs + "image9" + c.ext), "old");
    EXPECT_TRUE(StagingFolders(env.indocs).empty());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.pagesDone.back(), 4);
    EXPECT_EQ(host.jobCalls, (Calls{{7, JOB_CONTROL_DELETE}}));
}

INSTANTIATE_TEST_SUITE_P(Formats, MonitorAhead,
                         testing::Values(AheadCase{"TiffG4", "format=tif\nformat_ext=G4\n", ".tif", 1, 4},
                                         AheadCase{"TiffG3", "format=tif\nformat_ext=g3\n", ".tif", 1, 3},
                                         AheadCase{"TiffLzw", "format=tif\nformat_ext=\n", ".tif", 1, 5},
                                         AheadCase{"Png", "format=png\n", ".png", 2, 5},
                                         AheadCase{"Jpeg", "format=jpg\n", ".jpg", 0, 5},
                                         AheadCase{"Bmp", "format=bmp\n", ".bmp", 3, 5},
                                         AheadCase{"Pdf", "format=pdf\n", ".pdf", 4, 5}),
                         [](const testing::TestParamInfo<AheadCase>& info) { return std::string(info.param.name); });

// A cancel while the pages are taken keeps the pages before it, writes none
// after it and starts nothing, however far the work ahead had gone.
// A cancel while the staged pages take their names: the job keeps none of them, and a
// page an earlier job left stays as it was.
TEST_F(MonitorAhead, CancelKeepsNoPagesOfTheJob)
{
    writeOptions("format=png\next_app=/usr/bin/kolba\n");
    WriteAll(env.indocs + "image1.png", "earlier");
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    writeInPieces(h, AheadJob(4));
    EXPECT_TRUE(WaitFor([&] { return StagedFiles(env.indocs) == 3; }));
    host.cancelAtPage = 4;  // page 2 is empty: page 4 is the third file
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(ReadAll(env.indocs + "image1.png"), "earlier");
    for (const char* page : {"image2.png", "image3.png", "image4.png"})
        EXPECT_FALSE(Exists(env.indocs + page)) << page;
    EXPECT_TRUE(host.started.empty());
    EXPECT_TRUE(StagingFolders(env.indocs).empty());
}

// Only so many pages wait staged before the job ends; the rest follow.
TEST_F(MonitorAhead, StagedPagesAreBounded)
{
    writeOptions("format=tif\nformat_ext=G4\n");
    kolba::test::Pcl pcl;
    pcl.res(100).frame();
    const int pages = TPagesAhead::kLimit + 4;
    for (int p = 0; p < pages; ++p)
        pcl.y(60).rowOf(std::size_t(10 + p), 0, 0, 0).endPage();
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    writeInPieces(h, pcl.str());
    TPagesAhead* const ahead = port(h).ahead.get();
    ASSERT_TRUE(ahead);
    EXPECT_TRUE(WaitFor([&] { return ahead->HeldAtLimit(); })) << "the worker waits for the job's end";
    EXPECT_EQ(StagedFiles(env.indocs), TPagesAhead::kLimit);
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    for (int p = 1; p <= pages; ++p)
        EXPECT_TRUE(Exists(env.indocs + "image" + std::to_string(p) + ".tif")) << p;
    EXPECT_TRUE(StagingFolders(env.indocs).empty());
}

// When the work ahead fails (here its folder is taken away), the job is converted
// at its end as it would have been without it.
TEST_F(MonitorAhead, FailedWorkAheadIsDoneAtTheEnd)
{
    writeOptions("format=bmp\n");
    const std::string job = AheadJob(4);
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    const std::size_t firstPage = job.find("\x1b*rC\f") + 5;
    writeInPieces(h, job.substr(0, firstPage));
    ASSERT_TRUE(WaitFor([&] { return StagedFiles(env.indocs) == 1; }));
    const std::vector<std::string> staging = StagingFolders(env.indocs);
    ASSERT_EQ(staging.size(), 1u);
    const std::string moved = env.indocs + "moved";
    fs::rename(staging[0], moved);
    writeInPieces(h, job.substr(firstPage));
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    expectPagesOf(job, 3, 5, ".bmp");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.jobCalls, (Calls{{7, JOB_CONTROL_DELETE}}));
    fs::remove_all(moved);
}

struct KeepCase {
    const char* name;
    const char* options;
    std::vector<std::string> kept;      // files in indocs before the job
    std::vector<std::string> expected;  // the job's page files
};

void PrintTo(const KeepCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorKeep : public MonitorTest, public testing::WithParamInterface<KeepCase> {};

// Pages still in indocs when a job ends stay untouched; the job's pages get the
// numbers after the highest page number there, so no name is reused and the next
// start of the main program opens them in print order.
TEST_P(MonitorKeep, PagesNotYetTakenStayAndTheNewOnesFollow)
{
    const KeepCase& c = GetParam();
    writeOptions(c.options);
    for (const std::string& f : c.kept)
        WriteAll(env.indocs + f, "kept " + f);
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    ASSERT_TRUE(write(h, AheadJob(3)));  // two pages with something on them
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_TRUE(host.boxes.empty()) << host.boxes[0].text;

    std::vector<std::string> expected = c.expected;
    for (const std::string& f : c.kept) {
        EXPECT_EQ(ReadAll(env.indocs + f), "kept " + f);
        expected.push_back(f);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(env.indocs))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorKeep,
    testing::Values(
        KeepCase{"Png", "format=png\n", {"image1.png", "image2.png"}, {"image3.png", "image4.png"}},
        KeepCase{"NumbersNotText", "format=jpg\n", {"image9.png", "image10.JPG"}, {"image11.jpg", "image12.jpg"}},
        KeepCase{"JoinedTiff", "format=tif\nmultipage_tiff= true\n", {"image1.tiff"}, {"image2.tiff"}},
        KeepCase{"OneFile", "format=bmp\none_file= true\n", {"image1.pdf"}, {"image2.bmp"}},
        KeepCase{"NoPagesOfThisName",
                 "format=png\n",
                 {"image7.raw", "image2.txt", "imagex3.png", "photo5.png"},
                 {"image1.png", "image2.png"}}),
    [](const testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

// Two jobs before any start of the main program: the second keeps the first's
// pages, and its own follow them.
TEST_F(MonitorTest, SecondJobBeforeAnyStartKeepsTheFirstJobsPages)
{
    writeOptions("format=png\n");
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h, "First", 1));
    ASSERT_TRUE(write(h, AheadJob(3)));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    const std::string first1 = ReadAll(env.indocs + "image1.png");
    const std::string first2 = ReadAll(env.indocs + "image2.png");
    ASSERT_FALSE(first1.empty());
    ASSERT_FALSE(first2.empty());

    kolba::test::Pcl second;
    second.res(100).frame().y(60).rowOf(50, 0, 0, 0).endPage();
    ASSERT_TRUE(startJob(h, "Second", 2));
    ASSERT_TRUE(write(h, second.str()));
    EXPECT_TRUE(mon().pfnEndDocPort(h));

    EXPECT_EQ(ReadAll(env.indocs + "image1.png"), first1);
    EXPECT_EQ(ReadAll(env.indocs + "image2.png"), first2);
    const std::string page3 = ReadAll(env.indocs + "image3.png");
    EXPECT_FALSE(page3.empty());
    EXPECT_NE(page3, first1);
    EXPECT_FALSE(Exists(env.indocs + "image4.png"));
    EXPECT_EQ(host.jobCalls, (Calls{{1, JOB_CONTROL_DELETE}, {2, JOB_CONTROL_DELETE}}));
}

// Staging folders of processes that are gone are removed when a job starts;
// those of running processes stay.
TEST_F(MonitorAhead, StagingOfAGoneProcessIsRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string gone = env.indocs + TPagesAhead::kStagingPrefix + std::to_string(child) + "-abc";
    const std::string running = env.indocs + TPagesAhead::kStagingPrefix + std::to_string(::getppid()) + "-abc";
    fs::create_directory(gone);
    fs::create_directory(running);
    WriteAll(gone + "/image1.png", "x");
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h));
    EXPECT_FALSE(Exists(gone));
    EXPECT_TRUE(Exists(running));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    fs::remove_all(running);
}

// A job whose process is killed while it spools leaves no spool file behind: the
// file has no name, so it goes with the process.
TEST_F(MonitorTest, KilledJobLeavesNoSpoolFile)
{
    KHANDLE h = openPort();
    const pid_t child = ::fork();
    if (child == 0) {
        if (startJob(h) && write(h, std::string(4 << 20, 'x')))
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the job did not start";
    EXPECT_EQ(filesBelow(env.indocs), 0);
    EXPECT_FALSE(Exists(env.indocs + "image.spool"));
}

// The print data keeps the disk reserve free: a write that would go into it holds
// the job, and its spool file goes.
TEST_F(MonitorTest, SpoolStopsAtTheDiskReserve)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";
    if (std::system(("mount -t tmpfs -o size=72m tmpfs '" + env.indocs + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string dir;
        ~Unmount() { std::system(("umount '" + dir + "'").c_str()); }
    } unmount{env.indocs};
    auto freeBytes = [&] {
        struct statvfs fs {};
        ::statvfs(env.indocs.c_str(), &fs);
        return uint64_t(fs.f_bavail) * fs.f_frsize;
    };
    KHANDLE h = openPort();
    ASSERT_TRUE(startJob(h, "Doc", 12));
    const std::string chunk(2 << 20, 'x');
    int accepted = 0;
    for (int i = 0; i < 10 && host.boxes.empty(); ++i) {
        uint32_t written = 0;
        write(h, chunk, &written);
        accepted += written == chunk.size();
        EXPECT_GE(freeBytes(), kDiskReserve);
    }
    EXPECT_GE(accepted, 2);
    EXPECT_LE(accepted, 4);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text.rfind(env.indocs + "image.spool : ERROR Write File: Not enough disk space in " +
                                           env.indocs + " for the print data: ",
                                       0),
              0u)
        << host.boxes[0].text;
    EXPECT_NE(host.boxes[0].text.find(" MiB free, 64 MiB must stay free."), std::string::npos);
    EXPECT_EQ(host.jobCalls, (Calls{{12, JOB_CONTROL_RESTART}, {12, JOB_CONTROL_PAUSE}}));
    EXPECT_TRUE(mon().pfnEndDocPort(h));
    EXPECT_EQ(filesBelow(env.indocs), 0);
    EXPECT_GT(freeBytes(), uint64_t(70) << 20);
}

}  // namespace

// The job event is the user's own: a semaphore of another user (root's "/Kolba")
// cannot keep this user's jobs from posting theirs.
TEST(MonitorEvent, NamedPerUser)
{
    const char* old = std::getenv("KOLBA_JOB_EVENT");
    const std::string saved = old ? old : "";
    ::unsetenv("KOLBA_JOB_EVENT");
    EXPECT_EQ(kolba::printmon::JobEventName(), "/Kolba-" + std::to_string(::getuid()));
    ::setenv("KOLBA_JOB_EVENT", "/kolba-test-event", 1);
    EXPECT_EQ(kolba::printmon::JobEventName(), "/kolba-test-event");
    if (old)
        ::setenv("KOLBA_JOB_EVENT", saved.c_str(), 1);
    else
        ::unsetenv("KOLBA_JOB_EVENT");
}

// The job event's name is one anyone can take: a file found there is used only when
// it is this user's semaphore; anything else gives a message, never a crash, and the
// job goes on.
struct PlantedCase {
    const char* name;
    const char* kind;     // what is planted
    const char* message;  // expected in the message; null: none, the event is posted
};
void PrintTo(const PlantedCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonitorPlantedEvent : public testing::TestWithParam<PlantedCase> {};

TEST_P(MonitorPlantedEvent, GivesAMessageNotACrash)
{
    const PlantedCase& c = GetParam();
    const pid_t child = ::fork();
    if (child == 0) {
        // in a process of its own: a bus error must show as the child's death
        // In a function, so that the environment's folder goes before the bare exit.
        const int code = [&] {
            PrintmonEnv env;
            const std::string file = "/dev/shm/sem." + env.eventName.substr(1);
            const std::string kind = c.kind;
            if (kind == "own semaphore") {
                sem_t* s = ::sem_open(env.eventName.c_str(), O_CREAT | O_EXCL, 0600, 0);
                if (s == SEM_FAILED)
                    return 10;
                ::sem_close(s);
            } else if (kind == "link") {
                if (::symlink("/dev/null", file.c_str()) != 0)
                    return 10;
            } else {
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0)
                    return 10;
                ::fchmod(fd, 0666);
                if (kind == "writable semaphore size" && ::ftruncate(fd, sizeof(sem_t)) != 0)
                    return 10;
                if (kind == "own 0600 empty")
                    ::fchmod(fd, 0600);
                ::close(fd);
            }
            env.writeRegistry("ext_app=/opt/kolba/kolba\nformat=png\nimage=image\n",
                              "path=" + env.indocs + "\nformat=tif\n");
            env.writeOptions("ext_app=none\nformat=png\nimage_name=image\npath=" + env.indocs + "\n");
            FakeSpoolerHost host;
            host.install();
            MONITOREX* table = InitializePrintMonitor(kMonitorKey);
            KHANDLE h = nullptr;
            DOC_INFO_1 doc{"Doc", nullptr, "RAW"};
            if (!table->Monitor.pfnOpenPort("Kolba", &h) ||
                !table->Monitor.pfnStartDocPort(h, kKnownPrinter, 3, 1, &doc))
                return 11;
            kolba::test::Pcl pcl;
            pcl.res(100).frame().rowOf(10, 0, 0, 0).endPage();
            uint32_t written = 0;
            table->Monitor.pfnWritePort(h, reinterpret_cast<const uint8_t*>(pcl.str().data()),
                                        uint32_t(pcl.str().size()), &written);
            table->Monitor.pfnEndDocPort(h);
            MonitorDetach();
            ::unlink(file.c_str());
            if (!Exists(env.indocs + "image1.png"))
                return 12;
            if (host.jobCalls != Calls{{3, JOB_CONTROL_DELETE}})
                return 13;
            const bool messaged =
                host.boxes.size() == 1 && host.boxes[0].text.find(c.message ? c.message : "\x01") != std::string::npos;
            if (c.message && !messaged) {
                std::fprintf(stderr, "%s\n", host.boxes.empty() ? "no message" : host.boxes[0].text.c_str());
                return 14;
            }
            if (!c.message && !host.boxes.empty())
                return 15;
            return 0;
        }();
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MonitorPlantedEvent,
    testing::Values(PlantedCase{"EmptyFileOfAnyone", "empty 0666", "can be changed by other users"},
                    PlantedCase{"OwnEmptyFile", "own 0600 empty", "is not a semaphore (0 bytes)"},
                    PlantedCase{"WritableByOthers", "writable semaphore size", "can be changed by other users"},
                    PlantedCase{"Link", "link", "cannot be opened"},
                    PlantedCase{"OwnSemaphore", "own semaphore", nullptr}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// As root, a file of another user at the name of a user's event (": > file" by that user),
// open to all or to its owner only: a warning that names the owner, once for that file.
TEST(MonitorPlantedEventOfAnotherUser, GivesAWarningOnceNotACrash)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    const pid_t child = ::fork();
    if (child == 0) {
        // In a function, so that the environment's folder goes before the bare exit.
        const int code = [&] {
            PrintmonEnv env;
            const std::string file = "/dev/shm/sem." + env.eventName.substr(1);
            const passwd* pw = ::getpwuid(65534);
            const std::string owner = pw ? std::string(pw->pw_name) + " (uid 65534)" : "uid 65534";
            const std::string said = "The job event " + file + " belongs to another account, " + owner +
                                     ": print jobs are not signalled until it is removed; the pages still arrive.";
            for (const mode_t mode : {mode_t(0666), mode_t(0600)}) {
                ::unlink(file.c_str());
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd < 0 || ::fchmod(fd, mode) != 0 || ::fchown(fd, 65534, 65534) != 0)
                    return 10;
                ::close(fd);
                FakeSpoolerHost host;
                host.install();
                for (int job = 0; job < 2; ++job) {  // each job loads the monitor afresh
                    InitializePrintMonitor(kMonitorKey);
                    MonitorDetach();
                }
                if (host.boxes.size() != 1 || host.boxes[0].text != said ||
                    (host.boxes[0].flags & 0xF0) != KOLBA_MB_ICONWARNING) {
                    std::fprintf(stderr, "%zu: %s\n", host.boxes.size(),
                                 host.boxes.empty() ? "" : host.boxes[0].text.c_str());
                    return 14;
                }
            }
            ::unlink(file.c_str());
            return 0;
        }();
        ::_exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
