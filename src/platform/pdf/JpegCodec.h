// JPEG through libjpeg for the PDF document: reading a file's header and
// quantization tables, and encoding rows of 8-bit grey or colour pixels.
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kolba::platform {

struct JpegHeader {
    int Width = 0;
    int Height = 0;
    int Components = 0;  // 1 grey, 3 YCbCr
    bool Progressive = false;
    bool Baseline8Bit = true;                          // 8 bits per sample
    int TableCount = 0;                                // quantization tables read (up to 2 kept)
    std::array<std::array<uint16_t, 64>, 2> Tables{};  // natural order
    std::array<int, 3> ComponentTable{};               // table index of each component
};

// False when the data is not a JPEG stream libjpeg can read the header of.
bool ReadJpegHeader(const QByteArray& data, JpegHeader& header);

// True when the stream's quantization tables are the ones this encoder makes at
// quality (1..100) with the standard tables: encoding its pixels again at that
// quality would only lose more.
bool JpegHasQuality(const JpegHeader& header, int quality);

// Rows of pixels for the encoder: row y (0 = top) starts at First + y * Stride
// (the stride may be negative for bottom-up bitmaps).
struct PixelRows {
    int Width = 0;
    int Height = 0;
    int Components = 3;  // 1 grey, 3 colour
    bool Bgr = false;    // colour bytes in blue, green, red order
    const uint8_t* First = nullptr;
    std::ptrdiff_t Stride = 0;
    const uint8_t* Row(int y) const { return First + std::ptrdiff_t(y) * Stride; }
};

// Baseline JPEG of the rows at quality 1..100. Throws std::runtime_error on failure.
QByteArray EncodeJpeg(const PixelRows& rows, int quality);

}  // namespace kolba::platform
