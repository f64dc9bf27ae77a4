// The save dialog for assembled pages: name parts, both save modes, PDF and
// text modes, the probe and the stored keys.
#include "OcrPages.h"
#include "SmallDisk.h"
#include "assembly_fixture.h"

#include "output/FreeMultiBitmap.h"
#include "output/SaveAssembly.h"
#include "platform/CheckedFile.h"
#include "platform/Ocr.h"
#include "shell/dmHead.h"
#include "workspace/FreeBitmap.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace assemblytest;
using kolba::output::TfrmSaveAssembly;

namespace {

// A fixed time for the save dialog's clock; the digit groups in every expected name with a date
// part come from it.
const QDateTime kNow(QDate(2026, 12, 14), QTime(15, 30));

// Adds to the assembly fixture a fixed clock, page records with files behind them, and helpers
// that press OK or count TIFF pages; each test or loop pass builds a fresh one.
class SaveFixture : public AssemblyFixture {
public:
    SaveFixture()
    {
        // Fixes the clock so dated names are stable, and makes the test's output folder the
        // dialog's starting folder through the "folder" key.
        kolba::output::SetSaveAssemblyClock([] { return kNow; });
        wv().paramsINI.SetValues("folder", out);
    }
    // Clears the clock setting again, so the fixed time ends with the fixture.
    ~SaveFixture() { kolba::output::SetSaveAssemblyClock(nullptr); }

    // Page n of the assembly written as a file of the given format.
    void addAssemblyPage(int n, const QString& ext, const char* format, const QString& ocr = {})
    {
        // Page 2 as PNG, for example, is "Assembly_2.png" in the assembly folder.
        const QString name = QStringLiteral("Assembly_%1.%2").arg(n).arg(ext);
        writePageFile(n, ext, format);
        // One assembly record per page: its name, its number n, n again as kod_img, its full path
        // and its recognized text; Post commits it.
        assembly().Append();
        assembly().FieldByName("name_img").SetAsString(name);
        assembly().FieldByName("num").SetAsInteger(n);
        assembly().FieldByName("kod_img").SetAsInteger(n);
        assembly().FieldByName("image_path").SetAsString(wv().Path_Assembly + name);
        assembly().FieldByName("ocrtext").SetAsString(ocr);
        assembly().Post();
        // The last page added sets the default extension, which the preview and the saved names
        // take, as in "_###.png".
        wv().AssemblyParams.SaveImgDefaultExt = ext;
        wv().AssemblyParams.SaveImgFilter = "*.x|*.x";
    }
    void writePageFile(int n, const QString& ext, const char* format)
    {
        const QString name = QStringLiteral("Assembly_%1.%2").arg(n).arg(ext);
        QImage img(40, 30, QImage::Format_RGB32);
        // The red part is 20 × n, so page 3 is (60, 100, 200), the colour the group-mode test
        // reads back.
        img.fill(QColor(20 * n, 100, 200));
        // TIFF pages are written uncompressed through FreeImage, any other format through Qt's
        // image writer.
        if (QByteArray(format) == "TIFF") {
            kolba::workspace::TFreeWinBitmap dib(kolba::output::ToFreeImage(img));
            ASSERT_TRUE(FreeImage_Save(FIF_TIFF, dib.get(), QFile::encodeName(wv().Path_Assembly + name).constData(),
                                       TIFF_NONE));
        } else {
            ASSERT_TRUE(img.save(wv().Path_Assembly + name, format));
        }
    }
    // Pages 1 to count, all of one format.
    void addPages(int count, const QString& ext, const char* format)
    {
        for (int n = 1; n <= count; ++n)
            addAssemblyPage(n, ext, format);
    }
    std::unique_ptr<TfrmSaveAssembly> open() { return std::make_unique<TfrmSaveAssembly>(wv()); }
    // Clicks OK and reports whether the dialog accepted; a refused or failed save leaves it open
    // and not accepted.
    bool ok(TfrmSaveAssembly& form)
    {
        form.btnSaveOk->click();
        return form.result() == QDialog::Accepted;
    }
    int tiffPages(const QString& file)
    {
        TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
        if (!t)
            return 0;
        const int n = TIFFNumberOfDirectories(t);
        TIFFClose(t);
        return n;
    }
};

// Check boxes for multi-page, date and count, and the three name parts they should give.
struct NameCase {
    bool multi, date, count;
    kolba::output::TSaveNameParts parts;
};

}  // namespace

TEST(SaveNamePartsTest, BothModesWithDateAndPageCount)
{
    const NameCase cases[] = {
        {false, false, false, {"1", "_", ""}},
        {false, false, true, {"1", "_", "_1pages_"}},
        {false, true, false, {"1", "_141226_1530_", ""}},
        {false, true, true, {"1", "_141226_1530_", "_1pages_"}},
        {true, false, false, {"3", "", ""}},
        {true, false, true, {"3", "", "_3pages_"}},
        {true, true, false, {"3", "_141226_1530_", ""}},
    };
    for (const NameCase& c : cases) {
        // Three pages: in group mode N is the first file's number "1" and C is "_", the per-file
        // count 1 and the text; in multi-page mode N is the page count "3" and C counts all three.
        // D is "_" or the time between underscores in group mode, empty or the time in multi-page
        // mode.
        const auto p = kolba::output::SaveNameParts(c.multi, 3, c.date, c.count, "pages_", kNow);
        SCOPED_TRACE(testing::Message() << c.multi << c.date << c.count);
        EXPECT_EQ(p.N, c.parts.N);
        EXPECT_EQ(p.D, c.parts.D);
        EXPECT_EQ(p.C, c.parts.C);
    }
}

TEST(SaveAssemblyTest, GroupFilesNames)
{
    struct Case {
        bool date, count;
        QStringList files;
    };
    const Case cases[] = {
        {false, false, {"Assembly__1.png", "Assembly__2.png", "Assembly__3.png"}},
        {false, true, {"Assembly__1_1pages_.png", "Assembly__2_1pages_.png", "Assembly__3_1pages_.png"}},
        {true, false, {"Assembly__141226_1530_1.png", "Assembly__141226_1530_2.png", "Assembly__141226_1530_3.png"}},
    };
    // Names are the prefix, D, the page number and C; with the prefix "Assembly_" and neither box
    // ticked, page 1 is "Assembly_" + "_" + "1" = "Assembly__1.png".
    for (const Case& c : cases) {
        SaveFixture f;
        f.addPages(3, "png", "PNG");
        auto form = f.open();
        // PNG pages cannot be joined, so single files are preselected and the multi-page choice is
        // disabled.
        EXPECT_TRUE(form->rbt0->isChecked());
        EXPECT_FALSE(form->rbt1->isEnabled());
        form->cbSaveAssemblyUseDataTime->setChecked(c.date);
        form->cbSaveAssemblyUseFileNumber->setChecked(c.count);
        form->editPages->setText("pages_");
        ASSERT_TRUE(f.ok(*form));
        EXPECT_EQ(f.outFiles(), c.files);
        // The third file holds page 3's colour, so each page went to the file of its own number.
        EXPECT_EQ(QImage(f.out + "/" + c.files[2]).pixelColor(0, 0), QColor(60, 100, 200));
    }
}

