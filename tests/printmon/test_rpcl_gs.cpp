// Ghostscript's PCL printers as hostile input: the interpreter neither crashes
// nor writes anything but its page files, inside the job's folder.
#include "PclTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kolba::test;

namespace {

// One Ghostscript output device and the resolution it renders at; the pair also names each test
// instance, for example ljet4_300.
struct GsCase {
    const char* device;
    int dpi;
};
class GhostscriptPcl : public ::testing::TestWithParam<GsCase> {};

TEST_P(GhostscriptPcl, StaysInsideTheFolder)
{
    const GsCase& c = GetParam();
    TempDir src;
    // Two pages, with text and a filled triangle, so that each printer device emits real raster
    // data for the interpreter.
    WriteFile(src.path("page.ps"),
              "%!PS\n/Helvetica findfont 36 scalefont setfont 72 700 moveto (Kolba test page) show\n"
              "newpath 72 600 moveto 400 600 lineto 400 400 lineto closepath fill showpage\n"
              "72 700 moveto (Second page) show showpage\n");
    // Both paths are wrapped in single quotes for the shell, and -dSAFER limits Ghostscript's own
    // file access while it renders.
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=" + std::string(c.device) + " -r" +
                            std::to_string(c.dpi) + " -sPAPERSIZE=a4 -sOutputFile='" + src.path("job.pcl") + "' '" +
                            src.path("page.ps") + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::string pcl = ReadFile(src.path("job.pcl"));
    // A PCL file of at most 100 bytes means the device produced no page data, and the loops below
    // would then test nothing.
    ASSERT_GT(pcl.size(), 100u);
    // Every format number from 0 to 4 runs with and without onefile. Format 1 gets compression 4
    // and every other format gets 5, each run in a fresh folder with a fresh host and interpreter.
    for (int format : {0, 1, 2, 3, 4}) {
        for (bool onefile : {false, true}) {
            TempDir tmp;
            RecordingHost host;
            kolba::printmon::TRasterInterpreter interp;
            auto r = Convert(interp, host, tmp, pcl, format, format == 1 ? 4 : 5, onefile);
            EXPECT_GE(r.done, 0);
            // Only the spool file and names beginning with image may appear in the job's folder,
            // and the source folder must still hold exactly its two files.
            for (const auto& f : tmp.files())
                EXPECT_TRUE(f == "spool" || f.rfind("image", 0) == 0) << c.device << " " << format << " " << f;
            EXPECT_TRUE(src.files() == (std::vector<std::string>{"job.pcl", "page.ps"}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, GhostscriptPcl,
                         ::testing::Values(GsCase{"ljet4", 300}, GsCase{"ljet4", 600}, GsCase{"laserjet", 300},
                                           GsCase{"ljet2p", 150}, GsCase{"deskjet", 300}, GsCase{"cdj550", 300}),
                         [](const auto& info) {
                             return std::string(info.param.device) + "_" + std::to_string(info.param.dpi);
                         });

}  // namespace
