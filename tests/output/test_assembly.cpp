// The assembly: pixel frames, thumbnails, the run over the gallery and the
// recognition pages.
#include "assembly_fixture.h"

#include "OcrPages.h"
#include "SmallDisk.h"
#include "output/uOcrPageText.h"
#include "platform/CheckedFile.h"
#include "platform/Ocr.h"
#include "shell/dmHead.h"

#include "shell/uLocalization.h"
#include "workspace/FreeBitmap.h"

#include <QFile>
#include <QMap>

#include <cstring>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

using namespace assemblytest;
using kolba::output::CropPixels;
using kolba::output::TCropRect;

namespace {

// Frame corners are given in millimetres.
TFloatPoint mm(long double x, long double y)
{
    return {x, y};
}

// The file is loaded again on every call.
QColor pixelOf(const QString& file, int x, int y)
{
    return QImage(file).pixelColor(x, y);
}

// The three closing broadcasts in this order (a module may send more in between).
void expectClosingBroadcasts(const QStringList& received)
{
    // lastIndexOf is used so that earlier sends of the same names do not count; only the order of
    // the last ones is checked.
    const qsizetype button = received.lastIndexOf("TImageen_ShowButtonGoOnlyOne");
    const qsizetype hide = received.lastIndexOf("THideImageTools");
    const qsizetype show = received.lastIndexOf("TImageViewer_ShowCurImage");
    EXPECT_GE(button, 0);
    EXPECT_GT(hide, button);
    EXPECT_GT(show, hide);
}

// The run tests hold with one page worker and with several.
class AssemblyRunTest : public ::testing::TestWithParam<int> {
protected:
    // Each test sets the worker count for its run, and TearDown removes it so later tests do not
    // inherit it.
    void SetUp() override { qputenv("KOLBA_PAGE_WORKERS", QByteArray::number(GetParam())); }
    void TearDown() override { qunsetenv("KOLBA_PAGE_WORKERS"); }
};

}  // namespace

// The instances are named by worker count, as Workers/AssemblyRunTest.X/1 and /4.
INSTANTIATE_TEST_SUITE_P(Workers, AssemblyRunTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& i) { return std::to_string(i.param); });

TEST(CropPixelsTest, MillimetresToPixelsHalvesToEven)
{
    struct Case {
        const char* what;
        TFloatPoint p0, p1;
        int dpi, imageW, imageH;
        TCropRect expected;
    };
    // Worked cases with TCropRect as {left, top, width, height}. 12.7 mm at 200 dpi is half an
    // inch, so 100 px. At 127 dpi, 0.5 mm is 2.5 px, which rounds to 2, and 0.7 mm is 3.5 px,
    // which rounds to 4; 10 mm is 50 px, leaving 48 and 46. At 254 dpi one mm is 10 px, so 150 mm
    // against a 1000 px width is cut to 500 px, and a 1200 px left edge clamps to 1000 with width
    // 0.
    const Case cases[] = {
        {"12.7 mm at 200 dpi is column 100", mm(12.7L, 12.7L), mm(25.4L, 25.4L), 200, 1000, 1000, {100, 100, 100, 100}},
        {"2.5 px goes to 2, 3.5 px to 4", mm(0.5L, 0.7L), mm(10, 10), 127, 1000, 1000, {2, 4, 48, 46}},
        {"whole page frame gives the image size", mm(0, 0), mm(100, 150), 254, 1000, 1500, {0, 0, 1000, 1500}},
        {"frame past the right edge is cut at the edge", mm(50, 0), mm(150, 150), 254, 1000, 1500, {500, 0, 500, 1500}},
        {"frame beyond the image leaves nothing", mm(120, 0), mm(150, 150), 254, 1000, 1500, {1000, 0, 0, 1500}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CropPixels(c.p0, c.p1, c.dpi, 0, c.imageW, c.imageH), c.expected) << c.what;
}

TEST(CropPixelsTest, InsetIsTakenOnEverySide)
{
    // an inset of 96 gives 12.7 mm on each side: 100 px at 200 dpi
    EXPECT_EQ(CropPixels(mm(0, 0), mm(50.8L, 50.8L), 200, 96, 1000, 1000), (TCropRect{100, 100, 200, 200}));
}

TEST(AssemblyThumbnailTest, DrawnProportionallyOnWhite)
{
    QImage landscape(300, 200, QImage::Format_RGB32);
    landscape.fill(Qt::red);
    // A 300 x 200 image scaled to 200 wide becomes 133.33 rows high, so row 130 is red and row 140
    // is the white background.
    const QImage t1 = kolba::output::AssemblyThumbnail(landscape, 200);
    ASSERT_EQ(t1.size(), QSize(200, 200));
    EXPECT_EQ(t1.pixelColor(100, 130), QColor(Qt::red));  // 133 rows high, at the top
    EXPECT_EQ(t1.pixelColor(100, 140), QColor(Qt::white));

    QImage portrait(200, 300, QImage::Format_RGB32);
    portrait.fill(Qt::blue);
    // The 200 x 300 portrait scales to 133.33 wide, centred from x = 33.33 to 166.67. The probes
    // sit just outside and just inside both edges.
    const QImage t2 = kolba::output::AssemblyThumbnail(portrait, 200);
    EXPECT_EQ(t2.pixelColor(30, 100), QColor(Qt::white));  // starts at x = 33.33
    EXPECT_EQ(t2.pixelColor(36, 100), QColor(Qt::blue));
    EXPECT_EQ(t2.pixelColor(163, 100), QColor(Qt::blue));
    EXPECT_EQ(t2.pixelColor(169, 100), QColor(Qt::white));
}

// A grey crop's thumbnail is drawn from its 32-bit copy; only the rows the drawing
// reads are widened, so rows left as they were (here magenta) never show.
TEST(AssemblyThumbnailTest, AGreyCropGivesTheThumbnailOfItsWideCopy)
{
    // A fixed seed keeps the 40 random sizes the same on every run; every fifth one uses side 120.
    std::mt19937 rng(7);
    struct Size {
        int w, h, side;
    };
    std::vector<Size> sizes = {{2244, 3272, 200}, {3272, 2244, 200}, {200, 200, 200},   {199, 1, 200},
                               {1, 5000, 200},    {40, 30, 200},     {3000, 3000, 150}, {7, 9, 200}};
    for (int i = 0; i < 40; ++i)
        sizes.push_back({1 + int(rng() % 3500), 1 + int(rng() % 3500), i % 5 ? 200 : 120});
    for (const Size& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h << " on " << z.side);
        QImage grey(z.w, z.h, QImage::Format_Grayscale8);
        for (int y = 0; y < z.h; ++y)
            for (int x = 0; x < z.w; ++x)
                grey.scanLine(y)[x] = uchar((x * 7 + y * 13) % 23 < 6 ? rng() % 70 : 180 + rng() % 76);
        QImage wide(grey.size(), QImage::Format_RGB32);
        // Magenta marks rows the grey path leaves untouched. Any such row reaching the thumbnail
        // would make the result differ from the expected one.
        wide.fill(qRgb(255, 0, 255));
        const QImage expected = kolba::output::AssemblyThumbnail(grey.convertToFormat(QImage::Format_RGB32), z.side);
        EXPECT_EQ(kolba::output::AssemblyThumbnailOfGrey(grey, z.side, wide), expected);
    }
}