TEST(SaveAssemblyTest, MultiPageNames)
{
    struct Case {
        bool date, count;
        QString file;
    };
    const Case cases[] = {
        {false, false, "Assembly_.tiff"},
        {false, true, "Assembly__3pages_.tiff"},
        {true, false, "Assembly__141226_1530_.tiff"},
    };
    // In multi-page mode N is left out, leaving the prefix, D and C: with the count ticked,
    // "Assembly_" + "" + "_3pages_" gives "Assembly__3pages_.tiff".
    for (const Case& c : cases) {
        SaveFixture f;
        f.wv().AssemblyParams.ImgFormat = 2;
        f.wv().AssemblyParams.ImgFormatTiffPress = 3;
        f.addPages(3, "tiff", "TIFF");
        auto form = f.open();
        // TIFF pages with the TIFF output format can be joined, and multi-page is then
        // preselected.
        EXPECT_TRUE(form->rbt1->isEnabled());
        EXPECT_TRUE(form->rbt1->isChecked());
        form->cbSaveAssemblyUseDataTime->setChecked(c.date);
        form->cbSaveAssemblyUseFileNumber->setChecked(c.count);
        form->editPages->setText("pages_");
        ASSERT_TRUE(f.ok(*form));
        EXPECT_EQ(f.outFiles(), QStringList{c.file});
        // One document holding all three pages.
        EXPECT_EQ(f.tiffPages(f.out + "/" + c.file), 3);
    }
}

TEST(SaveAssemblyTest, PreviewShowsTheNameParts)
{
    SaveFixture f;
    f.addPages(2, "png", "PNG");
    auto form = f.open();
    // The preview shows D, "###" for the page number, C and the extension: here "_" + "###" + "" +
    // ".png".
    EXPECT_EQ(form->lbPrefixExt->text(), "_###.png");
    form->cbSaveAssemblyUseFileNumber->setChecked(true);
    EXPECT_TRUE(form->editPages->isVisibleTo(form.get()));
    form->editPages->setText("p");
    // With the count ticked and the text "p", C becomes "_1p".
    EXPECT_EQ(form->lbPrefixExt->text(), "_###_1p.png");
}

