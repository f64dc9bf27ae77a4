// PDF documents of assembled pages, read back with poppler's tools: page sizes
// in points, images at their own pixel size, DCT or Flate, colour and polarity.
#include "OutputFixtures.h"
#include "SmallDisk.h"

#include "output/PdfPages.h"
#include "output/uPageWriter.h"
#include "output/uPdfDocuments.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/Shell.h"
#include "platform/pdf/PdfDocumentGDI.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <tiffio.h>

#include <gtest/gtest.h>

#include <optional>

using namespace outputtest;
using kolba::workspace::TFreeWinBitmap;

namespace {

// Every path handed to OpenDocument is recorded, so the tests can compare what the desktop
// received with what was written.
class RecordingShell : public kolba::platform::IShell {
public:
    bool OpenDocument(const QString& p) override
    {
        opened << p;
        return true;
    }
    bool StartProgram(const QString&, const QStringList&) override { return true; }
    QStringList opened;
};

// Only the ShowPage arguments are kept; the cancel test checks that page 1 was asked for once.
class RecordingWindow : public IMainWindowMessages {
public:
    void ShowPage(int wparam) override { pages << wparam; }
    void SetGalleryWidth(int) override {}
    void ShowAssemblyOptions(int) override {}
    void Relocalize() override {}
    void OpenSaveOneImageOptions() override {}
    QList<int> pages;
};

class PdfDocuments : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDefaultTextLists(QStringLiteral("Kolba"));
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        kolba::platform::SetDialogs(&dialogs);
        kolba::platform::SetShell(&shell);
        using FT = TFieldType;
        // mdImages has only an id. mdAssembly holds the page records that the PDF step walks, one
        // per page file named in name_img.
        mdImages = std::make_unique<TMemData>("mdImages", std::vector<TFieldDef>{{"id", FT::AutoInc}});
        mdAssembly = std::make_unique<TMemData>(
            "mdAssembly",
            std::vector<TFieldDef>{{"name_img", FT::String, 20}, {"id", FT::AutoInc}, {"num", FT::Integer}}, "num");
        mdImages->Open();
        mdAssembly->Open();
        // The data source starts on the assembly. The cancel test checks that it ends on mdImages.
        ds.SetDataSet(mdAssembly.get());
        wv.AttachDataModule(mdImages.get(), mdAssembly.get(), &ds);
        wv.HandleMainWindow = &window;
        // Page files go under assembly/ and documents under out/. Both folders exist before any
        // test, so listings of out/ show only what the step wrote.
        wv.Path_Assembly = dir.path() + "/assembly/";
        QDir().mkpath(wv.Path_Assembly);
        QDir().mkpath(dir.path() + "/out");
        // Page sizes in points come from this resolution, unless a test changes it.
        wv.s_dpi = 200;
    }
    void TearDown() override
    {
        kolba::platform::SetShell(nullptr);
        kolba::platform::SetDialogs(nullptr);
        FreeDefaultTextLists();
    }
    // Writes a page through the page writer and appends its assembly record.
    void addPage(int format, int out, int press, int w = 120, int h = 160)
    {
        // The page number follows the record count, so the first page is Assembly_1 and its record
        // is appended next.
        const int n = mdAssembly->RecordCount() + 1;
        TAssemblyParams& ap = wv.AssemblyParams;
        ap.ImgFormat = format;
        ap.ImgFormatJpgOutFormat = out;
        // press also sets the JPEG level, so addPage(1, 1, 1) writes a colour JPEG at level 1,
        // which is 75.
        ap.ImgFormatJpgQuality = press;
        ap.ImgFormatJpgExtensoin = 1;
        ap.ImgFormatTiffOutFormat = out;
        ap.ImgFormatTiffPress = press;
        ap.ImgFormatTiffThreshold = 128;
        TFreeWinBitmap bmp(MakePage(w, h, 32));
        ASSERT_TRUE(kolba::output::FormatSkleyka1(wv, bmp, 1, n));
        // The record takes the name the writer actually used, ImgRESULT, including its extension.
        addRecord(ap.ImgRESULT);
    }
    void addRecord(const QString& name)
    {
        mdAssembly->Append();
        mdAssembly->FieldByName("name_img").SetAsString(name);
        mdAssembly->FieldByName("num").SetAsInteger(mdAssembly->RecordCount() + 1);
        mdAssembly->Post();
    }
    void chooseOneDocument(bool one, int qualityIndex)
    {
        // One document goes to out/Scan.pdf. Separate documents use the stem "Scan_", to which the
        // page's number is added.
        wv.PDF_SAVE_PATH = dir.path() + "/out/Scan" + (one ? "" : "_");
        // The page-count suffix is cleared, so a test sets it only when it checks names with it.
        wv.PDF_SAVE_PATH_NUM_PAGE.clear();
        wv.PDF_SAVE_Multipage = one;
        // The index picks the PDF JPEG quality from the list tested in
        // QualityListFollowsItsLabels; 0 means lossless.
        wv.AssemblyParams.ImgFormatJpgQualityPDF = qualityIndex;
    }
    QString out(const QString& name) const { return dir.path() + "/out/" + name; }

    QTemporaryDir dir;
    kolba::platform::ScriptedDialogService dialogs;
    RecordingShell shell;
    RecordingWindow window;
    std::unique_ptr<TMemData> mdImages, mdAssembly;
    TDataSource ds;
    TmdKolbaWorkValue wv;
};

