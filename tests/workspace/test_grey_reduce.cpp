// A grey page reduced on its 8 bits has, level for level, what Qt's smooth scaling
// gives its 32-bit copy; sizes it does not reduce are left to Qt.
#include "workspace/GreyReduce.h"

#include <QImage>

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

namespace ws = kolba::workspace;

namespace {

// Text-like rows and columns of ink on paper with noise, so every weight shows.
QImage page(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const bool ink = (y / 7) % 3 == 0 && (x * 5 + y) % 11 < 4;
            line[x] = uchar(ink ? rng() % 60 : 190 + rng() % 66);
        }
    }
    img.setDotsPerMeterX(11811);
    img.setDotsPerMeterY(11811);
    return img;
}

// What Qt makes of the page's 32-bit copy, as grey levels (its channels are equal).
QImage qtReduced(const QImage& grey, int w, int h)
{
    const QImage wide = grey.convertToFormat(QImage::Format_RGB32);
    const QImage scaled = wide.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            EXPECT_TRUE(qRed(s[x]) == qGreen(s[x]) && qGreen(s[x]) == qBlue(s[x]));
            out.scanLine(y)[x] = uchar(qRed(s[x]));
        }
    }
    return out;
}

struct TSizes {
    int sw, sh, dw, dh;
};

}  // namespace

TEST(GreyReduce, LevelsAreQtsSmoothScaling)
{
    const TSizes cases[] = {
        {2244, 3272, 1496, 2181},  // a cropped A4 page from 300 to 200 dpi
        {2480, 3508, 1653, 2339},  // a whole A4 page
        {1000, 700, 999, 699},     // one pixel less
        {997, 613, 100, 41},       // far smaller, odd ratios
        {64, 48, 1, 1},            // a single pixel
        {3, 1000, 2, 7},          {501, 3, 250, 1},
    };
    std::vector<TSizes> all(std::begin(cases), std::end(cases));
    std::mt19937 rng(2026);
    for (int i = 0; i < 150; ++i) {  // and sizes of every ratio
        const int sw = 2 + int(rng() % 400), sh = 2 + int(rng() % 400);
        all.push_back({sw, sh, 1 + int(rng() % unsigned(sw - 1)), 1 + int(rng() % unsigned(sh - 1))});
    }
    unsigned seed = 1;
    for (const TSizes& c : all) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        const QImage grey = page(c.sw, c.sh, seed++);
        const QImage mine = ws::ReduceGrey(grey, c.dw, c.dh);
        ASSERT_EQ(mine.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(mine.size(), QSize(c.dw, c.dh));
        EXPECT_EQ(mine.dotsPerMeterX(), 11811);
        const QImage qt = qtReduced(grey, c.dw, c.dh);
        int differing = 0;
        for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x)
                differing += mine.constScanLine(y)[x] != qt.constScanLine(y)[x];
        EXPECT_EQ(differing, 0);
    }
}

TEST(GreyReduce, WhatItDoesNotReduceIsLeftToQt)
{
    const QImage grey = page(300, 200, 7);
    const struct {
        QImage image;
        int w, h;
    } cases[] = {
        {grey, 300, 100},                                                          // one side kept
        {grey, 150, 200}, {grey, 600, 100},                                        // one side enlarged
        {grey, 0, 10},    {grey.convertToFormat(QImage::Format_RGB32), 150, 100},  // not grey
        {QImage(), 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(ws::ReduceGrey(c.image, c.w, c.h).isNull()) << c.w << "x" << c.h;
}
