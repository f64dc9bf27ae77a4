// The Writer wrapper against a real office, one document per test.
#include "OfficeTestSupport.h"

#include "office/uOpenOffice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

using kolba::ole::OleVariant;
using namespace kolba::office;

namespace {

// Fixture for the Writer wrapper against a running office. Each test gets a fresh hidden, empty
// document on a connected wrapper, which TearDown closes before disconnecting.
class Wrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLBA_REQUIRE_OFFICE();
        w.SetConnect(true);
        ASSERT_TRUE(w.Connect());
        w.OpenDocument(QString(), {oomHidden}, ommNever);
    }
    void TearDown() override
    {
        // The document is closed only while it is still an object.
        if (w.FDocument.IsObject())
            w.FDocument.Call("Close", {OleVariant(true)});
        w.SetConnect(false);
    }
    // Passes only if f throws EOOError with exactly this text. Any other exception type propagates
    // and fails the test.
    static void ExpectError(const std::function<void()>& f, const char* text)
    {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << text;
        } catch (const EOOError& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    TOOWriter w;
};

TEST_F(Wrapper, TablesInsertFormatAndDelete)
{
    // Three columns and five rows, as the counts below show.
    w.Tables().Insert(3, 5, "T1", w.ModelCursor());
    EXPECT_EQ(w.Tables().Count(), 1);
    EXPECT_TRUE(w.Tables().IsExist("T1"));
    EXPECT_FALSE(w.Tables().IsExist("nope"));

    TOOTable& t = *w.Tables().FTable;
    t.FTableObj = w.FDocument.Call("GetTextTables").Call("GetByName", {OleVariant("T1")});
    EXPECT_EQ(t.Rows().Count(), 5);
    EXPECT_EQ(t.Columns().Count(), 3);
    t.Rows().Append(2);
    EXPECT_EQ(t.Rows().Count(), 7);
    t.Rows().Delete(0, 0);
    t.Columns().Insert(0, 1);
    EXPECT_EQ(t.Columns().Count(), 4);

    // Only the outer horizontal lines get width 35, so the vertical ones read back 0. The colour
    // reads back unchanged because it is swapped both on the way in and on the way out.
    t.TableBorder().SetAll(TOpenBorderLine{0x0000FF, 0, 35, 0}, otbOuterHori);
    EXPECT_GT(t.TableBorder().Horizontal().OuterLineWidth, 0);
    EXPECT_EQ(t.TableBorder().Vertical().OuterLineWidth, 0);
    EXPECT_EQ(t.TableBorder().Left().Color, 0x0000FF);
    t.SetBackColor(0x00FF00);
    EXPECT_EQ(t.BackColor(), 0x00FF00);

    // The same cursor object is returned each time. It stays on B2 until the rename re-points it
    // at A1.
    TOOTextTableCursor* first = &t.TextTableCursor();
    first->GotoCellByName("B2", false);
    EXPECT_EQ(t.TextTableCursor().RangeName(), "B2");  // kept where it was left
    t.SetName("T2");
    EXPECT_EQ(t.TextTableCursor().RangeName(), "A1");  // a new cursor after the rename
    EXPECT_EQ(first, &t.TextTableCursor());

    ExpectError([&] { w.Tables().DeleteByName("nope"); }, "Table with specified name not exist.");
    // With one table left, index 1 is out of range.
    ExpectError([&] { w.Tables().DeleteByIndex(1); }, "Table index out of bounds.");
    w.Tables().DeleteByName("T2");
    EXPECT_EQ(w.Tables().Count(), 0);
}

