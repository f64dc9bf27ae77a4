// The Word and Writer export against a real office: the documents it leaves open
// are stored as PDF and read back with poppler's tools.
#include "AssemblyFixture.h"
#include "OfficeTestSupport.h"

#include "TestEnv.h"
#include "office/OfficeExport.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>

using kolba::ole::CreateOleObject;
using kolba::ole::OleVariant;

namespace {

struct PdfPage {
    double width = 0, height = 0;  // points
    std::vector<int> imageWidths;  // pixels of the pictures on the page
};

QString Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::vector<PdfPage> ReadPdf(const QString& file)
{
    const QString info = Run("pdfinfo", {"-f", "1", "-l", "100", file});
    std::vector<PdfPage> pages;
    const QRegularExpression size(R"(Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+))");
    for (auto it = size.globalMatch(info); it.hasNext();) {
        auto m = it.next();
        pages.push_back({m.captured(2).toDouble(), m.captured(3).toDouble(), {}});
    }
    const QStringList lines = Run("pdfimages", {"-list", file}).split('\n');
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList cols = lines[i].simplified().split(' ');
        if (cols.size() < 5 || cols[2] != "image")
            continue;
        const int page = cols[0].toInt();
        if (page >= 1 && page <= int(pages.size()))
            pages[page - 1].imageWidths.push_back(cols[3].toInt());
    }
    return pages;
}

class OfficeExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLBA_REQUIRE_OFFICE();
        smgr = CreateOleObject("com.sun.star.ServiceManager");
        desktop = smgr("CreateInstance", "com.sun.star.frame.Desktop");
        CloseAll();
        kolba::platform::SetDialogs(&dialogs);
    }
    void TearDown() override
    {
        kolba::platform::SetDialogs(nullptr);
        if (desktop.IsObject())
            CloseAll();
    }
    void CloseAll()
    {
        OleVariant e = desktop("GetComponents")("CreateEnumeration");
        std::vector<OleVariant> docs;
        while (e("HasMoreElements").ToBool())
            docs.push_back(e("NextElement"));
        for (auto& d : docs)
            d("Close", true);
    }
    // The one document the export left open.
    // The document's paragraphs in order; a line break inside one would read as "\n".
    static QStringList Paragraphs(OleVariant& doc)
    {
        QStringList paragraphs;
        OleVariant e = doc("GetText")("CreateEnumeration");
        while (e("HasMoreElements").ToBool()) {
            OleVariant p = e("NextElement");
            EXPECT_TRUE(p("SupportsService", "com.sun.star.text.Paragraph").ToBool());
            paragraphs << p("GetString").ToString();
        }
        return paragraphs;
    }

    OleVariant TheDocument()
    {
        OleVariant e = desktop("GetComponents")("CreateEnumeration");
        std::vector<OleVariant> docs;
        while (e("HasMoreElements").ToBool())
            docs.push_back(e("NextElement"));
        EXPECT_EQ(docs.size(), 1u);
        return docs.empty() ? OleVariant() : docs.front();
    }
    QString Store(const OleVariant& doc, const char* filter, const QString& name)
    {
        const QString path = fx.folder.path() + "/" + name;
        OleVariant p = smgr("Bridge_GetStruct", "com.sun.star.beans.PropertyValue");
        p.Set("Name", "FilterName");
        p.Set("Value", filter);
        doc("StoreToURL", kolba::test::UrlOf(path), std::vector<OleVariant>{p});
        return path;
    }

    kolba::test::AssemblyFixture fx;
    kolba::platform::ScriptedDialogService dialogs;
    OleVariant smgr, desktop;
};

