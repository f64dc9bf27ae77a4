// Opening files into the gallery without a display: PDF pages rendered into
// scandocs, TIFF pages as records, files the check refuses, the printer's pages
// at start-up, hostile files, the progress bar and the Open actions.
#include "gallery_fixture.h"
#include "openfiles_fixtures.h"

#include "platform/Pdf.h"
#include "shell/uFooterForm.h"
#include "shell/uLocalization.h"
#include "workspace/ImageFile.h"
#include "workspace/uOpenFiles.h"
#include "workspace/uWorkspaceOperations.h"

#include <FreeImage.h>
#include <tiffio.h>
#include <zlib.h>

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

using namespace gallerytest;
using namespace openfilestest;

namespace {

class OpenFixture : public GalleryFixture {
public:
    OpenFixture()
    {
        wv().SetWorkspaceOperations(&opening);
        wv().Path_ScanDocs = env.root() + "/scandocs/";
        wv().Path_InDocs = env.root() + "/indocs/";
        QDir().mkpath(wv().Path_ScanDocs);
        QDir().mkpath(wv().Path_InDocs);
    }
    // Records in gallery order: name, MultiIndex, path.
    QStringList names()
    {
        QStringList out;
        for (int r = 0; r < images().RecordCount(); ++r)
            out.push_back(images().ValueAt(r, "name_img").toString());
        return out;
    }
    QVariant at(int row, const char* field) { return images().ValueAt(row, field); }
    QStringList topTexts()
    {
        QStringList out;
        for (int i = 0; i < view().ImageCount(); ++i)
            out.push_back(view().ImageTopText(i));
        return out;
    }
    bool openChosen(const QStringList& files)
    {
        dialogs.QueueFileNames(files);
        return wv().OpenFiles(1);
    }
    QStringList errors()
    {
        QStringList out;
        for (const auto& s : dialogs.shown())
            if (s.kind == "MessageDlg")
                out.push_back(s.text);
        return out;
    }

    TWorkspaceOperations opening;
};

// The files a case writes into its folder, by name.
enum class Kind { Pdf3, Tiff4, Gif, Png, Jpeg };
void write(const QString& path, Kind kind)
{
    switch (kind) {
    case Kind::Pdf3: ASSERT_TRUE(makePdf(path, 3)) << "Ghostscript"; break;
    case Kind::Tiff4: ASSERT_TRUE(makeTiff(path, {Qt::red, Qt::green, Qt::blue, Qt::yellow})); break;
    case Kind::Gif: ASSERT_TRUE(makeGif(path)); break;
    case Kind::Png: ASSERT_TRUE(makeImage(path, "PNG", 120, 80, 300)); break;
    case Kind::Jpeg: ASSERT_TRUE(makeImage(path, "JPEG", 80, 120, 200)); break;
    }
}

struct OpenCase {
    const char* title;
    QList<std::pair<QString, Kind>> files;
    bool result;
    QStringList names;     // name_img in gallery order
    QStringList topTexts;  // the thumbnails' top texts
    QList<int> multiIndex;
    QList<QSize> sizes;
    QList<int> dpis;
    const char* refused = nullptr;  // the file told as no image Kolba can read
};

class OpenFilesTable : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenFilesTable, RecordsOfTheChosenFiles)
{
    const OpenCase& c = GetParam();
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    QStringList chosen;
    for (const auto& [name, kind] : c.files) {
        write(fx.folder + "/" + name, kind);
        chosen.push_back(fx.folder + "/" + name);
    }
    EXPECT_EQ(fx.openChosen(chosen), c.result);
    EXPECT_EQ(fx.names(), c.names);
    EXPECT_EQ(fx.topTexts(), c.topTexts);
    const QStringList told =
        c.refused ? QStringList({"Cannot open " + fx.folder + "/" + c.refused + ": not an image that Kolba can read."})
                  : QStringList();
    EXPECT_EQ(fx.errors().join('\n').toStdString(), told.join('\n').toStdString());
    for (int r = 0; r < fx.images().RecordCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(fx.at(r, "MultiIndex").toInt(), c.multiIndex[r]);
        EXPECT_EQ(QSize(fx.at(r, "img_width").toInt(), fx.at(r, "img_height").toInt()), c.sizes[r]);
        EXPECT_EQ(fx.at(r, "img_dpi").toInt(), c.dpis[r]);
        EXPECT_EQ(fx.at(r, "sort_id").toInt(), r);
        EXPECT_TRUE(fx.at(r, "check_img").toBool());
        const QString path = fx.at(r, "image_path").toString();
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        const bool multi = c.multiIndex[r] >= 0;
        EXPECT_EQ(fx.at(r, "MultiFile").toInt(), multi ? 1 : 0);
        if (fx.names()[r].contains("_PDF[")) {
            EXPECT_EQ(path, fx.wv().Path_ScanDocs + fx.names()[r]);
        }
        // The crop frame is the whole page in millimetres.
        EXPECT_NEAR(fx.at(r, "pos1_x").toDouble(), c.sizes[r].width() * 25.4 / c.dpis[r], 1e-6);
        EXPECT_EQ(fx.at(r, "img").value<QImage>().size(), QSize(200, 200));
    }
    if (fx.images().RecordCount() > 0) {  // the last record added is current
        EXPECT_EQ(fx.currentId(), fx.images().RecordCount());
    }
    EXPECT_FALSE(fx.wv().no_change);
    EXPECT_EQ(fx.dm->dsImages->DataSet(), fx.dm->mdImages);
}

const QSize kA4at96(794, 1122);  // 595.2 x 841.8 pt at 96 pixels per inch

