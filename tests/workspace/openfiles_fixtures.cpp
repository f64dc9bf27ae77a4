// Files for the opening tests.
#include "openfiles_fixtures.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <vector>
#include <zlib.h>

namespace openfilestest {

QString ghostscript()
{
    // findExecutable returns an empty string when gs is not on the search path, which makePdf
    // treats as a failure.
    return QStandardPaths::findExecutable("gs");
}

// A PostScript program is written beside the target, turned into a PDF by Ghostscript at a fixed
// media size, and then deleted whether or not the conversion succeeded.
bool makePdf(const QString& path, int pages, double widthPt, double heightPt)
{
    const QString gs = ghostscript();
    if (gs.isEmpty())
        return false;
    const QString ps = path + ".ps";
    QFile f(ps);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray prog = "%!PS\n/Helvetica findfont 72 scalefont setfont\n";
    // Each page fills a blue square, draws its own number in the 72-point font set above and ends
    // with showpage, so pages 1..pages are told apart by their drawn numbers.
    for (int p = 1; p <= pages; ++p)
        prog += "0 0 1 setrgbcolor 50 50 200 200 rectfill 0 setgray 100 400 moveto (" + QByteArray::number(p) +
                ") show showpage\n";
    f.write(prog);
    f.close();
    QProcess gsRun;
    gsRun.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                     "-dDEVICEWIDTHPOINTS=" + QString::number(widthPt),
                     "-dDEVICEHEIGHTPOINTS=" + QString::number(heightPt), "-dFIXEDMEDIA", "-o", path, ps});
    // A run that takes longer than 60 seconds or exits with a non-zero code fails, and so does one
    // that leaves no output file.
    const bool ok = gsRun.waitForFinished(60000) && gsRun.exitCode() == 0;
    QFile::remove(ps);
    return ok && QFile::exists(path);
}

bool makeTiff(const QString& path, const QList<QColor>& pages, int w, int h, int dpi)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    // Every colour becomes one directory, and TIFFWriteDirectory closes it, which is why all tags
    // are set again for each page; an empty list gives a file with no pages and still returns
    // true.
    for (const QColor& c : pages) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpi));
        // One interleaved RGB row is filled once per page and written for every scanline, all of
        // them in a single strip.
        std::vector<uint8_t> row(size_t(w) * 3);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(c.red());
            row[size_t(x) * 3 + 1] = uint8_t(c.green());
            row[size_t(x) * 3 + 2] = uint8_t(c.blue());
        }
        for (int y = 0; y < h; ++y)
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return true;
}

bool makeImage(const QString& path, const char* format, int w, int h, int dpi, QColor colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    // Dots per inch to dots per metre, rounded: 150 dpi gives 5905.5 + 0.5, stored as 5906.
    const int dpm = int(dpi / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img.save(path, format);
}

bool makeGif(const QString& path)
{
    // A 16 x 16 bitmap of 8 bits per pixel, saved with its contents as allocated.
    FIBITMAP* dib = FreeImage_Allocate(16, 16, 8);
    if (!dib)
        return false;
    const bool ok = FreeImage_Save(FIF_GIF, dib, QFile::encodeName(path).constData(), 0);
    FreeImage_Unload(dib);
    return ok;
}

bool makeHugePngHeader(const QString& path, unsigned w, unsigned h)
{
    // The PNG signature, then an IHDR chunk of length 13 whose CRC covers the type and the data,
    // as PNG requires.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    char be[4];
    qToBigEndian<quint32>(w, be);
    ihdr.append(be, 4);
    qToBigEndian<quint32>(h, be);
    ihdr.append(be, 4);
    ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    qToBigEndian<quint32>(13, be);
    png.append(be, 4);
    png.append(ihdr);
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), uInt(ihdr.size()))), be);
    png.append(be, 4);
    // An IDAT chunk header that promises 16 bytes, followed by 16 filler bytes; the file ends
    // there, with no IDAT CRC and no IEND chunk.
    png.append(QByteArray("\x00\x00\x00\x10IDAT", 8));
    png.append(QByteArray(16, '\x11'));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
}

bool truncateCopy(const QString& from, const QString& to, qint64 keep)
{
    QFile in(from);
    QFile out(to);
    // At most keep bytes are read, so a source shorter than keep is copied whole.
    return in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly) && out.write(in.read(keep)) >= 0;
}

}  // namespace openfilestest
