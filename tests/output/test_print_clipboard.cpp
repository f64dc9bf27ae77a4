// Assembled pages printed to a PDF file printer, read back with poppler's
// pdfinfo and pdfimages; the clipboard copy read back from the clipboard.
#include "SmallDisk.h"
#include "assembly_fixture.h"

#include "output/PrintClipboard.h"
#include "platform/DialogService.h"
#include "shell/uFooterForm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using assemblytest::AssemblyFixture;

// The footer's status panel as it reads while each message box is up.
struct TFooterAtMessage : kolba::platform::ScriptedDialogService {
    // Takes panel 4's text before handing the message on, so each entry shows the footer as it
    // stood while that box was up.
    void ShowMessage(const QString& text) override
    {
        footers << bar.PanelText(4);
        ScriptedDialogService::ShowMessage(text);
    }
    // Six panels; the fifth, index 4, is the 100-wide one that ShowMessage and the test read.
    TFooterStatusBar bar{{{50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {50, Qt::AlignLeft},
                          {100, Qt::AlignLeft},
                          {50, Qt::AlignLeft}}};
    // One entry per message box, in the order they were shown.
    QStringList footers;
};
using kolba::platform::TModalResult;

// Only standard output is returned, after a wait of up to 30 seconds. A program that is missing or
// still running gives whatever was read by then, possibly nothing.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Per image of a PDF file: page, width, height, x-ppi, y-ppi.
QList<QList<int>> pdfImages(const QString& pdf)
{
    QList<QList<int>> out;
    // The first two lines of pdfimages -list are the column titles and a rule, so images start at
    // index 2.
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
    for (int i = 2; i < lines.size(); ++i) {
        // simplified() turns runs of spaces into one, so the columns split cleanly: 0 page, 3
        // width, 4 height, 12 x-ppi, 13 y-ppi.
        const QStringList cols = lines[i].simplified().split(' ');
        out.push_back({cols[0].toInt(), cols[3].toInt(), cols[4].toInt(), cols[12].toInt(), cols[13].toInt()});
    }
    return out;
}

// "w x h" in points of pages first to last of a PDF file.
QStringList pdfPageSizes(const QString& pdf, int first, int last)
{
    QStringList out;
    // With -f and -l, pdfinfo prints one "Page N size: W x H pts" line per page; only those lines
    // match.
    static const QRegularExpression size("Page\\s+\\d+ size:\\s+([\\d.]+) x ([\\d.]+) pts");
    const QString info = run("pdfinfo", {"-f", QString::number(first), "-l", QString::number(last), pdf});
    for (auto it = size.globalMatch(info); it.hasNext();) {
        const auto m = it.next();
        out << m.captured(1) + " x " + m.captured(2);
    }
    return out;
}

// Dots are pixels times printer dpi over image dpi, rounded: 1654 * 600 / 200 = 4962. Ties go to
// the even neighbour, so 7.5 becomes 8 and 4.5 becomes 4.
TEST(Printing, PrintedSizeScalesPixelsToPrinterDots)
{
    struct Case {
        int pixels, printerDpi, dpi, dots;
    };
    const Case cases[] = {{1654, 600, 200, 4962},
                          {2339, 600, 200, 7017},
                          {2480, 300, 300, 2480},
                          {5, 300, 200, 8} /* 7.5 -> 8 */,
                          {3, 300, 200, 4} /* 4.5 -> 4 */};
    // Streaming the pixel count names the case that failed.
    for (const Case& c : cases)
        EXPECT_EQ(kolba::output::PrintedSize(c.pixels, c.printerDpi, c.dpi), c.dots) << c.pixels;
}

TEST(Printing, OneDocumentHoldsAllPagesEachOnPaperOfItsTrueSize)
{
    AssemblyFixture f;
    const QSize sizes[] = {{400, 600}, {800, 500}, {300, 300}};
    for (int i = 0; i < 3; ++i)
        f.addPage(QStringLiteral("p%1.png").arg(i + 1), sizes[i].width(), sizes[i].height(), 200);
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 3);
    // Set after Assembly, so only the print step sees it. 400 px at 100 dpi is 4 in, which is 288
    // pt.
    f.wv().s_dpi = 100;  // printed size follows s_dpi, not the pages' own 200 dpi