INSTANTIATE_TEST_SUITE_P(Cases, OpenFilesTable,
                         ::testing::Values(OpenCase{"ThreePagePdf",
                                                    {{"a.pdf", Kind::Pdf3}},
                                                    true,
                                                    {"a_PDF[1].bmp", "a_PDF[2].bmp", "a_PDF[3].bmp"},
                                                    {"a_PDF[1].bmp", "a_PDF[2].bmp", "a_PDF[3].bmp"},
                                                    {-1, -1, -1},
                                                    {kA4at96, kA4at96, kA4at96},
                                                    {96, 96, 96}},
                                           OpenCase{"FourPageTiff",
                                                    {{"t.tif", Kind::Tiff4}},
                                                    true,
                                                    {"t.tif", "t.tif", "t.tif", "t.tif"},
                                                    {"t.tif[1]", "t.tif[2]", "t.tif[3]", "t.tif[4]"},
                                                    {0, 1, 2, 3},
                                                    {{30, 20}, {30, 20}, {30, 20}, {30, 20}},
                                                    {150, 150, 150, 150}},
                                           OpenCase{
                                               "GifAlone", {{"x.gif", Kind::Gif}}, false, {}, {}, {}, {}, {}, "x.gif"},
                                           OpenCase{"GifThenPng",
                                                    {{"x.gif", Kind::Gif}, {"y.png", Kind::Png}},
                                                    true,
                                                    {"y.png"},
                                                    {"y.png"},
                                                    {-1},
                                                    {{120, 80}},
                                                    {300},
                                                    "x.gif"},
                                           OpenCase{"PngThenGif",
                                                    {{"y.png", Kind::Png}, {"x.gif", Kind::Gif}},
                                                    false,
                                                    {"y.png"},
                                                    {"y.png"},
                                                    {-1},
                                                    {{120, 80}},
                                                    {300},
                                                    "x.gif"},
                                           OpenCase{"UpperCaseExtensions",
                                                    {{"SCAN.JPG", Kind::Jpeg}, {"b.Pdf", Kind::Pdf3}},
                                                    true,
                                                    {"SCAN.JPG", "b_PDF[1].bmp", "b_PDF[2].bmp", "b_PDF[3].bmp"},
                                                    {"SCAN.JPG", "b_PDF[1].bmp", "b_PDF[2].bmp", "b_PDF[3].bmp"},
                                                    {-1, -1, -1, -1},
                                                    {{80, 120}, kA4at96, kA4at96, kA4at96},
                                                    {200, 96, 96, 96}}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(OpenFiles, EachTiffPageShowsItsOwnPicture)
{
    OpenFixture fx;
    const QList<QColor> colours = {Qt::red, Qt::green, Qt::blue};
    ASSERT_TRUE(makeTiff(fx.folder + "/t.tif", colours, 40, 20));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/t.tif"}));
    ASSERT_EQ(fx.view().ImageCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const QImage thumb = fx.view().Image(i);
        ASSERT_FALSE(thumb.isNull()) << i;
        EXPECT_EQ(thumb.pixelColor(thumb.width() / 2, thumb.height() / 2), colours[i]) << i;
        EXPECT_EQ(double(thumb.width()) / thumb.height(), 2.0) << i;  // the page, not the padded square
    }
    // The current record is the last page: the viewer reads its page index.
    EXPECT_EQ(fx.wv().GetCurrentImageMultiPageIndex(), 2);
    EXPECT_EQ(fx.wv().GetCurrentImagePath(), fx.folder + "/t.tif");
}

TEST(OpenFiles, CancelledDialogChangesNothing)
{
    OpenFixture fx;
    fx.add({"p1.png"});
    fx.probe.received.clear();
    EXPECT_FALSE(fx.wv().OpenFiles(1));  // no names queued: cancelled
    EXPECT_EQ(fx.images().RecordCount(), 1);
    EXPECT_TRUE(fx.probe.received.isEmpty());
}

TEST(OpenFiles, TheDialogOffersTheFilterWithMultiSelection)
{
    OpenFixture fx;
    fx.dm->OD.InitialDir = "/somewhere";
    fx.wv().OpenFiles(1);
    ASSERT_EQ(fx.dialogs.shown().size(), 1);
    EXPECT_EQ(fx.dialogs.shown()[0].kind, "OpenFileNames");
    EXPECT_EQ(fx.dialogs.shown()[0].text, "/somewhere");
}

TEST(OpenFiles, BroadcastsAnAppendPerRecordAndASortPerFile)
{
    OpenFixture fx;
    ASSERT_TRUE(makeTiff(fx.folder + "/t.tif", {Qt::red, Qt::green}));
    ASSERT_TRUE(makeImage(fx.folder + "/y.png", "PNG", 10, 10, 96));
    fx.probe.received.clear();
    ASSERT_TRUE(fx.openChosen({fx.folder + "/t.tif", fx.folder + "/y.png"}));
    QStringList opening;
    for (const QString& c : fx.probe.received)
        if (c == "TImageen_AppendImage" || c == "TImageen_SortID")
            opening.push_back(c);
    EXPECT_EQ(opening, QStringList({"TImageen_AppendImage", "TImageen_AppendImage", "TImageen_SortID",
                                    "TImageen_AppendImage", "TImageen_SortID"}));
    EXPECT_GT(fx.probe.count("TFooterWindow_Refresh"), 4);
}

TEST(OpenFiles, ProgressBarStepsThroughFilesAndTiffPages)
{
    OpenFixture fx;
    TFooterStatusBar bar({{50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {100, Qt::AlignLeft},
                          {50, Qt::AlignLeft}});
    QProgressBar pb;
    bar.SetPanelWidget(4, &pb);
    fx.wv().FooterStb = &bar;
    fx.wv().FooterPb = &pb;
    QList<int> values, maxima;
    QObject::connect(&pb, &QProgressBar::valueChanged, [&](int v) {
        values.push_back(v);
        maxima.push_back(pb.maximum());
        EXPECT_EQ(bar.PanelStyle(4), TStatusPanelStyle::OwnerDraw);
    });
    ASSERT_TRUE(makeImage(fx.folder + "/y.png", "PNG", 10, 10, 96));
    ASSERT_TRUE(makeTiff(fx.folder + "/t.tif", {Qt::red, Qt::green, Qt::blue, Qt::yellow}));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/y.png", fx.folder + "/t.tif"}));
    // Range 0..2 for two files; the TIFF's four pages widen it to 6.
    ASSERT_EQ(values, QList<int>({0, 1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(maxima[1], 2);
    EXPECT_EQ(maxima[4], 6);
    EXPECT_TRUE(pb.isHidden());
    EXPECT_EQ(pb.value(), 0);
    EXPECT_EQ(bar.PanelStyle(4), TStatusPanelStyle::Text);
    fx.wv().FooterStb = nullptr;
    fx.wv().FooterPb = nullptr;
}

TEST(OpenFiles, SamePdfNameTwiceKeepsBothPageSets)
{
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    QDir().mkpath(fx.folder + "/one");
    QDir().mkpath(fx.folder + "/two");
    ASSERT_TRUE(makePdf(fx.folder + "/one/a.pdf", 1, 200, 100));
    ASSERT_TRUE(makePdf(fx.folder + "/two/a.pdf", 1, 100, 200));
    // A page file that no record uses (a page kept for the next start) keeps its name and bytes.
    ASSERT_TRUE(makeImage(fx.wv().Path_ScanDocs + "a_PDF[1].bmp", "BMP", 5, 5, 96));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/one/a.pdf", fx.folder + "/two/a.pdf"}));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/one/a.pdf"}));
    EXPECT_EQ(fx.names(), QStringList({"a_2_PDF[1].bmp", "a_3_PDF[1].bmp", "a_4_PDF[1].bmp"}));
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(fx.at(r, "image_path").toString(), fx.wv().Path_ScanDocs + fx.names()[r]);
    EXPECT_EQ(QImage(fx.wv().Path_ScanDocs + "a_PDF[1].bmp").size(), QSize(5, 5));
    // Each record still shows its own PDF's page.
    EXPECT_EQ(QImage(fx.at(0, "image_path").toString()).size(), QSize(267, 133));
    EXPECT_EQ(QImage(fx.at(1, "image_path").toString()).size(), QSize(133, 267));
    EXPECT_EQ(QImage(fx.at(2, "image_path").toString()).size(), QSize(267, 133));
}

TEST(OpenFiles, RenderedPageStoresTheScreenResolution)
{
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    ASSERT_TRUE(makePdf(fx.folder + "/r.pdf", 1));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/r.pdf"}));
    FIBITMAP* dib = FreeImage_Load(FIF_BMP, QFile::encodeName(fx.wv().Path_ScanDocs + "r_PDF[1].bmp").constData(), 0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(FreeImage_GetDotsPerMeterX(dib), 3779u);
    EXPECT_EQ(FreeImage_GetDotsPerMeterY(dib), 3779u);
    EXPECT_EQ(FreeImage_GetWidth(dib), 794u);
    // Drawn on white: the top-left corner is blank paper.
    RGBQUAD px;
    FreeImage_GetPixelColor(dib, 2, FreeImage_GetHeight(dib) - 3, &px);
    EXPECT_EQ(int(px.rgbRed) + px.rgbGreen + px.rgbBlue, 3 * 255);
    FreeImage_Unload(dib);
}

struct HostileCase {
    const char* title;
    std::function<bool(const QString& folder, QString& file)> make;
    bool needsGs;
};

class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFiles, RefusedWithAMessageNamingTheFile)
{
    const HostileCase& c = GetParam();
    if (c.needsGs && ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    QString file;
    ASSERT_TRUE(c.make(fx.folder, file));
    ASSERT_TRUE(makeImage(fx.folder + "/ok.png", "PNG", 10, 10, 96));
    // A good PDF before the bad file: the bad file is skipped, the others are opened in order.
    const bool gs = !ghostscript().isEmpty() && makePdf(fx.folder + "/good.pdf", 1, 100, 100);
    QStringList chosen = {file, fx.folder + "/ok.png"};
    if (gs) {
        chosen.prepend(fx.folder + "/good.pdf");
    }
    const bool result = fx.openChosen(chosen);
    const QStringList errors = fx.errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(file)) << errors[0].toStdString();
    EXPECT_TRUE(result);  // the good file after it decides
    EXPECT_EQ(fx.names(), gs ? QStringList({"good_PDF[1].bmp", "ok.png"}) : QStringList({"ok.png"}));
    // No page of the unreadable file is left behind.
    EXPECT_EQ(QDir(fx.wv().Path_ScanDocs).entryList(QDir::Files),
              gs ? QStringList({"good_PDF[1].bmp"}) : QStringList());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFiles,
                         ::testing::Values(HostileCase{"TruncatedPdf",
                                                       [](const QString& d, QString& f) {
                                                           f = d + "/cut.pdf";
                                                           return makePdf(d + "/whole.pdf", 2) &&
                                                                  truncateCopy(d + "/whole.pdf", f, 300);
                                                       },
                                                       true},
                                           HostileCase{"NotAPdf",
                                                       [](const QString& d, QString& f) {
                                                           f = d + "/text.pdf";
                                                           return makeImage(f, "PNG", 4, 4, 96);
                                                       },
                                                       false},
                                           HostileCase{"TruncatedTiff",
                                                       [](const QString& d, QString& f) {
                                                           f = d + "/cut.tif";
                                                           return makeTiff(d + "/whole.tif", {Qt::red, Qt::blue}, 300,
                                                                           300) &&
                                                                  truncateCopy(d + "/whole.tif", f, 200);
                                                       },
                                                       false},
                                           HostileCase{"PngClaiming100000Squared",
                                                       [](const QString& d, QString& f) {
                                                           f = d + "/huge.png";
                                                           return makeHugePngHeader(f, 100000, 100000);
                                                       },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.title); });

TEST(OpenFiles, PrinterPagesMoveIntoScandocsInPrintOrder)
{
    OpenFixture fx;
    const QString in = fx.wv().Path_InDocs;
    // Pages under the names original_name and image_name give are the printer's too.
    for (const char* n : {"image1.png", "image2.png", "image10.png", "IMAGE3.PNG", "report.pdf1.png", "page2.bmp",
                          "page10.bmp", ".profile1.png", ".kolba-delivered.png"})
        ASSERT_TRUE(makeImage(in + n, n[0] == 'p' ? "BMP" : "PNG", 20, 10, 300));
    QFile notes(in + "notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a page");
    notes.close();
    ASSERT_TRUE(makeImage(fx.wv().Path_ScanDocs + "image1.png", "PNG", 7, 7, 96));  // taken
    QFile raw(in + "image99.raw");
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    raw.write("raw job data");
    raw.close();

    // A PDF page file moves as well; its pages are rendered into scandocs.
    const bool pdf = !ghostscript().isEmpty();
    if (pdf) {
        ASSERT_TRUE(makePdf(in + "image5.pdf", 1, 100, 100));
    }

    EXPECT_TRUE(fx.wv().OpenFiles(0));  // image99.raw is refused, the pages after it open
    QStringList expected = {".profile1.png", "image1_2.png", "image2.png", "IMAGE3.PNG",
                            "image10.png",   "page2.bmp",    "page10.bmp", "report.pdf1.png"};
    if (pdf)
        expected.insert(4, "image5_PDF[1].bmp");
    EXPECT_EQ(fx.names(), expected);
    for (int r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(fx.at(r, "image_path").toString(), fx.wv().Path_ScanDocs + expected[r]);
    }
    // What is left in indocs is only what no start can take.
    EXPECT_EQ(QDir(in).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({".kolba-delivered.png", "image99.raw", "notes.txt"}));
    if (pdf) {
        EXPECT_TRUE(QFile::exists(fx.wv().Path_ScanDocs + "image5.pdf"));
    }
    EXPECT_TRUE(fx.dialogs.shown().isEmpty());  // no dialog, no message
}

TEST(OpenFiles, EmptyIndocsOpensNothingAndKeepsTheFirstRecord)
{
    OpenFixture fx;
    fx.add({"p1.png"});
    fx.add({"p2.png"});
    EXPECT_TRUE(fx.wv().OpenFiles(0));
    EXPECT_EQ(fx.images().RecordCount(), 2);
    EXPECT_EQ(fx.currentId(), 1);
}

TEST(OpenFiles, LongPathsAndNamesAreKeptWhole)
{
    OpenFixture fx;
    QString dir = fx.folder;
    for (int i = 0; i < 4; ++i)
        dir += "/" + QString(80, QChar('a' + i));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + "/" + QString(150, 'n') + ".png";
    ASSERT_GT(file.size(), 255);
    ASSERT_TRUE(makeImage(file, "PNG", 10, 10, 96));
    ASSERT_TRUE(fx.openChosen({file}));
    EXPECT_EQ(fx.at(0, "image_path").toString(), file);
    EXPECT_EQ(fx.at(0, "name_img").toString(), QFileInfo(file).fileName());
}

TEST(OpenFiles, OpenActionShowsTheGalleryPageAndTheImage)
{
    OpenFixture fx;
    ASSERT_TRUE(makeImage(fx.folder + "/y.png", "PNG", 10, 10, 96));
    fx.dialogs.QueueFileNames({fx.folder + "/y.png"});
    fx.probe.received.clear();
    fx.dm->acnOpen->trigger();
    EXPECT_EQ(fx.dialogs.shown()[0].text, "");  // empty initial folder
    EXPECT_EQ(fx.images().RecordCount(), 1);
    EXPECT_EQ(fx.window.pages, QList<int>({0}));
    EXPECT_EQ(fx.probe.count("TImageViewer_ShowCurImage"), 1);
    EXPECT_EQ(fx.probe.count("TImageViewer_ChangePosVertex"), 1);

    fx.window.pages.clear();
    fx.dialogs.QueueFileNames({fx.folder + "/y.png"});
    fx.dm->acnOpenWorkFolder->trigger();
    EXPECT_EQ(fx.dialogs.shown().last().text, fx.wv().Path_ScanDocs);
    EXPECT_EQ(fx.images().RecordCount(), 2);
    EXPECT_TRUE(fx.window.pages.isEmpty());
}

TEST(OpenFiles, RefusedPdfIsToldInTheCurrentLanguage)
{
    OpenFixture fx;
    ASSERT_NE(DefaultTextList, nullptr);
    DefaultTextList->SetValues("msgFileNotOpened", "Не открыть %1 (%2)");
    const QString file = fx.folder + "/text.pdf";
    ASSERT_TRUE(makeImage(file, "PNG", 4, 4, 96));
    EXPECT_FALSE(fx.openChosen({file}));
    const QStringList errors = fx.errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Не открыть " + file + " (")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(")")) << errors[0].toStdString();
}

TEST(OpenFiles, ScanningWaitsForItsHook)
{
    OpenFixture fx;
    fx.wv().GoToScanning(false);
    ASSERT_EQ(fx.dialogs.shown().size(), 1);
    EXPECT_EQ(fx.dialogs.shown()[0].kind, "ShowMessage");
    QList<bool> hides;
    fx.opening.SetScanningHook([&](bool h) { hides.push_back(h); });
    fx.wv().GoToScanning(true);
    EXPECT_EQ(hides, QList<bool>({true}));
}

TEST(OpenRules, SetResolutionUsesTheLongInch)
{
    TWorkspaceOperations ops;
    FIBITMAP* dib = FreeImage_Allocate(4, 4, 24);
    for (auto [dpi, dpm] : {std::pair{96, 3779u}, {200, 7873u}, {300, 11809u}, {72, 2834u}}) {
        EXPECT_TRUE(ops.SetResolution(dib, dpi));
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(dib), dpm) << dpi;
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(dib), dpm) << dpi;
    }
    FreeImage_Unload(dib);
    EXPECT_FALSE(ops.SetResolution(nullptr, 96));
}

TEST(OpenRules, ConvertToBmpGivesA32BitPageAtTheScreenResolution)
{
    kolba::test::TestEnv env;
    TWorkspaceOperations ops;
    const QString tif = env.root() + "/t.tif";
    ASSERT_TRUE(makeTiff(tif, {Qt::red, Qt::blue}, 30, 20, 150));
    QImage bmp;
    EXPECT_TRUE(ops.ConvertToBMP(tif, 1, bmp));
    EXPECT_EQ(bmp.size(), QSize(30, 20));
    EXPECT_EQ(bmp.depth(), 32);
    EXPECT_EQ(bmp.pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(bmp.dotsPerMeterX(), 3779);
    const QString gif = env.root() + "/x.gif";
    ASSERT_TRUE(makeGif(gif));
    QImage untouched(1, 1, QImage::Format_RGB32);
    EXPECT_FALSE(ops.ConvertToBMP(gif, 0, untouched));
    EXPECT_EQ(untouched.size(), QSize(1, 1));
}

TEST(OpenRules, ThumbnailPlacementAndPdfPageSize)
{
    using kolba::workspace::RecordThumbnailRect;
    EXPECT_EQ(RecordThumbnailRect(1000, 2000, 200), QRect(50, 0, 100, 200));
    EXPECT_EQ(RecordThumbnailRect(2000, 1000, 200), QRect(0, 0, 200, 100));
    EXPECT_EQ(kolba::workspace::PdfPagePixels(595.2, 841.8, 96), QSize(794, 1122));
    EXPECT_EQ(kolba::workspace::DotsPerMeterOfDpi(96), 3779);
}

// The record thumbnail keeps the page's kind and averages boxes of the page: a page
// of two halves (black left, white right) gives the halves, a fine checkerboard its
// mean grey, transparency flattens on white; small pages are scaled smoothly.
TEST(OpenRules, RecordThumbnailAveragesTheBoxesOfThePageAsItIsStored)
{
    using kolba::workspace::DrawRecordThumbnail;
    auto halves = [](QImage::Format f) {
        QImage page(400, 800, QImage::Format_Grayscale8);
        page.fill(Qt::white);
        for (int y = 0; y < page.height(); ++y)
            std::fill_n(page.scanLine(y), page.width() / 2, uchar(0));
        return page.convertToFormat(f);
    };
    struct Case {
        QImage::Format page, thumb;
    };
    const Case cases[] = {{QImage::Format_Grayscale8, QImage::Format_Grayscale8},
                          {QImage::Format_BGR888, QImage::Format_BGR888},
                          {QImage::Format_RGB888, QImage::Format_RGB888},
                          {QImage::Format_RGB32, QImage::Format_RGB32},
                          {QImage::Format_Mono, QImage::Format_Grayscale8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.page));
        const QImage t = DrawRecordThumbnail(halves(c.page), 400, 800, 200);
        EXPECT_EQ(t.format(), c.thumb);
        ASSERT_EQ(t.size(), QSize(200, 200));
        // The portrait page takes 100 x 200 in the middle; the rest stays white.
        EXPECT_EQ(t.pixelColor(49, 100), QColor(Qt::white));
        EXPECT_EQ(t.pixelColor(50, 100), QColor(Qt::black));
        EXPECT_EQ(t.pixelColor(99, 199), QColor(Qt::black));
        EXPECT_EQ(t.pixelColor(100, 0), QColor(Qt::white));
        EXPECT_EQ(t.pixelColor(150, 100), QColor(Qt::white));
    }

    QImage checker(800, 400, QImage::Format_Grayscale8);  // landscape: full width at the top
    for (int y = 0; y < checker.height(); ++y)
        for (int x = 0; x < checker.width(); ++x)
            checker.scanLine(y)[x] = (x + y) % 2 ? 255 : 0;
    const QImage grey = DrawRecordThumbnail(checker, 800, 400, 200);
    EXPECT_EQ(grey.pixelColor(0, 0), QColor(128, 128, 128));
    EXPECT_EQ(grey.pixelColor(199, 99), QColor(128, 128, 128));
    EXPECT_EQ(grey.pixelColor(100, 100), QColor(Qt::white));

    // Half transparent red, stored plain and premultiplied: (255, 128, 128) on white.
    for (QImage::Format f : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage glass(400, 400, QImage::Format_ARGB32);
        glass.fill(QColor(255, 0, 0, 128));
        const QImage t = DrawRecordThumbnail(glass.convertToFormat(f), 400, 400, 200);
        EXPECT_EQ(t.format(), QImage::Format_RGB32);
        const QColor px = t.pixelColor(100, 100);
        EXPECT_EQ(px.red(), 255);
        EXPECT_NEAR(px.green(), 127, 1);
        EXPECT_NEAR(px.blue(), 127, 1);
    }

    // Smaller than twice its place: smooth scaling, the same kind of image.
    QImage small(60, 120, QImage::Format_Grayscale8);
    small.fill(90);
    const QImage s = DrawRecordThumbnail(small, 60, 120, 200);
    EXPECT_EQ(s.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(s.pixelColor(100, 100), QColor(90, 90, 90));
    EXPECT_EQ(s.pixelColor(10, 100), QColor(Qt::white));

    // A page the file's orientation turned against the recorded size keeps its own shape.
    const QImage turned = DrawRecordThumbnail(halves(QImage::Format_Grayscale8), 800, 400, 200);
    EXPECT_EQ(turned.pixelColor(50, 100), QColor(Qt::black));
    EXPECT_EQ(turned.pixelColor(40, 100), QColor(Qt::white));
}

// Opening keeps the thumbnail as the image it makes: a grey JPEG, decoded reduced
// and grey, gives a grey one; the view shows the page part of the record's picture.
TEST(OpenFiles, GreyPagesKeepGreyThumbnails)
{
    OpenFixture fx;
    QImage grey(300, 600, QImage::Format_Grayscale8);
    grey.fill(70);
    ASSERT_TRUE(grey.save(fx.folder + "/g.png", "PNG"));
    ASSERT_TRUE(grey.save(fx.folder + "/g.jpg", "JPEG", 95));
    ASSERT_TRUE(fx.openChosen({fx.folder + "/g.png", fx.folder + "/g.jpg"}));
    ASSERT_EQ(fx.images().RecordCount(), 2);
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const QImage thumb = fx.at(r, "img").value<QImage>();
        ASSERT_EQ(thumb.size(), QSize(200, 200));
        if (fx.at(r, "name_img").toString() == "g.jpg") {
            EXPECT_EQ(thumb.format(), QImage::Format_Grayscale8);
        }
        EXPECT_NEAR(qGray(thumb.pixel(100, 100)), 70, 2);
        const QImage shown = fx.view().Image(r);
        EXPECT_EQ(shown.size(), QSize(100, 200));
        EXPECT_NEAR(qGray(shown.pixel(50, 100)), 70, 2);
    }
}

}  // namespace

