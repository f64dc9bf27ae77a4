// The Word and Writer export.
#include "office/OfficeExport.h"

#include <algorithm>

#include "Pattern/uCommands.h"
#include "office/uOpenOffice.h"
#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/MainWindowMessages.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

#include <stdexcept>

namespace kolba::office {

namespace {

// Detaches the data source and walks mdAssembly from First; Finish puts the
// cursor back on the record that was current and attaches the data source again.
class AssemblyWalk {
public:
    explicit AssemblyWalk(TmdKolbaWorkValue& wv) : m_wv(wv), m_ds(*wv.mdAssembly())
    {
        if (wv.dsImages())
            wv.dsImages()->SetDataSet(nullptr);
        if (m_ds.Active() && m_ds.RecordCount() > 0)
            m_id = m_ds.FieldByName(QStringLiteral("id")).AsInteger();
        m_ds.First();
    }
    TMemData& ds() { return m_ds; }
    bool Eof() const { return !m_ds.Active() || m_ds.Eof(); }
    QString PagePath() { return m_wv.Path_Assembly + m_ds.FieldByName(QStringLiteral("name_img")).AsString(); }
    void Finish()
    {
        m_ds.Locate(QStringLiteral("id"), m_id);
        if (m_wv.dsImages())
            m_wv.dsImages()->SetDataSet(&m_ds);
    }

private:
    TmdKolbaWorkValue& m_wv;
    TMemData& m_ds;
    int m_id = 0;
};

void ShowAssemblyPage(TmdKolbaWorkValue& wv)
{
    if (wv.HandleMainWindow)
        wv.HandleMainWindow->ShowPage(1);
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

// Holds the document's controllers locked: Writer defers its layout and the view's
// updates until the lock ends, instead of formatting again after every step of the
// view cursor. The lock ends on every way out, a failure's included.
class ControllerLock {
public:
    explicit ControllerLock(const OleVariant& document) : m_document(document)
    {
        m_document.Call(QStringLiteral("lockControllers"));
    }
    ControllerLock(const ControllerLock&) = delete;
    ControllerLock& operator=(const ControllerLock&) = delete;
    ~ControllerLock()
    {
        try {
            m_document.Call(QStringLiteral("unlockControllers"));
        } catch (const std::exception&) {
            // the office may be gone; the export's own error is the one to report
        }
    }

private:
    OleVariant m_document;
};

// Connects, or says so (with the reason where there is one) and gives nothing.
std::unique_ptr<TOOWriter> OpenWriterDocument()
{
    auto writer = std::make_unique<TOOWriter>();
    writer->SetConnect(true);
    if (!writer->Connect()) {
        QString text = QStringLiteral("Error! Not connected!");
        if (!writer->ConnectError().isEmpty())
            text += QStringLiteral("\n") + writer->ConnectError();
        kolba::platform::Dialogs().ShowMessage(text);
        return nullptr;
    }
    // Built hidden and shown when whole: a visible document lays itself out anew as
    // it grows.
    writer->OpenDocument(QString(), TOpenOM{oomHidden}, ommNever);
    return writer;
}

// The pages' texts for Writer, one paragraph per line: recognition ends every line
// of a page, its last included, with CR LF; a text that does not end in a line end
// gets one, so an empty text is an empty line. Every line end becomes a single
// carriage return, which starts a new paragraph when Writer takes the text (a line
// feed would add a line break inside the paragraph); the last line needs none.
class WriterText {
public:
    void AddPage(QString page)
    {
        page.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
        page.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        if (!page.endsWith(QLatin1Char('\r')))
            page += QLatin1Char('\r');
        m_text += page;
    }
    QString Text() const { return m_text.endsWith(QLatin1Char('\r')) ? m_text.chopped(1) : m_text; }

private:
    QString m_text;
};

// An office that has no window here (installed without a user interface, or no
// display) cannot show the document it built: the document is stored where the user
// finds it, the office is told to end when it holds nothing else, and the user is
// told where the document is.
// A message of ours in the current language (the built-in English before any is loaded).
QString MessageText(const char* key)
{
    const QString k = QString::fromLatin1(key);
    QString t = TextOf(k);
    if (t.isEmpty())
        for (const TTextPair& p : BuiltInTexts(QStringLiteral("Kolba")))
            if (p.first == k)
                t = p.second;
    return t;
}

struct TShowing {
    bool shown = true;   // the office can show the document (or runs without windows on purpose)
    bool window = true;  // it has windows: the document built hidden is shown when whole
    QString why;         // when it cannot show it, why
};

TShowing ShowingOf(kolba::ole::OfficeWindows windows)
{
    switch (windows) {
    case kolba::ole::OfficeWindows::Shown: return {};
    case kolba::ole::OfficeWindows::Headless: return {true, false, {}};
    case kolba::ole::OfficeWindows::NoUserInterface: return {false, false, MessageText("msgOfficeNoUserInterface")};
    case kolba::ole::OfficeWindows::NoDisplay: return {false, false, MessageText("msgOfficeNoDisplay")};
    }
    return {};
}

TShowing CurrentShowing()
{
    return ShowingOf(kolba::ole::OfficeWindowsFor(kolba::ole::CurrentOfficeOptions()));
}

// A name not taken yet in the user's documents folder (the home folder without one).
QString DocumentPathFor(const QString& extension)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString stem =
        QStringLiteral("Kolba %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss")));
    QString path = folder + QLatin1Char('/') + stem + extension;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder + QLatin1Char('/') + stem + QStringLiteral(" (%1)").arg(n) + extension;
    return path;
}

