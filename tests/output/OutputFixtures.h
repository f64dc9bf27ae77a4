// Small pages built in code, and reading written files back with the real tools.
#pragma once

#include <FreeImage.h>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace outputtest {

// A w x h page of bpp bits (24 or 32): the left half black, the right half
// white, and a red square in the top-left corner of the white half.
FIBITMAP* MakePage(int w, int h, int bpp = 32);
// A page of one grey level (8-bit grey).
FIBITMAP* MakeGreyPage(int w, int h, uint8_t level);

QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

struct TiffTags {
    bool ok = false;
    char byteOrder = 0;  // 'I' or 'M'
    int photometric = -1;
    int compression = -1;
    int bitsPerSample = -1;
    int samplesPerPixel = -1;
    float xResolution = 0;
};
TiffTags ReadTiffTags(const QString& path);

// Standard output of a program run with arguments; "" when it fails.
QString Run(const QString& program, const QStringList& args);
// One page of a PDF rendered by pdftoppm at dpi.
QImage RenderPdfPage(const QString& pdf, int page, int dpi);

struct PdfImageRow {
    int page = 0, width = 0, height = 0;
    QString color, enc;
};
// The rows of pdfimages -list.
QList<PdfImageRow> ListPdfImages(const QString& pdf);
// "W x H" of page n in points, from pdfinfo.
QString PdfPageSize(const QString& pdf, int page);

}  // namespace outputtest