TEST_P(AssemblyRunTest, TickedImagesBecomePagesInGalleryOrder)
{
    AssemblyFixture f;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::cyan};
    QList<int> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(f.addPage(QStringLiteral("p%1.png").arg(i + 1), 400, 600, 400, colours[i]));
    // Gallery pages 2 and 4 are unticked, so pages 1, 3 and 5 become Assembly_1..3 in gallery
    // order.
    f.setField(ids[1], "check_img", false);
    f.setField(ids[3], "check_img", false);
    // A non-zero inset is set so the check below shows that the run sets it back to 0.
    f.wv().Otstup_Default = 7;
    // Cleared so only this run's broadcasts are counted.
    f.probe.received.clear();

    f.wv().AssemblyOCRMode = 0;
    f.wv().Assembly(false);

    EXPECT_EQ(f.assemblyFiles(), (QStringList{"Assembly_1.png", "Assembly_2.png", "Assembly_3.png"}));
    ASSERT_EQ(f.assembly().RecordCount(), 3);
    const int expectedKod[] = {ids[0], ids[2], ids[4]};
    const QColor expectedColour[] = {Qt::red, Qt::blue, Qt::cyan};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(f.page(r, "num").toInt(), r + 1);
        EXPECT_EQ(f.page(r, "name_img").toString(), QStringLiteral("Assembly_%1.png").arg(r + 1));
        EXPECT_EQ(f.page(r, "image_path").toString(), f.wv().Path_Assembly + f.page(r, "name_img").toString());
        EXPECT_EQ(f.page(r, "kod_img").toInt(), expectedKod[r]);
        // 400 px at 400 dpi is one inch; at s_dpi 200 it becomes 200 px, and 600 px becomes 300.
        EXPECT_EQ(f.page(r, "img_width").toInt(), 200);  // 400 px at 400 dpi -> 200 dpi
        EXPECT_EQ(f.page(r, "img_height").toInt(), 300);
        EXPECT_EQ(f.page(r, "img_dpi").toInt(), 200);
        EXPECT_FALSE(f.page(r, "check_img").toBool());
        EXPECT_FALSE(f.page(r, "img").toByteArray().isEmpty());
        const QImage written(f.page(r, "image_path").toString());
        EXPECT_EQ(written.size(), QSize(200, 300));
        EXPECT_EQ(written.pixelColor(100, 150), expectedColour[r]);
    }
    EXPECT_EQ(f.wv().Otstup_Default, 0);
    EXPECT_EQ(f.probe.count("TImageen_AppendImageAssembly"), 3);
    EXPECT_EQ(f.form()->ImageEnMViewAssembly->ImageCount(), 3);
    EXPECT_GE(f.probe.received.indexOf("TImageen_ClearImageAssembly"), 0);
    expectClosingBroadcasts(f.probe.received);
    EXPECT_EQ(f.window.pages.value(f.window.pages.size() - 1), 1);
    EXPECT_FALSE(f.wv().no_change);
    EXPECT_FALSE(f.assembly().ControlsDisabled());
}