// A file that is no image is refused with this program's reason, the path named once.
TEST(OpenFiles, BrokenImageIsToldWithOurReasonAndThePathOnce)
{
    OpenFixture fx;
    const QString file = fx.folder + "/broken.png";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG\r\n\x1a\n this is not the rest of a picture");
    f.close();
    EXPECT_FALSE(fx.openChosen({file}));
    const QStringList errors = fx.errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Cannot open " + file + ": the file is damaged or is not an image that can be read.");
}

namespace {

QString convertTool()
{
    return QStandardPaths::findExecutable("convert");
}

bool runConvert(const QStringList& args)
{
    QProcess p;
    p.start(convertTool(), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// How the third directory of a four-page TIFF is damaged.
enum class Damage { Entries, Count, Offset };

// Damages the third directory of the classic TIFF at path.
bool damageThirdDirectory(const QString& path, Damage damage)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    const bool little = d.startsWith("II");
    const auto u16 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const uchar*>(d.constData()) + at;
        return little ? quint32(p[0] | p[1] << 8) : quint32(p[0] << 8 | p[1]);
    };
    const auto u32 = [&](qsizetype at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    const auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            d[at + (little ? i : 3 - i)] = char((v >> (8 * i)) & 0xFF);
    };
    quint32 previous = 0, offset = u32(4);
    for (int dir = 0; dir < 2; ++dir) {
        previous = offset;
        offset = u32(offset + 2 + 12 * u16(offset));
    }
    const quint32 entries = u16(offset);
    switch (damage) {
    case Damage::Entries:  // the tags are garbage, the link to the fourth page holds
        for (quint32 i = 0; i < entries * 12; ++i)
            d[qsizetype(offset + 2 + i)] = char(0xAB);
        break;
    case Damage::Count:  // more entries than the file holds
        d[qsizetype(offset)] = char(0xF0);
        d[qsizetype(offset + 1)] = char(0xFF);
        break;
    case Damage::Offset:  // the second page links to a place past the end
        put32(previous + 2 + 12 * u16(previous), quint32(d.size()) + 100000);
        break;
    }
    return f.seek(0) && f.write(d) == d.size();
}

struct DamagedTiffCase {
    const char* title;
    const char* firstPage;  // what ImageMagick draws as the first page
    Damage damage;
    QStringList topTexts;  // the pages that open
    const char* reason;    // why page 3 is not read
};

class DamagedTiff : public ::testing::TestWithParam<DamagedTiffCase> {};

// Every page the file names opens or is told, whatever the kind of its first page.
TEST_P(DamagedTiff, EveryPageOpensOrIsTold)
{
    const DamagedTiffCase& c = GetParam();
    if (convertTool().isEmpty())
        GTEST_SKIP() << "needs ImageMagick";
    OpenFixture fx;
    const QString file = fx.folder + "/four.tif";
    ASSERT_TRUE(runConvert(
        {"-size", "30x20", c.firstPage, "xc:green", "xc:blue", "xc:yellow", "-depth", "8", "-compress", "none", file}));
    ASSERT_TRUE(damageThirdDirectory(file, c.damage));
    fx.openChosen({file});
    EXPECT_EQ(fx.topTexts().join(' ').toStdString(), c.topTexts.join(' ').toStdString());
    EXPECT_EQ(fx.errors().join("\n--\n").toStdString(),
              QStringList({"Page 3 of " + file + " cannot be read: " + c.reason + "."}).join("\n--\n").toStdString());
}

const char* const kDamaged = "its directory in the file is damaged";
const char* const kDamagedAndLost = "its directory in the file is damaged, and the pages after it cannot be found";

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTiff,
    ::testing::Values(
        DamagedTiffCase{"Entries", "xc:red", Damage::Entries, {"four.tif[1]", "four.tif[2]", "four.tif[4]"}, kDamaged},
        DamagedTiffCase{"Count", "xc:red", Damage::Count, {"four.tif[1]", "four.tif[2]"}, kDamagedAndLost},
        DamagedTiffCase{"Offset", "xc:red", Damage::Offset, {"four.tif[1]", "four.tif[2]"}, kDamagedAndLost},
        DamagedTiffCase{"EntriesAlphaFirst",
                        "xc:#ff000080",
                        Damage::Entries,
                        {"four.tif[1]", "four.tif[2]", "four.tif[4]"},
                        kDamaged},
        DamagedTiffCase{
            "CountAlphaFirst", "xc:#ff000080", Damage::Count, {"four.tif[1]", "four.tif[2]"}, kDamagedAndLost},
        DamagedTiffCase{
            "OffsetAlphaFirst", "xc:#ff000080", Damage::Offset, {"four.tif[1]", "four.tif[2]"}, kDamagedAndLost}),
    [](const auto& info) { return std::string(info.param.title); });