TEST(PdfRules, PointsOfPixelsRoundHalvesToEven)
{
    struct Case {
        int pixels, dpi, points;
    };
    // Points are pixels * 72 / dpi, with halves rounded to even. 1654 * 72 / 200 = 595.44 gives
    // 595, 5 * 72 / 144 = 2.5 gives 2, and 7 * 72 / 144 = 3.5 gives 4.
    const Case cases[] = {{1654, 200, 595}, {2339, 200, 842}, {2480, 300, 595}, {3508, 300, 842},
                          {5, 144, 2},      {7, 144, 4},      {100, 72, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(kolba::output::PixelsToPoints(c.pixels, c.dpi), c.points) << c.pixels << "@" << c.dpi;
}

TEST(PdfRules, QualityListFollowsItsLabels)
{
    // Indices 0 to 5, then -1, give 0, 100, 75, 50, 25, 0 and 0. Index 0 is lossless, and anything
    // past the list gives 0 too.
    const int expected[] = {0, 100, 75, 50, 25, 0, 0};
    // For i = 6, the argument is 6 - 7 = -1, which checks a negative index.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(kolba::output::PdfJpegQuality(i - (i == 6 ? 7 : 0)), expected[i]) << i;
}

TEST_F(PdfDocuments, OneDocumentKeepsPixelsColourAndPolarity)
{
    addPage(2, 0, 2);            // 1-bit G4 TIFF, patched
    addPage(1, 1, 1);            // colour JPEG at 75
    addPage(0, 0, 0, 200, 100);  // PNG, landscape
    chooseOneDocument(true, 0);  // lossless
    wv.PDF_SAVE = true;
    // The step returns the documents written, hands each to the shell to open, and clears
    // PDF_SAVE.
    const QStringList docs = kolba::output::WritePdfDocuments(wv);
    ASSERT_EQ(docs, QStringList{out("Scan.pdf")});
    EXPECT_EQ(shell.opened, docs);
    EXPECT_FALSE(wv.PDF_SAVE);

    const QString pdf = docs[0];
    EXPECT_EQ(PdfPageSize(pdf, 1), "43 x 58");  // 120 x 160 px at 200 dpi: 43.2 x 57.6
    const QList<PdfImageRow> images = ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[0].width, 120);
    EXPECT_EQ(images[0].height, 160);
    EXPECT_EQ(images[0].color, "gray");
    EXPECT_EQ(images[0].enc, "image");  // Flate
    EXPECT_EQ(images[1].color, "rgb");
    EXPECT_EQ(images[1].enc, "jpeg");  // the page file as it is
    EXPECT_EQ(images[2].width, 200);
    EXPECT_EQ(images[2].enc, "image");

    // The JPEG page's bytes stand in the document unchanged.
    EXPECT_TRUE(ReadAll(pdf).contains(ReadAll(wv.Path_Assembly + "Assembly_2.jpg")));

    // Rendering at the page's own 200 dpi gives a pixel for each page pixel. (10, 80) lies in the
    // black left half and (width - 10, 140) in the white right half.
    const QImage bw = RenderPdfPage(pdf, 1, 200);
    ASSERT_FALSE(bw.isNull());
    EXPECT_LT(qGray(bw.pixel(10, 80)), 40);                 // black half stays black
    EXPECT_GT(qGray(bw.pixel(bw.width() - 10, 140)), 215);  // white half stays white
    const QImage colour = RenderPdfPage(pdf, 2, 200);
    // A pixel right of centre on the top rows of the colour page must stay red through the JPEG.
    const QRgb red = colour.pixel(colour.width() / 2 + 10, 10);
    EXPECT_GT(qRed(red), 180);
    EXPECT_LT(qGreen(red), 80);
    EXPECT_LT(qBlue(red), 80);
}

TEST_F(PdfDocuments, PageSizeFollowsTheOutputResolution)
{
    // A 1654 x 2339 page at 200 dpi gives 595 x 842 points.
    addPage(1, 0, 1, 1654, 2339);
    chooseOneDocument(true, 0);
    ASSERT_EQ(kolba::output::WritePdfDocuments(wv).size(), 1);
    // pdfinfo prints the media box as written.
    const QString size = PdfPageSize(out("Scan.pdf"), 1);
    EXPECT_EQ(size, "595 x 842");
    wv.s_dpi = 300;  // the record's resolution does not count
    ASSERT_EQ(kolba::output::WritePdfDocuments(wv).size(), 1);
    // At 300 dpi, 1654 * 72 / 300 = 396.96 gives 397, and 2339 * 72 / 300 = 561.36 gives 561.
    EXPECT_EQ(PdfPageSize(out("Scan.pdf"), 1), "397 x 561");
}

TEST_F(PdfDocuments, ForcedQualityReencodesOnlyWhereItMust)
{
    addPage(1, 1, 1);  // JPEG at 75
    addPage(0, 0, 0);  // PNG
    struct Case {
        int index;
        bool jpegKept;
        QString pngEnc;
    };
    // Index 2 (75) matches the page's own quality, so the JPEG bytes are kept. Indices 1 (100) and
    // 4 (25) re-encode them. Any non-zero index turns the PNG into JPEG, while index 0 keeps it
    // Flate.
    const Case cases[] = {{2, true, "jpeg"}, {1, false, "jpeg"}, {4, false, "jpeg"}, {0, true, "image"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        chooseOneDocument(true, c.index);
        const QStringList docs = kolba::output::WritePdfDocuments(wv);
        ASSERT_EQ(docs.size(), 1);
        // "Kept" means the page file's bytes appear verbatim in the document.
        EXPECT_EQ(ReadAll(docs[0]).contains(ReadAll(wv.Path_Assembly + "Assembly_1.jpg")), c.jpegKept);
        const QList<PdfImageRow> images = ListPdfImages(docs[0]);
        ASSERT_EQ(images.size(), 2);
        EXPECT_EQ(images[0].enc, "jpeg");
        EXPECT_EQ(images[1].enc, c.pngEnc);
        EXPECT_EQ(images[1].width, 120);
    }
}

// A page file lost from the assembly folder: no document goes without it, in
// either mode, and the message names the page.
TEST_F(PdfDocuments, ALostPageWritesNoDocumentAndIsNamed)
{
    for (int i = 0; i < 5; ++i)
        addPage(0, 0, 0, 40, 30);
    const QString lost = wv.Path_Assembly + "Assembly_3.png";
    // Page 3 of five is removed after its record was added, so the record still names it.
    QFile::remove(lost);
    for (bool one : {false, true}) {
        SCOPED_TRACE(one);
        chooseOneDocument(one, 3);
        // With one document the suffix follows the stem: Scan_5pages_.pdf. With separate documents
        // the third page's would be Scan_ plus _3 plus the suffix.
        wv.PDF_SAVE_PATH_NUM_PAGE = "_5pages_";
        try {
            kolba::output::WritePdfDocuments(wv);
            // The step must throw in both modes.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const QString target = out(one ? "Scan_5pages_.pdf" : "Scan__3_5pages_.pdf");
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      "The file " + target + " was not saved: the assembled page " + lost + " is missing");
        }
        // Nothing may be written in either mode, not even the documents for pages 1 and 2 when
        // each page has its own.
        EXPECT_TRUE(QDir(dir.path() + "/out").entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(shell.opened.isEmpty());
    }
}

// The PDF step onto a disk that fills up, and under a file-size limit: the
// document is not cut into the target's place, an older one stays, nothing is
// handed to the desktop, and the reason is named. With room it is whole
// (qpdf --check) and opened.
TEST_F(PdfDocuments, AFullDiskKeepsTheOlderDocumentAndOpensNothing)
{
    const QString disk = dir.path() + "/out";
    // The output folder is a 2 MiB disk. Where mounting is not possible, the test is skipped.
    kolba::test::SmallDisk small(QFile::encodeName(disk).toStdString(), 2 << 20);
    if (!small.Mounted())
        GTEST_SKIP() << small.WhyNot();
    // Pages of noise, about 360 KB each in any form.
    for (int n = 1; n <= 2; ++n) {
        QImage noise(300, 400, QImage::Format_RGB888);
        // Each page gets its own seed, so the two pages differ and neither compresses well.
        uint32_t seed = uint32_t(n);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width() * 3; ++x) {
                seed = seed * 1103515245u + 12345u;
                // Bits 16 to 23 of the state give each byte.
                noise.scanLine(y)[x] = uchar(seed >> 16);
            }
        ASSERT_TRUE(noise.save(wv.Path_Assembly + QString("Assembly_%1.png").arg(n), "PNG"));
        addRecord(QString("Assembly_%1.png").arg(n));
    }
    chooseOneDocument(true, 0);
    const QString target = out("Scan.pdf");
    // This placeholder is the older document that every failed write must leave in place.
    WriteAll(target, "older");
    struct Case {
        const char* name;
        bool full;
        int error;
    };
    // A full disk should report ENOSPC, and a 16 KiB file-size limit should report EFBIG.
    for (const Case& c : {Case{"full", true, ENOSPC}, Case{"limit", false, EFBIG}}) {
        SCOPED_TRACE(c.name);
        if (c.full) {
            // 16 KiB left is far less than the two pages of about 360 KB each.
            ASSERT_TRUE(small.FillLeaving(16 << 10));
        }
        std::string what;
        {
            // The optional holds a limit only in the limit case, and it ends with the block,
            // before the checks.
            std::optional<kolba::test::FileSizeLimit> limit;
            if (!c.full)
                limit.emplace(16 << 10);
            try {
                kolba::output::WritePdfDocuments(wv);
            } catch (const std::runtime_error& e) {
                what = e.what();
            }
        }
        // Room comes back before the checks, so the reads and the final write are not refused.
        small.Empty();
        // The reason may be the document's or that of its image spool in the temporary folder.
        const std::string reason = kolba::platform::SystemReason(c.error);
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(what.rfind(("The file " + target + " was not saved: ").toStdString(), 0), 0u) << what;
        EXPECT_TRUE(what.size() > reason.size() && what.substr(what.size() - reason.size()) == reason) << what;
        EXPECT_EQ(ReadAll(target), "older");
        // Only Scan.pdf remains, so no temporary or partial file is left beside it.
        EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList{"Scan.pdf"});
        EXPECT_TRUE(shell.opened.isEmpty());
    }
    // With room, the document is written in the target's place and opened once.
    EXPECT_EQ(kolba::output::WritePdfDocuments(wv), QStringList{target});
    EXPECT_EQ(shell.opened, QStringList{target});
    // Without qpdf, the test ends here; the checks above have already run.
    if (QStandardPaths::findExecutable("qpdf").isEmpty())
        GTEST_SKIP() << "qpdf is not installed";
    QProcess check;
    check.start("qpdf", {"--check", target});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    EXPECT_EQ(ListPdfImages(target).size(), 2);
}