    // HighResolution gives the printer its full dot density, which PrintedSize scales the pixels
    // to.
    QPrinter printer(QPrinter::HighResolution);
    const QString pdf = f.out + "/printed.pdf";
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    // The return value counts the pages sent.
    EXPECT_EQ(kolba::output::PrintAssembledPages(f.wv(), printer, kolba::output::TPrintJobs::OneDocument), 3);
    ASSERT_TRUE(QFile::exists(pdf));
    EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+3\\n")));
    // 72 points per inch at 100 pixels per inch; the wide page is landscape.
    EXPECT_EQ(pdfPageSizes(pdf, 1, 3), (QStringList{"288 x 432", "576 x 360", "216 x 216"}));
    // Each page holds its own pixels, placed at 100 pixels per inch.
    QList<QList<int>> expected;
    for (int i = 0; i < 3; ++i)
        expected.push_back({i + 1, sizes[i].width(), sizes[i].height(), 100, 100});
    // Every image keeps its own pixel size and sits at 100 ppi, so none of them was resampled.
    EXPECT_EQ(pdfImages(pdf), expected);
}

TEST(Printing, PaperOfAPageIsItsTrueSizeAndOrientation)
{
    struct Case {
        QSize pixels;
        int dpi;
        QPageSize::PageSizeId id;
        QPageLayout::Orientation orientation;
    };
    const Case cases[] = {{{1654, 2339}, 200, QPageSize::A4, QPageLayout::Portrait},
                          {{3508, 2480}, 300, QPageSize::A4, QPageLayout::Landscape},
                          {{500, 800}, 100, QPageSize::Custom, QPageLayout::Portrait}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels.width());
        // 1654 x 2339 at 200 dpi is about 595 x 842 pt, which is A4. 3508 x 2480 at 300 dpi is A4
        // on its side. 500 x 800 at 100 dpi gives 360 x 576 pt, which matches no named size and so
        // is Custom.
        const QPageLayout layout = kolba::output::PrintedPageLayout(c.pixels, c.dpi);
        EXPECT_EQ(layout.pageSize().id(), c.id);
        EXPECT_EQ(layout.orientation(), c.orientation);
        EXPECT_EQ(layout.margins(), QMarginsF(0, 0, 0, 0));
        const QSizeF points = layout.fullRectPoints().size();
        // The 1 pt tolerance covers the rounding when a layout snaps to a named size.
        EXPECT_NEAR(points.width(), c.pixels.width() * 72.0 / c.dpi, 1.0);
        EXPECT_NEAR(points.height(), c.pixels.height() * 72.0 / c.dpi, 1.0);
    }
}

TEST(Printing, TheActionAsksForThePrinterAndRestoresTheViews)
{
    AssemblyFixture f;
    // No assembly yet: the message and no dialog.
    f.wv().GoFastReport(2);
    ASSERT_FALSE(f.dialogs.shown().isEmpty());
    EXPECT_EQ(f.dialogs.shown().last().text, "You should first Edit image or recognize text (OCR)!");

    f.addPage("a.png", 400, 600, 200);
    f.addPage("b.png", 400, 600, 200);
    f.wv().Assembly(false);
    f.assembly().Last();
    const int current = f.assembly().FieldByName("id").AsInteger();
    const QString pdf = f.out + "/printed.pdf";
    // Cancel runs first, so the file cannot yet exist from the Ok pass when its absence is
    // checked.
    for (TModalResult answer : {TModalResult::Cancel, TModalResult::Ok}) {
        int asked = 0;
        // Cleared on each pass, so every pass sees only what its own print adds.
        f.window.pages.clear();
        // The handler points the dialog's printer at the PDF file before answering, which is how
        // the action's own printer ends up writing to it.
        f.dialogs.OnModal("PrintDialog", [&](QDialog& d) {
            ++asked;
            QPrinter* p = dynamic_cast<QPrintDialog&>(d).printer();
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(pdf);
            return answer;
        });
        f.wv().GoFastReport(2);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(QFile::exists(pdf), answer == TModalResult::Ok);
        if (answer == TModalResult::Ok) {
            // Both pages reach the file, not only the last one.
            EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+2\\n")));
        }
        // Only a print that goes ahead leaves the single entry 1; a cancel leaves the list empty.
        EXPECT_EQ(f.window.pages, answer == TModalResult::Ok ? QList<int>{1} : QList<int>{});
        // The record that was current before the action is current again, whatever the answer.
        EXPECT_EQ(f.assembly().FieldByName("id").AsInteger(), current);
        if (answer == TModalResult::Ok) {
            // After printing, dsImages is bound to mdImages again.
            EXPECT_EQ(f.dm->dsImages->DataSet(), f.dm->mdImages);
        }
    }
}