TEST_P(AssemblyRunTest, ImageIsTurnedBeforeTheFrameIsCut)
{
    AssemblyFixture f;
    // 200 x 100 page: left half red, right half blue. Turned a quarter left it is
    // 100 x 200 with blue on top; the frame takes the top half of the turned page.
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            img.setPixelColor(x, y, Qt::blue);
    const int id = f.addImage("turn.png", img, 200);
    // Pages are turned before cutting: pos1 at 12.7 mm is 100 px at 200 dpi, so the frame is the
    // top 100 x 100 of the turned 100 x 200 page.
    f.setField(id, "Rotate", 90);
    f.setField(id, "pos1_x", double(12.7L));
    f.setField(id, "pos1_y", double(12.7L));
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 1);
    EXPECT_EQ(f.page(0, "img_width").toInt(), 100);
    EXPECT_EQ(f.page(0, "img_height").toInt(), 100);
    const QString file = f.page(0, "image_path").toString();
    // Both (50,50) and a point near the bottom-left corner lie in the blue half, so the whole cut
    // comes from the turned page.
    EXPECT_EQ(pixelOf(file, 50, 50), QColor(Qt::blue));
    EXPECT_EQ(pixelOf(file, 5, 95), QColor(Qt::blue));
}

// A PNG page is the very file the page writer makes of the 32-bit page (as the BMP
// page at 32 bits holds it): 8-bit RGB, byte for byte.
TEST_P(AssemblyRunTest, PngPageIsTheFileOfItsThirtyTwoBitPage)
{
    QImage img(300, 420, QImage::Format_RGB32);
    // Every pixel gets a different deterministic colour, so a single changed byte would show in
    // the comparison.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, (x * y) & 255));
    // The same page assembled as PNG and as a 32-bit BMP.
    auto assemble = [&img](AssemblyFixture& f, int format) {
        // Watermark, brightness and contrast are switched on so that both runs process the page
        // the same non-trivial way. The lambda returns a path only when exactly one file was
        // written.
        f.addImage("page.png", img, 300);
        f.wv().AssemblyParams.ImgFormat = format;
        f.wv().AssemblyParams.ImgFormatBMPOutFormat = 4;
        f.wv().WaterMarkShow = true;
        f.wv().Setvar_Bright(10);
        f.wv().Setvar_Contrast(15);
        f.wv().Assembly(false);
        return f.assemblyFiles().size() == 1 ? f.wv().Path_Assembly + f.assemblyFiles()[0] : QString();
    };
    // One fixture at a time: each sets up the program's shared state (texts, dialogs).
    QByteArray bytes;
    unsigned dpmX = 0, dpmY = 0;
    {
        AssemblyFixture asPng;
        const QString png = assemble(asPng, 0);
        ASSERT_TRUE(png.endsWith("Assembly_1.png")) << png.toStdString();
        QFile file(png);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        bytes = file.readAll();
        const kolba::workspace::TFreeWinBitmap header(
            FreeImage_Load(FIF_PNG, QFile::encodeName(png).constData(), FIF_LOAD_NOPIXELS));
        ASSERT_TRUE(header.IsValid());
        dpmX = FreeImage_GetDotsPerMeterX(header.get());
        dpmY = FreeImage_GetDotsPerMeterY(header.get());
    }
    // In a PNG, byte 24 is the IHDR bit depth and byte 25 its colour type: an 8-byte signature
    // plus 4 bytes of length, 4 of "IHDR", 4 of width and 4 of height come before them.
    ASSERT_GT(bytes.size(), 26);
    EXPECT_EQ(int(uchar(bytes[24])), 8);  // bit depth
    EXPECT_EQ(int(uchar(bytes[25])), 2);  // colour type: RGB

    AssemblyFixture asBmp;
    const QString bmp = assemble(asBmp, 3);
    ASSERT_TRUE(bmp.endsWith("Assembly_1.bmp")) << bmp.toStdString();
    kolba::workspace::TFreeWinBitmap page32(FreeImage_Load(FIF_BMP, QFile::encodeName(bmp).constData(), 0));
    ASSERT_TRUE(page32.IsValid());
    ASSERT_EQ(FreeImage_GetBPP(page32.get()), 32u);
    EXPECT_EQ(dpmX, FreeImage_GetDotsPerMeterX(page32.get()));
    EXPECT_EQ(dpmY, FreeImage_GetDotsPerMeterY(page32.get()));
    const QString again = asBmp.out + "/page32.png";
    // The 32-bit BMP page is saved again with FreeImage's default PNG writer. Identical bytes show
    // that the PNG page is exactly that file.
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, page32.get(), QFile::encodeName(again).constData(), 0));
    QFile other(again);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_TRUE(other.readAll() == bytes);
}

// broken.png, which is no image, then outside.png, whose frame lies beyond its
// 10 mm wide page.
static void addUnreadableAndEmptyFramePages(AssemblyFixture& f)
{
    // The broken record gets only a name; its size and frame keep the record's defaults.
    gallerytest::Record broken;
    broken.name = "broken.png";
    QFile bad(f.folder + "/broken.png");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an image");
    bad.close();
    f.addWithPath(broken, f.folder + "/broken.png");
    // 100 px at 254 dpi is 10 mm wide, so a frame from 50 mm to 60 mm covers no pixel.
    const int outside = f.addPage("outside.png", 100, 100, 254);
    f.setField(outside, "pos_x", 50.0);
    f.setField(outside, "pos1_x", 60.0);
}