// A page file gone from the assembly folder (another window's Edit, a hand)
// makes no save that looks complete: the missing page is named, nothing is
// written, and the dialog stays open.
TEST(SaveAssemblyTest, AMissingPageIsNamedAndNothingIsSaved)
{
    struct Case {
        bool multi;
        QString ext, format, target;
    };
    // One case per save mode, with the target path the message must name.
    const Case cases[] = {{false, "png", "PNG", "/Assembly__1.png"}, {true, "tiff", "TIFF", "/Assembly_.tiff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.multi);
        SaveFixture f;
        if (c.multi)
            f.wv().AssemblyParams.ImgFormat = 2;
        f.addPages(3, c.ext, c.format.toLatin1().constData());
        const QString page2 = f.wv().Path_Assembly + "Assembly_2." + c.ext;
        // Page 2 is deleted after its record was made, so the record names a file that is gone.
        QFile::remove(page2);
        auto form = f.open();
        ASSERT_EQ(form->rbt1->isChecked(), c.multi);
        f.dialogs.clearShown();
        EXPECT_FALSE(f.ok(*form));
        // Exactly one message, naming both the target that was not written and the missing page.
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        EXPECT_EQ(f.dialogs.shown()[0].text.toStdString(),
                  ("The file " + f.out + c.target + " was not saved: the assembled page " + page2 + " is missing")
                      .toStdString());
        // Not even the pages before the missing one were written.
        EXPECT_TRUE(f.outFiles().isEmpty());
        // A failed save stores no keys: the prefix key is still absent.
        EXPECT_EQ(f.wv().paramsINI.IndexOfName("prefix"), -1);
    }
}

TEST(SaveAssemblyTest, JpegPagesTakeTheExtensionSetting)
{
    SaveFixture f;
    f.addPages(2, "jpeg", "JPEG");
    // With this setting JPEG pages are saved under ".jpg", while the preview shows the extension
    // as ".JPG".
    f.wv().AssemblyParams.ImgFormatJpgExtensoin = 1;
    auto form = f.open();
    EXPECT_EQ(form->lbPrefixExt->text(), "_###.JPG");
    ASSERT_TRUE(f.ok(*form));
    EXPECT_EQ(f.outFiles(), (QStringList{"Assembly__1.jpg", "Assembly__2.jpg"}));
}

TEST(SaveAssemblyTest, PdfModeHandsOverTheNamePartsAndWritesNothing)
{
    for (bool one : {true, false}) {
        SaveFixture f;
        f.addPages(2, "png", "PNG");
        // A file already bearing the per-page path must come through unchanged, showing the dialog
        // writes nothing itself in PDF mode.
        QFile keep(f.out + "/Scan_");
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("keep");
        keep.close();
        f.wv().PDF_SAVE = true;
        f.wv().paramsINI.SetValues("prefix", "Scan");
        auto form = f.open();
        // PDF mode shows the JPEG quality choice and offers multi-page for PNG pages too.
        EXPECT_TRUE(form->cbJpgQuality->isVisibleTo(form.get()));
        EXPECT_TRUE(form->rbt1->isEnabled());
        EXPECT_TRUE(form->rbt1->isChecked());
        // No D in the PDF preview: the page part follows the prefix directly.
        EXPECT_EQ(form->lbPrefixExt->text(), "###.pdf");
        (one ? form->rbt1 : form->rbt0)->setChecked(true);
        form->cbJpgQuality->setCurrentIndex(4);
        ASSERT_TRUE(f.ok(*form));
        // The path is the prefix and D: "Scan" for one document, "Scan" + "_" = "Scan_" for a file
        // per page.
        EXPECT_EQ(f.wv().PDF_SAVE_PATH, f.out + (one ? "/Scan" : "/Scan_"));
        EXPECT_EQ(f.wv().PDF_SAVE_PATH_NUM_PAGE, "");
        EXPECT_EQ(f.wv().PDF_SAVE_Multipage, one);
        // The request is handed over once and then cleared.
        EXPECT_FALSE(f.wv().PDF_SAVE);
        // The chosen quality index is stored for the PDF.
        EXPECT_EQ(f.wv().AssemblyParams.ImgFormatJpgQualityPDF, 4);
        EXPECT_EQ(f.outFiles(), QStringList{"Scan_"});
        ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
        EXPECT_EQ(keep.readAll(), "keep");
        keep.close();
    }
}

// A PDF that cannot be made is named as the PDF writer names it, with its ".pdf".
TEST(SaveAssemblyTest, APdfThatCannotBeMadeIsNamedByItsFile)
{
    for (bool one : {true, false}) {
        SCOPED_TRACE(one);
        SaveFixture f;
        f.addPages(2, "png", "PNG");
        // One document is the prefix and ".pdf"; per page it is the prefix, D and "_1.pdf" for
        // page 1: "Assembly_" + "_" + "_1.pdf".
        const QString target = f.out + (one ? "/Assembly_.pdf" : "/Assembly___1.pdf");
        ASSERT_TRUE(QDir().mkpath(target));  // a folder holds the name
        f.wv().PDF_SAVE = true;
        auto form = f.open();
        (one ? form->rbt1 : form->rbt0)->setChecked(true);
        f.dialogs.clearShown();
        EXPECT_FALSE(f.ok(*form));
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        // The message is the probe's "Cannot create file" text naming that path.
        EXPECT_TRUE(f.dialogs.shown()[0].text.startsWith("Cannot create file \"" + target + "\". "))
            << f.dialogs.shown()[0].text.toStdString();
    }
}

TEST(SaveAssemblyTest, CancelClearsPdfMode)
{
    SaveFixture f;
    f.addPages(1, "png", "PNG");
    f.wv().PDF_SAVE = true;
    auto form = f.open();
    form->btnSaveCancel->click();
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Cancel also drops the PDF request, so it cannot act on a later save.
    EXPECT_FALSE(f.wv().PDF_SAVE);
}

TEST(SaveAssemblyTest, RecognizedTextIsOneUtf8FileWithCrLf)
{
    // Recognition ends every page's text with CR LF; a text without one gets it.
    struct Case {
        QString a, b;
    };
    for (const Case& c : {Case{"A\r\n", "B\r\n"}, Case{"A", "B"}, Case{"A\r\n", "B"}}) {
        // The trace is the two lengths as one number: 22, 11 or 21.
        SCOPED_TRACE(c.a.size() * 10 + c.b.size());
        SaveFixture f;
        f.addAssemblyPage(1, "tiff", "TIFF", c.a);
        f.addAssemblyPage(2, "tiff", "TIFF", c.b);
        f.wv().AssemblyOCRMode = 1;
        auto form = f.open();
        // Text mode writes one file, so multi-page is not offered.
        EXPECT_FALSE(form->rbt1->isEnabled());
        EXPECT_EQ(form->lbPrefixExt->text(), "_###.txt");
        ASSERT_TRUE(f.ok(*form));
        ASSERT_EQ(f.outFiles(), QStringList{"Assembly__.txt"});
        QFile file(f.out + "/Assembly__.txt");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // A UTF-8 byte order mark, then both texts, each ending in one CR LF whether or not it had
        // one.
        EXPECT_EQ(file.readAll(), QByteArray("\xEF\xBB\xBF"
                                             "A\r\nB\r\n"));
    }
}

TEST(SaveAssemblyTest, RecognizedPagesFollowEachOtherWithoutEmptyLines)
{
    SaveFixture f;
    // Two pages of drawn text, added as source images and assembled for real below.
    f.addImage("one.png", kolba::test::TextPageImage({"The quick brown fox jumps over", "the lazy dog."}), 200);
    f.addImage("two.png", kolba::test::TextPageImage({"Printer and scanner"}), 200);
    f.wv().OCRLanguage = kolba::platform::lgEnglish;
    f.wv().AssemblyOCRMode = 1;
    // Assembly in OCR mode 1 recognizes each page and keeps its text in the record's ocrtext
    // field.
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 2);
    // Each page's recognized text as stored in its record.
    const QString one = f.page(0, "ocrtext").toString(), two = f.page(1, "ocrtext").toString();
    EXPECT_TRUE(kolba::test::WordsOf(one).contains("fox")) << one.toStdString();
    EXPECT_TRUE(kolba::test::WordsOf(two).contains("scanner")) << two.toStdString();
    ASSERT_TRUE(one.endsWith("\r\n") && two.endsWith("\r\n"));

    auto form = f.open();
    ASSERT_TRUE(f.ok(*form));
    QFile file(f.out + "/Assembly__.txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file is the byte order mark followed by the two page texts joined as stored, with
    // nothing added between them.
    EXPECT_EQ(bytes, "\xEF\xBB\xBF" + (one + two).toUtf8());
    // Since each page ends in a single CR LF, no empty line appears where one page meets the next.
    EXPECT_FALSE(bytes.contains("\r\n\r\n")) << bytes.toStdString();
}

TEST(SaveAssemblyTest, DisabledMultiPageDoesNotActAndUnjoinablePagesSaySo)
{
    // PNG pages with the TIFF output format chosen afterwards: MultiPage is not
    // selectable, so the pages are saved one by one.
    {
        SaveFixture f;
        f.addPages(3, "png", "PNG");
        f.wv().AssemblyParams.ImgFormat = 2;
        auto form = f.open();
        // The assembled PNG files decide; the later TIFF setting does not make them joinable.
        EXPECT_FALSE(form->rbt1->isEnabled());
        EXPECT_FALSE(form->rbt1->isChecked());
        EXPECT_TRUE(form->rbt0->isChecked());
        ASSERT_TRUE(f.ok(*form));
        EXPECT_EQ(f.outFiles(), (QStringList{"Assembly__1.png", "Assembly__2.png", "Assembly__3.png"}));
    }
    // The first page's file is gone, so MultiPage stays selectable: the message
    // names the missing page, and nothing is written.
    {
        SaveFixture f;
        f.addPages(3, "png", "PNG");
        f.wv().AssemblyParams.ImgFormat = 2;
        QFile::remove(f.wv().Path_Assembly + "Assembly_1.png");
        auto form = f.open();
        ASSERT_TRUE(form->rbt1->isEnabled());
        ASSERT_TRUE(form->rbt1->isChecked());
        f.dialogs.clearShown();
        EXPECT_FALSE(f.ok(*form));
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        // The target takes the pages' ".png" extension even in multi-page mode, and the message
        // names the missing first page.
        EXPECT_EQ(f.dialogs.shown()[0].text, "The file " + f.out + "/Assembly_.png was not saved: the assembled page " +
                                                 f.wv().Path_Assembly + "Assembly_1.png is missing");
        EXPECT_TRUE(f.outFiles().isEmpty());
        EXPECT_EQ(f.wv().paramsINI.IndexOfName("prefix"), -1);
    }
}

TEST(SaveAssemblyTest, AFailedMultiPageWriteIsReportedAndLeavesNothing)
{
    SaveFixture f;
    f.wv().AssemblyParams.ImgFormat = 2;
    f.addPages(3, "tiff", "TIFF");
    // An older file of the target's name stays as it was when the save fails.
    QFile old(f.out + "/Assembly_.tiff");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("older");
    old.close();
    // Page 2 cut short: its pixels cannot be read.
    const QString page2 = f.wv().Path_Assembly + "Assembly_2.tiff";
    // The file is cut to 200 bytes, while the 40 × 30 page needs 3600 bytes of pixels
    // uncompressed.
    ASSERT_TRUE(QFile::resize(page2, 200));
    auto form = f.open();
    ASSERT_TRUE(form->rbt1->isChecked());
    f.dialogs.clearShown();
    EXPECT_FALSE(f.ok(*form));
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    // Reported once, through the error message box.
    EXPECT_EQ(f.dialogs.shown()[0].kind, "MessageDlg");
    EXPECT_EQ(f.dialogs.shown()[0].text,
              "The file " + f.out + "/Assembly_.tiff was not saved: the page " + page2 + " cannot be read");
    // No partial or temporary file is left beside the older one.
    EXPECT_EQ(f.outFiles(), QStringList{"Assembly_.tiff"});
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "older");
    old.close();

    // The same save with every page readable replaces the older file.
    f.writePageFile(2, "tiff", "TIFF");
    // The same dialog is still open after the failure, so OK can be pressed again.
    EXPECT_TRUE(f.ok(*form));
    EXPECT_EQ(f.outFiles(), QStringList{"Assembly_.tiff"});
    EXPECT_EQ(f.tiffPages(f.out + "/Assembly_.tiff"), 3);
}

