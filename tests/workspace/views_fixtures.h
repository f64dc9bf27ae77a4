// Image files for the page-view tests, written into a temporary folder.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <cmath>

namespace kolba::test {

// Saves an RGB PNG of w x h pixels at `dpi`, filled with `fill`; with `quadrant`
// the top-left quarter is painted in that colour.
inline bool WriteViewPng(const QString& path, int w, int h, int dpi, QColor fill, QColor quadrant = QColor())
{
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(fill);
    if (quadrant.isValid()) {
        QPainter p(&img);
        p.fillRect(0, 0, w / 2, h / 2, quadrant);
    }
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img.save(path, "PNG");
}

// A page with something to look at: a soft gradient, a dark title bar and text lines.
inline bool WriteDocumentPng(const QString& path, int w, int h, int dpi)
{
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            line[3 * x + 0] = static_cast<uchar>(235 + 20 * x / w);
            line[3 * x + 1] = static_cast<uchar>(230 + 25 * y / h);
            line[3 * x + 2] = static_cast<uchar>(220);
        }
    }
    QPainter p(&img);
    p.fillRect(w / 10, h / 12, w * 8 / 10, h / 14, QColor(40, 60, 110));
    for (int i = 0; i < 18; ++i)
        p.fillRect(w / 10, h / 5 + i * h / 28, (i % 4 == 3) ? w / 2 : w * 8 / 10, h / 90, QColor(70, 70, 70));
    p.end();
    const int dpm = static_cast<int>(std::lround(dpi / 0.0254));
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    return img.save(path, "PNG");
}

}  // namespace kolba::test
