// PNG page writer: a 24-bit page BMP becomes an 8-bit RGB PNG.
#pragma once

#include "printmon/bmpf.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kolba::printmon {

// The in-memory image of the PNG converter: the BMP's rows as stored
// (bottom-up, padded to 4 bytes), row pointers from the top row down.
struct tagIMAGE {
    std::uint32_t width = 0, height = 0;
    int pixdepth = 0;
    bool topdown = false;
    std::uint64_t rowbytes = 0;
    std::vector<std::uint8_t> bits;
    std::vector<std::uint8_t*> rowptr;
    std::int32_t ppmX = 0, ppmY = 0;  // pixels per metre, 0 when unknown
};

// Fills the image from a 24-bit uncompressed BMP; false on a short or unsupported file.
bool read_bmp(const std::string& name, tagIMAGE& img);
// Writes the image as PNG (level 9, BGR order, pHYs when the resolution is known).
// A libpng error abandons the file (it is removed); false then.
bool write_png(const std::string& name, tagIMAGE& img);
// Writes the page straight into the PNG `pngName`, the same file that bmp_save at
// `dpi` and start_toPNG give. false when no PNG was written; also once `abandon`
// is set while the page is written (its file is removed).
bool WritePagePng(const std::string& pngName, const BMPINFO& page, int dpi, const std::atomic<bool>* abandon = nullptr);
// name -> name + ".png"; false when no PNG was written.
bool start_toPNG(const std::string& name);

}  // namespace kolba::printmon