TEST_F(Wrapper, PageStylesAppendTurnAndDelete)
{
    const int before = w.PageStyles().Count();
    w.PageStyles().Append("X");
    EXPECT_EQ(w.PageStyles().Count(), before + 1);
    TOOWriterPageStyle& s = w.PageStyles().Items("X");
    const int width = s.Width(), height = s.Height();
    // Turning the style swaps its width and height.
    s.SetLandscape(!s.Landscape());
    EXPECT_EQ(s.Width(), height);
    EXPECT_EQ(s.Height(), width);
    s.Margin().SetLeft(1500);
    EXPECT_NEAR(s.Margin().Left(), 1500, 2);           // the office keeps twips
    // Items returns one shared object re-pointed at each request, so `s` now refers to Standard.
    // That is why renaming it fails below.
    EXPECT_EQ(&w.PageStyles().Items("Standard"), &s);  // the same object, re-pointed
    ExpectError([&] { s.SetName("Y"); }, "Specified page style is the default style.");
    ExpectError([&] { w.PageStyles().DeleteByIndex(-1); }, "Page style index out of bounds.");
    // Valid indexes run from 0 to Count-1, so both -1 and Count are rejected.
    ExpectError([&] { w.PageStyles().DeleteByIndex(w.PageStyles().Count()); }, "Page style index out of bounds.");
    ExpectError([&] { w.PageStyles().DeleteByName("Standard"); }, "Specified page style is the default style.");
    w.PageStyles().DeleteByName("X");
    ExpectError([&] { w.PageStyles().DeleteByName("X"); }, "Page style with specified name not exist.");
}

TEST_F(Wrapper, TextSearchReplaceAndProperties)
{
    w.ViewCursor().SetText("hello world hello");
    // With no flags, every occurrence is replaced.
    w.ReplaceAll("hello", "bye", {});
    EXPECT_EQ(w.FDocument.Call("GetText").Call("GetString").ToString(), "bye world bye");
    EXPECT_TRUE(w.FindFirst("world", {ospWholeWords}));
    EXPECT_EQ(w.ModelCursor().Text(), "world");
    // "world" occurs once, so there is no next match.
    EXPECT_FALSE(w.FindNext());

    int paraChanges = 0;
    w.ModelCursor().FOnParaChange = [&](void*) { ++paraChanges; };
    w.ModelCursor().Font().SetColor(0x0000FF);
    // The colour is stored swapped and swapped back when read.
    EXPECT_EQ(w.ModelCursor().FCursorObj.Get("CharColor").ToInt(), 0xFF0000);
    EXPECT_EQ(w.ModelCursor().Font().Color(), 0x0000FF);
    w.ModelCursor().Para().SetHoriAlignment(ophCenter);
    EXPECT_EQ(w.ModelCursor().FCursorObj.Get("ParaAdjust").ToInt(), 3);
    w.ModelCursor().Para().SetLineSpacing({olsProp, 150});
    EXPECT_EQ(w.ModelCursor().Para().LineSpacing().Height, 150);
    w.ModelCursor().Para().Margin().SetLeft(500);
    EXPECT_NEAR(w.ModelCursor().Para().Margin().Left(), 500, 2);
    // The three paragraph changes are alignment, line spacing and margin. The font colour change
    // does not count.
    EXPECT_EQ(paraChanges, 3);

    // a page break paragraph makes a second page
    w.ViewCursor().GotoEnd(false);
    // Character 13 ends the paragraph, and the new paragraph's page-before break starts a second
    // page.
    w.ViewCursor().SetText(QString(QChar(13)));
    w.ViewCursor().CollapseToEnd();
    w.ViewCursor().SetBreakType(obtPageBefore);
    EXPECT_EQ(w.PageCount(), 2);
}

TEST_F(Wrapper, BookmarksTextFramesAndGraphicNames)
{
    w.ModelCursor().SetText("marked");
    w.Bookmarks().Append("b1", w.ModelCursor());
    EXPECT_TRUE(w.Bookmarks().IsExist("b1"));
    ExpectError([&] { w.Bookmarks().Append("b1", w.ModelCursor()); },
                "Bookmark with specified name is already exists.");
    ExpectError([&] { w.Bookmarks().DeleteByName("nope"); }, "Bookmark with specified name not exist.");
    w.Bookmarks().DeleteAll();
    EXPECT_EQ(w.Bookmarks().Count(), 0);

    w.ModelCursor().GotoEnd(false);
    w.TextFrames().Append("", w.ModelCursor());
    EXPECT_EQ(w.TextFrames().Count(), 1);
    w.GraphicFrames().Append("g", w.ViewCursor());
    EXPECT_TRUE(w.GraphicFrames().IsExist("g"));
    // The name "g" is already used by a graphic frame, and it is also rejected for a text frame.
    ExpectError([&] { w.TextFrames().Append("g", w.ModelCursor()); },
                "Text frame with specified name is already exists.");
    ExpectError([&] { w.GraphicFrames().Append("g", w.ViewCursor()); }, "Frame with specified name is already exists.");
    TOOGraphicFrame& g = w.GraphicFrames().Items(0);
    EXPECT_EQ(g.Name(), "g");
    g.SetBackColor(0x00FF0000);
    // 0x00FF0000 is stored as 0x0000FF.
    EXPECT_EQ(g.FFrameObj.Get("BackColor").ToInt(), 0x0000FF);
    QTemporaryDir dir;
    QFile f(dir.path() + "/not-a-picture.png");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no picture");
    f.close();
    // A file holding text rather than image data is rejected with the format message.
    ExpectError([&] { g.LoadFromFile(f.fileName()); }, "File format not support.");
}