// A cupsd of the test's own, on a private socket, with one stopped queue that
// accepts jobs and keeps them, so the jobs a print makes can be counted.
class PrivateCupsd {
public:
    // Any failed step stores its reason in m_why and returns with m_ready false, so the test can
    // skip rather than fail.
    explicit PrivateCupsd(const QString& queue) : m_queue(queue)
    {
        if (!m_dir.isValid() || QStandardPaths::findExecutable("cupsd", {"/usr/sbin", "/sbin"}).isEmpty()) {
            m_why = "cupsd is not installed";
            return;
        }
        const QString r = m_dir.path();
        // These folders are the roots and spools that the two config files name below.
        for (const char* d : {"etc/ppd", "spool/tmp", "cache", "state", "log"})
            QDir().mkpath(r + "/" + d);
        QFile files(r + "/cups-files.conf");
        files.open(QIODevice::WriteOnly);
        // FileDevice Yes permits the file: device the queue uses. The User, Group and SystemGroup
        // lines are added only when running as root.
        files.write(QString("ServerRoot %1/etc\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                            "RequestRoot %1/spool\nTempDir %1/spool/tmp\nCacheDir %1/cache\nStateDir %1/state\n"
                            "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\nPageLog %1/log/page_log\n"
                            "FileDevice Yes\n%2")
                        .arg(r, ::geteuid() == 0 ? "User lp\nGroup lp\nSystemGroup root\n" : "")
                        .toUtf8());
        files.close();
        QFile conf(r + "/etc/cupsd.conf");
        conf.open(QIODevice::WriteOnly);
        // The server listens only on a socket inside the temporary folder, with no browsing, no
        // web interface and no authentication, so it stays apart from any system cupsd.
        conf.write(QString("Listen %1/cups.sock\nBrowsing No\nWebInterface No\nLogLevel info\n"
                           "DefaultAuthType None\nPrintcap %1/printcap\n"
                           "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                           "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n")
                       .arg(r)
                       .toUtf8());
        conf.close();
        // Merged, so the output read into m_why when no socket appears also holds cupsd's error
        // text.
        m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
        // -f keeps cupsd in the foreground, so QProcess owns it and the destructor can stop it.
        m_cupsd.start("cupsd", {"-f", "-c", r + "/etc/cupsd.conf", "-s", r + "/cups-files.conf"});
        if (!m_cupsd.waitForStarted(10000)) {
            m_why = "cupsd does not start";
            return;
        }
        // Waits up to 100 * 100 ms, about 10 seconds, for the socket to appear.
        for (int i = 0; i < 100 && !QFile::exists(socket()); ++i)
            QThread::msleep(100);
        if (!QFile::exists(socket())) {
            m_why = "cupsd gives no socket: " + QString::fromLocal8Bit(m_cupsd.readAll());
            return;
        }
        // Stopped: the jobs wait in the queue instead of being printed.
        const QString added = lp("lpadmin", {"-p", queue, "-E", "-v", "file:/dev/null"});
        const QString stopped = lp("cupsdisable", {queue});
        // A stopped queue must still report "accepting" and must start with no jobs, or the job
        // count later would be off.
        if (!lp("lpstat", {"-a", queue}).contains("accepting") || !jobs().isEmpty()) {
            m_why = "the queue cannot be made: " + added + stopped;
            return;
        }
        m_ready = true;
    }
    ~PrivateCupsd()
    {
        // Asks cupsd to stop, kills it after 10 seconds, then waits for it to exit. This runs
        // before m_dir is removed.
        if (m_cupsd.state() != QProcess::NotRunning) {
            m_cupsd.terminate();
            if (!m_cupsd.waitForFinished(10000))
                m_cupsd.kill();
            m_cupsd.waitForFinished(5000);
        }
    }
    bool ready() const { return m_ready; }
    QString whyNot() const { return m_why; }
    QString socket() const { return m_dir.path() + "/cups.sock"; }
    // The queue's jobs, one line each, pending or done.
    QStringList jobs() const { return lp("lpstat", {"-W", "all", "-o", m_queue}).split('\n', Qt::SkipEmptyParts); }

private:
    // Prepends -h with the private socket, so every CUPS tool talks to this server and not the
    // system one.
    QString lp(const QString& program, QStringList args) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, QStringList{"-h", socket()} + args);
        p.waitForFinished(30000);
        return QString::fromLocal8Bit(p.readAll());
    }

    QString m_queue;
    // Declared before m_cupsd, so the folder exists before cupsd starts and outlives the process.
    QTemporaryDir m_dir;
    QProcess m_cupsd;
    QString m_why;
    bool m_ready = false;
};

