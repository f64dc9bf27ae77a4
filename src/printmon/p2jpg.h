// JPEG page writer and the one-page PDF built around the JPEG.
#pragma once

#include "printmon/bmpf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kolba::printmon {

struct JpegInfo {
    int j_Width = 0, j_Height = 0;  // pixels
    int dpi = 0;                    // 0 when the BMP stores no resolution
};

// Compresses an 8-bit (colour-mapped) or 24-bit BMP into a baseline JPEG at
// quality `qjpg` (libjpeg clamps it to 1..100), density in dots per inch.
// 0 when written; -1 when a file cannot be opened; -2 when the BMP is not one
// this reader handles or libjpeg fails (no JPEG file is left then).
int Bmp2Jpg(const std::string& bmp, const std::string& jpeg, int qjpg, JpegInfo* info = nullptr);

// Writes the one-page PDF 1.2 around the JPEG: the page is pixels * 72 / dpi
// points (pixels as points when dpi is 0). 0 when written; -1 when the JPEG
// cannot be read; -2 when the PDF cannot be created or written.
int JPGtoPDF(const std::string& jpeg, const std::string& pdf, const JpegInfo& info);

// The one-page PDF around `jpegBytes` bytes of JPEG data, as JPGtoPDF writes it.
int WritePdfAround(const std::uint8_t* jpeg, std::size_t jpegBytes, const std::string& pdf, const JpegInfo& info);

// Size of an open file in bytes; the read position is kept.
long GetFileSize(std::FILE* f);

// name -> name + ".jpg", or with `pdf` name + ".pdf" through the temporary
// JPEG name + "_" (always removed). 0 when written.
int start_toJPG(const std::string& name, bool pdf, int qjpg);

// Writes the page straight into name + ".jpg", or with `pdf` name + ".pdf": the
// same files that bmp_save at `dpi` and start_toJPG give (the JPEG of a PDF page
// never reaches the disk). 0 when written; -1 when the JPEG cannot be created;
// -2 when the page cannot be encoded or the PDF cannot be written. `scratch`, when
// given, holds the PDF page's JPEG and keeps its memory for the next page. `why`, when
// given, gets the reason a page could not be encoded (libjpeg's message).
int WritePageJpg(const std::string& name, const BMPINFO& page, int dpi, bool pdf, int qjpg,
                 std::vector<std::uint8_t>* scratch = nullptr, std::string* why = nullptr);

}  // namespace kolba::printmon