TEST_P(AssemblyRunTest, UnreadableImageOrEmptyFrameIsSkippedWithoutANumber)
{
    AssemblyFixture f;
    addUnreadableAndEmptyFramePages(f);
    // The readable page still gets number 1, because skipped pages take no number. Messages come
    // in gallery order.
    f.addPage("good.png", 100, 100, 200, Qt::green);
    f.dialogs.clearShown();

    f.wv().Assembly(false);

    EXPECT_EQ(f.assemblyFiles(), QStringList{"Assembly_1.png"});
    ASSERT_EQ(f.assembly().RecordCount(), 1);
    EXPECT_EQ(f.page(0, "num").toInt(), 1);
    ASSERT_EQ(f.dialogs.shown().size(), 2);
    EXPECT_TRUE(f.dialogs.shown()[0].text.contains("broken.png"));
    EXPECT_TRUE(f.dialogs.shown()[1].text.contains("outside.png"));
    EXPECT_EQ(f.window.pages.value(f.window.pages.size() - 1), 1);
}

TEST_P(AssemblyRunTest, SkippedPagesAreToldInTheCurrentLanguage)
{
    AssemblyFixture f;
    ASSERT_NE(DefaultTextList, nullptr);
    // %1 takes the file and %2 the reader's reason. The checks only require the frame message to
    // end with the file name.
    DefaultTextList->SetValues("msgAssemblyImageNotRead", "Файл %1 не читается (%2)");
    DefaultTextList->SetValues("msgAssemblyNothingToCut", "Рамка %1 пуста");
    addUnreadableAndEmptyFramePages(f);
    f.dialogs.clearShown();

    f.wv().Assembly(false);

    ASSERT_EQ(f.dialogs.shown().size(), 2);
    const QString unread = f.dialogs.shown()[0].text;
    EXPECT_TRUE(unread.startsWith("Файл " + f.folder + "/broken.png не читается (")) << unread.toStdString();
    EXPECT_TRUE(unread.endsWith(")")) << unread.toStdString();
    const QString empty = f.dialogs.shown()[1].text;
    EXPECT_TRUE(empty.startsWith("Рамка ") && empty.endsWith("outside.png пуста")) << empty.toStdString();
}

TEST_P(AssemblyRunTest, NothingTickedShowsTheMessageAndChangesNothing)
{
    AssemblyFixture f;
    const int id = f.addPage("a.png", 100, 100, 200);
    // The first run leaves one page. The second run, with nothing ticked, must keep that page and
    // its file and leave the images dataset bound to mdImages.
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 1);
    f.setField(id, "check_img", false);
    f.dialogs.clearShown();
    f.wv().Assembly(false);
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    EXPECT_EQ(f.dialogs.shown()[0].text, "No object from the image gallery has been selected!");
    EXPECT_EQ(f.assembly().RecordCount(), 1);
    EXPECT_EQ(f.assemblyFiles(), QStringList{"Assembly_1.png"});
    EXPECT_EQ(f.dm->dsImages->DataSet(), f.dm->mdImages);
    // The count only counts: the run tells the user.
    f.dialogs.clearShown();
    // AssemblyCountOfImage returns 0 without showing a dialog.
    EXPECT_EQ(kolba::output::AssemblyCountOfImage(f.wv()), 0);
    EXPECT_TRUE(f.dialogs.shown().isEmpty());
}

TEST_P(AssemblyRunTest, SingleImageModeRemakesOnePageInPlace)
{
    AssemblyFixture f;
    f.addPage("a.png", 100, 100, 200, Qt::red);
    const int second = f.addPage("b.png", 100, 100, 200, Qt::green);
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 2);
    // The second page is changed, and both the gallery row and the assembly row are made current,
    // so single mode remakes that page.
    f.setField(second, "Rotate", 180);
    f.setField(second, "pos1_x", 6.35);  // the left half
    f.images().Locate("id", second);
    f.assembly().Locate("kod_img", second);
    f.probe.received.clear();

    f.wv().Assembly(true);

    ASSERT_EQ(f.assembly().RecordCount(), 2);
    EXPECT_EQ(f.page(1, "num").toInt(), 2);
    // pos1_x at 6.35 mm is 50 px at 200 dpi, so only page 2 shrinks to 50 wide. Page 1 keeps 100,
    // and no clear broadcast is sent.
    EXPECT_EQ(f.page(1, "img_width").toInt(), 50);
    EXPECT_EQ(f.page(0, "img_width").toInt(), 100);
    EXPECT_EQ(QImage(f.wv().Path_Assembly + "Assembly_2.png").width(), 50);
    EXPECT_EQ(f.assemblyFiles(), (QStringList{"Assembly_1.png", "Assembly_2.png"}));
    EXPECT_EQ(f.probe.count("TImageen_ClearImageAssembly"), 0);
    expectClosingBroadcasts(f.probe.received);
}