// Ends the office when no document of anyone is left open in it.
void EndOfficeIfIdle()
{
    try {
        OleVariant smgr = kolba::ole::CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
        OleVariant desktop = smgr.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.frame.Desktop")});
        if (desktop.Get(QStringLiteral("Frames")).Get(QStringLiteral("Count")).ToInt() == 0)
            desktop.Call(QStringLiteral("Terminate"));
    } catch (const std::exception&) {
        // an office that goes away while it answers has ended
    }
}

// Stores the finished document with store(path) and tells the user where it is, or
// why it could not be stored.
void KeepUnshownDocument(const QString& why, const QString& extension, const std::function<void(const QString&)>& store)
{
    const QString path = DocumentPathFor(extension);
    const QString office = kolba::ole::CurrentOfficeOptions().soffice;
    QString text;
    try {
        store(path);
        text = MessageText("msgOfficeSavedInstead").arg(office, why, path);
    } catch (const std::exception& e) {
        text = MessageText("msgOfficeNotSavedEither").arg(office, why, path, QString::fromUtf8(e.what()));
    }
    EndOfficeIfIdle();
    kolba::platform::Dialogs().MessageDlg(text, kolba::platform::TMsgDlgType::Warning,
                                          {kolba::platform::TMsgDlgBtn::OK});
}

// Shows the Writer document built hidden, or keeps it as a file when it cannot be shown.
void HandOver(TOOWriter& writer, const TShowing& showing)
{
    if (showing.shown) {
        if (showing.window)
            writer.SetVisible(true);
        return;
    }
    KeepUnshownDocument(showing.why, QStringLiteral(".odt"), [&writer](const QString& path) {
        // Closed also when it could not be stored: nobody could reach it in the office.
        const auto close = kolba::ScopeExit([&writer] {
            try {
                writer.FDocument.Call(QStringLiteral("Close"), {OleVariant(true)});
            } catch (const std::exception&) {
                // the office may be gone; the store's error is the one to report
            }
        });
        writer.SaveDocument(path, QStringLiteral("Writer"));
    });
}

// Runs build on the document; a failure shows what was built so far where it can be
// shown (the export's error follows), and closes it where it cannot.
template <class Build> void BuildDocument(TOOWriter& writer, const TShowing& showing, Build build)
{
    try {
        build();
    } catch (...) {
        try {
            if (showing.shown && showing.window)
                writer.SetVisible(true);
            else if (!showing.shown)
                writer.FDocument.Call(QStringLiteral("Close"), {OleVariant(true)});
        } catch (const std::exception&) {
            // the office may be gone; the first error is the one to report
        }
        throw;
    }
}

