// Reading raster files through FreeImage (Qt for the BMP headers FreeImage
// refuses): type detection by content, size and resolution of a page, and
// decoding a page into a QImage. Needs no display.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

namespace kolba::workspace {

enum class ImageFileType { Unknown, BMP, JPEG, PNG, TIFF, GIF, ICO, Other };

// The file's type judged by its content (not its name); Unknown when the file
// is missing or not identified.
ImageFileType DetectImageFileType(const QString& path);

// Resolution used when a file stores none, or one outside kMinStoredDpi to
// kMaxStoredDpi: such a value counts as absent, and an axis without one takes
// the other axis's resolution.
constexpr int kDefaultDpi = 96;
constexpr int kMinStoredDpi = 10;
constexpr int kMaxStoredDpi = 10000;

// Dots per inch from a stored resolution in dots per metre (not rounded);
// kDefaultDpi when the value is 0 or outside kMinStoredDpi..kMaxStoredDpi dpi.
double DpiFromDotsPerMeter(unsigned dotsPerMeter);
// Whole dots per inch (halves to even); values outside kMinStoredDpi..kMaxStoredDpi
// give kDefaultDpi.
int EffectiveDpi(int dpi);

// A page whose two resolutions differ (by a whole dot per inch or more) is read
// with square pixels at its horizontal resolution: its height is scaled by
// DpiX / DpiY, so the page keeps its shape wherever one resolution measures it.
struct ImageInfo {
    int Width = 0;
    int Height = 0;
    double DpiX = kDefaultDpi;  // dots per inch, after the rules above
    double DpiY = kDefaultDpi;
    int PageCount = 1;  // TIFF pages; 1 for other types
};

// Size and resolution of page `page` (TIFF; 0 otherwise) without decoding the
// pixels, with square pixels as above. False when the file cannot be read, is
// not BMP, GIF, ICO, JPEG, PNG or TIFF, or the page does not exist.
bool ReadImageInfo(const QString& path, int page, ImageInfo& info);

// The orientation (1 top-left .. 8 left-bottom) a PNG's eXIf chunk gives, by which
// the page is turned as a JPEG's Exif orientation turns it; 1 for other files.
int PngExifOrientation(const QString& path);

// Bits of a sample of a JPEG by its frame header; 0 when the file is no JPEG or has none.
int JpegSamplePrecision(const QString& path);

// Why ReadImageInfo cannot read a file of an accepted type, where its headers tell:
// a JPEG of 12-bit samples; "" otherwise. LoadImagePage throws the same reason.
std::string UnreadableReason(const QString& path);

// Largest page LoadImagePage decodes by default (pixels): 32768 x 16384.
constexpr int64_t kDefaultMaxPixels = int64_t(1) << 29;

// Decodes page `page` of a multi-page TIFF (ignored for other types) into
// Format_BGR888, or Format_ARGB32 when the page has transparency. The image
// carries the page's resolution after the rules above (dotsPerMeterX/Y), with
// square pixels as ImageInfo says.
// Throws kolba::TFailure (a std::runtime_error) of the matching kind when the file
// cannot be decoded (or is not one of the types ReadImageInfo reads), the page does
// not exist, the page has more than maxPixels pixels or it does not fit into memory.
QImage LoadImagePage(const QString& path, int page = 0, int64_t maxPixels = kDefaultMaxPixels);

// The same page decoded into `into` as Format_RGB32 (Format_ARGB32 when it
// has transparency): the pixels and resolution LoadImagePage gives. The
// buffer `into` holds is reused when it has the page's size and format, so a
// caller that keeps `into` from page to page allocates no new page. On an
// error `into` becomes null and std::runtime_error is thrown.
void LoadImagePageInto(QImage& into, const QString& path, int page = 0, int64_t maxPixels = kDefaultMaxPixels);

// The same, except that a grey page without transparency comes as
// Format_Grayscale8 (the grey levels every channel of the RGB32 page holds).
void LoadImagePageIntoKeepingGrey(QImage& into, const QString& path, int page = 0,
                                  int64_t maxPixels = kDefaultMaxPixels);

// The page as it is stored, for callers that need no fixed format (thumbnails,
// recognition): Format_Grayscale8 for grey pages, Format_BGR888 for colour,
// Format_ARGB32 with transparency; turned as the file's orientation says. With
// minSide > 0 the decoder may return a reduced image whose longer side is
// at least minSide pixels (JPEG's scaled decoding); 0 decodes at full size.
// With `cut` given, it tells that the file ends before the page does (a JPEG cut
// short): the part before the cut is in the image. Throws std::runtime_error as
// LoadImagePage does.
QImage LoadImagePageNative(const QString& path, int page = 0, int64_t maxPixels = kDefaultMaxPixels, int minSide = 0,
                           bool* cut = nullptr);

// Horizontal/vertical resolution of a QImage in dots per inch after the rules
// above (dotsPerMeter 0 or outside 10..10000 dpi -> 96).
double ImageDpiX(const QImage& image);
double ImageDpiY(const QImage& image);
// Stores dpi (dots per inch) into the image's dotsPerMeterX/Y.
void SetImageDpi(QImage& image, double dpiX, double dpiY);

}  // namespace kolba::workspace