TEST_F(Wrapper, NumberFormatsAndLocaleItems)
{
    const QString format = "0.0000\" kg\"";
    // An unknown format reports -1. Adding the same format twice returns the same key.
    EXPECT_EQ(w.NumberFormats().Find(format), -1);
    const int key = w.NumberFormats().Add(format);
    EXPECT_GE(key, 0);
    EXPECT_EQ(w.NumberFormats().Add(format), key);
    EXPECT_EQ(w.GlobalLocale().DecimalSeparator("en", "US", ""), ".");
    EXPECT_EQ(w.GlobalLocale().DecimalSeparator("de", "DE", ""), ",");
}

TEST_F(Wrapper, PrinterSettingsAndPrintingToAFile)
{
    TOOWriterPrinter& p = w.Printer();
    p.SetPageRows(2);
    EXPECT_EQ(p.PageRows(), 2);
    p.SetLandscape(true);
    EXPECT_TRUE(p.Landscape());
    // Page rows and orientation are kept even without a printer, but printing needs one.
    if (p.Name().isEmpty())
        GTEST_SKIP() << "no printer is set up on this machine, so the office cannot print";
    QTemporaryDir dir;
    w.ViewCursor().SetText("printed");
    p.SetFileName(dir.path() + "/out.ps");
    p.Print({optFileName});
    QElapsedTimer t;
    t.start();
    // The file is polled for up to ten seconds while events are processed, since it may appear
    // only after Print returns.
    while (!QFileInfo::exists(dir.path() + "/out.ps") && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/out.ps"));
}

TEST_F(Wrapper, DocumentEventsReachTheGuiThread)
{
    std::vector<QString> events;
    w.BeforeSaveAs = [&](void*) { events.push_back("BeforeSaveAs"); };
    w.AfterSaveAs = [&](void*) { events.push_back("AfterSaveAs"); };
    QTemporaryDir dir;
    // The "Writer" type appends ".odt" to the name.
    w.SaveDocument(dir.path() + "/events", "Writer");
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/events.odt"));
    QElapsedTimer t;
    t.start();
    // Events are counted only once they have been processed on the GUI thread, so the test
    // processes events until both arrive or ten seconds pass.
    while (events.size() < 2 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(events, (std::vector<QString>{"BeforeSaveAs", "AfterSaveAs"}));
}

TEST_F(Wrapper, InsertingAndReopeningADocument)
{
    QTemporaryDir dir;
    w.ViewCursor().SetText("inner text");
    // An empty type with a ".odt" name keeps the name unchanged.
    w.SaveDocument(dir.path() + "/inner.odt", "");
    const QString saved = dir.path() + "/inner.odt";
    ASSERT_TRUE(QFileInfo::exists(saved));

    // opening the file that is already open attaches to it
    TOOWriter other;
    other.SetConnect(true);
    other.OpenDocument(saved, {oomHidden}, ommNever);
    EXPECT_EQ(other.FDocument.Get("URL").ToString(), w.FDocument.Get("URL").ToString());

    TOOWriter second;
    second.SetConnect(true);
    second.OpenDocument(QString(), {oomHidden}, ommNever);
    second.ViewCursor().SetText("outer ");
    // The saved file's text is inserted into the second document at its end.
    second.InsertDocument(saved, oipEndNewPage);
    EXPECT_TRUE(second.FDocument.Call("GetText").Call("GetString").ToString().contains("inner text"));
    second.FDocument.Call("Close", {OleVariant(true)});
    EXPECT_TRUE(second.Connect());
    second.SetConnect(false);
    EXPECT_TRUE(second.Connect());  // the desktop stays
    // After disconnecting, the wrapper no longer holds a document.
    EXPECT_TRUE(second.FDocument.IsEmpty());
}

}  // namespace