// A frame of width x height (1/100 mm) made no larger than the paper, its shape kept.
TOpenSize FitFrame(int width, int height, const TOpenSize& paper)
{
    if (paper.Width <= 0 || paper.Height <= 0 || (width <= paper.Width && height <= paper.Height))
        return {width, height};
    const double scale = std::min(double(paper.Width) / width, double(paper.Height) / height);
    return {std::min(paper.Width, int(width * scale)), std::min(paper.Height, int(height * scale))};
}

}  // namespace

int PageFrameSize(int pixels, int dpi)
{
    return 100 *
           static_cast<int>(kolba::RoundHalfEven(static_cast<long double>(static_cast<double>(pixels) / dpi * 25.4)));
}

TOfficeOperations::TOfficeOperations(TKolbaWorkValue& wv, bool ownsConnection)
    : m_wv(wv), m_ownsConnection(ownsConnection)
{
}

TOfficeOperations::~TOfficeOperations()
{
    if (m_ownsConnection)
        kolba::ole::OleShutdown();
}

TmdKolbaWorkValue& TOfficeOperations::wv() const
{
    auto* md = dynamic_cast<TmdKolbaWorkValue*>(&m_wv);
    if (!md || !md->mdAssembly())
        throw std::logic_error("the export needs the data module's assembly dataset");
    return *md;
}

void TOfficeOperations::GoToOpenOffice()
{
    TmdKolbaWorkValue& w = wv();
    const TShowing showing = CurrentShowing();
    std::unique_ptr<TOOWriter> writer = OpenWriterDocument();
    if (!writer)
        return;
    AssemblyWalk walk(w);
    TMemData& ds = walk.ds();
    BuildDocument(*writer, showing, [&] {
        ControllerLock lock(writer->FDocument);
        // One picture source for all pages, and one page style per orientation (the
        // styles keep the office's paper size): named by the first page that takes it.
        TOOGraphicSource pictures;
        QString styleOf[2];
        TOpenSize paper[2];
        for (int i = 0; !walk.Eof(); ++i) {
            TOOGraphicFrame& frame = writer->GraphicFrames().Append(QString(), writer->ViewCursor());
            const int width = ds.FieldByName(QStringLiteral("img_width")).AsInteger();
            const int height = ds.FieldByName(QStringLiteral("img_height")).AsInteger();
            int dpi = ds.FieldByName(QStringLiteral("img_dpi")).AsInteger();
            if (dpi <= 0)
                dpi = 96;  // a page without a resolution reads as 96 dpi
            const bool landscape = !(width < height);
            QString& name = styleOf[landscape ? 1 : 0];
            if (name.isEmpty()) {
                name = QString::number(i);
                writer->PageStyles().Append(name);
                TOOPageStyle& style = writer->PageStyles().Items(name);
                style.SetLandscape(landscape);
                // The picture is the page: no margins push it off the paper.
                style.Margin().SetLeft(0);
                style.Margin().SetRight(0);
                style.Margin().SetTop(0);
                style.Margin().SetBottom(0);
                paper[landscape ? 1 : 0] = style.Size();
            }
            const TOpenSize fit =
                FitFrame(PageFrameSize(width, dpi), PageFrameSize(height, dpi), paper[landscape ? 1 : 0]);
            frame.SetWidth(fit.Width);
            frame.SetHeight(fit.Height);
            writer->ViewCursor().SetPageStyleName(name);
            frame.SetSurround(owmLeft);
            frame.LoadFromFile(walk.PagePath(), pictures);
            if (ds.RecordCount() < i + 2)
                break;
            writer->ViewCursor().SetText(QString(QChar(13)));
            writer->ViewCursor().CollapseToEnd();
            writer->ViewCursor().SetBreakType(obtPageBefore);
            ds.Next();
        }
    });
    walk.Finish();
    HandOver(*writer, showing);
    writer->SetConnect(false);
    writer.reset();
    ShowAssemblyPage(w);
}