// What a reader of a TIFF document gets, directory by directory: the tags that say
// what the pixels are and the decoded rows; the strips' layout apart.
struct TiffPage {
    // Tag values as text under short names, so two pages compare as one map.
    std::map<std::string, std::string> tags;
    std::vector<std::vector<unsigned char>> rows;
    // Kept apart from the tags because the strip layout is allowed to differ.
    uint32_t rowsPerStrip = 0;
};
std::vector<TiffPage> readTiffPages(const QString& file)
{
    std::vector<TiffPage> pages;
    // A file that cannot be opened gives no pages.
    TIFF* t = TIFFOpen(QFile::encodeName(file).constData(), "r");
    if (!t)
        return pages;
    do {
        TiffPage p;
        uint32_t u32 = 0;
        uint16_t u16 = 0, u16b = 0;
        float f = 0;
        char* text = nullptr;
        // 32-bit tags; a tag the directory lacks is left out of the map rather than recorded as 0.
        for (auto [name, tag] : {std::pair{"width", TIFFTAG_IMAGEWIDTH},
                                 {"length", TIFFTAG_IMAGELENGTH},
                                 {"subfile", TIFFTAG_SUBFILETYPE}})
            if (TIFFGetField(t, tag, &u32))
                p.tags[name] = std::to_string(u32);
        // 16-bit tags, read into one shared variable; again only those present are recorded.
        for (auto [name, tag] : {std::pair{"bits", TIFFTAG_BITSPERSAMPLE},
                                 {"samples", TIFFTAG_SAMPLESPERPIXEL},
                                 {"compression", TIFFTAG_COMPRESSION},
                                 {"photometric", TIFFTAG_PHOTOMETRIC},
                                 {"planar", TIFFTAG_PLANARCONFIG},
                                 {"predictor", TIFFTAG_PREDICTOR},
                                 {"fillorder", TIFFTAG_FILLORDER},
                                 {"orientation", TIFFTAG_ORIENTATION},
                                 {"unit", TIFFTAG_RESOLUTIONUNIT},
                                 {"format", TIFFTAG_SAMPLEFORMAT}})
            if (TIFFGetField(t, tag, &u16))
                p.tags[name] = std::to_string(u16);
        // Resolutions are float values.
        for (auto [name, tag] : {std::pair{"xres", TIFFTAG_XRESOLUTION}, {"yres", TIFFTAG_YRESOLUTION}})
            if (TIFFGetField(t, tag, &f))
                p.tags[name] = std::to_string(f);
        if (TIFFGetField(t, TIFFTAG_PAGENAME, &text) && text)
            p.tags["pagename"] = text;
        // The page number tag carries two values, kept as "page/total".
        if (TIFFGetField(t, TIFFTAG_PAGENUMBER, &u16, &u16b))
            p.tags["pagenumber"] = std::to_string(u16) + "/" + std::to_string(u16b);
        // Read straight into the page, staying 0 when absent.
        TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        uint32_t length = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &length);
        // Each row is decoded whatever the compression, so the rows compare pixels, not encoded
        // bytes.
        for (uint32_t r = 0; r < length; ++r) {
            std::vector<unsigned char> row(size_t(TIFFScanlineSize(t)));
            // A row that fails to decode is kept empty, so the comparison reports it rather than
            // stopping.
            if (TIFFReadScanline(t, row.data(), r, 0) < 0)
                row.clear();
            p.rows.push_back(std::move(row));
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// The multi-page TIFF of every page kind and compression is the document
// FreeImage's own multi-page writer makes of the same page files: byte for byte,
// except that LZW pages come in strips of about 64 KB (FreeImage's are about
// 8 KB, a single row of a wide page), with the same tags and pixels in a file no
// larger.
TEST(SaveAssemblyTest, MultiPageTiffIsTheDocumentFreeImageWritesOfThePages)
{
    // Indexed by ImgFormatTiffPress: 0 none, 1 and 2 the two fax codings, 3 LZW, 4 JPEG.
    const int flags[] = {TIFF_NONE, TIFF_CCITTFAX3, TIFF_CCITTFAX4, TIFF_LZW, TIFF_JPEG};  // by ImgFormatTiffPress
    // Four depths by five compressions: 20 runs, each with a fresh fixture.
    for (int bpp : {1, 8, 24, 32}) {
        for (int press = 0; press <= 4; ++press) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, press " << press);
            SaveFixture f;
            f.wv().AssemblyParams.ImgFormat = 2;
            f.wv().AssemblyParams.ImgFormatTiffPress = press;
            QStringList pages;
            for (int n = 1; n <= 3; ++n) {
                f.addAssemblyPage(n, "tiff", "TIFF");
                // Widths 302 to 304 and 203 rows, with a pattern that differs per page.
                QImage img(301 + n, 203, QImage::Format_RGB32);
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width(); ++x)
                        img.setPixel(x, y, qRgb((x * 7 + n * 40) & 255, (y * 5) & 255, ((x ^ y) * 3) & 255));
                kolba::workspace::TFreeWinBitmap colour(kolba::output::ToFreeImage(img));
                kolba::workspace::TFreeWinBitmap grey(FreeImage_ConvertToGreyscale(colour.get()));
                // 1-bit pages are the greyscale image thresholded at 128.
                kolba::workspace::TFreeWinBitmap page(bpp == 32   ? FreeImage_ConvertTo32Bits(colour.get())
                                                      : bpp == 24 ? FreeImage_ConvertTo24Bits(colour.get())
                                                      : bpp == 8  ? FreeImage_ConvertToGreyscale(colour.get())
                                                                  : FreeImage_Threshold(grey.get(), 128));
                // All pages get the same resolution, which the resolution tags then carry.
                FreeImage_SetDotsPerMeterX(page.get(), 7874);
                FreeImage_SetDotsPerMeterY(page.get(), 7874);
                pages << f.wv().Path_Assembly + QStringLiteral("Assembly_%1.tiff").arg(n);
                // The source pages are LZW TIFF whatever the output compression.
                ASSERT_TRUE(
                    FreeImage_Save(FIF_TIFF, page.get(), QFile::encodeName(pages.last()).constData(), TIFF_LZW));
            }
            const QString reference = f.wv().Path_Tmp + "reference.tiff";
            {
                // The reference document is written page by page with the same compression flag;
                // Close finishes the file before it is compared.
                kolba::output::TFreeMultiBitmap doc;
                ASSERT_TRUE(doc.OpenNew(reference, flags[press]));
                for (const QString& p : pages) {
                    kolba::workspace::TFreeWinBitmap dib(FreeImage_Load(FIF_TIFF, QFile::encodeName(p).constData(), 0));
                    ASSERT_TRUE(doc.AppendPage(dib.get()));
                }
                ASSERT_TRUE(doc.Close());
            }
            auto form = f.open();
            ASSERT_TRUE(f.ok(*form));
            QFile made(f.out + "/Assembly_.tiff"), expected(reference);
            ASSERT_TRUE(made.open(QIODevice::ReadOnly));
            ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.tiffPages(made.fileName()), 3);
            // Apart from LZW, the two files must be identical.
            if (flags[press] != TIFF_LZW) {
                EXPECT_TRUE(made.readAll() == expected.readAll());
                continue;
            }
            // With LZW, larger strips may not make the file bigger, and tags and decoded rows must
            // still match.
            EXPECT_LE(made.size(), expected.size());
            // Both files are decoded the same way, directory by directory.
            const std::vector<TiffPage> ours = readTiffPages(made.fileName()), theirs = readTiffPages(reference);
            ASSERT_EQ(ours.size(), 3u);
            ASSERT_EQ(theirs.size(), 3u);
            for (size_t n = 0; n < 3; ++n) {
                SCOPED_TRACE(n + 1);
                EXPECT_EQ(ours[n].tags, theirs[n].tags);
                // LZW is the compression of every output page here.
                EXPECT_EQ(ours[n].tags.at("compression"), std::to_string(COMPRESSION_LZW));
                EXPECT_TRUE(ours[n].rows == theirs[n].rows);
                // strips of about 64 KB, or the whole page
                ASSERT_FALSE(ours[n].rows.empty());
                // Rows per strip are 65536 divided by the row's bytes, at most the page's 203
                // rows: a 24-bit page 302 wide has 906-byte rows and gets 72, a 1-bit one has
                // 38-byte rows and gets the whole page.
                EXPECT_EQ(ours[n].rowsPerStrip, std::min<size_t>(65536 / ours[n].rows[0].size(), 203));
            }
        }
    }
}