TEST_F(OfficeExport, WriterGetsOnePagePerPictureWithItsOrientation)
{
    fx.AddPage(827, 1169, 100);  // portrait A4
    fx.AddPage(1169, 827, 100);  // landscape
    fx.AddPage(600, 600, 100);   // square: landscape style
    fx.assembly->Locate("id", 2);
    {
        kolba::office::TOfficeOperations ops(fx.wv, false);
        ops.GoToOpenOffice();
    }
    EXPECT_TRUE(dialogs.shown().isEmpty());
    EXPECT_EQ(fx.assembly->FieldByName("id").AsInteger(), 2);  // found again by id
    EXPECT_EQ(fx.dsImages->DataSet(), fx.assembly.get());
    EXPECT_EQ(fx.mainWindow.shownPages, std::vector<int>{1});

    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_FALSE(doc("HasControllersLocked").ToBool());
    OleVariant graphics = doc("GetGraphicObjects");
    ASSERT_EQ(graphics.Get("Count").ToInt(), 3);
    // frame sizes in whole millimetres (the office rounds 21000 to 21001 on reading)
    const int expected[][2] = {{21000, 29700}, {29700, 21000}, {15200, 15200}};
    for (int i = 0; i < 3; ++i) {
        OleVariant g = graphics("GetByIndex", i);
        EXPECT_NEAR(g.Get("Width").ToInt(), expected[i][0], 2) << i;
        EXPECT_NEAR(g.Get("Height").ToInt(), expected[i][1], 2) << i;
        EXPECT_EQ(g.Get("Surround").ToInt(), 4);
    }
    // One page style per orientation, named by the first page that takes it: the
    // square page shares the landscape page's.
    OleVariant styles = doc("GetStyleFamilies")("GetByName", "PageStyles");
    EXPECT_TRUE(styles("HasByName", "0").ToBool());
    EXPECT_TRUE(styles("HasByName", "1").ToBool());
    EXPECT_FALSE(styles("HasByName", "2").ToBool());
    EXPECT_FALSE(styles("GetByName", "0").Get("IsLandscape").ToBool());
    EXPECT_TRUE(styles("GetByName", "1").Get("IsLandscape").ToBool());

    const QString odt = Store(doc, "writer8", "pages.odt");
    EXPECT_GT(QFileInfo(odt).size(), 1000);
    const auto pages = ReadPdf(Store(doc, "writer_pdf_Export", "pages.pdf"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_LT(pages[0].width, pages[0].height);
    EXPECT_GT(pages[1].width, pages[1].height);
    EXPECT_GT(pages[2].width, pages[2].height);
    const int widths[] = {827, 1169, 600};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(pages[i].imageWidths.size(), 1u) << "page " << i + 1;
        EXPECT_EQ(pages[i].imageWidths[0], widths[i]);
    }
}

// Full-page pictures lie whole on their paper: each page's picture has a dark
// band along its four edges, and a PDF of the document shows the band at every
// edge of every page (a picture pushed off the paper loses its right and bottom;
// one larger than the paper is made smaller).
TEST_F(OfficeExport, WriterPicturesLieWholeOnTheirPages)
{
    struct Page {
        int w, h, dpi;
    };
    // A4 at 72 dpi both ways, A4 at 100 dpi, and A3, larger than the paper.
    const Page made[] = {{595, 842, 72}, {842, 595, 72}, {827, 1169, 100}, {1169, 1654, 100}};
    for (const Page& m : made) {
        const QString path = fx.AddPage(m.w, m.h, m.dpi);
        QImage img(m.w, m.h, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        const int band = m.w / 25;
        p.fillRect(0, 0, m.w, band, Qt::black);
        p.fillRect(0, m.h - band, m.w, band, Qt::black);
        p.fillRect(0, 0, band, m.h, Qt::black);
        p.fillRect(m.w - band, 0, band, m.h, Qt::black);
        p.end();
        ASSERT_TRUE(img.save(path, "PNG"));
    }
    {
        kolba::office::TOfficeOperations ops(fx.wv, false);
        ops.GoToOpenOffice();
    }
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    const QString pdf = Store(doc, "writer_pdf_Export", "edges.pdf");
    ASSERT_EQ(ReadPdf(pdf).size(), 4u);
    const QString stem = fx.folder.path() + "/edge";
    ::Run("pdftoppm", {"-r", "40", "-png", pdf, stem});
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const QImage page(stem + "-" + QString::number(n) + ".png");
        ASSERT_FALSE(page.isNull());
        const int w = page.width(), h = page.height();
        // Points 1 % inside each edge of the paper, along and at the ends of each edge.
        const QPoint points[] = {{w / 2, h / 100},   {w / 2, h - 1 - h / 100},
                                 {w / 100, h / 2},   {w - 1 - w / 100, h / 2},
                                 {w / 100, h / 100}, {w - 1 - w / 100, h - 1 - h / 100}};
        for (const QPoint& pt : points)
            EXPECT_LT(qGray(page.pixel(pt)), 80) << pt.x() << "," << pt.y() << " of " << w << "x" << h;
    }
}

// Texts as recognition leaves them: every line, the last included, ends in CR LF.
TEST_F(OfficeExport, WriterTextsAreOneParagraphPerLine)
{
    fx.AddPage(100, 100, 100, "first line\r\nsecond line\r\n\r\nafter a blank line\r\n");
    fx.AddPage(100, 100, 100, "");
    fx.AddPage(100, 100, 100, "third page\r\n");
    fx.AddPage(100, 100, 100, "no line end");
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOfficeOCR();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(Paragraphs(doc),
              (QStringList{"first line", "second line", "", "after a blank line", "", "third page", "no line end"}));
    EXPECT_EQ(doc("GetGraphicObjects").Get("Count").ToInt(), 0);
}

TEST_F(OfficeExport, WordPicturesEndWithAnEmptyPage)
{
    fx.AddPage(827, 1169, 100);
    fx.AddPage(1169, 827, 100);
    kolba::office::TOfficeOperations(fx.wv, false).GoToWord();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    const auto pages = ReadPdf(Store(doc, "writer_pdf_Export", "word.pdf"));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].imageWidths, std::vector<int>{827});
    EXPECT_EQ(pages[1].imageWidths, std::vector<int>{1169});
    EXPECT_TRUE(pages[2].imageWidths.empty());
    EXPECT_EQ(fx.mainWindow.shownPages, std::vector<int>{1});
}