void TOfficeOperations::GoToOpenOfficeOCR()
{
    TmdKolbaWorkValue& w = wv();
    const TShowing showing = CurrentShowing();
    std::unique_ptr<TOOWriter> writer = OpenWriterDocument();
    if (!writer)
        return;
    AssemblyWalk walk(w);
    BuildDocument(*writer, showing, [&] {
        WriterText text;
        while (!walk.Eof()) {
            text.AddPage(walk.ds().FieldByName(QStringLiteral("ocrtext")).AsString());
            walk.ds().Next();
        }
        writer->ViewCursor().SetText(text.Text());
        writer->ViewCursor().CollapseToEnd();
    });
    walk.Finish();
    HandOver(*writer, showing);
    writer->SetConnect(false);
    writer.reset();
    ShowAssemblyPage(w);
}

void TOfficeOperations::GoToWord()
{
    exportToWord(false);
}

void TOfficeOperations::GoToWordOCR()
{
    exportToWord(true);
}

void TOfficeOperations::exportToWord(bool texts)
{
    using kolba::ole::NamedArg;
    TmdKolbaWorkValue& w = wv();
    const TShowing showing = CurrentShowing();
    OleVariant app = kolba::ole::CreateOleObject(QStringLiteral("Word.Application"));
    OleVariant doc =
        app.Get(QStringLiteral("Documents")).Call(QStringLiteral("Add"), {OleVariant(""), OleVariant(false)});
    // The document stays hidden until the end; one that a failure leaves unfinished is
    // closed, so that no document nobody can see keeps the office busy.
    try {
        const std::pair<const char*, int> setup[] = {
            {"TopMargin", 10}, {"BottomMargin", 20},   {"LeftMargin", 20},    {"RightMargin", 20},
            {"Gutter", 0},     {"HeaderDistance", 10}, {"FooterDistance", 10}};
        for (const auto& [member, points] : setup)
            doc.Get(QStringLiteral("PageSetup")).Set(QString::fromLatin1(member), OleVariant(points));
        app.Get(QStringLiteral("Selection"))
            .Get(QStringLiteral("Font"))
            .Set(QStringLiteral("Name"), OleVariant("MS Sans Serif"));
        app.Get(QStringLiteral("Selection")).Get(QStringLiteral("Font")).Set(QStringLiteral("Size"), OleVariant(2));
        AssemblyWalk walk(w);
        while (!walk.Eof()) {
            if (texts) {
                app.Get(QStringLiteral("Selection"))
                    .Get(QStringLiteral("Font"))
                    .Set(QStringLiteral("Size"), OleVariant(10));
                kolba::ole::CallNamed(
                    app.Get(QStringLiteral("Selection")), QStringLiteral("TypeText"),
                    {NamedArg{QStringLiteral("text"),
                              OleVariant(walk.ds().FieldByName(QStringLiteral("ocrtext")).AsString())}});
                app.Get(QStringLiteral("Selection")).Call(QStringLiteral("TypeParagraph"));
            } else {
                kolba::ole::CallNamed(app.Get(QStringLiteral("Selection")).Get(QStringLiteral("InlineShapes")),
                                      QStringLiteral("AddPicture"),
                                      {NamedArg{QStringLiteral("FileName"), OleVariant(walk.PagePath())},
                                       NamedArg{QStringLiteral("LinkToFile"), OleVariant(false)},
                                       NamedArg{QStringLiteral("SaveWithDocument"), OleVariant(true)}});
                app.Get(QStringLiteral("Selection")).Call(QStringLiteral("InsertBreak"), {OleVariant(7)});
            }
            walk.ds().Next();
        }
        walk.Finish();
        if (showing.shown)
            app.Set(QStringLiteral("visible"), OleVariant(true));
    } catch (...) {
        try {
            doc.Call(QStringLiteral("Close"), {OleVariant(false)});
        } catch (const std::exception&) {
            // the office may be gone; the first error is the one to report
        }
        throw;
    }
    if (!showing.shown)
        KeepUnshownDocument(showing.why, QStringLiteral(".docx"), [&doc](const QString& path) {
            const auto close = kolba::ScopeExit([&doc] {
                try {
                    doc.Call(QStringLiteral("Close"), {OleVariant(false)});
                } catch (const std::exception&) {
                    // the office may be gone; the store's error is the one to report
                }
            });
            doc.Call(QStringLiteral("SaveAs"), {OleVariant(path)});
        });
    ShowAssemblyPage(w);
}

}  // namespace kolba::office