// Printed to a real queue, every assembled page is a print job of its own; the
// missing page file makes none.
TEST(Printing, EveryPageIsAPrintJobOfItsOwn)
{
    const QString queue = "KolbaJobs";
    PrivateCupsd cupsd(queue);
    if (!cupsd.ready()) {
        GTEST_SKIP() << cupsd.whyNot().toStdString();
    }
    // The program's printers are those of this server.
    qputenv("CUPS_SERVER", QFile::encodeName(cupsd.socket()));
    AssemblyFixture f;
    for (int i = 0; i < 4; ++i)
        f.addPage(QStringLiteral("p%1.png").arg(i + 1), 300, 400, 100);
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 4);
    // Removes the file of one of the four pages, so only three jobs should appear.
    ASSERT_TRUE(QFile::remove(f.wv().Path_Assembly + f.page(3, "name_img").toString()));
    QString chosen;
    f.dialogs.OnModal("PrintDialog", [&](QDialog& d) {
        QPrinter* p = dynamic_cast<QPrintDialog&>(d).printer();
        // An empty file name sends the output to the named queue instead of a file.
        p->setOutputFileName(QString());
        p->setPrinterName(queue);
        // Kept so the test can confirm that Qt accepted the private queue's name.
        chosen = p->printerName();
        return TModalResult::Ok;
    });
    f.wv().GoFastReport(2);
    ASSERT_EQ(chosen, queue);
    // Four pages minus the one whose file is gone leaves three jobs.
    EXPECT_EQ(cupsd.jobs().size(), 3) << cupsd.jobs().join('\n').toStdString();
    // The missing page is skipped without a message box.
    for (const auto& m : f.dialogs.shown())
        EXPECT_NE(m.kind, "ShowMessage") << m.text.toStdString();
}