TEST_F(PdfDocuments, MultiPageTiffGivesAPagePerTiffPage)
{
    TIFF* t = TIFFOpen(QFile::encodeName(wv.Path_Assembly + "Assembly_1.tiff").constData(), "w");
    ASSERT_NE(t, nullptr);
    // There are three pages of 16 pixels across, 8, 9 and 10 rows high, grey at 0, 60 and 120.
    for (int p = 0; p < 3; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8 + p);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        std::vector<uint8_t> row(16, uint8_t(60 * p));
        for (int y = 0; y < 8 + p; ++y)
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        // Each call ends one page's directory and starts the next.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    addRecord("Assembly_1.tiff");
    chooseOneDocument(true, 0);
    const QStringList docs = kolba::output::WritePdfDocuments(wv);
    ASSERT_EQ(docs.size(), 1);
    const QList<PdfImageRow> images = ListPdfImages(docs[0]);
    ASSERT_EQ(images.size(), 3);
    // The third page's image keeps its own height of 10.
    EXPECT_EQ(images[2].height, 10);
}

TEST_F(PdfDocuments, SixteenBitPageIsPlacedAtEightBitsPerSample)
{
    TIFF* t = TIFFOpen(QFile::encodeName(wv.Path_Assembly + "Assembly_1.tiff").constData(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> row(8 * 3, 0);
    for (int x = 0; x < 8; ++x)
        row[size_t(x) * 3] = 65535;  // red
    for (int y = 0; y < 4; ++y)
        TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    TIFFClose(t);
    addRecord("Assembly_1.tiff");
    chooseOneDocument(true, 0);
    const QStringList docs = kolba::output::WritePdfDocuments(wv);
    ASSERT_EQ(docs.size(), 1);
    const QList<PdfImageRow> images = ListPdfImages(docs[0]);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0].color, "rgb");
    EXPECT_EQ(images[0].width, 8);
    const QImage page = RenderPdfPage(docs[0], 1, 200);
    // At 8 bits the red must still render red, with little green.
    EXPECT_GT(qRed(page.pixel(2, 2)), 200);
    EXPECT_LT(qGreen(page.pixel(2, 2)), 60);
}