TEST_P(AssemblyRunTest, RecognitionModeWritesGreyTiffPagesAt200Dpi)
{
    AssemblyFixture f;
    f.addPage("a.png", 300, 300, 300, Qt::darkGray);
    // s_dpi 96 and ImgFormat 3 are set on purpose: recognition mode still writes TIFF at 200 dpi,
    // so 300 px at 300 dpi becomes 200 px.
    f.wv().s_dpi = 96;
    f.wv().AssemblyParams.ImgFormat = 3;
    f.wv().AssemblyOCRMode = 1;
    f.wv().Assembly(false);

    ASSERT_EQ(f.assembly().RecordCount(), 1);
    EXPECT_EQ(f.page(0, "name_img").toString(), "Assembly_1.tiff");
    EXPECT_EQ(f.page(0, "img_dpi").toInt(), 200);
    EXPECT_EQ(f.page(0, "img_width").toInt(), 200);
    EXPECT_EQ(f.wv().AssemblyParams.SaveImgFilter, "TXT(*.TXT");
    EXPECT_EQ(f.wv().AssemblyParams.SaveImgDefaultExt, "TXT");

    // The written file is opened with libtiff directly to read its stored tags.
    TIFF* tif = TIFFOpen(QFile::encodeName(f.wv().Path_Assembly + "Assembly_1.tiff").constData(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t bits = 0, samples = 0, compression = 0;
    float xres = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFClose(tif);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(samples, 1);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_NEAR(xres, 200.0, 0.5);
}

namespace {

// A page of its own: a colour of its index and a pattern, so the pages differ.
QImage patternPage(int i)
{
    // The width grows by 8 px per index, and colours vary with i, so no two pages share a size or
    // content.
    QImage img(240 + 8 * i, 330, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y,
                         ((x / 12 + y / 9 + i) % 3) ? qRgb(40 * i % 256, 200 - 20 * i, (x * y) & 255)
                                                    : qRgb(250, 250, 250));
    return img;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The gallery of the pool tests: 9 pages, pages 3 and 7 unreadable.
void addNinePages(AssemblyFixture& f)
{
    for (int i = 0; i < 9; ++i) {
        // Sources 2 and 6 hold text, not images. The others get rotations cycling 0, 90, 180, 270,
        // brightness i*3-10 and contrast 12-i.
        if (i == 2 || i == 6) {
            const QString path = f.folder + QStringLiteral("/broken%1.png").arg(i);
            QFile bad(path);
            bad.open(QIODevice::WriteOnly);
            bad.write("not an image");
            bad.close();
            gallerytest::Record r;
            r.name = QStringLiteral("broken%1.png").arg(i);
            f.addWithPath(r, path);
            continue;
        }
        const int id = f.addImage(QStringLiteral("p%1.png").arg(i), patternPage(i), 300);
        f.setField(id, "Rotate", (i % 4) * 90);
        f.setField(id, "brightness", i * 3 - 10);
        f.setField(id, "contrast", 12 - i);
    }
}

struct PoolCase {
    const char* what;
    int format;     // ImgFormat
    int tiffDepth;  // ImgFormatTiffOutFormat
    int tiffPress;  // ImgFormatTiffPress
};

// What a run left: the files by name, the records and what was shown and sent.
struct RunSeen {
    QMap<QString, QByteArray> files;
    QList<QStringList> records;  // num, name_img, Rotate, brightness, size matches, thumbnail bytes
    QStringList shown;
    int appended = 0;
};

class AssemblyPoolTest : public ::testing::TestWithParam<PoolCase> {
protected:
    void TearDown() override { qunsetenv("KOLBA_PAGE_WORKERS"); }
    // Assembles the nine pages with `workers` workers.
    RunSeen assemble(int workers)
    {
        // The worker count is set before the fixture and the run are built.
        qputenv("KOLBA_PAGE_WORKERS", QByteArray::number(workers));
        AssemblyFixture f;
        addNinePages(f);
        f.wv().AssemblyParams.ImgFormat = GetParam().format;
        f.wv().AssemblyParams.ImgFormatTiffOutFormat = GetParam().tiffDepth;
        f.wv().AssemblyParams.ImgFormatTiffPress = GetParam().tiffPress;
        f.wv().AssemblyParams.ImgFormatJpgQuality = 1;
        f.wv().WaterMarkShow = true;
        f.wv().s_dpi = 150;
        f.dialogs.clearShown();
        f.probe.received.clear();
        f.wv().Assembly(false);
        // Only the header of each written file is read, to compare its size with the record's
        // img_width and img_height.
        RunSeen seen;
        for (const QString& name : f.assemblyFiles())
            seen.files.insert(name, bytesOf(f.wv().Path_Assembly + name));
        for (int r = 0; r < f.assembly().RecordCount(); ++r) {
            const QByteArray file = QFile::encodeName(f.page(r, "image_path").toString());
            const kolba::workspace::TFreeWinBitmap header(
                FreeImage_Load(FreeImage_GetFileType(file.constData(), 0), file.constData(), FIF_LOAD_NOPIXELS));
            const QSize size = header ? QSize(int(header.GetWidth()), int(header.GetHeight())) : QSize();
            const bool sizeMatches = QSize(f.page(r, "img_width").toInt(), f.page(r, "img_height").toInt()) == size;
            seen.records.push_back({f.page(r, "num").toString(), f.page(r, "name_img").toString(),
                                    f.page(r, "Rotate").toString(), f.page(r, "brightness").toString(),
                                    sizeMatches ? "size" : "wrong size",
                                    QString::fromLatin1(f.page(r, "img").toByteArray().toBase64())});
        }
        for (const auto& shown : f.dialogs.shown())
            seen.shown << QString(shown.text).replace(f.folder, "<folder>");
        seen.appended = f.probe.count("TImageen_AppendImageAssembly");
        expectClosingBroadcasts(f.probe.received);
        return seen;
    }
};

}  // namespace

// Several workers give the records, numbers, messages and files of one.
TEST_P(AssemblyPoolTest, SeveralWorkersGiveWhatOneGives)
{
    const RunSeen one = assemble(1);
    const RunSeen several = assemble(6);

    // Format 0 writes png, 1 jpeg and any other tiff.
    const QString ext = GetParam().format == 0 ? "png" : GetParam().format == 1 ? "jpeg" : "tiff";
    QStringList expected;
    for (int n = 1; n <= 7; ++n)
        expected << QStringLiteral("Assembly_%1.%2").arg(n).arg(ext);
    EXPECT_EQ(one.files.keys(), expected);
    EXPECT_EQ(several.files.keys(), expected);
    for (const QString& name : expected)
        EXPECT_TRUE(one.files.value(name) == several.files.value(name)) << name.toStdString() << " differs";

    ASSERT_EQ(one.records.size(), 7);
    // These are the gallery indices of the seven readable pages. For example, record 2 comes from
    // source 3, with Rotate 270 and brightness -1.
    const int source[] = {0, 1, 3, 4, 5, 7, 8};
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(one.records[r][0], QString::number(r + 1));
        EXPECT_EQ(one.records[r][1], expected[r]);
        EXPECT_EQ(one.records[r][2], QString::number((source[r] % 4) * 90));
        EXPECT_EQ(one.records[r][3], QString::number(source[r] * 3 - 10));
        EXPECT_EQ(one.records[r][4], "size");
    }
    EXPECT_EQ(several.records, one.records);
    ASSERT_EQ(one.shown.size(), 2);
    EXPECT_TRUE(one.shown[0].contains("broken2.png"));
    EXPECT_TRUE(one.shown[1].contains("broken6.png"));
    EXPECT_EQ(several.shown, one.shown);
    EXPECT_EQ(one.appended, 7);
    EXPECT_EQ(several.appended, 7);
}

INSTANTIATE_TEST_SUITE_P(Formats, AssemblyPoolTest,
                         ::testing::Values(PoolCase{"png", 0, 2, 0}, PoolCase{"jpeg", 1, 2, 0},
                                           PoolCase{"tiff1g4", 2, 0, 2}, PoolCase{"tiff8lzw", 2, 2, 3}),
                         [](const ::testing::TestParamInfo<PoolCase>& i) { return std::string(i.param.what); });

// A refused page uses no number, with several workers as with one: every page is
// refused, each with its message, and nothing is written.
TEST_P(AssemblyRunTest, RefusedPagesUseNoNumber)
{
    AssemblyFixture f;
    for (int i = 0; i < 5; ++i)
        f.addImage(QStringLiteral("p%1.png").arg(i), patternPage(i), 300);
    f.wv().AssemblyParams.ImgFormat = 2;
    f.wv().AssemblyParams.ImgFormatTiffOutFormat = 2;
    f.wv().AssemblyParams.ImgFormatTiffPress = 4;  // JPEG for 8 bits: refused
    f.dialogs.clearShown();
    f.wv().Assembly(false);
    EXPECT_EQ(f.assembly().RecordCount(), 0);
    EXPECT_TRUE(f.assemblyFiles().isEmpty());
    // Every one of the five pages is refused with its own message, and no file or record is left.
    EXPECT_EQ(f.dialogs.shown().size(), 5);
    for (const auto& shown : f.dialogs.shown())
        EXPECT_EQ(shown.text, "The format is not supported. Change compression settings.");
}

// A stop after the third page keeps three pages and records; the pages the
// workers made ahead are removed, and the run ends as a run does.
TEST_P(AssemblyRunTest, CancelKeepsThePagesRecordedSoFar)
{
    AssemblyFixture f;
    for (int i = 0; i < 12; ++i)
        f.addImage(QStringLiteral("p%1.png").arg(i), patternPage(i), 300);
    f.probe.received.clear();
    // The run asks the stop callback as it goes. It answers true once three records exist, and
    // pages the workers made beyond them are deleted.
    kolba::output::RunAssembly(f.wv(), false, true, [&] { return f.assembly().RecordCount() >= 3; });
    EXPECT_EQ(f.assembly().RecordCount(), 3);
    EXPECT_EQ(f.assemblyFiles(), (QStringList{"Assembly_1.png", "Assembly_2.png", "Assembly_3.png"}));
    EXPECT_EQ(f.probe.count("TImageen_AppendImageAssembly"), 3);
    expectClosingBroadcasts(f.probe.received);
    EXPECT_FALSE(f.assembly().ControlsDisabled());
    EXPECT_EQ(f.window.pages.value(f.window.pages.size() - 1), 1);
}

// Recognition on several workers: each page's text in its record and in the full
// text, in page order; a worker's engine, kept from page to page, reads each page
// as a freshly loaded one does.
TEST_P(AssemblyRunTest, RecognizedTextsFollowPageOrder)
{
    AssemblyFixture f;
    const QStringList words = {"alpha", "bravo", "charlie", "delta", "echo"};
    for (int i = 0; i < words.size(); ++i) {
        const QString path = f.folder + QStringLiteral("/t%1.tiff").arg(i);
        // Each page reads "Page N says word word", so its word appears in the text even if one
        // copy is misread.
        ASSERT_TRUE(kolba::test::WriteTextPage(path, {QStringLiteral("Page %1 says %2 %2").arg(i + 1).arg(words[i])}));
        gallerytest::Record r;
        r.name = QStringLiteral("t%1.tiff").arg(i);
        r.width = 1300;  // 6.5 x 3 inches at 200 dpi
        r.height = 600;
        r.dpi = 200;
        r.frame = {0, 0, 6.5L * 25.4L, 3.0L * 25.4L};
        f.addWithPath(r, path);
    }
    f.wv().OCRLanguage = kolba::platform::lgEnglish;
    f.wv().AssemblyOCRMode = 1;
    f.dialogs.clearShown();
    f.wv().Assembly(false);
    for (const auto& shown : f.dialogs.shown())
        ADD_FAILURE() << shown.text.toStdString();
    ASSERT_EQ(f.assembly().RecordCount(), words.size());
    QString full;
    for (int r = 0; r < words.size(); ++r) {
        const QString text = f.page(r, "ocrtext").toString();
        EXPECT_TRUE(kolba::test::WordsOf(text).contains(words[r])) << text.toStdString();
        EXPECT_TRUE(text.endsWith("\r\n"));
        // Each record's text must equal what a newly created engine, given the same written page,
        // returns after OcrPageText.
        kolba::platform::TOcr fresh;
        fresh.DataPath = f.wv().AppDir + "tessdata";
        fresh.SetLanguageCode("eng");
        fresh.PictureFileName = f.page(r, "image_path").toString();
        fresh.SetActive(true);
        EXPECT_EQ(text, kolba::output::OcrPageText(fresh.Text())) << "page " << r + 1;
        full += text;
    }
    // The full text is the page texts joined in page order.
    EXPECT_EQ(f.wv().OCRFullText.Text(), full);
    EXPECT_EQ(f.dm->Ocr1->LanguageCode(), "eng");
}

namespace {

// A page of noise: no page format makes it small.
QImage noisePage(int w, int h, uint32_t seed)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // A linear congruential step. Bits 8..31 of the state give the colour, and alpha is
            // forced opaque, so the page cannot compress.
            seed = seed * 1103515245u + 12345u;
            row[x] = (seed >> 8) | 0xFF000000u;
        }
    }
    return img;
}

}  // namespace

