// Small synthetic bitmaps and image files with known bytes for the drawing tests.
#pragma once

#include <QImage>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kolba::test {

struct Px {
    uint8_t B = 0, G = 0, R = 0;
    bool operator==(const Px&) const = default;
};

// A Format_BGR888 image of w x h filled with `fill`.
QImage MakeBgr(int w, int h, Px fill);
// A Format_BGR888 image whose pixel (x, y) is {x + 10*y, 100 + x, 200 - y} (mod 256).
QImage MakeRamp(int w, int h);
Px At(const QImage& image, int x, int y);
inline Px Grey(uint8_t v)
{
    return Px{v, v, v};
}
void Set(QImage& image, int x, int y, Px p);

// Writes a PNG (8-bit RGB) by hand: pHYs in dots per metre only when given.
bool WritePng(const QString& path, const QImage& bgr, std::optional<unsigned> physDotsPerMeter);
// Writes pages through FreeImage (BMP, JPEG, TIFF by extension of path) with
// the given dots per metre; several pages make a multi-page TIFF.
bool WriteWithFreeImage(const QString& path, const std::vector<QImage>& pages, unsigned dpmX, unsigned dpmY);

// Writes an uncompressed 8-bit RGB TIFF by hand, without resolution tags.
bool WriteBareTiff(const QString& path, const QImage& bgr);
// Writes a 24-bit BMP with a version 5 info header (124 bytes) by hand.
bool WriteBmpV5(const QString& path, const QImage& bgr, unsigned dotsPerMeter);
// Sets the JFIF density unit byte of a JPEG written by FreeImage (0 = aspect ratio only).
bool SetJfifUnits(const QString& path, uint8_t units);

}  // namespace kolba::test
