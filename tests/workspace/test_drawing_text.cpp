// FitToSize with the organisation line (needs fonts, hence a QApplication).
#include "drawing_fixtures.h"

#include "workspace/DrawCurrentImage.h"

#include <gtest/gtest.h>

using namespace kolba::test;

namespace {

// Darkest grey level in the rectangle [x0, x1) x [y0, y1).
int Darkest(const QImage& img, int x0, int x1, int y0, int y1)
{
    int dark = 255;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            dark = std::min(dark, qGray(img.pixel(x, y)));
    return dark;
}

bool AllWhite(const QImage& img, int x0, int x1, int y0, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                return false;
    return true;
}

}  // namespace

struct OrgCase {
    int w, h, cur_dpi, s_dpi, s_width;
    int imageDpm;       // resolution stored in the image itself
    int outW, outH, g;  // g = Round(15 * W / H)
};

class FitToSizeOrgLine : public ::testing::TestWithParam<OrgCase> {};

TEST_P(FitToSizeOrgLine, ImageLeavesTheStripAndTheTextLandsInIt)
{
    const OrgCase& c = GetParam();
    QImage src = MakeBgr(c.w, c.h, Grey(160));
    src.setDotsPerMeterX(c.imageDpm);
    src.setDotsPerMeterY(c.imageDpm);
    QImage out;
    TDrawCurrentImage d;
    d.FitToSize(src, out, false, c.s_dpi, c.cur_dpi, c.s_width, true, QStringLiteral("ACME Ltd. Mail room"));
    ASSERT_EQ(out.size(), QSize(c.outW, c.outH));
    const int imgW = c.outW - c.g, imgH = c.outH - 15;
    // The image fills (0, 0, W - g, H - 15); the right band and the bottom strip stay white
    // except for the text.
    EXPECT_EQ(QColor(out.pixel(imgW - 1, imgH - 1)), QColor(160, 160, 160));
    EXPECT_EQ(QColor(out.pixel(imgW, 0)), QColor(Qt::white));
    EXPECT_TRUE(AllWhite(out, imgW, c.outW, 0, imgH));
    EXPECT_TRUE(AllWhite(out, 0, c.outW, imgH, c.outH - 14));
    // Black text in the strip, starting at its left.
    EXPECT_LT(Darkest(out, 0, 120, c.outH - 14, c.outH), 60);
    EXPECT_TRUE(AllWhite(out, 400, c.outW, c.outH - 14, c.outH));
}

INSTANTIATE_TEST_SUITE_P(Drawing, FitToSizeOrgLine,
                         ::testing::Values(OrgCase{1000, 2000, 100, 200, 1500, 3937, 1500, 3000,
                                                   8},  // limited: Round(7.5) = 8
                                           OrgCase{800, 600, 200, 200, 5000, 7874, 800, 600, 20},
                                           // The image says 96 dpi although it is a 300 dpi page: the line
                                           // still goes into the strip at the bottom of the page.
                                           OrgCase{1200, 900, 300, 150, 5000, 3780, 600, 450, 20}));

TEST(DrawingFitToSizeOrgLine, WithoutOrgAddTheImageFillsThePage)
{
    QImage out;
    TDrawCurrentImage d;
    d.FitToSize(MakeBgr(800, 600, Grey(160)), out, false, 200, 200, 5000, false, QStringLiteral("ACME"));
    ASSERT_EQ(out.size(), QSize(800, 600));
    EXPECT_EQ(QColor(out.pixel(799, 599)), QColor(160, 160, 160));
}
