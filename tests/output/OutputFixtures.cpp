/*
 * Builds small test pages in memory and reads files the program wrote back through libtiff and the
 * pdftoppm, pdfimages and pdfinfo command-line tools. MakePage and MakeGreyPage return bitmaps
 * from FreeImage_Allocate, which the caller must free with FreeImage_Unload. Run is the common
 * path to an external tool's standard output; ListPdfImages and PdfPageSize parse that output. A
 * failed tool gives an empty string, so they return no rows or an empty size. RenderPdfPage starts
 * pdftoppm itself and loads the PNG it leaves in a temporary folder.
 */
#include "OutputFixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <tiffio.h>

namespace outputtest {

FIBITMAP* MakePage(int w, int h, int bpp)
{
    FIBITMAP* dib = FreeImage_Allocate(w, h, bpp);
    // Bytes per pixel: 3 at 24 bpp and 4 at 32 bpp, so an alpha byte is written only for 32-bit
    // pages.
    const int step = bpp / 8;
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, h - 1 - y);  // y from the top
        for (int x = 0; x < w; ++x) {
            BYTE* p = row + x * step;
            // For w = h = 8, columns 0..3 are black, columns 4..5 of rows 0..1 are red, and every
            // other pixel is white.
            const bool black = x < w / 2;
            const bool red = !black && x < w / 2 + w / 4 && y < h / 4;
            // The FI_RGBA_* offsets give the byte order of FreeImage pixels on this platform, so
            // the colours come out right whether the order is BGR or RGB.
            p[FI_RGBA_RED] = black ? 0 : 255;
            p[FI_RGBA_GREEN] = (black || red) ? 0 : 255;
            p[FI_RGBA_BLUE] = (black || red) ? 0 : 255;
            if (step == 4)
                p[FI_RGBA_ALPHA] = 255;
        }
    }
    return dib;
}

FIBITMAP* MakeGreyPage(int w, int h, uint8_t level)
{
    FIBITMAP* dib = FreeImage_Allocate(w, h, 8);
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    // An identity grey palette, so that pixel value i displays as grey level i.
    for (int i = 0; i < 256; ++i)
        pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = BYTE(i);
    for (int y = 0; y < h; ++y) {
        // Every row holds the same level, so the bottom-up row order of FreeImage needs no flip
        // here.
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < w; ++x)
            row[x] = level;
    }
    return dib;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array rather than an error.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // If the file cannot be opened, nothing is written and nothing is reported.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

TiffTags ReadTiffTags(const QString& path)
{
    TiffTags t;
    const QByteArray bytes = ReadAll(path);
    // The first header byte gives the byte order, 'I' for little-endian and 'M' for big-endian. A
    // file shorter than 2 bytes leaves ok false and every tag at its default.
    if (bytes.size() < 2)
        return t;
    t.byteOrder = bytes[0];
    // A null handler silences libtiff warnings for the whole process, not only for this file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return t;
    // Photometric and compression use TIFFGetField, so an absent tag keeps -1. Bits and samples
    // per pixel use the defaulted getter and get libtiff's defaults when absent.
    uint16_t v = 0;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &v))
        t.photometric = v;
    if (TIFFGetField(tif, TIFFTAG_COMPRESSION, &v))
        t.compression = v;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &v))
        t.bitsPerSample = v;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &v))
        t.samplesPerPixel = v;
    float r = 0;
    // libtiff returns XRESOLUTION as a float; when the tag is absent, xResolution stays 0.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r))
        t.xResolution = r;
    TIFFClose(tif);
    t.ok = true;
    return t;
}

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A 60 s timeout, a crash or a non-zero exit all give an empty string, which cannot be told
    // apart from a tool that printed nothing.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

QImage RenderPdfPage(const QString& pdf, int page, int dpi)
{
    // The temporary folder is deleted on return, but by then the QImage has already loaded the
    // PNG.
    QTemporaryDir dir;
    const QString stem = dir.path() + "/page";
    QProcess p;
    // -singlefile makes pdftoppm write stem.png with no page-number suffix. The wait result is not
    // checked, so on failure the file is missing and a null QImage is returned.
    p.start("pdftoppm", {"-png", "-r", QString::number(dpi), "-f", QString::number(page), "-l", QString::number(page),
                         "-singlefile", pdf, stem});
    p.waitForFinished(60000);
    return QImage(stem + ".png");
}

QList<PdfImageRow> ListPdfImages(const QString& pdf)
{
    QList<PdfImageRow> rows;
    const QStringList lines = Run("pdfimages", {"-list", pdf}).split('\n');
    // pdfimages -list prints a header line and a dashed rule first, so parsing starts at index 2.
    // Fields are page, num, type, width, height, color, comp, bpc, enc and so on. Short lines,
    // such as the trailing empty one, are skipped.
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        if (f.size() < 9)
            continue;
        PdfImageRow r;
        r.page = f[0].toInt();
        r.width = f[3].toInt();
        r.height = f[4].toInt();
        r.color = f[5];
        r.enc = f[8];
        rows << r;
    }
    return rows;
}

QString PdfPageSize(const QString& pdf, int page)
{
    const QString out = Run("pdfinfo", {"-f", QString::number(page), "-l", QString::number(page), pdf});
    // pdfinfo given -f/-l prints lines such as "Page    1 size: 612 x 792 pts". Only the line for
    // the requested page matches, and the capture is "612 x 792".
    const QRegularExpression re(QString("Page\\s+%1 size:\\s+([0-9.]+ x [0-9.]+) pts").arg(page));
    const auto m = re.match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

}  // namespace outputtest