namespace {

// How the pixels of the third page of a four-page LZW TIFF are lost.
enum class DataLoss { OffsetPastEnd, CountPastEnd, TilesPastEnd, GarbledLzw };

struct LostDataCase {
    const char* title;
    int w, h;  // small pages are read whole, large ones strip by strip for the thumbnail
    DataLoss loss;
};

// Writes four w x h RGB pages of LZW data (in strips, or tiles of 16 x 16), then
// damages the data of the third as `loss` says; the directories stay whole.
bool makeTiffWithLostPage(const QString& path, int w, int h, DataLoss loss)
{
    const bool tiled = loss == DataLoss::TilesPastEnd;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    toff_t dataAt = 0;
    tmsize_t dataSize = 0;
    for (int page = 0; page < 4; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Noise, so the LZW data is long and garbling it breaks its codes.
        std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 3);
        uint32_t seed = 12345u + uint32_t(page);
        for (uint8_t& b : pixels)
            b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        if (tiled) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
            std::vector<uint8_t> tile(16 * 16 * 3);
            for (int ty = 0; ty < h; ty += 16)
                for (int tx = 0; tx < w; tx += 16) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int y = 0; y < 16 && ty + y < h; ++y)
                        for (int x = 0; x < 16 && tx + x < w; ++x)
                            std::memcpy(&tile[size_t(y * 16 + x) * 3], &pixels[(size_t(ty + y) * w + tx + x) * 3], 3);
                    TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0);
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
            for (int y = 0; y < h; ++y)
                TIFFWriteScanline(t, &pixels[size_t(y) * w * 3], uint32_t(y), 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    // Where the third page's data (its first strip or tile) lies.
    t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t || !TIFFSetDirectory(t, 2))
        return false;
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    const ttag_t offsetTag = tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS;
    const ttag_t countTag = tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    if (!TIFFGetField(t, offsetTag, &offsets) || !TIFFGetField(t, countTag, &counts))
        return false;
    dataAt = offsets[0];
    dataSize = tmsize_t(counts[0]);
    TIFFClose(t);

    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray d = f.readAll();
    if (loss == DataLoss::GarbledLzw) {
        // The codes after the first few are noise: the decoder meets codes its table lacks.
        for (tmsize_t i = 8; i < dataSize; ++i)
            d[qsizetype(dataAt + i)] = char(0xFF);
    } else {
        // The entry of the offsets (or counts) in the third directory: its value, a
        // single offset or the first of the array, points past the end.
        const auto u16 = [&](qsizetype at) { return quint32(uchar(d[at]) | uchar(d[at + 1]) << 8); };
        const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
        const auto put32 = [&](qsizetype at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                d[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        if (!d.startsWith("II"))
            return false;
        quint32 ifd = u32(4);
        for (int dir = 0; dir < 2; ++dir)
            ifd = u32(ifd + 2 + 12 * u16(ifd));
        const quint32 wanted = loss == DataLoss::CountPastEnd ? (tiled ? 325 : 279) : (tiled ? 324 : 273);
        bool found = false;
        for (quint32 e = 0; e < u16(ifd); ++e) {
            const qsizetype at = qsizetype(ifd + 2 + 12 * e);
            if (u16(at) != wanted)
                continue;
            const qsizetype value = u32(at + 4) == 1 ? at + 8 : qsizetype(u32(at + 8));
            put32(value, loss == DataLoss::CountPastEnd ? quint32(d.size()) * 2 : quint32(d.size()) + 100000);
            found = true;
        }
        if (!found)
            return false;
    }
    return f.seek(0) && f.write(d) == d.size();
}

class LostPageData : public ::testing::TestWithParam<LostDataCase> {};

// A page whose pixels libtiff cannot read or decode is named with its reason, as a
// damaged directory is, and the other pages open.
TEST_P(LostPageData, PageIsToldAndTheOthersOpen)
{
    const LostDataCase& c = GetParam();
    OpenFixture fx;
    const QString file = fx.folder + "/lost.tif";
    ASSERT_TRUE(makeTiffWithLostPage(file, c.w, c.h, c.loss));
    fx.openChosen({file});
    EXPECT_EQ(fx.topTexts().join(' ').toStdString(), "lost.tif[1] lost.tif[2] lost.tif[4]");
    EXPECT_EQ(
        fx.errors().join("\n--\n").toStdString(),
        ("Page 3 of " + file + " cannot be read: its image data in the file is damaged or missing.").toStdString());
    // Shown or decoded, the page is refused the same way, never drawn black.
    EXPECT_THROW(kolba::workspace::LoadImagePage(file, 2), std::runtime_error);
    EXPECT_NO_THROW(kolba::workspace::LoadImagePage(file, 3));
}

INSTANTIATE_TEST_SUITE_P(Cases, LostPageData,
                         ::testing::Values(LostDataCase{"SmallStripPastEnd", 30, 20, DataLoss::OffsetPastEnd},
                                           LostDataCase{"LargeStripPastEnd", 900, 700, DataLoss::OffsetPastEnd},
                                           LostDataCase{"StripCountPastEnd", 900, 700, DataLoss::CountPastEnd},
                                           LostDataCase{"TilesPastEnd", 64, 48, DataLoss::TilesPastEnd},
                                           LostDataCase{"GarbledLzw", 900, 700, DataLoss::GarbledLzw}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace

// An 8 x 8 grey JPEG of 12-bit samples (extended sequential, one flat block):
// valid, of a precision the JPEG library here does not decode.
static QByteArray twelveBitJpeg()
{
    QByteArray j("\xFF\xD8", 2);
    const auto segment = [&](uchar marker, const QByteArray& body) {
        j.append(char(0xFF)).append(char(marker));
        j.append(char((body.size() + 2) >> 8)).append(char((body.size() + 2) & 0xFF)).append(body);
    };
    QByteArray dqt(1, char(0x10));  // 16-bit entries, table 0: all 1
    for (int i = 0; i < 64; ++i)
        dqt.append(char(0)).append(char(1));
    segment(0xDB, dqt);
    segment(0xC1, QByteArray("\x0C\x00\x08\x00\x08\x01\x01\x11\x00", 9));  // 12 bits, 8 x 8, one component
    QByteArray dht(1, char(0x00));  // DC table 0: one code of 1 bit, for category 0
    dht.append(char(1)).append(QByteArray(15, char(0))).append(char(0x00));
    segment(0xC4, dht);
    dht[0] = char(0x10);  // AC table 0: one code of 1 bit, end of block
    segment(0xC4, dht);
    segment(0xDA, QByteArray("\x01\x01\x00\x00\x3F\x00", 6));
    j.append(char(0x3F));  // DC 0, end of block, padded with ones
    j.append("\xFF\xD9", 2);
    return j;
}

// A JPEG of 12-bit samples is named with that reason, not as damaged; the
// viewer's decoding gives the same reason.
TEST(OpenFiles, TwelveBitJpegIsToldAsSuch)
{
    OpenFixture fx;
    const QString file = fx.folder + "/deep.jpg";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(twelveBitJpeg());
    f.close();
    ASSERT_TRUE(makeImage(fx.folder + "/ok.jpg", "JPEG", 10, 10, 96));
    EXPECT_TRUE(fx.openChosen({file, fx.folder + "/ok.jpg"}));
    EXPECT_EQ(fx.names(), QStringList({"ok.jpg"}));
    EXPECT_EQ(
        fx.errors().join("\n--\n").toStdString(),
        ("Cannot open " + file + ": it is a JPEG of 12-bit samples, and Kolba reads only 8-bit ones.").toStdString());
    EXPECT_EQ(kolba::workspace::JpegSamplePrecision(file), 12);
    EXPECT_EQ(kolba::workspace::JpegSamplePrecision(fx.folder + "/ok.jpg"), 8);
    try {
        kolba::workspace::LoadImagePage(file);
        ADD_FAILURE() << "a 12-bit JPEG was decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(OwnReasonText(QString::fromUtf8(e.what()), file).toStdString(),
                  "it is a JPEG of 12-bit samples, and Kolba reads only 8-bit ones");
    }
}

// A PNG saved by Qt with an eXIf chunk after its header giving `orientation`.
static bool writeOrientedPng(const QString& path, const QImage& image, int orientation)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return false;
    const QByteArray exif =
        QByteArray("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 18) + char(orientation) + QByteArray(7, '\0');
    QByteArray chunk(4, '\0');
    chunk[3] = char(exif.size());
    const QByteArray body = "eXIf" + exif;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    chunk += body;
    for (int i = 0; i < 4; ++i)
        chunk.append(char((crc >> (24 - 8 * i)) & 0xFF));
    const QByteArray out = png.left(33) + chunk + png.mid(33);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

// A PNG's eXIf orientation turns its record and its thumbnail, also a page large
// enough for the thumbnail to come from its rows and one whose turn keeps its size.
TEST(OpenFiles, PngIsTurnedAsItsExifSays)
{
    struct Case {
        QSize stored;
        int orientation;
        QSize opened;
    } const cases[] = {
        {{600, 600}, 6, {600, 600}}, {{900, 600}, 6, {600, 900}}, {{900, 600}, 3, {900, 600}}, {{60, 40}, 8, {40, 60}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        OpenFixture fx;
        // The left half dark: turned a quarter clockwise (6) it is the top half, turned
        // counter-clockwise (8) the bottom, half a turn (3) the right.
        QImage image(c.stored, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() / 2; ++x)
                image.setPixel(x, y, qRgb(0, 0, 0));
        const QString file = fx.folder + "/turned.png";
        ASSERT_TRUE(writeOrientedPng(file, image, c.orientation));
        EXPECT_TRUE(fx.openChosen({file}));
        ASSERT_EQ(fx.names(), QStringList({"turned.png"}));
        EXPECT_EQ(QSize(fx.at(0, "img_width").toInt(), fx.at(0, "img_height").toInt()), c.opened);
        const QImage thumb = fx.at(0, "img").value<QImage>();
        ASSERT_FALSE(thumb.isNull());
        const QRect r = kolba::workspace::RecordThumbnailRect(c.opened.width(), c.opened.height(), thumb.width());
        const QPoint topLeft = r.topLeft() + QPoint(r.width() / 5, r.height() / 5);
        const QPoint bottomRight = r.bottomRight() - QPoint(r.width() / 5, r.height() / 5);
        const bool darkTopLeft = c.orientation == 6;
        EXPECT_EQ(qGray(thumb.pixel(topLeft)) < 128, darkTopLeft);
        EXPECT_EQ(qGray(thumb.pixel(bottomRight)) < 128, c.orientation == 8 || c.orientation == 3);
        const QImage page = kolba::workspace::LoadImagePage(file);
        EXPECT_EQ(page.size(), c.opened);
    }
}

// Files whose content is not what their names say, or no image: each is named with
// its reason in one message for the batch; the good file still opens.
TEST(OpenFiles, FilesThatAreNoImageAreToldInOneList)
{
    if (convertTool().isEmpty())
        GTEST_SKIP() << "needs ImageMagick";
    OpenFixture fx;
    const QString d = fx.folder + "/";
    ASSERT_TRUE(runConvert({"-size", "20x20", "xc:red", "webp:" + d + "w.jpg"}));
    ASSERT_TRUE(makeGif(d + "g.png"));
    ASSERT_TRUE(makeGif(d + "typed.gif"));
    QFile random(d + "random.png");
    ASSERT_TRUE(random.open(QIODevice::WriteOnly));
    for (int i = 0; i < 4096; ++i)
        random.putChar(char((i * 7919 + 13) % 251));
    random.close();
    QFile empty(d + "empty.png");
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    ASSERT_TRUE(makeImage(d + "ok.png", "PNG", 10, 10, 96));
    EXPECT_TRUE(
        fx.openChosen({d + "w.jpg", d + "g.png", d + "random.png", d + "empty.png", d + "typed.gif", d + "ok.png"}));
    EXPECT_EQ(fx.names(), QStringList({"ok.png"}));
    const QString notImage = ": not an image that Kolba can read.";
    EXPECT_EQ(fx.errors().join("\n--\n").toStdString(), QStringList({"Not everything was opened:\n\n"
                                                                     "\u2022 Cannot open " +
                                                                     d + "w.jpg" + notImage +
                                                                     "\n"
                                                                     "\u2022 Cannot open " +
                                                                     d + "g.png" + notImage +
                                                                     "\n"
                                                                     "\u2022 Cannot open " +
                                                                     d + "random.png" + notImage +
                                                                     "\n"
                                                                     "\u2022 Cannot open " +
                                                                     d +
                                                                     "empty.png: empty file.\n"
                                                                     "\u2022 Cannot open " +
                                                                     d + "typed.gif" + notImage})
                                                            .join("\n--\n")
                                                            .toStdString());
}

// Every name chosen in the Open dialog that does not open is named with its reason,
// however it came (typed names that do not exist, a GIF, a folder); the good one opens.
TEST(OpenFiles, EveryChosenNameThatDoesNotOpenIsTold)
{
    OpenFixture fx;
    const QString d = fx.folder + "/";
    ASSERT_TRUE(makeGif(d + "anim.gif"));
    ASSERT_TRUE(makeImage(d + "good.png", "PNG", 10, 10, 96));
    ASSERT_TRUE(QDir().mkpath(d + "folder.png"));
    EXPECT_TRUE(fx.openChosen({d + "anim.gif", d + "missing.png", d + "folder.png", d + "good.png"}));
    EXPECT_EQ(fx.names(), QStringList({"good.png"}));
    EXPECT_EQ(fx.errors().join("\n--\n").toStdString(), ("Not everything was opened:\n\n"
                                                         "\u2022 Cannot open " +
                                                         d +
                                                         "anim.gif: not an image that Kolba can read.\n"
                                                         "\u2022 Cannot open " +
                                                         d +
                                                         "missing.png: the file does not exist.\n"
                                                         "\u2022 Cannot open " +
                                                         d + "folder.png: it is a folder.")
                                                            .toStdString());
}

// A printed file that cannot be opened stays in indocs, and the message says so.
TEST(OpenFiles, PrintedFileThatIsNoImageIsKeptAndNamed)
{
    if (convertTool().isEmpty())
        GTEST_SKIP() << "needs ImageMagick";
    OpenFixture fx;
    const QString in = fx.wv().Path_InDocs;
    ASSERT_TRUE(runConvert({"-size", "20x20", "xc:red", "webp:" + in + "image1.png"}));
    ASSERT_TRUE(makeImage(in + "image2.png", "PNG", 10, 10, 96));
    // A page that opens cut short is named where it went.
    ASSERT_TRUE(makeImage(fx.folder + "/whole.jpg", "JPEG", 300, 400, 96));
    ASSERT_TRUE(
        truncateCopy(fx.folder + "/whole.jpg", in + "image3.jpg", QFileInfo(fx.folder + "/whole.jpg").size() / 2));
    fx.wv().OpenFiles(0);
    EXPECT_EQ(fx.names(), QStringList({"image2.png", "image3.jpg"}));
    EXPECT_TRUE(QFileInfo::exists(in + "image1.png"));
    const QString scandocs = fx.wv().Path_ScanDocs;
    EXPECT_EQ(fx.errors().join("\n--\n").toStdString(),
              ("Not everything was opened:\n\n"
               "\u2022 Cannot open " +
               in +
               "image1.png: not an image that Kolba can read.\n"
               "\u2022 " +
               scandocs +
               "image3.jpg is cut short: only the part before the cut is opened.\n\n"
               "The printed files that were not opened are kept in " +
               in + ". Files there that are no image are not named again.")
                  .toStdString());
    // The next hand-over and the next start name it no more; the file stays.
    const int said = int(fx.errors().size());
    fx.wv().OpenFiles(0);
    TWorkspaceOperations nextStart;  // its own connection to the record, as a new process has
    fx.wv().SetWorkspaceOperations(&nextStart);
    fx.wv().OpenFiles(0);
    EXPECT_EQ(int(fx.errors().size()), said) << fx.errors().join("\n").toStdString();
    EXPECT_TRUE(QFileInfo::exists(in + "image1.png"));
    // Another file under that name is named again.
    ASSERT_TRUE(runConvert({"-size", "30x30", "xc:blue", "webp:" + in + "image1.png"}));
    fx.wv().OpenFiles(0);
    EXPECT_EQ(int(fx.errors().size()), said + 1);
}

// Half a JPEG opens as far as it goes, and the user is told that it is cut.
TEST(OpenFiles, HalfAJpegOpensAndIsToldAsCut)
{
    OpenFixture fx;
    const QString whole = fx.folder + "/whole.jpg", half = fx.folder + "/half.jpg";
    QImage img(400, 600, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    ASSERT_TRUE(img.save(whole, "JPEG", 90));
    ASSERT_TRUE(truncateCopy(whole, half, QFileInfo(whole).size() / 2));
    EXPECT_TRUE(fx.openChosen({half}));
    EXPECT_EQ(fx.names(), QStringList({"half.jpg"}));
    EXPECT_EQ(fx.errors().join('\n').toStdString(),
              (half + " is cut short: only the part before the cut is opened.").toStdString());
    // A whole JPEG is not.
    fx.dialogs.clearShown();
    EXPECT_TRUE(fx.openChosen({whole}));
    EXPECT_TRUE(fx.errors().isEmpty());
}

}  // namespace

namespace ws = kolba::workspace;

// A PNG's thumbnail made from its rows as they are decoded is the one drawn from the
// whole page: grey and RGB, portrait, landscape and very wide, with and without gamma.
TEST(OpenRules, StreamedPngThumbnailIsTheWholePagesThumbnail)
{
    OpenFixture fx;
    struct Case {
        const char* name;
        int w, h;
        QImage::Format format;
    };
    const Case cases[] = {{"grey-portrait.png", 703, 1001, QImage::Format_Grayscale8},
                          {"grey-wide.png", 5003, 411, QImage::Format_Grayscale8},
                          {"rgb-landscape.png", 1001, 703, QImage::Format_RGB888},
                          {"rgb-portrait.png", 401, 999, QImage::Format_RGB888}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage page(c.w, c.h, QImage::Format_RGB32);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                page.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 251, (x / 13 + y / 7) % 256));
        const QString file = fx.folder + "/" + c.name;
        ASSERT_TRUE(page.convertToFormat(c.format).save(file, "PNG"));
        const QImage streamed = ws::StreamedPngThumbnail(file, 200, int64_t(1) << 29, QSize(c.w, c.h));
        ASSERT_FALSE(streamed.isNull());
        const QImage whole =
            ws::DrawRecordThumbnail(ws::LoadPagePreview(file, 0, 200, int64_t(1) << 29), c.w, c.h, 200);
        ASSERT_EQ(streamed.format(), whole.format());
        EXPECT_EQ(streamed, whole);
    }
    // Pages too small for the box filter, and other kinds, are left to the whole page.
    ASSERT_TRUE(makeImage(fx.folder + "/small.png", "PNG", 300, 300, 96));
    EXPECT_TRUE(ws::StreamedPngThumbnail(fx.folder + "/small.png", 200, int64_t(1) << 29, QSize(300, 300)).isNull());
    ASSERT_TRUE(makeImage(fx.folder + "/a.jpg", "JPEG", 900, 900, 96));
    EXPECT_TRUE(ws::StreamedPngThumbnail(fx.folder + "/a.jpg", 200, int64_t(1) << 29, QSize(900, 900)).isNull());
    // A page of two resolutions opens with square pixels: its thumbnail is drawn from that page.
    QImage tall(1200, 900, QImage::Format_Grayscale8);
    tall.fill(90);
    tall.setDotsPerMeterX(11811);
    tall.setDotsPerMeterY(5906);
    ASSERT_TRUE(tall.save(fx.folder + "/300x150.png", "PNG"));
    ws::ImageInfo info;
    ASSERT_TRUE(ws::ReadImageInfo(fx.folder + "/300x150.png", 0, info));
    ASSERT_EQ(info.Height, 1800);
    EXPECT_TRUE(
        ws::StreamedPngThumbnail(fx.folder + "/300x150.png", 200, int64_t(1) << 29, QSize(info.Width, info.Height))
            .isNull());
}

// A TIFF page written by libtiff: grey or RGB, in strips of `rows` rows or in
// tile x tile tiles, `pages` times the same page; orientation and resolutions as given.
struct TiffPage {
    int w, h, samples;
    uint16_t photometric, compression;
    int rows = 0, tile = 0, predictor = 1, orientation = 1, pages = 1;
    float xres = 200, yres = 200;
};

bool writeTiff(const QString& path, const TiffPage& p, const QImage& pixels)
{
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    bool ok = true;
    for (int page = 0; page < p.pages && ok; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
        if (p.predictor != 1)
            TIFFSetField(t, TIFFTAG_PREDICTOR, p.predictor);
        TIFFSetField(t, TIFFTAG_ORIENTATION, p.orientation);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, p.xres);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, p.yres);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        const QImage src = pixels.convertToFormat(p.samples == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        const size_t rowBytes = size_t(p.w) * size_t(p.samples);
        if (p.tile > 0) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, p.tile);
            std::vector<unsigned char> tile(size_t(p.tile) * size_t(p.tile) * size_t(p.samples), 0);
            for (int y0 = 0; y0 < p.h && ok; y0 += p.tile)
                for (int x0 = 0; x0 < p.w && ok; x0 += p.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int r = 0; r < p.tile && y0 + r < p.h; ++r)
                        std::memcpy(tile.data() + size_t(r) * size_t(p.tile) * size_t(p.samples),
                                    src.constScanLine(y0 + r) + size_t(x0) * size_t(p.samples),
                                    size_t(std::min(p.tile, p.w - x0)) * size_t(p.samples));
                    ok = TIFFWriteTile(t, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0) >= 0;
                }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows > 0 ? p.rows : p.h);
            std::vector<unsigned char> row(rowBytes);
            for (int y = 0; y < p.h && ok; ++y) {
                std::memcpy(row.data(), src.constScanLine(y), rowBytes);
                ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
            }
        }
        ok = ok && TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    return ok;
}

