// Text pages for recognition tests.
#include "OcrPages.h"

#include <FreeImage.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

namespace kolba::test {

QImage TextPageImage(const QStringList& lines, int dpi, double widthInch, double heightInch)
{
    // Inches times dpi, rounded: the default 6.5 x 3 inches at 200 dpi gives 1300 x 600 pixels.
    const int w = static_cast<int>(std::lround(widthInch * dpi));
    const int h = static_cast<int>(std::lround(heightInch * dpi));
    QImage page(w, h, QImage::Format_Grayscale8);
    page.fill(255);
    {
        // The painter sits in its own block so that it ends before the image is returned.
        QPainter p(&page);
        QFont font(QStringLiteral("Liberation Serif"));
        // dpi / 6 pixels is 1/6 inch, which is 12 pt at 72 pt per inch; with integer division, 200
        // dpi gives 33 px.
        font.setPixelSize(dpi / 6);  // 12 pt
        p.setFont(font);
        p.setPen(Qt::black);
        // Text starts half an inch from the left and the top, and each line is a quarter inch
        // below the last (50 px at 200 dpi). Lines past the page height fall off the page.
        const int step = dpi / 4;
        int y = dpi / 2;
        for (const QString& line : lines) {
            p.drawText(dpi / 2, y, line);
            y += step;
        }
    }
    return page;
}

bool WriteTextPage(const QString& path, const QStringList& lines, int dpi, double widthInch, double heightInch)
{
    const QImage page = TextPageImage(lines, dpi, widthInch, heightInch);
    const int w = page.width(), h = page.height();
    FIBITMAP* dib = FreeImage_Allocate(w, h, 8);
    if (!dib)
        return false;
    RGBQUAD* pal = FreeImage_GetPalette(dib);
    // A grey ramp palette, so index i shows grey i and the Grayscale8 bytes copied below keep
    // their meaning.
    for (int i = 0; i < 256; ++i) {
        pal[i].rgbRed = pal[i].rgbGreen = pal[i].rgbBlue = static_cast<BYTE>(i);
        pal[i].rgbReserved = 0;
    }
    // FreeImage keeps rows bottom-up, so QImage row y goes to scanline h-1-y. Only w bytes are
    // copied per row, because both images may pad their rows.
    for (int y = 0; y < h; ++y)
        std::memcpy(FreeImage_GetScanLine(dib, h - 1 - y), page.constScanLine(y), static_cast<size_t>(w));
    // Dots per metre is dpi / 0.0254; 200 dpi gives 7874.
    const unsigned dpm = static_cast<unsigned>(std::lround(dpi / 0.0254));
    FreeImage_SetDotsPerMeterX(dib, dpm);
    FreeImage_SetDotsPerMeterY(dib, dpm);
    // TIFF_NONE writes the page uncompressed, and the path is passed in the local 8-bit encoding.
    const bool ok = FreeImage_Save(FIF_TIFF, dib, path.toLocal8Bit().constData(), TIFF_NONE) != 0;
    FreeImage_Unload(dib);
    return ok;
}

QStringList WordsOf(const QString& text)
{
    // The text is split on runs of characters outside Unicode \w, and empty parts are dropped. For
    // example, "Page 1, says!" gives page, 1, says.
    static const QRegularExpression nonWord(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.toLower().split(nonWord, Qt::SkipEmptyParts);
}

}  // namespace kolba::test
