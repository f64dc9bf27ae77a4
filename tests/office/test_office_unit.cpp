// The export and the wrapper without an office: the message when none is reachable,
// the fixed call orders, the value conventions.
#include "AssemblyFixture.h"
#include "RecordingOle.h"

#include "office/OfficeExport.h"
#include "office/uOpenOffice.h"
#include "platform/DialogService.h"

#include <gtest/gtest.h>

using kolba::ole::OleVariant;
using kolba::test::OleLog;
using kolba::test::RecordingOle;
using namespace kolba::office;

namespace {

// Fixture for exports with no reachable office. It points the office options at a soffice path
// that cannot exist and installs a scripted dialog service, so messages are recorded in
// `dialogs.shown()` instead of being displayed.
class NoOffice : public ::testing::Test {
protected:
    void SetUp() override
    {
        kolba::ole::OfficeOptions o;
        // A path that cannot exist makes every attempt to start the office fail, which is the path
        // these cases exercise.
        o.soffice = QStringLiteral("/nonexistent/libreoffice/soffice");
        kolba::ole::SetOfficeOptions(o);
        kolba::platform::SetDialogs(&dialogs);
    }
    void TearDown() override
    {
        // Unregistering the dialog service keeps later tests from reaching this fixture's member
        // after it is destroyed.
        kolba::platform::SetDialogs(nullptr);
        // Default-constructed options undo the bad soffice path, so it does not leak into other
        // tests.
        kolba::ole::SetOfficeOptions({});
    }
    kolba::platform::ScriptedDialogService dialogs;
    kolba::test::AssemblyFixture fx;
};

TEST_F(NoOffice, WriterExportsSayNotConnectedAndTouchNothing)
{
    fx.AddPage(10, 10, 100, "x");
    // Both Writer exports are called through a member-function pointer, so one set of assertions
    // covers each of them.
    for (auto op : {&TOfficeOperations::GoToOpenOffice, &TOfficeOperations::GoToOpenOfficeOCR}) {
        // Clearing the recorded dialogs before each export makes the count of exactly one message
        // apply to that export alone.
        dialogs.clearShown();
        TOfficeOperations ops(fx.wv);
        (ops.*op)();
        ASSERT_EQ(dialogs.shown().size(), 1);
        EXPECT_EQ(dialogs.shown()[0].kind, "ShowMessage");
        // the fixed text, then why
        EXPECT_TRUE(dialogs.shown()[0].text.startsWith("Error! Not connected!\n"))
            << dialogs.shown()[0].text.toStdString();
        // After the fixed first line the message goes on to give the reason.
        EXPECT_TRUE(dialogs.shown()[0].text.contains("no office suite is installed"));
        // The images dataset still points at the assembly and no page was shown, so the failed
        // export changed nothing in the view.
        EXPECT_EQ(fx.dsImages->DataSet(), fx.assembly.get());
        EXPECT_TRUE(fx.mainWindow.shownPages.empty());
    }
}

TEST_F(NoOffice, WordExportFailsBeforeAnythingHappens)
{
    fx.AddPage(10, 10, 100);
    TOfficeOperations ops(fx.wv);
    // With no Word factory registered, the failure surfaces as the automation layer's EOleError
    // rather than as a message.
    EXPECT_THROW(ops.GoToWord(), kolba::ole::EOleError);
    EXPECT_EQ(fx.dsImages->DataSet(), fx.assembly.get());
    EXPECT_TRUE(fx.mainWindow.shownPages.empty());
}

// ---- call orders through a recording automation object

class Recorded : public ::testing::Test {
protected:
    void SetUp() override
    {
        log = std::make_shared<OleLog>();
        // Each factory returns a recording root named "word" or "sm". Every get, set and call on
        // it, or on an object reached through it, is appended to the shared log as text such as
        // "set word.visible=True".
        kolba::ole::RegisterOleFactory("Word.Application", [this] { return RecordingOle::Root(log, "word"); });
        kolba::ole::RegisterOleFactory("com.sun.star.ServiceManager", [this] { return RecordingOle::Root(log, "sm"); });
        // The recording stands in for an office without windows on purpose: the
        // installed office's user interface is not what these cases look at.
        kolba::ole::OfficeOptions o;
        o.headless = true;
        kolba::ole::SetOfficeOptions(o);
    }
    void TearDown() override
    {
        kolba::ole::SetOfficeOptions({});
        // Empty factories unregister both names, so no later test gets a recorder whose lambda
        // captured this fixture.
        kolba::ole::RegisterOleFactory("Word.Application", {});
        kolba::ole::RegisterOleFactory("com.sun.star.ServiceManager", {});
    }
    // Returns the log lines that begin with the prefix, in the order they were recorded.
    std::vector<QString> Lines(const QString& prefix) const
    {
        std::vector<QString> r;
        for (const auto& l : log->lines)
            if (l.startsWith(prefix))
                r.push_back(l);
        return r;
    }
    std::shared_ptr<OleLog> log;
    kolba::test::AssemblyFixture fx;
};

TEST_F(Recorded, WordPicturesCallsInOrder)
{
    const QString page = fx.AddPage(10, 10, 100);
    TOfficeOperations(fx.wv, false).GoToWord();
    // The exact sequence is the contract: add the document, set up the page margins, set the font,
    // insert one picture and one break per page, and make Word visible last.
    const std::vector<QString> expected = {"call word.Documents.Add(\"\", False)",
                                           "set word.Documents.Add.PageSetup.TopMargin=10",
                                           "set word.Documents.Add.PageSetup.BottomMargin=20",
                                           "set word.Documents.Add.PageSetup.LeftMargin=20",
                                           "set word.Documents.Add.PageSetup.RightMargin=20",
                                           "set word.Documents.Add.PageSetup.Gutter=0",
                                           "set word.Documents.Add.PageSetup.HeaderDistance=10",
                                           "set word.Documents.Add.PageSetup.FooterDistance=10",
                                           "set word.Selection.Font.Name=\"MS Sans Serif\"",
                                           "set word.Selection.Font.Size=2",
                                           "call word.Selection.InlineShapes.AddPicture(FileName:=\"" + page +
                                               "\", LinkToFile:=False, SaveWithDocument:=True)",
                                           "call word.Selection.InsertBreak(7)",
                                           "set word.visible=True"};
    std::vector<QString> got;
    for (const auto& l : log->lines)
        if (!l.startsWith("get "))
            got.push_back(l);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(fx.mainWindow.shownPages, std::vector<int>{1});
}

TEST_F(Recorded, WordTextsAndAnEmptyAssembly)
{
    fx.AddPage(10, 10, 100, "one");
    fx.AddPage(10, 10, 100, "");
    TOfficeOperations(fx.wv, false).GoToWordOCR();
    const auto typed = Lines("call word.Selection.Type");
    // Two pages give four typing calls. The page with empty text still sends TypeText with an
    // empty string rather than being skipped.
    ASSERT_EQ(typed.size(), 4u);
    EXPECT_EQ(typed[0], "call word.Selection.TypeText(text:=\"one\")");
    EXPECT_EQ(typed[1], "call word.Selection.TypeParagraph()");
    EXPECT_EQ(typed[2], "call word.Selection.TypeText(text:=\"\")");
    // The font size is set once per page, and the text export inserts no page breaks.
    EXPECT_EQ(Lines("set word.Selection.Font.Size=10").size(), 2u);
    EXPECT_TRUE(Lines("call word.Selection.InsertBreak").empty());

    log->lines.clear();
    fx.assembly->Close();
    fx.assembly->Open();
    // After the assembly is closed and reopened, the export inserts no picture but still makes
    // Word visible exactly once.
    TOfficeOperations(fx.wv, false).GoToWord();
    EXPECT_TRUE(Lines("call word.Selection.InlineShapes").empty());
    EXPECT_EQ(Lines("set word.visible=True").size(), 1u);
}

TEST_F(Recorded, LandscapeSwapsTheSizesOnlyWhenItChanges)
{
    TOOWriterPageStyle style;
    style.FStyleObj = RecordingOle::Root(log, "style");
    // The answers make reads of the style report portrait 21000 by 29700.
    log->answers["style.IsLandscape"] = OleVariant(false);
    log->answers["style.Width"] = OleVariant(21000);
    log->answers["style.Height"] = OleVariant(29700);
    // The requested orientation equals the current one, so nothing is written.
    style.SetLandscape(false);
    EXPECT_TRUE(Lines("set ").empty());
    style.SetLandscape(true);
    // Changing orientation writes the swapped width and height before the IsLandscape flag, in
    // that order.
    EXPECT_EQ(Lines("set "),
              (std::vector<QString>{"set style.Width=29700", "set style.Height=21000", "set style.IsLandscape=True"}));
}

TEST_F(Recorded, ChecksThatComeBeforeAnyOfficeCall)
{
    TOOWriter w;
    w.FDocument = RecordingOle::Root(log, "doc");
    EXPECT_THROW(
        {
            try {
                w.PageStyles().Append("");
            } catch (const EOOError& e) {
                EXPECT_STREQ(e.what(), "Cannot append new page style with empty name.");
                throw;
            }
        },
        EOOError);
    TOOTable table;
    table.FTableObj = RecordingOle::Root(log, "table");
    // The recorded table answers GetName before its text table cursor is made.
    log->answers["table.GetName"] = OleVariant("Table1");
    TOOTextTableCursor& tc = table.TextTableCursor();
    EXPECT_EQ(tc.CursorType(), octOther);
    log->lines.clear();
    // Frames and tables cannot be placed at a table cursor. The three rejections happen before
    // anything is sent, which is why the log stays empty.
    EXPECT_THROW(w.TextFrames().Append("f", tc), EOOError);
    EXPECT_THROW(w.GraphicFrames().Append("", tc), EOOError);
    EXPECT_THROW(w.Tables().Insert(3, 5, "", tc), EOOError);
    EXPECT_TRUE(log->lines.empty());
    // FindNext on a fresh writer throws the wrapper's error.
    EXPECT_THROW(w.FindNext(), EOOError);
    EXPECT_EQ(w.ViewCursor().CursorType(), octWriter);
    EXPECT_EQ(w.ModelCursor().CursorType(), octWriter);
}

TEST_F(Recorded, TablesInsertAndBordersSendWhatThePartsSay)
{
    TOOWriter w;
    w.FDocument = RecordingOle::Root(log, "doc");
    w.ModelCursor().FCursorObj = RecordingOle::Root(log, "cursor");
    // Insert takes columns before rows, while the office's Initialize receives rows before
    // columns: (3, 5) becomes Initialize(5, 3). An empty name sends no SetName call.
    w.Tables().Insert(3, 5, "", w.ModelCursor());
    EXPECT_EQ(Lines("call doc.CreateInstance.Initialize"),
              std::vector<QString>{"call doc.CreateInstance.Initialize(5, 3)"});
    EXPECT_TRUE(Lines("call doc.CreateInstance.SetName").empty());

    TOOTableBorder border;
    border.FTableBorderObj = RecordingOle::Root(log, "table");
    log->lines.clear();
    // Colour 0x0000FF is sent as 16711680, which is 0xFF0000.
    border.SetTop(TOpenBorderLine{0x0000FF, 1, 2, 3});
    const auto sets = Lines("set sm.Bridge_GetStruct.");
    // only the top line is marked valid; the colour goes red-blue swapped
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set sm.Bridge_GetStruct.Color=16711680"), sets.end());
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set sm.Bridge_GetStruct.IsTopLineValid=True"), sets.end());
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set sm.Bridge_GetStruct.IsLeftLineValid=False"), sets.end());
    EXPECT_NE(std::find(sets.begin(), sets.end(), "set sm.Bridge_GetStruct.IsDistanceValid=False"), sets.end());
}

TEST_F(Recorded, SaveAndExportNamesAndFilters)
{
    struct Case {
        QString file, type, url, filter;
    };
    // An extension that does not match the save type gets the right one appended: "a.txt" as
    // Word97 becomes "a.txt.doc", and "a.doc" as Writer becomes "a.doc.odt". An empty type with a
    // ".doc" name keeps the name and uses the Word filter. An unrecognised type falls back to
    // writer8.
    const Case cases[] = {
        {"/t/a.txt", "Word97", "file:///t/a.txt.doc", "MS Word 97"},
        {"/t/a.doc", "", "file:///t/a.doc", "MS Word 97"},
        {"/t/a.doc", "Writer", "file:///t/a.doc.odt", "writer8"},
        {"/t/a", "other", "file:///t/a.odt", "writer8"},
    };
    for (const Case& c : cases) {
        TOOWriter w;
        w.FDocument = RecordingOle::Root(log, "doc");
        log->lines.clear();
        w.SaveDocument(c.file, c.type);
        const auto store = Lines("call doc.StoreAsURL");
        ASSERT_EQ(store.size(), 1u);
        EXPECT_TRUE(store[0].startsWith("call doc.StoreAsURL(\"" + c.url + "\"")) << store[0].toStdString();
        const auto values = Lines("set sm.Bridge_GetStruct.Value=\"" + c.filter + "\"");
        // Each save sets exactly one filter value.
        EXPECT_EQ(values.size(), 1u) << c.file.toStdString();
    }
    TOOWriter w;
    w.FDocument = RecordingOle::Root(log, "doc");
    log->lines.clear();
    w.ExportToPDF("/t/out");
    // "out" gets ".pdf" appended, while "out.PDF" is kept as is, so the extension check ignores
    // case.
    w.ExportToPDF("/t/out.PDF");
    const auto stores = Lines("call doc.StoreToURL");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_TRUE(stores[0].startsWith("call doc.StoreToURL(\"file:///t/out.pdf\""));
    EXPECT_TRUE(stores[1].startsWith("call doc.StoreToURL(\"file:///t/out.PDF\""));
    EXPECT_EQ(Lines("set sm.Bridge_GetStruct.Value=\"writer_pdf_Export\"").size(), 2u);
}

TEST_F(Recorded, PrinterPassesTheChosenOptionsInOrder)
{
    TOOWriter w;
    w.FDocument = RecordingOle::Root(log, "doc");
    TOOWriterPrinter& p = w.Printer();
    // The defaults are one copy and no file name.
    EXPECT_EQ(p.CopyCount(), 1);
    EXPECT_TRUE(p.FileName().isEmpty());
    // Zero copies is rejected with std::range_error.
    EXPECT_THROW(p.SetCopyCount(0), std::range_error);
    p.SetFileName("/My Docs/a.pdf");
    // The file name is stored in URL form, with the space escaped as %20.
    EXPECT_EQ(p.FileName(), "file:///My%20Docs/a.pdf");
    p.SetPages("1-2");
    log->lines.clear();
    // Only the chosen options are sent, named in the order they were given, followed by a single
    // Print call.
    p.Print({optCopyCount, optPages});
    EXPECT_EQ(
        Lines("set sm.Bridge_GetStruct.Name="),
        (std::vector<QString>{"set sm.Bridge_GetStruct.Name=\"CopyCount\"", "set sm.Bridge_GetStruct.Name=\"Pages\""}));
    EXPECT_EQ(Lines("call doc.Print").size(), 1u);
}

// ---- the value conventions

TEST(OfficeValues, ColoursSwapRedAndBlue)
{
    // The result keeps only 24 bits, so -1 gives 0xFFFFFF.
    EXPECT_EQ(SwapColor(-1), 0xFFFFFF);
    EXPECT_EQ(SwapColor(0x0000FF), 0xFF0000);
    EXPECT_EQ(SwapColor(0xFF0000), 0x0000FF);
    // The outer bytes swap while the middle byte stays: 0x123456 becomes 0x563412.
    EXPECT_EQ(SwapColor(0x123456), 0x563412);
}

TEST(OfficeValues, FrameSizesAreWholeMillimetres)
{
    const struct {
        int pixels, dpi, size;
    } cases[] = {{2480, 300, 21000}, {3508, 300, 29700}, {1, 300, 0}, {827, 100, 21000}, {600, 100, 15200}};
    for (const auto& c : cases)
        EXPECT_EQ(PageFrameSize(c.pixels, c.dpi), c.size) << c.pixels << "@" << c.dpi;
}

TEST(OfficeValues, FileNamesBecomeUrls)
{
    const struct {
        const char* name;
        const char* url;
    } cases[] = {{"", "file:///"},
                 {"/home/u/a b/c.png", "file:///home/u/a%20b/c.png"},
                 {"C:\\My Files\\a.png", "file:///C:/My%20Files/a.png"},
                 {"\\\\server\\share\\x", "file://///server/share/x"},
                 {"/t/a#1 %2.png", "file:///t/a%231%20%252.png"},
                 {"/t/ü.png", "file:///t/%C3%BC.png"}};
    for (const auto& c : cases)
        EXPECT_EQ(FileNameToUrl(QString::fromUtf8(c.name)), QString::fromUtf8(c.url)) << c.name;
}

TEST(OfficeValues, ListenerRaisesTheEightEventsAndNothingAfterItsOwnerWent)
{
    auto log = std::make_shared<OleLog>();
    std::vector<QString> raised;
    std::shared_ptr<TListener> listener;
    {
        TOOWriter w;
        // The shared pointer keeps the listener alive after its writer is destroyed at the end of
        // this block.
        listener = w.FDocEvent;
        w.BeforeSave = [&](void*) { raised.push_back("BeforeSave"); };
        w.AfterSaveAs = [&](void*) { raised.push_back("AfterSaveAs"); };
        w.Focus = [&](void*) { raised.push_back("Focus"); };
        // OnSave, OnSaveAsDone and OnFocus raise BeforeSave, AfterSaveAs and Focus. The other two
        // names raise none of the handlers set here.
        for (const char* name : {"OnSave", "OnSaveAsDone", "OnFocus", "OnSomethingElse", "OnUnload"}) {
            log->answers["event.EventName"] = OleVariant(name);
            listener->Call("notifyEvent", {RecordingOle::Root(log, "event")});
        }
        listener->Call("disposing", {RecordingOle::Root(log, "event")});
    }
    EXPECT_EQ(raised, (std::vector<QString>{"BeforeSave", "AfterSaveAs", "Focus"}));
    // Once the writer is gone the listener's parent is null, and a later notifyEvent neither
    // throws nor raises anything.
    EXPECT_EQ(listener->FParent, nullptr);
    log->answers["event.EventName"] = OleVariant("OnSave");
    EXPECT_NO_THROW(listener->Call("notifyEvent", {RecordingOle::Root(log, "event")}));
    EXPECT_EQ(raised.size(), 3u);
}

TEST(OfficeValues, UnassignedObjectsFailInTheAutomationLayer)
{
    TOOBaseFrame frame;
    // An unassigned frame fails inside the automation layer with EOleError. An unassigned graphic
    // frame's LoadFromFile fails with the wrapper's EOOError instead.
    EXPECT_THROW(frame.Width(), kolba::ole::EOleError);
    TOOGraphicFrame g;
    EXPECT_THROW(g.LoadFromFile("/nonexistent/x.png"), EOOError);
}

}  // namespace