QImage pixelsOf(int w, int h)
{
    QImage pixels(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.setPixel(x, y, qRgb((x * 7 + y) % 256, (x * y) % 251, (x / 13 + y / 7) % 256));
    return pixels;
}

// A TIFF page's thumbnail made strip by strip (or by rows of tiles) is the one drawn
// from the whole page, over the kinds, codecs, strip heights, tiles and odd sizes it
// takes; the pages it does not take are left to the whole page.
TEST(OpenRules, StreamedTiffThumbnailIsTheWholePagesThumbnail)
{
    OpenFixture fx;
    const int64_t maxPixels = int64_t(1) << 29;
    struct Case {
        const char* name;
        TiffPage page;
        bool streamed;  // false: left to the whole page
    };
    const Case cases[] = {
        {"grey-lzw-7rows", {1001, 703, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 7}, true},
        {"grey-white-deflate-predictor",
         {703, 1001, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_ADOBE_DEFLATE, 1, 0, 2},
         true},
        {"grey-wide-packbits", {5003, 411, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 3}, true},
        {"grey-none-one-strip", {999, 401, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0}, true},
        {"grey-tiled-deflate", {517, 1333, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 0, 48}, true},
        {"rgb-lzw-16rows", {1001, 703, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 16}, true},
        {"rgb-deflate-predictor", {401, 999, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 5, 0, 2}, true},
        {"rgb-none-one-strip", {1207, 805, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 0}, true},
        {"rgb-tiled-lzw-odd", {1333, 517, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 0, 32}, true},
        {"rgb-second-page", {811, 613, 3, PHOTOMETRIC_RGB, COMPRESSION_PACKBITS, 9, 0, 1, 1, 2}, true},
        {"grey-turned", {1001, 703, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8, 0, 1, 3}, false},
        {"rgb-quarter-turned", {1001, 703, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, 0, 1, 6}, false},
        {"rgb-jpeg", {1001, 703, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG, 16}, false},
        {"grey-two-resolutions",
         {1200, 900, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8, 0, 1, 1, 1, 200, 100},
         false},
        {"grey-small", {300, 300, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 8}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TiffPage& p = c.page;
        const QString file = fx.folder + "/" + c.name + ".tif";
        ASSERT_TRUE(writeTiff(file, p, pixelsOf(p.w, p.h)));
        const int k = p.pages - 1;
        ws::ImageInfo info;
        ASSERT_TRUE(ws::ReadImageInfo(file, k, info));
        const QImage streamed = ws::StreamedTiffThumbnail(file, k, 200, maxPixels, QSize(info.Width, info.Height));
        ASSERT_EQ(!streamed.isNull(), c.streamed);
        if (!c.streamed)
            continue;
        const QImage whole =
            ws::DrawRecordThumbnail(ws::LoadPagePreview(file, k, 200, maxPixels), info.Width, info.Height, 200);
        ASSERT_EQ(streamed.format(), whole.format());
        EXPECT_EQ(streamed, whole);
    }
    // A strip that cannot be decoded gives no thumbnail of the rows before it: the
    // whole page's reading then tells.
    const QString broken = fx.folder + "/broken.tif";
    ASSERT_TRUE(writeTiff(broken, {1001, 703, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 16}, pixelsOf(1001, 703)));
    uint64_t at = 0;
    {
        TIFF* t = TIFFOpen(QFile::encodeName(broken).constData(), "r");
        ASSERT_TRUE(t);
        uint64_t* offsets = nullptr;
        ASSERT_TRUE(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offsets));
        at = offsets[20];
        TIFFClose(t);
    }
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite) && f.seek(qint64(at)) && f.write("\xff\xff\xff\xff", 4) == 4);
    f.close();
    EXPECT_TRUE(ws::StreamedTiffThumbnail(broken, 0, 200, maxPixels, QSize(1001, 703)).isNull());
    // Not a TIFF.
    ASSERT_TRUE(makeImage(fx.folder + "/a.png", "PNG", 900, 900, 96));
    EXPECT_TRUE(ws::StreamedTiffThumbnail(fx.folder + "/a.png", 0, 200, maxPixels, QSize(900, 900)).isNull());
}

