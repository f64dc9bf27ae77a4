// Files for the opening tests, made in the test: PDFs by Ghostscript, multi-page
// TIFFs by libtiff, images by Qt and FreeImage.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace openfilestest {

// Ghostscript, or "" when it is not installed.
QString ghostscript();
// A PDF of `pages` pages of widthPt x heightPt points, each with its number drawn.
bool makePdf(const QString& path, int pages, double widthPt = 595.2, double heightPt = 841.8);
// A TIFF with one w x h RGB page per colour, at dpi.
bool makeTiff(const QString& path, const QList<QColor>& pages, int w = 30, int h = 20, int dpi = 150);
// An image file through Qt (format "PNG", "JPEG", "BMP"), w x h at dpi.
bool makeImage(const QString& path, const char* format, int w, int h, int dpi, QColor colour = Qt::darkCyan);
// A GIF through FreeImage.
bool makeGif(const QString& path);
// A PNG whose header claims w x h pixels and whose data is cut short.
bool makeHugePngHeader(const QString& path, unsigned w, unsigned h);
// The first `keep` bytes of `from` written as `to`.
bool truncateCopy(const QString& from, const QString& to, qint64 keep);

}  // namespace openfilestest
