/*
 * Test helpers for PCL conversion: the Pcl builder assembles escape-sequence byte strings, TempDir
 * gives each test a private folder, and Convert writes the PCL into that folder as the spool file
 * and runs one conversion through the interpreter. ReadBitmap and Page let tests check results as
 * BGR pixel buffers. ReadFile, WriteFile and FileExists do plain binary file access with no error
 * reporting.
 */
#include "PclTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kolba::test {

Pcl& Pcl::rowOf(std::size_t pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Packs the colour as repeated R,G,B bytes, so 2 pixels of (255,0,0) give 6 bytes, which row()
    // frames as "ESC*b6W" followed by those bytes.
    std::string rgb;
    rgb.reserve(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb.push_back(char(r));
        rgb.push_back(char(g));
        rgb.push_back(char(b));
    }
    return row(rgb);
}

Pcl& Pcl::rect(long a, long b, long g, long p)
{
    // Emits four separate ESC*c sequences in the order A, B, G, P, each carrying its value in
    // decimal, for example rect(10,20,0,0) starts "ESC*c10A ESC*c20B".
    return raw("\x1b*c" + std::to_string(a) + "A" + "\x1b*c" + std::to_string(b) + "B" + "\x1b*c" + std::to_string(g) +
               "G" + "\x1b*c" + std::to_string(p) + "P");
}

TempDir::TempDir()
{
    // mkdtemp needs a writable template ending in six X characters and replaces them in place,
    // which is why tmpl.data() is passed rather than a copy.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kolba-pcl-XXXXXX").string();
    char* d = ::mkdtemp(tmpl.data());
    // EXPECT_NE only records the failure, so construction goes on and dir still holds the template
    // path.
    EXPECT_NE(d, nullptr);
    dir = tmpl + "/";
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing if the folder is already gone or
    // cannot be removed.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> TempDir::files() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator order is unspecified, so sorting lets tests compare the listing against a
    // fixed expected vector.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file leaves the stream failed, the iterator starts at end, and the
    // result is an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a final symbolic link, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {
std::uint32_t le32(const std::string& s, std::size_t o)
{
    // Assembles four bytes as little-endian: bytes 01 00 00 00 give 1. Each byte is cast to
    // uint8_t first so a negative char does not sign-extend into the high bits.
    return std::uint8_t(s[o]) | std::uint32_t(std::uint8_t(s[o + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[o + 2])) << 16 | std::uint32_t(std::uint8_t(s[o + 3])) << 24;
}
}  // namespace

bool ReadBitmap(const std::string& path, Bitmap& bmp)
{
    const std::string s = ReadFile(path);
    // 54 bytes is the shortest header this reader accepts; anything shorter or without the "BM"
    // signature is rejected before any field is read.
    if (s.size() < 54 || s[0] != 'B' || s[1] != 'M')
        return false;
    const std::uint32_t off = le32(s, 10);
    bmp.width = int(le32(s, 18));
    bmp.height = int(le32(s, 22));
    bmp.bits = std::uint8_t(s[28]) | std::uint8_t(s[29]) << 8;
    bmp.ppmX = std::int32_t(le32(s, 38));
    bmp.ppmY = std::int32_t(le32(s, 42));
    // For depths other than 24 bits only the header fields are filled and bgr stays as the caller
    // left it, yet the call still reports success.
    if (bmp.bits != 24)
        return true;
    // BMP rows are padded to a multiple of 4 bytes: width 3 gives 9 pixel bytes, rounded up to a
    // 12-byte row.
    const std::size_t row = (std::size_t(bmp.width) * 3 + 3) / 4 * 4;
    if (s.size() < off + row * std::size_t(bmp.height))
        return false;
    bmp.bgr.resize(std::size_t(bmp.width) * bmp.height * 3);
    // BMP stores rows bottom-up, so output row y is copied from file row height-1-y; with height
    // 2, row 0 comes from the second stored row.
    for (int y = 0; y < bmp.height; ++y)
        std::copy_n(s.data() + off + row * std::size_t(bmp.height - 1 - y), std::size_t(bmp.width) * 3,
                    bmp.bgr.begin() + std::ptrdiff_t(std::size_t(y) * bmp.width * 3));
    return true;
}

// Fills w*h*3 bytes with 0xFF, so every pixel starts white.
Page::Page(int w, int h) : buf(std::size_t(w) * h * 3, 0xFF)
{
    // info.data points into buf, so it stays valid only while buf keeps its storage.
    info.data = buf.data();
    info.width = w;
    info.height = h;
}

void Page::set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Pixels are stored B,G,R in row-major order with no row padding, matching the Bitmap layout.
    std::uint8_t* p = buf.data() + (std::size_t(y) * info.width + x) * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

ConvertResult Convert(printmon::TRasterInterpreter& interp, RecordingHost& host, const TempDir& tmp,
                      const std::string& pcl, int format, int compression, bool onefile, bool progress,
                      const std::string& ext_app, std::uint64_t oneFileLimit, int maxPages, std::uint64_t diskReserve)
{
    ConvertResult r;
    r.job.oneFileLimit = oneFileLimit;
    r.job.maxPages = maxPages;
    r.job.diskReserve = diskReserve;
    // Both names sit inside tmp, so everything the conversion writes is removed with the TempDir.
    r.job.NameTempFile = tmp.path("spool");
    r.job.NamePrintFile = tmp.path("image");
    r.job.onefile = onefile;
    r.job.qjpg = 75;
    // The spool file must exist before start_convert, which reads its input from NameTempFile.
    WriteFile(r.job.NameTempFile, pcl);
    r.done = interp.start_convert(r.job, host, format, compression, ext_app, progress);
    return r;
}

}  // namespace kolba::test
