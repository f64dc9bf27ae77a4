// The resolution a page is read with: each file kind's own way of storing it, the
// one plausible range for the record and the page, and pages of two resolutions
// read with square pixels at their horizontal resolution.
#include "TestEnv.h"
#include "resolution_fixtures.h"

#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"

#include <gtest/gtest.h>

#include <functional>

namespace ws = kolba::workspace;
using namespace resolutiontest;

namespace {

class PageResolution : public ::testing::Test {
protected:
    QString path(const QString& name) const { return env.root() + "/" + name; }
    kolba::test::TestEnv env;
};

struct Case {
    const char* title;
    std::function<bool(const QString&)> write;
    QSize size;  // as read: square pixels
    double dpi;  // both axes
};

// What the record is made of (ReadImageInfo) and what the page is decoded as
// (every layout) agree on the size and on both resolutions.
TEST_F(PageResolution, RecordAndPageAgreeOnSizeAndResolution)
{
    const Case cases[] = {
        {"fax, normal resolution 204 x 98",
         [](const QString& f) { return writeTiff(f, 1728, 1078, 204, 98); },
         {1728, 2244},
         204},
        {"fax, fine resolution 204 x 196",
         [](const QString& f) { return writeTiff(f, 1728, 2156, 204, 196); },
         {1728, 2244},
         204},
        {"fax turned on its side, 98 x 204",
         [](const QString& f) { return writeTiff(f, 1078, 1728, 98, 204); },
         {1078, 830},
         98},
        {"PNG at 300 x 150", [](const QString& f) { return writePng(f, 600, 300, 11811, 5906); }, {600, 600}, 300},
        {"PNG at 300 x 300.02: one whole dpi",
         [](const QString& f) { return writePng(f, 600, 300, 11811, 11812); },
         {600, 300},
         300},
        {"PNG of 4,000,000,000 px/m: none",
         [](const QString& f) { return writePng(f, 60, 40, 4000000000u, 4000000000u); },
         {60, 40},
         96},
        {"PNG of 9 dpi: none", [](const QString& f) { return writePng(f, 60, 40, 354, 354); }, {60, 40}, 96},
        {"PNG at 10,000 dpi: kept",
         [](const QString& f) { return writePng(f, 60, 40, 393700, 393700); },
         {60, 40},
         10000},
        {"PNG, horizontal implausible: the vertical for both",
         [](const QString& f) { return writePng(f, 60, 40, 4000000000u, 11811); },
         {60, 40},
         300},
        {"JPEG, Exif only, 300 per inch",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 300, 300, 2); },
         {64, 48},
         300},
        {"JPEG, Exif only, 118 per centimetre",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 118, 118, 3); },
         {64, 48},
         299.72},
        {"JPEG, Exif only, 200 x 100 per inch",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 200, 100, 2); },
         {64, 96},
         200},
        {"JPEG, Exif without a unit: none",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 300, 300, 1); },
         {64, 48},
         96},
        {"JPEG, Exif before the JFIF density: 72 and 300",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 300, 300, 2, 72); },
         {64, 48},
         300},
        {"JPEG, Exif before the JFIF density: 150 and 118 per cm",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 118, 118, 3, 150); },
         {64, 48},
         299.72},
        {"JPEG, Exif without a unit: the JFIF density",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 300, 300, 1, 150); },
         {64, 48},
         150},
        {"JPEG, Exif of 5 dpi: the JFIF density",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 5, 5, 2, 150); },
         {64, 48},
         150},
        {"JPEG, Exif of 20,000 dpi: the JFIF density",
         [](const QString& f) { return writeExifJpeg(f, 64, 48, 20000, 20000, 2, 150); },
         {64, 48},
         150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const QString file = path("page");
        QFile::remove(file);
        ASSERT_TRUE(c.write(file));
        ws::ImageInfo info;
        ASSERT_TRUE(ws::ReadImageInfo(file, 0, info));
        EXPECT_EQ(QSize(info.Width, info.Height), c.size);
        EXPECT_NEAR(info.DpiX, c.dpi, 0.05);
        EXPECT_NEAR(info.DpiY, c.dpi, 0.05);
        QImage into;
        ws::LoadImagePageInto(into, file);
        for (const QImage& page : {ws::LoadImagePage(file), ws::LoadImagePageNative(file), into}) {
            EXPECT_EQ(page.size(), c.size);
            EXPECT_NEAR(ws::ImageDpiX(page), c.dpi, 0.05);
            EXPECT_NEAR(ws::ImageDpiY(page), c.dpi, 0.05);
        }
        // The viewer's page and the initial frame: the page's shape in millimetres.
        TDrawCurrentImage d;
        TCurImgParamsPoint params;
        EXPECT_EQ(d.LoadCurrentImage(file, 0, params).size(), c.size);
        EXPECT_EQ(params.DPI, int(c.dpi + 0.5));
        const TFloatPoint mm = d.GetCurrentLogSize(file);
        EXPECT_NEAR(double(mm.Y / mm.X), double(c.size.height()) / c.size.width(), 0.002);
    }
}

// A fax page keeps its marks where they were: the bar 40 rows down a 98 dpi page
// stands 10.4 mm down the page read.
TEST_F(PageResolution, AStretchedFaxPageKeepsItsMarksInPlace)
{
    const QString file = path("fax.tif");
    ASSERT_TRUE(writeTiff(file, 1728, 1078, 204, 98));
    const QImage page = ws::LoadImagePage(file).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(page.size(), QSize(1728, 2244));
    // Rows 40..42 of the stored page are 83..89 of the page read, at 204 dpi.
    auto dark = [&](int y) { return page.constScanLine(y)[800] < 128; };
    EXPECT_TRUE(dark(86));
    EXPECT_FALSE(dark(78));
    EXPECT_FALSE(dark(94));
    EXPECT_TRUE(dark(2243));  // the frame at the bottom edge
}

// A grey page of 2-bit samples is read, its four levels widened to 8 bits.
TEST_F(PageResolution, TwoBitGreyTiffIsRead)
{
    const QString file = path("grey2.tif");
    ASSERT_TRUE(writeTiff(file, 64, 8, 100, 100, 2));
    TDrawCurrentImage d;
    EXPECT_TRUE(d.CheckFile(file));
    EXPECT_TRUE(d.CheckCurrentImage(file));
    const QImage page = ws::LoadImagePageNative(file);
    ASSERT_EQ(page.size(), QSize(64, 8));
    EXPECT_EQ(page.format(), QImage::Format_Grayscale8);
    const int levels[] = {0, 85, 170, 255};
    for (int q = 0; q < 4; ++q)
        EXPECT_EQ(page.constScanLine(3)[q * 16 + 5], levels[q]) << q;
    EXPECT_NEAR(ws::ImageDpiX(page), 100, 0.01);
}

}  // namespace