// A multi-page TIFF of many pages is written in the memory of a few of them: 60
// pages of 4 MB each are saved under an address-space limit of 64 MB above what
// the process takes (run in a child, whose limit the test does not share).
TEST(SaveAssemblyTest, MultiPageTiffOfManyPagesNeedsTheMemoryOfAFew)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
    GTEST_SKIP() << "a sanitizer's runtime does not run under an address-space limit";
#endif
#endif
    // 60 pages of 1000 × 1400 at 24 bits are 4 200 000 bytes each, about 252 MB together, far
    // above the 64 MB margin, so the writer cannot hold them all at once.
    constexpr int kPages = 60;
    SaveFixture f;
    f.wv().AssemblyParams.ImgFormat = 2;
    f.wv().AssemblyParams.ImgFormatTiffPress = 3;  // LZW
    {
        QImage img(1000, 1400, QImage::Format_RGB32);
        // Noise from a fixed-seed linear congruential step fills every other 40-pixel square, so
        // LZW cannot shrink the pages to almost nothing.
        uint32_t seed = 11;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                img.setPixel(x, y,
                             (x / 40 + y / 40) % 2 ? qRgb(240, 240, 235) : qRgb(seed >> 24, 90, (seed >> 16) & 255));
            }
        kolba::workspace::TFreeWinBitmap dib(kolba::output::ToFreeImage(img));
        kolba::workspace::TFreeWinBitmap rgb(FreeImage_ConvertTo24Bits(dib.get()));
        // Page 1's record is added first; its file is then overwritten as a 24-bit LZW TIFF and
        // copied to the other 59 pages.
        f.addAssemblyPage(1, "tiff", "TIFF");
        const QString first = f.wv().Path_Assembly + "Assembly_1.tiff";
        ASSERT_TRUE(FreeImage_Save(FIF_TIFF, rgb.get(), QFile::encodeName(first).constData(), TIFF_LZW));
        for (int n = 2; n <= kPages; ++n) {
            f.addAssemblyPage(n, "tiff", "TIFF");
            const QString page = f.wv().Path_Assembly + QStringLiteral("Assembly_%1.tiff").arg(n);
            // The file written by addAssemblyPage is removed first, since QFile::copy does not
            // overwrite an existing file.
            QFile::remove(page);
            ASSERT_TRUE(QFile::copy(first, page));
        }
    }
    // The dialog is built before the fork, so the child only runs the save under its limit.
    auto form = f.open();
    const auto inUse = [] {
        // The first field of /proc/self/statm is the process size in pages; multiplied by the page
        // size it is the address space in use.
        QFile statm("/proc/self/statm");
        return statm.open(QIODevice::ReadOnly)
                   ? statm.readLine().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE)
                   : 0LL;
    };
    // Only the child lowers its limit; the parent's memory and limit are untouched.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A soft address-space limit of current use plus 64 MB; the hard limit stays unlimited.
        const rlimit limit{rlim_t(inUse() + (64LL << 20)), RLIM_INFINITY};
        int code = setrlimit(RLIMIT_AS, &limit) == 0 ? 0 : 10;
        if (code == 0 && !f.ok(*form))
            code = 11;
        if (code == 0 && f.tiffPages(f.out + "/Assembly_.tiff") != kPages)
            code = 12;
        ::_exit(code);
    }
    int status = 0;
    // Waits for the child and requires a normal exit with code 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit, 11: not saved, 12: pages missing";
}

