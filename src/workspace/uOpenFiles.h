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

struct FIBITMAP;

namespace kolba::workspace {

// Files of folder (ending with '/') whose names begin with "image" in any case,
// as full paths in print order (digit runs compare as numbers: image2 before image10).
QStringList PrinterPageFiles(const QString& folder);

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

// Renders every page of pdf into folder as BMP at ppi, on white, the resolution
// stored in each file. Names come from PdfPageStem with `taken`, which receives
// them. Throws std::runtime_error with the reason; pages written before the
// error are removed again.
QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken);

// A page reduced for its thumbnail, as it is stored (grey pages stay grey): at
// least `side` pixels on its longer edge where the page is that large (JPEG pages
// are decoded already reduced). Throws std::runtime_error when the page cannot be
// decoded or has more than maxPixels.
QImage LoadPagePreview(const QString& path, int page, int side, int64_t maxPixels);

// The record thumbnail: side x side on white; portrait pages centred at full
// height, others at full width at the top. w, h: the page's pixel size. The page
// is box filtered where it has at least twice the pixels of its place (smooth
// scaling otherwise) and keeps its kind: Grayscale8 pages give a Grayscale8
// thumbnail, RGB888 and BGR888 pages their own format, others RGB32 with
// transparency flattened on white.
QImage DrawRecordThumbnail(const QImage& page, int w, int h, int side);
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
