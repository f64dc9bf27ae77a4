// Page image of the raster interpreter, the BMP page writer, the reduction to
// 1 bit per pixel and the TIFF page writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kolba::printmon {

// A page image: 3 bytes per pixel in blue, green, red order, rows top-down,
// exactly 3 * width bytes per row (every page width is a multiple of 4).
struct BMPINFO {
    std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bits = 24;
    std::int32_t spare = 0;
};

// Creates or truncates a page file for writing without following a symbolic
// link in its last component. -1 on failure (errno set).
int OpenPageFd(const std::string& name);

struct FileCloser {
    void operator()(std::FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
FilePtr OpenPageFile(const std::string& name);  // as OpenPageFd, as a stdio stream "wb"

// Dots per inch <-> BMP pixels per metre (0 when unknown).
std::int32_t DpiToPixelsPerMetre(int dpi);
int PixelsPerMetreToDpi(std::int32_t ppm);

// Writes the 24-bit bottom-up BMP of the page with `dpi` stored as pixels per
// metre. 0 when written, -1 when the file cannot be created or written.
int bmp_save(const std::string& name, const BMPINFO& bmp, int dpi);

// Reads a 24-bit BMP and writes `target` as a 1-bit BMP: each pixel becomes the
// nearer of black and white; with `invert` dark pixels are set bits (the form
// the CCITT TIFF writer wants). Resolution kept. false on any failure.
bool convert_bitmap_to_monochrome(const std::string& source, const std::string& target, bool invert);

// One row of 24-bit blue-green-red pixels as 1 bit per pixel, most significant bit
// first, (width + 7) / 8 bytes with clear padding bits: a pixel is light when its
// three bytes sum to more than 382; light pixels are set bits, or with `invert`
// dark ones.
void PackMonoRow(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* out, bool invert);

// Converts the BMP `name` into name + ".tif": compression 3 (CCITT G3),
// 4 (CCITT G4) or 5 (LZW). 0 when written; -1 when the BMP cannot be opened;
// -2 when it is not a BMP this writer handles or the TIFF cannot be written.
int start_toTiff(const std::string& name, int compression);

// The resolution a page written as BMP at `dpi` carries into the files made from
// that BMP (dots per inch through pixels per metre and back; 0 when unknown).
int PageFileDpi(int dpi);
// The page has pixels and a BMP of it fits the 32-bit sizes of the BMP header.
bool PageFitsBmp(const BMPINFO& page);

// Writes the page straight into the TIFF `tifName`, the same file that bmp_save,
// convert_bitmap_to_monochrome (for compressions 3 and 4) and start_toTiff give.
// `drawnRows`, when given, flags per row whether anything was drawn on it: rows
// not flagged are white. `monoRows`, when given with them (compressions 3 and 4),
// holds for each row flagged kRowPacked its PackMonoRow form (dark set), rows of
// (width + 7) / 8 bytes. 0 when written, -2 when not (no file is left), also once
// `abandon` is set while the page is written.
int WritePageTiff(const std::string& tifName, const BMPINFO& page, int dpi, int compression,
                  const std::uint8_t* drawnRows = nullptr, const std::uint8_t* monoRows = nullptr,
                  const std::atomic<bool>* abandon = nullptr);

// drawnRows flag of a row whose 1-bit form is ready in monoRows.
inline constexpr std::uint8_t kRowPacked = 2;

// Rewrites one BMP row in RGB order in place: 24 bits swap blue and red, 32 bits
// drop the fourth byte (4 bytes in, 3 out); other depths stay.
void rearrangePixels(std::uint8_t* row, std::uint32_t pixels, int bitsPerPixel);

// Header of an uncompressed BMP as the page writers read it.
struct BmpHeader {
    std::uint32_t pixelOffset = 0;
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows stored top-down
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::int32_t ppmX = 0, ppmY = 0;
    std::uint32_t colorsUsed = 0;
    std::uint64_t rowBytes = 0;  // padded to 4 bytes
    std::uint32_t rows() const { return height < 0 ? std::uint32_t(-std::int64_t(height)) : std::uint32_t(height); }
};
// Reads and checks the file and info headers (12, 40..64-byte headers); sizes
// bounded, rows within the file. false when the file is not such a BMP.
bool ReadBmpHeader(std::FILE* f, BmpHeader& h, std::uint64_t fileSize);

}  // namespace kolba::printmon
