// The record thumbnails: a page reduced with a box filter, whole or from its rows as
// they are decoded, drawn on white into the record's square.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

class TPageBands;

namespace kolba::workspace {

// Bounds of n boxes over `from` source pixels: box i is [b[i], b[i + 1]).
std::vector<int> BoxBounds(int from, int n);

// The record thumbnail of a rendered page (Format_RGB32, opaque) as its page
// file gives it when read back: DrawRecordThumbnail of the 24-bit page, in its format.
QImage PdfPageThumbnail(const QImage& page, int side);

// A page reduced for its thumbnail, as it is stored (grey pages stay grey): at
// least `side` pixels on its longer edge where the page is that large (JPEG pages
// are decoded already reduced). Throws std::runtime_error when the page cannot be
// decoded or has more than maxPixels. `cut`, when given, tells that the file ends
// before the page does.
QImage LoadPagePreview(const QString& path, int page, int side, int64_t maxPixels, bool* cut = nullptr);

// The record thumbnail: side x side on white; portrait pages centred at full
// height, others at full width at the top. w, h: the page's pixel size. The page
// is box filtered where it has at least twice the pixels of its place (smooth
// scaling otherwise) and keeps its kind: Grayscale8 pages give a Grayscale8
// thumbnail, RGB888 and BGR888 pages their own format, others RGB32 with
// transparency flattened on white.
QImage DrawRecordThumbnail(const QImage& page, int w, int h, int side);
// The record thumbnail of a PNG page made from its rows as they are decoded, the
// page never whole in memory: what DrawRecordThumbnail gives of the decoded page
// (grey or 8-bit RGB PNGs that keep their stored levels, large enough for the box
// filter, stored at `size`, the size the page opens at). Null for other files and for
// pages that open at another size (pixels made square) or turned (eXIf): the caller
// draws from the page. With `bands` given, the page's rows also go into them as they
// are decoded (the page read once for the thumbnail and the viewer); they stay empty
// where the rows cannot be held.
QImage StreamedPngThumbnail(const QString& path, int side, int64_t maxPixels, QSize size, TPageBands* bands = nullptr);
// The same for page `page` of a TIFF, strip by strip or by rows of tiles (8-bit grey
// or RGB pages of the plain codecs, stored top-left): null for other pages.
QImage StreamedTiffThumbnail(const QString& path, int page, int side, int64_t maxPixels, QSize size,
                             TPageBands* bands = nullptr);
// Where DrawRecordThumbnail draws a w x h page.
QRect RecordThumbnailRect(int w, int h, int side);
// The page reduced to size with the same filters and formats as DrawRecordThumbnail.
QImage ReducePage(const QImage& page, const QSize& size);

}  // namespace kolba::workspace