// Edit onto an assembly folder that fills up: a page counts as assembled only
// when its file is whole on disk; the pages that did not fit are named.
TEST_P(AssemblyRunTest, PagesThatDoNotReachAFullDiskAreNotRecorded)
{
    struct Case {
        const char* name;
        int format, tiffPress, ocrMode;
    };
    const Case cases[] = {{"png", 0, 0, 0}, {"tiff", 2, 0, 0}, {"recognition", 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssemblyFixture f;
        // The assembly folder is mounted on a 512 KiB disk. A noise page of 300 x 400 RGB is
        // 360,000 bytes raw, so about one page fits. The test is skipped where mounting is not
        // possible.
        kolba::test::SmallDisk disk(QFile::encodeName(f.wv().Path_Assembly).toStdString(), 512 << 10);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.WhyNot();
        for (int i = 0; i < 5; ++i)
            f.addImage(QStringLiteral("n%1.png").arg(i), noisePage(300, 400, uint32_t(i + 1)), 200);
        f.wv().AssemblyParams.ImgFormat = c.format;
        f.wv().AssemblyParams.ImgFormatTiffOutFormat = 3;
        f.wv().AssemblyParams.ImgFormatTiffPress = c.tiffPress;
        f.wv().AssemblyOCRMode = c.ocrMode;
        f.dialogs.clearShown();
        f.wv().Assembly(false);

        // A page or so fits; what is recorded is there whole, and every other page is named.
        const int recorded = f.assembly().RecordCount();
        EXPECT_LT(recorded, 5);
        QStringList onDisk;
        for (int r = 0; r < recorded; ++r) {
            const QString file = f.page(r, "image_path").toString();
            onDisk << QFileInfo(file).fileName();
            const QByteArray name = QFile::encodeName(file);
            const kolba::workspace::TFreeWinBitmap back(
                FreeImage_Load(FreeImage_GetFileType(name.constData(), 0), name.constData(), 0));
            // Every recorded page must load back whole at its full 300 x 400 size.
            EXPECT_EQ(back ? QSize(int(back.GetWidth()), int(back.GetHeight())) : QSize(), QSize(300, 400))
                << file.toStdString();
        }
        EXPECT_EQ(f.assemblyFiles(), onDisk);
        ASSERT_FALSE(f.dialogs.shown().isEmpty());
        // The check that recorded pages plus messages make 5 applies only outside recognition
        // mode.
        if (!c.ocrMode) {
            EXPECT_EQ(recorded + f.dialogs.shown().size(), 5);
        }
        const QString said = f.dialogs.shown()[0].text;
        // The first message names the assembly file that failed and the system's text for ENOSPC.
        EXPECT_TRUE(said.contains(f.wv().Path_Assembly + "Assembly_")) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLocal8Bit(kolba::platform::SystemReason(ENOSPC).c_str())))
            << said.toStdString();
    }
}

