// The display-free steps of opening files into the gallery: the printer's page
// files, PDF pages rendered into BMP files, unique page-file names, the record
// thumbnail, and the resolution and conversion helpers of the output side.
#pragma once

#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class TPageBands;

struct FIBITMAP;

namespace kolba::workspace {

// The printer's page files in folder (ending with '/'): names that begin with "image",
// and other names with a page format's extension (.png, .bmp, .jpg, .tif, .tiff, .pdf),
// in any case, but not the printer's own ".kolba…" files; as full paths in name order
// (digit runs compare as numbers: image2 before image10), which is print order within
// each name.
QStringList PrinterPageFiles(const QString& folder);

// fsync of a file (a link is followed) or of a folder; false with errno set.
bool SyncToDisk(const QByteArray& path, bool folder);
// Starts writing a file's bytes to the disk without waiting, so that a later
// SyncToDisk of it has less left to wait for.
void StartSyncToDisk(const QByteArray& path);

// Moves file into folder (ending with '/') under its own name, or with "_2",
// "_3"... before the extension when that name is taken (never over a file). Returns
// the new path; "" when the file could not be moved: it stays where it was, nothing
// of it is left in folder, and *error (when given) is the errno of the failure.
QString MoveToUniqueName(const QString& file, const QString& folder, int* error = nullptr);

// True when the name ends with ".pdf" in any case.
bool IsPdfName(const QString& path);

// folder + stem + "_PDF[" + page + "].bmp"; stem is the PDF's name without folder
// and extension.
QString PdfPageFileName(const QString& folder, const QString& stem, int page);

// The stem the pages of pdf use: its own base name, or base + "_2", "_3"...
// when one of the pageCount page names is in `taken` or names a file in folder.
QString PdfPageStem(const QString& folder, const QString& pdf, int pageCount, const QSet<QString>& taken);

// Pixel size of a page of widthPt x heightPt points at ppi: round(pt * ppi / 72).
QSize PdfPagePixels(double widthPt, double heightPt, int ppi);

// Writes a page of Format_BGR888 to path as the 24-bit BMP that QImage::save writes
// of it (its horizontal resolution in both fields, as a rendered page has one), row
// after row through a checked file, as the rendered PDF pages are written. 0 when
// the bytes are on disk, else the errno (EINVAL for another format).
int WritePageBmp(const QImage& page, const QString& path);

// A page RenderPdfPages wrote: its file, its pixel size and resolution (as the
// file's header tells them) and, when a side was asked for, its record thumbnail.
struct TRenderedPdfPage {
    QString path;
    int width = 0;
    int height = 0;
    double dpiX = 0;
    double dpiY = 0;
    QImage thumbnail;
};

// Renders every page of pdf into folder as BMP at ppi, on white, the resolution
// stored in each file. Names come from PdfPageStem with `taken`, which receives
// them. With side > 0 each page's record thumbnail is made from the rendered
// pixels, the one its file gives (PdfPageThumbnail). Throws std::runtime_error
// with the reason; pages written before the error are removed again.
std::vector<TRenderedPdfPage> RenderPdfPages(const QString& pdf, const QString& folder, int ppi,
                                             QSet<QString>& taken, int side);
QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken);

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
QImage StreamedPngThumbnail(const QString& path, int side, int64_t maxPixels, QSize size,
                            TPageBands* bands = nullptr);
// The same for page `page` of a TIFF, strip by strip or by rows of tiles (8-bit grey
// or RGB pages of the plain codecs, stored top-left): null for other pages.
QImage StreamedTiffThumbnail(const QString& path, int page, int side, int64_t maxPixels, QSize size,
                             TPageBands* bands = nullptr);
// Where DrawRecordThumbnail draws a w x h page.
QRect RecordThumbnailRect(int w, int h, int side);
// The page reduced to size with the same filters and formats as DrawRecordThumbnail.
QImage ReducePage(const QImage& page, const QSize& size);

// Dots per metre for dpi with the 2.540365 centimetre inch: trunc(dpi / 2.540365 * 100 + 0.5).
int DotsPerMeterOfDpi(int dpi);
// Stores dpi as both resolutions of the bitmap; false without a bitmap.
bool SetBitmapResolution(FIBITMAP* bitmap, int dpi);
// Page MultiIndex (TIFF) or the image of path into a 32-bit bitmap at ppi.
// False, bitmap untouched, when the content is not BMP, JPEG, PNG or TIFF.
// Decoding errors throw std::runtime_error.
bool ConvertPageToBitmap(const QString& path, int multiIndex, int ppi, QImage& bitmap);

}  // namespace kolba::workspace