// Printing to a file over an older one: on a disk that fills up the older file
// stays as it was, nothing hidden is left and the message names the file; with
// room the file is replaced by the whole document.
TEST(Printing, PrintToFileReplacesAnOlderFileOnlyWhenWrittenWhole)
{
    // The full disk runs first; each pass builds its own fixture and disk.
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full);
        AssemblyFixture f;
        QImage noise(600, 800, QImage::Format_RGB32);  // no compression makes it small
        uint32_t seed = 7;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                // A linear congruential step with a fixed seed, so every run draws the same noise.
                seed = seed * 1103515245u + 12345u;
                // The top 24 bits of the seed serve as the RGB value.
                noise.setPixel(x, y, seed >> 8);
            }
        f.addImage("a.png", noise, 200);
        f.wv().Assembly(false);
        const QString folder = f.out + "/disk";
        // A 4 MiB file system mounted on the folder, so the free space can be controlled.
        kolba::test::SmallDisk disk(QFile::encodeName(folder).toStdString(), 4 << 20);
        if (!disk.Mounted()) {
            GTEST_SKIP() << disk.WhyNot();
        }
        const QString pdf = folder + "/print.pdf";
        const QByteArray older = "%PDF-1.4 older document\n" + QByteArray(40000, 'o') + "\n%%EOF\n";
        {
            QFile old(pdf);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            ASSERT_EQ(old.write(older), older.size());
        }
        if (full) {
            // Leaves 64 KiB free, far less than a PDF of the noise needs.
            ASSERT_TRUE(disk.FillLeaving(64 * 1024));
        }
        // The footer says the document was sent only while it is being sent.
        TFooterAtMessage dialogs;
        kolba::platform::SetDialogs(&dialogs);
        f.wv().FooterStb = &dialogs.bar;
        dialogs.OnModal("PrintDialog", [&](QDialog& d) {
            QPrinter* p = dynamic_cast<QPrintDialog&>(d).printer();
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(pdf);
            return TModalResult::Ok;
        });
        f.wv().GoFastReport(2);
        // Both pointers are reset before dialogs goes out of scope at the end of the pass, so none
        // is left pointing at it.
        f.wv().FooterStb = nullptr;
        kolba::platform::SetDialogs(&f.dialogs);
        // The footer is cleared once the send is over.
        EXPECT_EQ(dialogs.bar.PanelText(4), "");
        QStringList messages;
        for (const auto& m : dialogs.shown())
            if (m.kind == "ShowMessage")
                messages << m.text;
        QFile result(pdf);
        ASSERT_TRUE(result.open(QIODevice::ReadOnly));
        const QByteArray bytes = result.readAll();
        if (full) {
            EXPECT_EQ(bytes, older);
            EXPECT_EQ(messages, QStringList{"The file " + pdf + " was not saved: No space left on device"});
            // The one message box appeared while the footer panel was empty.
            EXPECT_EQ(dialogs.footers.join(" | ").toStdString(), "");  // one message, over an empty footer
            EXPECT_EQ(dialogs.footers.size(), 1);
        } else {
            EXPECT_EQ(messages, QStringList{});
            // The replaced file ends in %%EOF and pdfinfo reads one page, so it was written whole.
            EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
            EXPECT_TRUE(run("pdfinfo", {pdf}).contains(QRegularExpression("Pages:\\s+1\\n")));
        }
        // Hidden is included so that leftover dot-files would show. .filler is removed because it
        // belongs to the filled disk, not to the print.
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(".filler");
        EXPECT_EQ(left, QStringList{"print.pdf"});
    }
}

TEST(Clipboard, TheTurnedCropGoesToTheClipboardAtTheOutputsDepth)
{
    AssemblyFixture f;
    QImage src(300, 200, QImage::Format_RGB32);
    src.fill(Qt::white);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 300; ++x)
            src.setPixelColor(x, y, Qt::red);  // upper half red
    // 300 x 200 px at 100 dpi is 76.2 x 50.8 mm; turned, it is 50.8 x 76.2 mm.
    const int id = f.addImage("s.png", src, 100);
    // The frame turns with the page: the whole turned page, 50.8 x 76.2 mm.
    f.setField(id, "Rotate", 90);
    // A far corner at 50.8, 76.2 mm makes the frame cover the whole turned page.
    f.setField(id, "pos1_x", 50.8);
    f.setField(id, "pos1_y", 76.2);
    struct Case {
        int format, jpg, tiff, bmp;
        bool grey;
    };
    const Case cases[] = {
        {0, 1, 2, 3, false}, {3, 1, 2, 0, true}, {1, 0, 3, 3, true}, {1, 1, 0, 3, false}, {2, 1, 2, 3, true}};
    for (const Case& c : cases) {
        // The trace value joins the format and the expected depth, so a failure names its case.
        SCOPED_TRACE(c.format * 10 + c.grey);
        f.wv().AssemblyParams.ImgFormat = c.format;
        f.wv().AssemblyParams.ImgFormatJpgOutFormat = c.jpg;
        f.wv().AssemblyParams.ImgFormatTiffOutFormat = c.tiff;
        f.wv().AssemblyParams.ImgFormatBMPOutFormat = c.bmp;
        // Cleared first, so an image left by the previous case cannot pass for this one.
        QGuiApplication::clipboard()->clear();
        f.images().Locate("id", id);
        f.wv().CopyToClipBoardQvl(QString());
        // The copy goes through a temporary BMP in Path_Tmp.
        EXPECT_TRUE(QFile::exists(f.wv().Path_Tmp + "clp_tmp.bmp"));
        const QImage got = QGuiApplication::clipboard()->image();
        ASSERT_FALSE(got.isNull());
        // A quarter turn left: 200 x 300, the red half now on the left.
        EXPECT_EQ(got.size(), QSize(200, 300));
        EXPECT_EQ(got.isGrayscale(), c.grey);
        // Sampled at mid-height, 20 px from the left in the red half and 180 px in the white half.
        const QColor left = got.pixelColor(20, 150), right = got.pixelColor(180, 150);
        if (c.grey) {
            EXPECT_LT(qGray(left.rgb()), 200);
            EXPECT_GT(qGray(right.rgb()), 240);
        } else {
            EXPECT_GT(left.red(), 200);
            EXPECT_LT(left.green(), 60);
            EXPECT_EQ(right, QColor(Qt::white));
        }
        // The prefix records "2" for a grey copy and "3" for a colour one.
        EXPECT_EQ(f.wv().Prefix_Currrent.Values("ScanSettingsBitsPixel"), c.grey ? "2" : "3");
        EXPECT_FALSE(f.wv().no_change);
    }
}

