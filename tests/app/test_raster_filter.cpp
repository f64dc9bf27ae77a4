// The printer filter's reading of CUPS raster page headers.
#include "app/RasterToKolba.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// An uncompressed raster stream ("RaS3") of one 10 x 7 RGB page at 100 dpi whose header
// says `bytesPerLine`, followed by `dataBytes` bytes of rows.
std::string rasterPage(unsigned bytesPerLine, size_t dataBytes)
{
    cups_page_header2_t h{};
    h.HWResolution[0] = h.HWResolution[1] = 100;
    h.cupsWidth = 10;
    h.cupsHeight = 7;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsBytesPerLine = bytesPerLine;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_RGB;
    h.PageSize[0] = 7;
    h.PageSize[1] = 5;
    const uint32_t sync = CUPS_RASTER_SYNC;
    std::string s(reinterpret_cast<const char*>(&sync), sizeof sync);
    s.append(reinterpret_cast<const char*>(&h), sizeof h);
    s.append(dataBytes, '\x80');
    return s;
}

struct Converted {
    int status = -1;
    std::string messages;
};

// Runs the conversion on `raster`, with what it says on standard error.
Converted convert(const std::string& raster)
{
    const int in = ::memfd_create("raster", MFD_CLOEXEC), out = ::memfd_create("pcl", MFD_CLOEXEC),
              err = ::memfd_create("stderr", MFD_CLOEXEC);
    Converted c;
    if (in < 0 || out < 0 || err < 0 || ::write(in, raster.data(), raster.size()) != ssize_t(raster.size()))
        return c;
    ::lseek(in, 0, SEEK_SET);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(err, 2);
    c.status = ConvertRasterStream(in, out);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const off_t size = ::lseek(err, 0, SEEK_END);
    c.messages.resize(size_t(size));
    (void)!::pread(err, c.messages.data(), c.messages.size(), 0);
    for (int fd : {in, out, err})
        ::close(fd);
    return c;
}

// A row must be exactly three bytes a pixel: a padded row, a short one, or one that
// claims 1.4 GB (a fuzzer's find, kept in its corpus) refuses the page before any
// buffer of that length is made.
TEST(RasterFilter, APageWhoseRowsAreNotThreeBytesAPixelIsRefused)
{
    struct Case {
        const char* what;
        unsigned bytesPerLine;
        size_t dataBytes;
        bool refused;
    };
    const Case cases[] = {
        {"exact rows", 30, 7 * 30, false},
        // (libcups itself refuses rows that are no whole number of pixels)
        {"rows padded by a pixel", 33, 7 * 33, true},
        {"rows a pixel short", 27, 7 * 27, true},
        {"rows of 1.4 GB", 1399999998u, 7 * 30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Converted r = convert(rasterPage(c.bytesPerLine, c.dataBytes));
        EXPECT_EQ(r.status, c.refused ? 1 : 0) << r.messages;
        EXPECT_EQ(r.messages.find("ERROR: Bad raster page header") != std::string::npos, c.refused) << r.messages;
    }
    const char* source = std::getenv("KOLBA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream seed(std::string(source) + "/fuzz/corpus/fuzz_rastertokolba/rows_of_1_4_gb", std::ios::binary);
    ASSERT_TRUE(seed.is_open());
    const Converted r = convert(std::string(std::istreambuf_iterator<char>(seed), {}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.messages.find("ERROR: Bad raster page header"), std::string::npos) << r.messages;
}

}  // namespace
