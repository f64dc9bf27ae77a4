// PDF pages as page files: their names, their pixel sizes, and the rendering of a
// document's pages into BMP files on a few workers.
#pragma once

#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace kolba::workspace {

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
std::vector<TRenderedPdfPage> RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken,
                                             int side);
QStringList RenderPdfPages(const QString& pdf, const QString& folder, int ppi, QSet<QString>& taken);

}  // namespace kolba::workspace
