// Grey PNG pages decoded through libpng straight into an 8-bit image: no bitmap of
// FreeImage's to zero, fill and then look up level by level.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace kolba::workspace {

// An 8-bit grey PNG (not interlaced, no transparency, no gamma or one of about
// 1/2.2, which FreeImage's reading leaves as stored) decoded into Format_Grayscale8,
// the levels FreeImage gives; into's buffer is reused when it has the page's size.
// False for any other PNG, one of more than maxPixels pixels and one libpng stops
// on (`into` may then hold part of it): the caller reads it another way. Throws kolba::TFailure
// of kind NoMemory when the page does not fit.
bool DecodeGreyPng(const QString& path, int64_t maxPixels, QImage& into);

// The rows of an 8-bit grey or RGB PNG of the kind above (not interlaced, no
// transparency, no gamma or about 1/2.2), one after another as they are decoded:
// start(width, height, channels) first (channels 1 for grey, 3 for B, G, R bytes as
// FreeImage orders them; false stops before any row), then onRow(row, y) for each
// row. False when the PNG is of another kind, larger than maxPixels, start says no,
// or libpng stops (rows may have been handed by then).
bool ReadPngRows(const QString& path, int64_t maxPixels, const std::function<bool(int, int, int)>& start,
                 const std::function<void(const unsigned char*, int)>& onRow);

}  // namespace kolba::workspace