// A rendered PDF page is written straight from its pixels: the same bytes as
// Qt's BMP writer gives of the page, for widths with and without row padding.
TEST(OpenRules, PdfPageFileIsTheBmpQtWritesOfThePage)
{
    QTemporaryDir dir;
    struct Case {
        int w, h, dpm;
    };
    const Case cases[] = {{1, 1, 3780}, {3, 5, 2835}, {794, 1123, 3780}, {1241, 7, 11811}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        QImage page(c.w, c.h, QImage::Format_BGR888);
        uint32_t seed = uint32_t(c.w * 31 + c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                seed = seed * 1103515245u + 12345u;
                page.setPixel(x, y, 0xff000000u | (seed >> 8));
            }
        page.setDotsPerMeterX(c.dpm);
        page.setDotsPerMeterY(c.dpm);
        const QString ours = dir.path() + "/ours.bmp", qt = dir.path() + "/qt.bmp";
        ASSERT_EQ(kolba::workspace::WritePageBmp(page, ours), 0);
        ASSERT_TRUE(page.save(qt, "BMP"));
        QFile a(ours), b(qt);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_TRUE(a.readAll() == b.readAll());
    }
}

namespace {

// A PDF of pages of the given sizes in points, each a blue square and a red
// bar over a grey gradient, so that thumbnails average real edges.
bool makeSizedPdf(const QString& path, const QList<QSizeF>& pages)
{
    const QString gs = ghostscript();
    if (gs.isEmpty())
        return false;
    QByteArray prog = "%!PS\n";
    for (const QSizeF& s : pages) {
        const QByteArray w = QByteArray::number(s.width()), h = QByteArray::number(s.height());
        prog += "<< /PageSize [" + w + " " + h + "] >> setpagedevice\n";
        prog += "0 1 19 { /i exch def i 20 div setgray i " + w + " mul 20 div 0 " + w + " 20 div " + h +
                " rectfill } for\n";
        prog +=
            "0 0 1 setrgbcolor " + w + " 0.1 mul " + h + " 0.2 mul " + w + " 0.37 mul " + h + " 0.29 mul rectfill\n";
        prog += "1 0 0 setrgbcolor 0 " + h + " 0.7 mul " + w + " " + h + " 0.013 mul rectfill showpage\n";
    }
    QFile f(path + ".ps");
    if (!f.open(QIODevice::WriteOnly) || f.write(prog) != prog.size())
        return false;
    f.close();
    QProcess run;
    run.start(gs, {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path, path + ".ps"});
    const bool ok = run.waitForFinished(60000) && run.exitCode() == 0;
    QFile::remove(path + ".ps");
    return ok && QFile::exists(path);
}

}  // namespace