TEST_F(PdfDocuments, NoDocumentWhenEveryPageFileIsMissing)
{
    // The record names a page file that was never written.
    addRecord("Assembly_1.png");
    chooseOneDocument(true, 0);
    EXPECT_THROW(kolba::output::WritePdfDocuments(wv), std::runtime_error);
    EXPECT_FALSE(QFile::exists(out("Scan.pdf")));
    EXPECT_TRUE(shell.opened.isEmpty());
    // Without records at all there is nothing to write, and the step says so once.
    mdAssembly->Close();
    mdAssembly->Open();
    // With no records the result is empty, and this call shows no message.
    EXPECT_TRUE(kolba::output::WritePdfDocuments(wv).isEmpty());
    EXPECT_TRUE(dialogs.shown().isEmpty());
    // The save dialog answers Ok. The non-empty filter gets GoToPDF2 past its first check, which
    // the cancel test shows stops on an empty filter.
    dialogs.OnModal("frmSaveAssembly", [](QDialog&) { return kolba::platform::TModalResult::Ok; });
    wv.AssemblyParams.SaveImgFilter = "PNG|*.png";
    kolba::output::GoToPDF2(wv);
    EXPECT_FALSE(QFile::exists(out("Scan.pdf")));
    QStringList messages;
    for (const auto& m : dialogs.shown())
        if (m.kind == "ShowMessage")
            messages << m.text;
    // The step says exactly once that no page file was found.
    EXPECT_EQ(messages, QStringList{"No page file of the assembly was found."});
    EXPECT_TRUE(shell.opened.isEmpty());
}