TEST_F(OfficeExport, WordTextsAreParagraphs)
{
    fx.AddPage(100, 100, 100, "alpha");
    fx.AddPage(100, 100, 100, "");
    fx.AddPage(100, 100, 100, "gamma");
    kolba::office::TOfficeOperations(fx.wv, false).GoToWordOCR();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc("GetText")("GetString").ToString(), "alpha\n\ngamma\n");
}

// Word's paragraphs of texts as recognition leaves them: one per line, then the
// paragraph each page ends with.
TEST_F(OfficeExport, WordTextsAreOneParagraphPerLine)
{
    fx.AddPage(100, 100, 100, "one\r\ntwo\r\n");
    fx.AddPage(100, 100, 100, "three\r\n");
    kolba::office::TOfficeOperations(fx.wv, false).GoToWordOCR();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(Paragraphs(doc), (QStringList{"one", "two", "", "three", "", ""}));
}

TEST_F(OfficeExport, PagePathsThatNeedEscapingLoad)
{
    QDir().mkpath(fx.folder.path() + "/a #b %c ü");
    fx.wv.Path_Assembly = fx.folder.path() + "/a #b %c ü/";
    fx.AddPage(200, 300, 100);
    kolba::office::TOfficeOperations(fx.wv, false).GoToOpenOffice();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    const auto pages = ReadPdf(Store(doc, "writer_pdf_Export", "escaped.pdf"));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].imageWidths, std::vector<int>{200});
}

TEST_F(OfficeExport, MissingPageFileEndsTheExportWithTheMessage)
{
    fx.AddPage(200, 300, 100);
    QFile::remove(fx.wv.Path_Assembly + "1.png");
    kolba::office::TOfficeOperations ops(fx.wv, false);
    try {
        ops.GoToOpenOffice();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "File not found.");
    }
    EXPECT_EQ(fx.dsImages->DataSet(), nullptr);  // stays detached until the next page switch
    EXPECT_TRUE(fx.mainWindow.shownPages.empty());
    // the document built so far stays open, and the user can work in it
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_FALSE(doc("HasControllersLocked").ToBool());
}

// Word's document is hidden until the export ends: a failed export closes it rather
// than leave a document nobody sees in the office.
TEST_F(OfficeExport, FailedWordExportLeavesNoHiddenDocument)
{
    fx.AddPage(200, 300, 100);
    fx.AddPage(200, 300, 100);
    QFile::remove(fx.wv.Path_Assembly + "2.png");
    kolba::office::TOfficeOperations ops(fx.wv, false);
    EXPECT_THROW(ops.GoToWord(), kolba::ole::EOleError);
    EXPECT_FALSE(desktop("GetComponents")("CreateEnumeration")("HasMoreElements").ToBool());
    EXPECT_TRUE(fx.mainWindow.shownPages.empty());
}

// What a user does: the Writer and Word buttons of the main data module after an assembly.
TEST_F(OfficeExport, TheDataModulesWriterAndWordActions)
{
    kolba::test::TestEnv env;
    TDataModHead dm;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    kolba::office::TOfficeOperations ops(wv, false);
    wv.SetOfficeOperations(&ops);
    wv.HandleMainWindow = &fx.mainWindow;
    wv.Path_Assembly = fx.wv.Path_Assembly;
    wv.AssemblyParams.SaveImgFilter = "PNG (*.png)|*.png";  // an assembly was made
    dm.mdAssembly->Open();
    for (int i = 1; i <= 2; ++i) {
        QImage img(300, 400, QImage::Format_RGB32);
        img.fill(Qt::gray);
        img.save(fx.wv.Path_Assembly + QString::number(i) + ".png");
        dm.mdAssembly->Append();
        dm.mdAssembly->FieldByName("name_img").SetAsString(QString::number(i) + ".png");
        dm.mdAssembly->FieldByName("num").SetAsInteger(i);
        dm.mdAssembly->FieldByName("img_width").SetAsInteger(300);
        dm.mdAssembly->FieldByName("img_height").SetAsInteger(400);
        dm.mdAssembly->FieldByName("img_dpi").SetAsInteger(100);
        dm.mdAssembly->FieldByName("ocrtext").SetAsString("page " + QString::number(i));
        dm.mdAssembly->Post();
    }
    dm.findChild<QAction*>("acnOpenOffice")->trigger();
    OleVariant doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc("GetGraphicObjects").Get("Count").ToInt(), 2);
    CloseAll();

    wv.AssemblyOCRMode = 1;
    dm.findChild<QAction*>("acnMSWord")->trigger();
    doc = TheDocument();
    ASSERT_TRUE(doc.IsObject());
    EXPECT_TRUE(doc("GetText")("GetString").ToString().contains("page 2"));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

}  // namespace