namespace {

// A grey picture: text-like strokes on paper, every level in use.
QImage greyPicture(int w, int h)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.scanLine(y)[x] = uchar(((y / 7) % 3 == 0 && (x * 5 + y) % 11 < 4) ? (x + y) % 90 : 170 + (x ^ y) % 86);
    return img;
}

// The recognition pages and records of a run over `pages` without recognition.
RunSeen recognitionPages(const std::vector<std::pair<QString, QImage>>& pages)
{
    AssemblyFixture f;
    int i = 0;
    for (const auto& [name, image] : pages) {
        const int id = f.addImage(name, image, 300);
        f.setField(id, "Rotate", (i % 4) * 90);
        // Every third page keeps brightness and contrast at 0, so both adjusted and unadjusted
        // pages are compared.
        f.setField(id, "brightness", i % 3 == 2 ? 0 : 12 - 5 * i);
        f.setField(id, "contrast", i % 3 == 2 ? 0 : 3 * i - 7);
        ++i;
    }
    f.wv().AssemblyOCRMode = 1;
    f.wv().OCR(false);
    RunSeen seen;
    for (const QString& name : f.assemblyFiles())
        seen.files.insert(name, bytesOf(f.wv().Path_Assembly + name));
    for (int r = 0; r < f.assembly().RecordCount(); ++r)
        seen.records.push_back({f.page(r, "name_img").toString(), f.page(r, "img_width").toString(),
                                f.page(r, "img_height").toString(),
                                QString::fromLatin1(f.page(r, "img").toByteArray().toBase64())});
    return seen;
}

}  // namespace