TEST(SaveAssemblyTest, AWriteThatFailsAfterTheProbeIsReported)
{
    // Files may grow to 64 bytes only: the probe's one byte fits, the text and
    // the multi-page document do not (as on a full disk).
    struct FileSizeLimit {
        // The limit in force before, restored on destruction.
        rlimit saved{};
        void (*handler)(int) = nullptr;
        // Lowers only the soft limit and leaves the hard one, so the old value can be set again.
        FileSizeLimit()
        {
            getrlimit(RLIMIT_FSIZE, &saved);
            // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending
            // the process.
            handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            small.rlim_cur = 64;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, handler);
        }
    };
    // 202 characters, well over the 64-byte limit once written.
    const QString words = QString(200, QLatin1Char('w')) + "\r\n";
    // Text mode first, then multi-page TIFF mode.
    for (bool text : {true, false}) {
        SCOPED_TRACE(text);
        SaveFixture f;
        if (text) {
            f.addAssemblyPage(1, "tiff", "TIFF", words);
            f.wv().AssemblyOCRMode = 1;
        } else {
            f.wv().AssemblyParams.ImgFormat = 2;
            f.addPages(2, "tiff", "TIFF");
        }
        // An older file of the target's name must survive the failed write.
        const QString target = f.out + (text ? "/Assembly__.txt" : "/Assembly_.tiff");
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older");
        old.close();
        auto form = f.open();
        f.dialogs.clearShown();
        bool saved = true;
        {
            // The limit holds only while OK runs and is lifted before the checks read anything.
            FileSizeLimit limit;
            saved = f.ok(*form);
        }
        EXPECT_FALSE(saved);
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        EXPECT_TRUE(f.dialogs.shown()[0].text.startsWith("The file " + target + " was not saved: "))
            << f.dialogs.shown()[0].text.toStdString();
        // Only the older file remains, with no partial or temporary file beside it.
        EXPECT_EQ(f.outFiles(), QStringList{QFileInfo(target).fileName()});
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "older");
    }
}

// Kolba's own working folders, whose files the next Edit or Clear deletes, are
// no target: every mode refuses them with the reason, and nothing is written.
TEST(SaveAssemblyTest, TheWorkingFoldersAreRefusedAsTargets)
{
    struct Case {
        QString folder;  // under the test's root
        bool pdf, multi;
    };
    // The cases cover group, multi-page and PDF mode; a subfolder given with a trailing slash and
    // the root itself ("") are refused as well.
    const Case cases[] = {{"/asm", false, false}, {"/tmp", false, true}, {"/tmp/sub/", false, false},
                          {"/scan", true, false}, {"/in", false, false}, {"", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        SaveFixture f;
        // Scan and input folders are set under the root so their refusal can be tested.
        f.wv().Path_ScanDocs = f.env.root() + "/scan/";
        f.wv().Path_InDocs = f.env.root() + "/in/";
        for (const char* sub : {"/scan", "/in", "/tmp/sub"})
            QDir().mkpath(f.env.root() + sub);
        if (c.multi)
            f.wv().AssemblyParams.ImgFormat = 2;
        f.addPages(2, c.multi ? "tiff" : "png", c.multi ? "TIFF" : "PNG");
        f.wv().PDF_SAVE = c.pdf;
        // The target folder itself, under the root.
        const QString folder = f.env.root() + c.folder;
        f.wv().paramsINI.SetValues("folder", folder);
        // Every file, hidden ones too, so a probe file left behind would show.
        const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        auto form = f.open();
        f.dialogs.clearShown();
        EXPECT_FALSE(f.ok(*form));
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        EXPECT_EQ(f.dialogs.shown()[0].text, "The folder " + folder +
                                                 " is one of Kolba's working folders: the next "
                                                 "Edit or Clear deletes its files. Choose another folder.");
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_EQ(f.wv().paramsINI.IndexOfName("prefix"), -1);
        // The assembled pages are left in place.
        EXPECT_EQ(f.assemblyFiles().size(), 2);
    }
    // A folder beside them is an ordinary target.
    SaveFixture f;
    f.wv().Path_ScanDocs = f.env.root() + "/scan/";
    f.wv().Path_InDocs = f.env.root() + "/in/";
    f.addPages(1, "png", "PNG");
    auto form = f.open();
    EXPECT_TRUE(f.ok(*form));
    EXPECT_EQ(f.outFiles(), QStringList{"Assembly__1.png"});
}

TEST(SaveAssemblyTest, TheProbeTestsTheTargetItselfAndChangesNothing)
{
    SaveFixture f;
    QFile existing(f.out + "/old.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();
    ASSERT_TRUE(QDir().mkpath(f.out + "/folder.txt"));
    struct Case {
        QString name;
        bool writable;
    };
    // An existing file and a new one in the folder pass; a folder of the target's name and a file
    // in a missing folder fail.
    const Case cases[] = {{"/old.txt", true}, {"/new.txt", true}, {"/folder.txt", false}, {"/missing/new.txt", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QString target = f.out + c.name;
        if (c.writable) {
            // checksave returns true for a target it can create or write.
            EXPECT_TRUE(kolba::output::checksave(target));
        } else {
            try {
                kolba::output::checksave(target);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Cannot create file \"" + target + "\". "))
                    << e.what();
            }
        }
    }
    // The probe leaves no new.txt behind, and the existing file keeps its content.
    EXPECT_EQ(f.outFiles(), QStringList{"old.txt"});
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), "old");

    // A text save onto a folder of the target's name is not reported as saved.
    f.addAssemblyPage(1, "tiff", "TIFF", "A\r\n");
    f.wv().AssemblyOCRMode = 1;
    // A folder at the text target's name makes the write itself fail, and that failure must be
    // reported.
    ASSERT_TRUE(QDir().mkpath(f.out + "/Assembly__.txt"));
    auto form = f.open();
    f.dialogs.clearShown();
    EXPECT_FALSE(f.ok(*form));
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    EXPECT_TRUE(f.dialogs.shown()[0].text.contains(f.out + "/Assembly__.txt"));
}

