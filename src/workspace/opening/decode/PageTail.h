// The tail every decoded page goes through: its orientation (Exif's included) and
// its resolution (the rules of plausible, paired and square dots per metre).
#pragma once

#include "workspace/opening/decode/PageDecoder.h"

#include <QImage>

#include <cstddef>

namespace kolba::workspace::decode {

constexpr double kMetresPerInch = 0.0254;

// A stored dots per metre between kMinStoredDpi and kMaxStoredDpi dots per inch.
bool PlausibleDotsPerMeter(unsigned dpm);

// A stored pair of dots per metre after the one rule of record and page: an
// implausible value counts as none, and an axis without one takes the other's.
void PlausiblePair(unsigned& dpmX, unsigned& dpmY);

// Pixels that are not square: the two resolutions differ by a whole dpi or more.
bool NotSquare(double dpiX, double dpiY);

// The height of a page brought to square pixels at its horizontal resolution.
int SquaredHeight(int height, double dpiX, double dpiY);

// True for the orientations that turn the page by a quarter (width and height swap).
bool QuarterTurn(int orientation);

// What an Exif block (a JPEG's APP1 segment's data after its "Exif\0\0", a PNG's
// eXIf chunk) tells of the page: the Orientation tag (1 top-left .. 8 left-bottom;
// 1 without one) and XResolution, YResolution and ResolutionUnit (0 dots per metre
// without them). Whatever does not hold together within the block is taken as absent.
struct TExifPage {
    int orientation = 1;
    unsigned dpmX = 0, dpmY = 0;
};
TExifPage ReadExifBlock(const uchar* p, size_t size);

// The decoded page `out` turned as `stored` says, brought to square pixels, and
// given its resolution (the default one where the file stores none that counts).
void FinishPage(QImage& out, TStoredPage stored);

}  // namespace kolba::workspace::decode