// A grey page is prepared for recognition in 8 bits: its pages, sizes and thumbnails
// are those of the same page stored as RGB, turned, cut and adjusted, small and large.
TEST_P(AssemblyRunTest, GreyPagesGiveTheRecognitionPagesOfTheirRgbCopy)
{
    std::vector<std::pair<QString, QImage>> grey, rgb;
    // Portrait and landscape pages, small and large, each turned by its index.
    const QSize sizes[] = {{300, 420}, {1240, 1754}, {420, 300}, {1754, 1240}, {640, 480}};
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        const QImage page = greyPicture(sizes[i].width(), sizes[i].height());
        grey.emplace_back(QStringLiteral("g%1.png").arg(i), page);
        rgb.emplace_back(QStringLiteral("c%1.png").arg(i), page.convertToFormat(QImage::Format_RGB32));
    }
    const RunSeen fromGrey = recognitionPages(grey);
    const RunSeen fromRgb = recognitionPages(rgb);
    ASSERT_EQ(fromGrey.files.size(), qsizetype(std::size(sizes)));
    EXPECT_EQ(fromGrey.files.keys(), fromRgb.files.keys());
    for (const QString& name : fromGrey.files.keys())
        EXPECT_TRUE(fromGrey.files.value(name) == fromRgb.files.value(name)) << name.toStdString() << " differs";
    ASSERT_EQ(fromGrey.records.size(), fromRgb.records.size());
    for (qsizetype r = 0; r < fromGrey.records.size(); ++r)
        EXPECT_TRUE(fromGrey.records[r] == fromRgb.records[r]) << "record " << r << " differs (name, size, thumbnail)";
}

// A colour page's recognition page has FreeImage's grey of every colour.
TEST_P(AssemblyRunTest, ColourRecognitionPageHasFreeImagesGreyLevels)
{
    QImage colours(2048, 2048, QImage::Format_RGB32);
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x)
            colours.setPixel(x, y, qRgb(x & 255, y & 255, ((x >> 8) | ((y >> 8) << 3)) * 4 + ((x + y) & 3)));
    AssemblyFixture f;
    f.addImage("colours.png", colours, 200);
    f.wv().AssemblyOCRMode = 1;
    f.wv().OCR(false);
    ASSERT_EQ(f.assemblyFiles(), QStringList{"Assembly_1.tiff"});
    const QByteArray written = QFile::encodeName(f.wv().Path_Assembly + "Assembly_1.tiff");
    const kolba::workspace::TFreeWinBitmap page(FreeImage_Load(FIF_TIFF, written.constData(), 0));
    const QByteArray source = QFile::encodeName(f.folder + "/colours.png");
    const kolba::workspace::TFreeWinBitmap colour(FreeImage_Load(FIF_PNG, source.constData(), 0));
    // FreeImage_ConvertTo8Bits of the source PNG is the reference grey page.
    const kolba::workspace::TFreeWinBitmap expected(FreeImage_ConvertTo8Bits(colour.get()));
    ASSERT_TRUE(page && expected);
    ASSERT_EQ(page.GetWidth(), expected.GetWidth());
    ASSERT_EQ(page.GetHeight(), expected.GetHeight());
    ASSERT_EQ(page.GetBitsPerPixel(), 8u);
    int differing = 0;
    // Only GetWidth bytes per row are compared, leaving out pitch padding, and the number of
    // differing rows is counted.
    for (unsigned y = 0; y < page.GetHeight(); ++y)
        differing += std::memcmp(FreeImage_GetScanLine(page.get(), int(y)),
                                 FreeImage_GetScanLine(expected.get(), int(y)), page.GetWidth()) != 0;
    EXPECT_EQ(differing, 0);
}
