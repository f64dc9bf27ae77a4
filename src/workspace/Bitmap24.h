// Scan-line work on 24-bit bitmaps (QImage::Format_BGR888: bytes blue, green,
// red). No painter, no display needed. Rectangles are x0, x1, y0, y1 = left,
// right, top, bottom in pixels.
#pragma once

#include <QImage>

#include <cstdint>

namespace kolba::workspace {

struct Bgr {
    uint8_t B = 0, G = 0, R = 0;
    bool operator==(const Bgr&) const = default;
};

// Converts the image to Format_BGR888 in place (no-op when it already is).
void MakeBgr888(QImage& image);

// Brightness and contrast of the rectangle (right/bottom exclusive, clipped to
// the image). contrast, brightness: -100..100. local: pivot 128 per channel,
// else the channel means of the rectangle. mode: 2 right part, 3 left part,
// 4 whole rectangle, anything else nothing. The image must be Format_BGR888.
void BrightContrast24(QImage& image, int x0, int x1, int y0, int y1, int contrast, int brightness, bool local,
                      int mode);

// The same in two halves, for callers that work on a part of the image: the
// per-channel means (blue, green, red) of the rectangle, clipped, in any pixel
// format (128 when it is empty), and the adjustment with the given pivots on
// columns first..last (inclusive) of rows y0..y1-1, clipped to the image.
void ChannelMeans(const QImage& image, int x0, int x1, int y0, int y1, int mean[3]);
void ApplyBrightContrast24(QImage& image, int first, int last, int y0, int y1, int contrast, int brightness,
                           const int pivot[3]);

// Greys everything outside the frame (ShowOnly: makes it white). The frame's
// right/bottom are pulled in to the last column/row; the untouched inside is
// columns x0+1..x1-1 of rows y0..y1-2. The image must be Format_BGR888.
void GreyOutside24(QImage& image, int x0, int x1, int y0, int y1, bool whiten);

// Blends watermark onto src at (x, y): channel = w + floor(alpha * (s - w) / 256);
// with transparent set, watermark pixels equal to `transparentColor` are
// skipped. False when the rectangles do not overlap. Both Format_BGR888.
bool AlphaBlend24(QImage& src, const QImage& watermark, int x, int y, int alpha, bool transparent,
                  Bgr transparentColor);

// A one-pixel line from (x0, y0) towards (x1, y1), the end point excluded (as
// GDI draws), clipped to the image. The image must be Format_BGR888.
void DrawLine24(QImage& image, int x0, int y0, int x1, int y1, Bgr color);

// Fills the rectangle (right/bottom exclusive, clipped) with `tile` repeated
// from the image's (0, 0). Both Format_BGR888; an empty tile fills nothing.
void FillPattern24(QImage& image, int x0, int x1, int y0, int y1, const QImage& tile);

// Brightness and contrast of a whole Format_RGB32 image as BrightContrast24
// does them (pivot: the channel means, mode 4); other formats are left alone.
void BrightContrast32(QImage& image, int contrast, int brightness);
// The same for a Format_Grayscale8 image: the pixels the widened grey page gets in
// each channel. Other formats are left alone.
void BrightContrastGrey8(QImage& image, int contrast, int brightness);

// The sub-rectangle `area` of the 32-bit image src turned counter-clockwise by
// degrees (90, 180, 270; anything else: no turn), `area` given in the turned
// image's coordinates: the pixels of RotateCounterClockwise followed by a cut,
// without the whole turned page. Written into `into`, whose buffer is reused
// when it has the area's size and src's format. Throws std::invalid_argument
// when src is not 32-bit or `area` is empty or not inside the turned image.
void TurnCutInto(const QImage& src, int degrees, const QRect& area, QImage& into);

// Counter-clockwise quarter turns: 90, 180, 270; other angles return the
// image unchanged. Pixel format and resolution are kept.
QImage RotateCounterClockwise(const QImage& image, int degrees);

}  // namespace kolba::workspace