TEST(SaveAssemblyTest, OkWithoutAssembledPagesSaysSo)
{
    SaveFixture f;
    auto form = f.open();
    f.dialogs.clearShown();
    EXPECT_FALSE(f.ok(*form));
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    // With no assembly records, OK shows this prompt and saves nothing.
    EXPECT_EQ(f.dialogs.shown()[0].text, "You should first Edit image or recognize text (OCR)!");
}

TEST(SaveAssemblyTest, KeysAreReadAndStoredOnlyOnSuccess)
{
    SaveFixture f;
    f.addPages(1, "png", "PNG");
    // "TRUE" and "false" are both read as booleans, whatever their case.
    f.wv().paramsINI.SetValues("prefix", "Doc");
    f.wv().paramsINI.SetValues("datatime", "TRUE");
    f.wv().paramsINI.SetValues("numpages", "false");
    f.wv().paramsINI.SetValues("numpagesedit", "pp");
    auto form = f.open();
    EXPECT_EQ(form->editPrefix->text(), "Doc");
    EXPECT_EQ(form->txtSaveFolder->text(), f.out);
    EXPECT_TRUE(form->cbSaveAssemblyUseDataTime->isChecked());
    EXPECT_FALSE(form->cbSaveAssemblyUseFileNumber->isChecked());
    EXPECT_EQ(form->editPages->text(), "pp");

    // A folder that does not exist: the error box, the dialog stays, no key changes.
    form->txtSaveFolder->setText(f.out + "/missing");
    form->editPrefix->setText("Other");
    f.dialogs.clearShown();
    EXPECT_FALSE(f.ok(*form));
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    EXPECT_EQ(f.dialogs.shown()[0].kind, "MessageDlg");
    // The message names the missing folder.
    EXPECT_TRUE(f.dialogs.shown()[0].text.contains("missing"));
    // Neither the folder nor the prefix key is updated by the failed attempt.
    EXPECT_EQ(f.wv().paramsINI.Values("folder"), f.out);
    EXPECT_EQ(f.wv().paramsINI.Values("prefix"), "Doc");
    EXPECT_FALSE(f.wv().no_change);

    form->txtSaveFolder->setText(f.out);
    // With the count text empty and no date, the name is "Other" + D "_" + "1" = "Other_1.png".
    form->editPages->clear();
    form->cbSaveAssemblyUseDataTime->setChecked(false);
    ASSERT_TRUE(f.ok(*form));
    EXPECT_EQ(f.outFiles(), QStringList{"Other_1.png"});
    EXPECT_EQ(f.wv().paramsINI.Values("prefix"), "Other");
    EXPECT_EQ(f.wv().paramsINI.Values("folder"), f.out);
    // The unticked date box is stored as "false".
    EXPECT_EQ(f.wv().paramsINI.Values("datatime"), "false");
    // An empty count text removes its key instead of storing it empty.
    EXPECT_EQ(f.wv().paramsINI.IndexOfName("numpagesedit"), -1);
}

