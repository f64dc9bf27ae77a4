// TIFF pages read through libtiff itself: the tags of a page, whether
// FreeImage's TIFF loader may be given the page, and decoding the pages it
// may not be given. libtiff is looked up at run time (the one FreeImage reads
// with), so the program does not load it before its first image.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

namespace kolba::workspace {

struct TiffPageTags {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t planarConfig = 1;  // 1 contiguous, 2 separate planes
    uint16_t compression = 1;
    uint16_t photometric = 0;
    bool alpha = false;            // an extra sample is associated or unassociated alpha
    bool associatedAlpha = false;  // that alpha is applied to the colours already
    uint16_t extraSamples = 0;     // samples beyond the colour channels
    uint16_t sampleFormat = 1;     // 1 unsigned integers
    uint16_t orientation = 1;      // the Orientation tag (1 top-left .. 8 left-bottom)
    bool hasResolution = false;    // the page has an XResolution tag
    unsigned dotsPerMeterX = 0;    // as FreeImage reads the resolution tags (0 when absent)
    unsigned dotsPerMeterY = 0;
    int pageCount = 0;  // directories of the file
};

// The tags of directory `page` (0-based). False, with the reason in `reason`
// when given, when libtiff is missing or cannot read the file or the page.
bool ReadTiffPageTags(const QString& path, int page, TiffPageTags& tags, QString* reason = nullptr);

// The pages a TIFF names: every directory its chain of directory offsets reaches,
// also one that cannot be read (outside the file, an entry count the file cannot
// hold), which ends the chain (`brokenAt` then gets its index, else -1); never fewer
// than libtiff counts. 0 when the file is no TIFF.
int TiffNamedPageCount(const QString& path, int* brokenAt = nullptr);

// True for a page FreeImage's TIFF loader must not decode: samples of fewer
// than 8 bits in separate planes, on which its pixel copy aborts the process
// or which it reads as no image; pages of 2-bit samples, which it refuses
// (libtiff widens them to 8 bits); pages with an alpha channel, whose
// associated alpha it takes for ordinary alpha and whose grey or CMYK samples
// with alpha it reads as no image or in false colours.
bool NeedsLibtiffDecoder(const TiffPageTags& tags);

// Decodes page `page` through libtiff in the order the samples are stored (no
// turn by the Orientation tag) into `into`: Format_ARGB32 when the page has
// alpha, else Format_RGB32 (rgb32) or Format_BGR888. Colours are those of
// libtiff's RGBA reader (CMYK as (255 - C)(255 - K) / 255 ...), alpha applied
// once. Throws std::runtime_error naming the reason when libtiff cannot read
// the page or the page has more than maxPixels pixels.
void DecodeTiffPage(const QString& path, int page, int64_t maxPixels, bool rgb32, QImage& into);

// An 8-bit grey page (one unsigned sample, min-is-black or min-is-white, in strips)
// decoded straight into Format_Grayscale8, min-is-white as its levels show (255 less
// the sample), into's buffer reused when it has the page's size. False for any other
// page, a page larger than maxPixels and one libtiff cannot decode: the caller reads
// it another way.
bool DecodeGreyTiffPage(const QString& path, int page, int64_t maxPixels, QImage& into);

// The rows of an 8-bit grey (min-is-black or min-is-white) or contiguous RGB page
// without extra samples, stored top-left, uncompressed or of LZW, Deflate or PackBits,
// in strips or tiles, one after another as they are decoded: start(width, height,
// channels) first (channels 1 for grey as its levels show, 3 for B, G, R bytes as
// FreeImage orders them; false stops before any row), then onRow(row, y) for each row.
// False when the page is of another kind, larger than maxPixels, start says no, or
// libtiff stops (rows may have been handed by then): the caller reads it another way.
bool ReadTiffRows(const QString& path, int page, int64_t maxPixels, const std::function<bool(int, int, int)>& start,
                  const std::function<void(const unsigned char*, int)>& onRow);

}  // namespace kolba::workspace