namespace {

// A PDF written out here: pages of odd sizes with text in a font of the system,
// a blend mode, constant and soft-mask transparency, a shading and an inline
// image, the kinds of drawing whose pixels differ most between renderers.
QByteArray drawingsPdf()
{
    const QByteArray content =
        "1 0 0 rg 5 5 60 40 re f\n"
        "/G1 gs 0 0 1 rg 30 20 50 50 re f\n"
        "/G2 gs 0 0.6 0 rg BT /F1 14 Tf 4 60 Td (Transparent text) Tj ET\n"
        "q 20 0 0 10 50 50 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID ff0000 00ff00 0000ff ffff00 > EI Q\n"
        "/G3 gs /Sh1 sh\n";
    const QByteArray mask = "0.2 g 0 0 200 200 re f 1 g 10 30 60 40 re f";
    QList<QByteArray> objs;
    objs << "<< /Type /Catalog /Pages 2 0 R >>";
    objs << "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
    const QByteArray resources =
        " /Group << /S /Transparency /CS /DeviceRGB >> /Resources << /ExtGState << /G1 << /ca 0.5 /BM /Multiply >> "
        "/G2 << /ca 0.3 >> /G3 << /ca 0.4 /SMask << /S /Luminosity /G 8 0 R >> >> >> /Font << /F1 7 0 R >> "
        "/Shading << /Sh1 9 0 R >> >> >>";
    for (const QByteArray& box :
         {QByteArray("[0 0 101 77]"), QByteArray("[0 0 595 842]"), QByteArray("[0 0 93.5 141]")})
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Contents 6 0 R" + resources;
    objs << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    objs << "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Italic >>";
    objs << "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS /DeviceGray >> "
            "/Length " +
                QByteArray::number(mask.size()) + " >>\nstream\n" + mask + "\nendstream";
    objs << "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 40 100 80] /Function << /FunctionType 2 "
            "/Domain [0 1] /C0 [1 1 0] /C1 [0 0.5 1] /N 1 >> /Extend [true true] >>";
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objs.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype o : offsets)
        out += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace

// The page files of an opened PDF are the BMP that Qt writes of the page as the
// PDF page renderer draws it (RenderPage), byte for byte, at two resolutions and
// for widths with and without row padding; their thumbnails are the ones the
// files give.
TEST(OpenFiles, PdfPageFilesAreTheBmpOfTheRenderersPage)
{
    namespace ws = kolba::workspace;
    QTemporaryDir dir;
    const QString pdf = dir.path() + "/drawings.pdf";
    {
        QFile f(pdf);
        const QByteArray bytes = drawingsPdf();
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    QFile in(pdf);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    kolba::platform::TPdf doc;
    doc.LoadFromBytes(in.readAll());
    doc.SetActive(true);
    ASSERT_EQ(doc.PageCount(), 3);
    for (const int ppi : {96, 150}) {
        SCOPED_TRACE(ppi);
        QSet<QString> taken;
        const QString folder = dir.path() + "/" + QString::number(ppi);
        ASSERT_TRUE(QDir().mkpath(folder));
        const std::vector<ws::TRenderedPdfPage> pages = ws::RenderPdfPages(pdf, folder, ppi, taken, 130);
        ASSERT_EQ(pages.size(), 3u);
        for (int p = 1; p <= 3; ++p) {
            SCOPED_TRACE(p);
            doc.SetPageNumber(p);
            const QSize size = ws::PdfPagePixels(doc.PageWidth(), doc.PageHeight(), ppi);
            QImage page = doc.RenderPage(0, 0, size.width(), size.height(), 0, 0xFFFFFF);
            page.setDotsPerMeterX(ws::DotsPerMeterOfDpi(ppi));
            page.setDotsPerMeterY(ws::DotsPerMeterOfDpi(ppi));
            const QString qt = folder + "/qt.bmp";
            ASSERT_TRUE(page.save(qt, "BMP"));
            QFile a(pages[size_t(p - 1)].path), b(qt);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            EXPECT_TRUE(a.readAll() == b.readAll()) << pages[size_t(p - 1)].path.toStdString();
            EXPECT_EQ(pages[size_t(p - 1)].thumbnail, ws::PdfPageThumbnail(page, 130));
        }
    }
}

// The record thumbnail of a rendered PDF page is made from the pixels in memory:
// the same format and pixels as the page file gives when it is read back, for
// portrait and landscape pages that are box filtered and for small pages that are
// scaled smoothly.
TEST(OpenFiles, PdfPageThumbnailIsTheOneItsPageFileGives)
{
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    namespace ws = kolba::workspace;
    OpenFixture fx;
    const QList<QSizeF> sizes = {{595, 842}, {842, 595}, {100, 60}, {40, 130}, {612, 1008}};
    ASSERT_TRUE(makeSizedPdf(fx.folder + "/mixed.pdf", sizes));
    for (const int side : {200, 130}) {
        SCOPED_TRACE(side);
        fx.wv().frame_width = side;
        const int before = fx.images().RecordCount();
        ASSERT_TRUE(fx.openChosen({fx.folder + "/mixed.pdf"}));
        ASSERT_EQ(fx.images().RecordCount(), before + sizes.size());
        for (int r = before; r < fx.images().RecordCount(); ++r) {
            SCOPED_TRACE(r);
            const QString path = fx.at(r, "image_path").toString();
            const int w = fx.at(r, "img_width").toInt(), h = fx.at(r, "img_height").toInt();
            const QImage fromFile =
                ws::DrawRecordThumbnail(ws::LoadPagePreview(path, 0, side, int64_t(1) << 29), w, h, side);
            const QImage shown = fx.at(r, "img").value<QImage>();
            EXPECT_EQ(shown.format(), fromFile.format());
            EXPECT_EQ(shown.size(), QSize(side, side));
            EXPECT_TRUE(shown == fromFile);
        }
    }
}

// A rendered PDF page goes into the gallery without its page file being read
// back: no read of a page file's name (the pages are written under hidden names and
// renamed; the gallery's record syncs them without reading), while the records hold
// the pages' sizes and thumbnails.
TEST(OpenFiles, PdfPagesAreNotReadBackFromTheirFiles)
{
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    ASSERT_TRUE(makePdf(fx.folder + "/w.pdf", 3));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(fx.wv().Path_ScanDocs).constData(), IN_ACCESS), 0);
    ASSERT_TRUE(fx.openChosen({fx.folder + "/w.pdf"}));
    QStringList opened;
    alignas(inotify_event) char buf[1 << 16];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->len > 0 && !QString::fromLocal8Bit(e->name).startsWith('.'))
                opened.push_back(QString::fromLocal8Bit(e->name));
            p += sizeof(inotify_event) + e->len;
        }
    ::close(watch);
    EXPECT_EQ(fx.names(), QStringList({"w_PDF[1].bmp", "w_PDF[2].bmp", "w_PDF[3].bmp"}));
    EXPECT_EQ(opened.join(", ").toStdString(), "");
    EXPECT_EQ(fx.at(0, "img_width").toInt(), 794);
    EXPECT_EQ(fx.at(0, "img_dpi").toInt(), 96);
}

// A page file that cannot be written whole (here a file-size limit that the first,
// small page fits and the second, large one does not) refuses the PDF with the
// reason, and no page of it, whole or hidden, stays in scandocs.
TEST(OpenFiles, PdfPageThatCannotBeWrittenLeavesNoPageBehind)
{
    if (ghostscript().isEmpty())
        GTEST_SKIP() << "needs Ghostscript";
    OpenFixture fx;
    ASSERT_TRUE(makeSizedPdf(fx.folder + "/big.pdf", {{100, 100}, {595, 842}, {100, 100}}));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 1 << 20;  // the small pages' 53 KB fit, the A4 page's 2.6 MB do not
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool opened = fx.openChosen({fx.folder + "/big.pdf"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(opened);
    EXPECT_EQ(fx.images().RecordCount(), 0);
    const QString errors = fx.errors().join('\n');
    EXPECT_TRUE(errors.contains("big.pdf") && errors.contains("File too large")) << errors.toStdString();
    EXPECT_EQ(QDir(fx.wv().Path_ScanDocs).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(), "");
}