// A page that cannot be prepared is named once, and the clipboard keeps what it had.
TEST(Clipboard, APageThatCannotBePreparedIsNamedOnceAndNothingIsCopied)
{
    AssemblyFixture f;
    const int missing = f.addPage("gone.png", 100, 100, 100);
    // Deleted after adding, so its record stays but its file cannot be read.
    const QString gone = f.folder + "/gone.png";
    ASSERT_TRUE(QFile::remove(gone));
    const int outside = f.addPage("s.png", 100, 100, 100);
    // 100 px at 100 dpi is 25.4 mm wide, so a frame starting at 50 mm lies wholly outside the
    // page.
    f.setField(outside, "pos_x", 50.0);  // the frame starts beyond the page's width
    struct Case {
        int id;
        QString message;
    };
    const Case cases[] = {
        {missing, "The image " + gone + " cannot be read: "},
        {outside, "The frame of the image " + f.folder + "/s.png leaves nothing to cut; the page is skipped."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Something known is placed on the clipboard, so it can be checked that a failed copy
        // leaves it alone.
        QGuiApplication::clipboard()->setText("before");
        f.dialogs.clearShown();
        f.images().Locate("id", c.id);
        f.wv().CopyToClipBoardQvl(QString());
        QStringList messages;
        for (const auto& m : f.dialogs.shown())
            if (m.kind == "ShowMessage")
                messages << m.text;
        ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
        // Compared by prefix, because the read error's reason follows the colon.
        EXPECT_TRUE(messages[0].startsWith(c.message)) << messages[0].toStdString();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
        EXPECT_FALSE(f.wv().no_change);
    }
}

// The clipboard's temporary file that cannot be written is named once, with its reason.
TEST(Clipboard, ATemporaryFileThatCannotBeWrittenIsNamedOnce)
{
    AssemblyFixture f;
    f.images().Locate("id", f.addPage("a.png", 100, 100, 100));
    QGuiApplication::clipboard()->setText("before");
    f.dialogs.clearShown();
    {
        // Caps written files at 1024 bytes while in scope; a 100 x 100 BMP is far larger, so
        // writing it fails with "File too large". The limit ends with the scope.
        kolba::test::FileSizeLimit limit(1024);
        f.wv().CopyToClipBoardQvl(QString());
    }
    QStringList messages;
    for (const auto& m : f.dialogs.shown())
        if (m.kind == "ShowMessage")
            messages << m.text;
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_EQ(messages[0].toStdString(),
              ("The file could not be written: " + f.wv().Path_Tmp + "clp_tmp.bmp (File too large)").toStdString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
}

}  // namespace