TEST(SaveAssemblyTest, QuickAndParentFoldersFromTheirLists)
{
    SaveFixture f;
    f.addPages(1, "png", "PNG");
    const QString quick = f.env.root() + "/quick";
    const QString parent = f.env.root() + "/parent";
    QDir().mkpath(quick);
    QDir().mkpath(parent + "/sub");
    // Each line is "name; folder", trimmed; the line without a ";" yields no row.
    TStringList q({"no separator", " Quick ;" + quick + " ", "Gone; " + f.env.root() + "/gone"});
    ASSERT_TRUE(q.SaveToFile(f.wv().Path_INI + "QuickFolders.ini"));
    TStringList p({"Parent; " + parent});
    ASSERT_TRUE(p.SaveToFile(f.wv().Path_INI + "ParentFolders.ini"));
    auto form = f.open();
    // Row 0 comes ahead of the listed folders; Quick is row 1 and Gone row 2.
    ASSERT_EQ(form->cbQuickFolders->count(), 3);
    EXPECT_EQ(form->cbQuickFolders->itemText(1), "Quick");
    // Each list drops down as the name and the folder's picture, present or missing, without a header.
    ASSERT_NE(DataModHead, nullptr);
    const auto picture = [](const QIcon& icon) {
        return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const QList<QIcon>& images = DataModHead->imgQuickFolders.Images;
    // Picture 0 marks a missing folder and picture 1 a present quick folder; the parent list shows
    // picture 3.
    ASSERT_EQ(images.size(), 4);
    // The two pictures must differ, or the present-or-missing check below would prove nothing.
    ASSERT_NE(picture(images[0]), picture(images[1]));
    struct Row {
        QComboBox* combo;
        int row;
        QString name;
        int image;
    };
    for (const Row& r : {Row{form->cbQuickFolders, 1, "Quick", 1}, Row{form->cbQuickFolders, 2, "Gone", 0},
                         Row{form->cbParentFolders, 1, "Parent", 3}}) {
        SCOPED_TRACE(r.name.toStdString());
        QAbstractItemModel* model = r.combo->model();
        // Column 0 holds the name shown in the closed box, column 1 the picture.
        ASSERT_EQ(model->columnCount(), 2);
        EXPECT_EQ(r.combo->modelColumn(), 0);
        EXPECT_EQ(model->index(r.row, 0).data().toString(), r.name);
        // The picture is the decoration of column 1.
        const QIcon icon = model->index(r.row, 1).data(Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(picture(icon), picture(images[r.image]));
        auto* view = qobject_cast<QTableView*>(r.combo->view());
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->horizontalHeader()->isHidden());
        // The lists only offer their entries; no folder can be typed.
        EXPECT_FALSE(r.combo->isEditable());
    }

    form->cbQuickFolders->setCurrentIndex(1);
    // Closing the list on a present folder copies its path into the target field.
    form->cbQuickFoldersPropertiesCloseUp(1);
    EXPECT_EQ(form->txtSaveFolder->text(), quick);

    f.dialogs.clearShown();
    form->cbQuickFolders->setCurrentIndex(2);
    form->cbQuickFoldersPropertiesCloseUp(2);
    ASSERT_EQ(f.dialogs.shown().size(), 1);
    EXPECT_EQ(f.dialogs.shown()[0].text, "Folder not found!");
    // A missing folder gives the message, returns the list to row 0 and leaves the target field as
    // it was.
    EXPECT_EQ(form->cbQuickFolders->currentIndex(), 0);
    EXPECT_EQ(form->txtSaveFolder->text(), quick);

    // Queues the answer the folder dialog gives: a subfolder of the parent chosen next.
    f.dialogs.QueueFolder(parent + "/sub");
    form->cbParentFolders->setCurrentIndex(1);
    // Choosing a parent folder asks for a folder under it, and the queued subfolder becomes the
    // target.
    form->cbParentFoldersPropertiesCloseUp(1);
    EXPECT_EQ(form->txtSaveFolder->text(), parent + "/sub");
    ASSERT_TRUE(f.ok(*form));
    // The save goes to the chosen subfolder.
    EXPECT_TRUE(QFile::exists(parent + "/sub/Assembly__1.png"));
}

// A save onto a disk that fills up: the older file of the target's name stays
// whole in every mode, no partial or hidden file is left, and the reason is named.
TEST(SaveAssemblyTest, AFullDiskKeepsTheOlderFileInEveryMode)
{
    enum Mode { Group, Multi, Text };
    // Group mode with BMP pages, one multi-page TIFF, and a text file.
    for (Mode mode : {Group, Multi, Text}) {
        SCOPED_TRACE(int(mode));
        SaveFixture f;
        // A 1 MB file system mounted on the output folder; the test is skipped where it cannot be
        // mounted.
        kolba::test::SmallDisk disk(QFile::encodeName(f.out).toStdString(), 1 << 20);
        if (!disk.Mounted())
            GTEST_SKIP() << disk.WhyNot();
        QString target;
        if (mode == Text) {
            // 60 000 characters plus CR LF, more than the space left once the disk is filled.
            f.addAssemblyPage(1, "tiff", "TIFF", QString(60000, QLatin1Char('w')) + "\r\n");
            f.wv().AssemblyOCRMode = 1;
            target = f.out + "/Assembly__.txt";
        } else {
            if (mode == Multi)
                f.wv().AssemblyParams.ImgFormat = 2;
            const QString ext = mode == Multi ? "tiff" : "bmp";
            for (int n = 1; n <= 2; ++n) {
                f.addAssemblyPage(n, ext, mode == Multi ? "TIFF" : "BMP");
                // 120 000 bytes of pixels per page
                QImage img(200, 200, QImage::Format_RGB888);
                // Each page's noise has its own seed.
                uint32_t seed = uint32_t(n);
                for (int y = 0; y < img.height(); ++y)
                    for (int x = 0; x < img.width() * 3; ++x) {
                        seed = seed * 1103515245u + 12345u;
                        img.scanLine(y)[x] = uchar(seed >> 16);  // noise: no compression makes it small
                    }
                kolba::workspace::TFreeWinBitmap dib(kolba::output::ToFreeImage(img));
                // Written uncompressed, so each output file needs the full 120 000 bytes.
                ASSERT_TRUE(FreeImage_Save(
                    mode == Multi ? FIF_TIFF : FIF_BMP, dib.get(),
                    QFile::encodeName(f.wv().Path_Assembly + "Assembly_" + QString::number(n) + "." + ext).constData(),
                    mode == Multi ? TIFF_NONE : 0));
            }
            // Group mode is checked through page 1's file.
            target = f.out + (mode == Multi ? "/Assembly_.tiff" : "/Assembly__1.bmp");
        }
        // An older file of the target's name, five bytes long.
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("older");
        old.close();
        // 16 KB stay free, far less than one 120 000-byte page or the 60 000-character text.
        ASSERT_TRUE(disk.FillLeaving(16 << 10));
        auto form = f.open();
        f.dialogs.clearShown();
        EXPECT_FALSE(f.ok(*form));
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        // The reason is the system's text for a full disk (ENOSPC).
        EXPECT_EQ(f.dialogs.shown()[0].text, "The file " + target + " was not saved: " +
                                                 QString::fromLocal8Bit(kolba::platform::SystemReason(ENOSPC).c_str()));
        // Only the filler and the older file remain: no partial or hidden file.
        EXPECT_EQ(f.outFiles(), (QStringList{".filler", QFileInfo(target).fileName()}));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), "older");
        old.close();

        // With room again the same save replaces it, whole.
        disk.Empty();
        f.dialogs.clearShown();
        // The same dialog saves again once there is room.
        EXPECT_TRUE(f.ok(*form)) << (f.dialogs.shown().isEmpty() ? "" : f.dialogs.shown()[0].text.toStdString());
        if (mode == Multi) {
            EXPECT_EQ(f.tiffPages(target), 2);
        } else {
            // Group and text files must be whole, larger than 60 000 bytes rather than the
            // five-byte older file.
            EXPECT_GT(QFileInfo(target).size(), 60000);
        }
    }
}

// A file the user may write, in a folder the user cannot add files to (a shared
// folder): Save replaces it in place. Root writes anywhere, so the save runs as
// another user in a child process.
TEST(SaveAssemblyTest, AWritableFileInAFolderClosedToNewFilesIsReplaced)
{
    SaveFixture f;
    f.addPages(1, "png", "PNG");
    const QString target = f.out + "/Assembly__1.png";
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'o'));  // longer than the page
    old.close();
    // Root ignores permissions, so as root the save must run as another user.
    const bool root = ::geteuid() == 0;
    const QByteArray rootName = QFile::encodeName(f.env.root());
    if (root) {
        // The user may read the pages and write the one file, not add to the folder.
        std::system(("chmod -R a+rX '" + rootName + "'").constData());
        // The target belongs to the user the child switches to, who may write it but, lacking
        // write access to the output folder, cannot add files there.
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    } else {
        // Without root, the owner keeps read and enter rights on the folder but loses write, so no
        // new file can be made while the existing one stays writable.
        ASSERT_TRUE(QFile::setPermissions(f.out, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    auto form = f.open();
    // Only root forks; otherwise the same code runs in this process with child set to 0.
    const pid_t child = root ? ::fork() : 0;
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        // The group is dropped before the user, since after setuid the process may no longer
        // change its group.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            failed = 10;
        f.dialogs.clearShown();
        if (!failed && !f.ok(*form))
            failed = 1;
        if (!failed && !f.dialogs.shown().isEmpty())
            failed = 2;
        if (!root) {
            // Write access is given back before the checks so the folder can be cleaned up.
            QFile::setPermissions(f.out, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            EXPECT_EQ(failed, 0) << (f.dialogs.shown().isEmpty() ? "" : f.dialogs.shown()[0].text.toStdString());
        } else {
            ::_exit(failed);
        }
    } else {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Code 0 means the save worked without a message; 1, 2 and 10 name the step that failed.
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The target now holds exactly the page's bytes: the longer old content was cut off, not left
    // at the end.
    EXPECT_EQ(bytes(target), bytes(f.wv().Path_Assembly + "Assembly_1.png"));
    EXPECT_EQ(f.outFiles(), QStringList{"Assembly__1.png"});
}