TEST_F(PdfDocuments, TheStepGivesEverythingBackWhenTheDialogIsCancelled)
{
    // An empty filter means nothing has been assembled yet. The step shows one message and asks
    // the window for no page.
    wv.AssemblyParams.SaveImgFilter.clear();
    kolba::output::GoToPDF2(wv);
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].text, "You should first Edit image or recognize text (OCR)!");
    EXPECT_TRUE(window.pages.isEmpty());

    dialogs.clearShown();
    addPage(0, 0, 0);
    addPage(0, 0, 0);
    mdAssembly->Last();
    // The last record's id is kept, so the test can see that the cancel puts the cursor back on
    // it.
    const int lastId = mdAssembly->FieldByName("id").AsInteger();
    kolba::output::GoToPDF2(wv);  // the save dialog answers Cancel
    EXPECT_FALSE(wv.PDF_SAVE);
    EXPECT_EQ(ds.DataSet(), mdImages.get());
    EXPECT_EQ(mdAssembly->FieldByName("id").AsInteger(), lastId);
    // The window is asked once for page 1.
    EXPECT_EQ(window.pages, QList<int>{1});
    EXPECT_FALSE(QFile::exists(out("Scan.pdf")));
}

}  // namespace

// A lossless PNG page stands in the document with its own compressed rows (PNG
// predictors) and renders to the page's pixels; a PNG the predictors cannot carry
// (alpha, interlace) goes the decoded way and renders the same.
TEST_F(PdfDocuments, PngPagesKeepTheirRowsAndRenderTheirPixels)
{
    struct Source {
        const char* name;
        QImage::Format format;
        bool interlaced;
        bool passed;  // its image data stands in the PDF
    };
    const Source sources[] = {{"rgb.png", QImage::Format_RGB888, false, true},
                              {"grey.png", QImage::Format_Grayscale8, false, true},
                              {"alpha.png", QImage::Format_ARGB32, false, false},
                              {"interlaced.png", QImage::Format_RGB888, true, false}};
    QList<QImage> expected;
    for (const Source& s : sources) {
        // 200 x 100 pixels at 200 dpi: 72 x 36 points, so a 200 dpi rendering is pixel for pixel.
        QImage img(200, 100, QImage::Format_RGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x * y) & 255, (255 - x) & 255));
        img = img.convertToFormat(s.format);
        if (s.format == QImage::Format_ARGB32)
            img.setPixel(3, 3, qRgba(10, 20, 30, 255));  // opaque: the pixels look the same
        const QString path = wv.Path_Assembly + s.name;
        ASSERT_TRUE(img.save(path, "PNG")) << s.name;
        if (s.interlaced) {
            const QByteArray name = QFile::encodeName(path);
            // FreeImage reloads the page and saves it again with PNG_INTERLACED.
            TFreeWinBitmap plain(FreeImage_Load(FIF_PNG, name.constData(), 0));
            ASSERT_TRUE(plain.IsValid());
            ASSERT_TRUE(FreeImage_Save(FIF_PNG, plain.get(), name.constData(), PNG_INTERLACED));
        }
        // The expected pixels are taken before any file form, as RGB32.
        expected << img.convertToFormat(QImage::Format_RGB32);
        addRecord(s.name);
    }
    chooseOneDocument(true, 0);  // lossless
    const QStringList docs = kolba::output::WritePdfDocuments(wv);
    ASSERT_EQ(docs.size(), 1);
    const QByteArray pdf = ReadAll(docs[0]);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(sources[i].name);
        // The PNG's first image data chunk, as it stands in the file.
        const QByteArray png = ReadAll(wv.Path_Assembly + sources[i].name);
        // The first "IDAT" is the first image data chunk's type. The 64 bytes after it start the
        // compressed rows, and their presence in the PDF shows the rows were carried over as they
        // are.
        const qsizetype idat = png.indexOf("IDAT");
        ASSERT_GT(idat, 0);
        const QByteArray rows = png.mid(idat + 4, 64);
        EXPECT_EQ(pdf.contains(rows), sources[i].passed);
        // The image as poppler decodes it holds the page's pixels exactly.
        QTemporaryDir images;
        QProcess extract;
        // The -f and -l arguments limit extraction to page i + 1, so its image is always
        // im-000.png.
        extract.start("pdfimages", {"-png", "-f", QString::number(i + 1), "-l", QString::number(i + 1), docs[0],
                                    images.path() + "/im"});
        ASSERT_TRUE(extract.waitForFinished(60000));
        const QImage image = QImage(images.path() + "/im-000.png").convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(200, 100));
        // Every pixel must match exactly; one difference fails the case.
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                differing += image.pixel(x, y) != expected[i].pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
    // Rendered, a page passed as it is looks as the same page drawn the decoded way.
    const QImage passed = RenderPdfPage(docs[0], 1, 200), decoded = RenderPdfPage(docs[0], 4, 200);
    ASSERT_FALSE(passed.isNull());
    EXPECT_EQ(passed.convertToFormat(QImage::Format_RGB32), decoded.convertToFormat(QImage::Format_RGB32));
    const QList<PdfImageRow> images = ListPdfImages(docs[0]);
    ASSERT_EQ(images.size(), 4);
    EXPECT_EQ(images[0].color, "rgb");
    EXPECT_EQ(images[1].color, "gray");
}
