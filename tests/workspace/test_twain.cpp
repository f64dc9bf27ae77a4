// The TWAIN layer and scanning into the gallery against the tests' fake manager:
// states, the image list, the result handle, the messages, the BMP writer.
#include "scan_fixture.h"

#include "workspace/AutoScanF.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace scantest;
using kolba::platform::TModalResult;
using kolba::platform::TMsgDlgBtn;
using kolba::platform::TMsgDlgType;

namespace {

struct TwainLayer : ::testing::Test {
    // Each test gets a scan fixture pointed at the fake manager library, and a TFakeDsm whose
    // script sets the transfers and whose log records the triplets it was sent.
    TwainLayer() : fx(QStringLiteral(KOLBA_FAKE_DSM)) {}
    // Collects the text of every "TWAIN Error" message box shown so far in the test, so the count
    // grows with each failure; each box must carry the warning icon.
    QStringList twainErrors()
    {
        QStringList out;
        for (const auto& s : fx.dialogs.shown())
            if (s.kind == "MessageBox" && s.caption == "TWAIN Error") {
                EXPECT_EQ(s.icon, kolba::platform::TMsgDlgType::Warning) << s.text.toStdString();
                out << s.text;
            }
        return out;
    }
    // Copies the DIB header from the start of the handle's locked memory and answers its width,
    // which the tests use to tell delivered images apart.
    int widthOf(TW_HANDLE h)
    {
        TDibHeader hdr;
        std::memcpy(&hdr, twmem::TwGlobalLock(h), sizeof hdr);
        return hdr.biWidth;
    }
    // Frees each DIB still in the image list; the looping tests call it between cases so that one
    // case's images are not carried into the next.
    void freeAll()
    {
        for (int i = 0; i < TWAIN_ImageCount(); ++i)
            TWAIN_FreeDib(TWAIN_ImageAt(i));
    }
    ScanFixture fx;
    TFakeDsm fake;
};

TEST_F(TwainLayer, MissingManagerShowsTheLoadMessageAndStaysInStateOne)
{
    // A registry value naming a missing library makes scanning answer no handle with the load
    // message, leaving state 1 and an empty list.
    fx.env.writeRegistry(registryNaming(fx.env.root() + "/none/libkolbatwain.so"));
    EXPECT_EQ(TWAIN_ScanImages(&fx.owner, 0), nullptr);
    EXPECT_EQ(twainErrors(), QStringList{"Unable to load Source Manager (TWAIN_32.DLL)"});
    EXPECT_EQ(TWAIN_State(), 1);
    EXPECT_EQ(TWAIN_ImageCount(), 0);
    // A library without DSM_Entry fails the same way.
    fx.env.writeRegistry(registryNaming(QStringLiteral(KOLBA_NO_ENTRY_LIBRARY)));
    // Selecting a source meets the same load failure; a count of two shows twainErrors returns
    // both messages, not just the latest.
    EXPECT_EQ(TWAIN_SelectImageSource(&fx.owner), 0);
    EXPECT_EQ(twainErrors().size(), 2);
    EXPECT_EQ(TWAIN_State(), 1);
    EXPECT_TRUE(fx.owner.isEnabled());
}

// Each script: the groups of transfers, then what the cycle must leave.
struct CycleCase {
    // The letters, per the cases' own notes: D delivers an image, C cancels the transfer, F fails
    // it; an empty script scans nothing.
    const char* script;
    int count;          // images in the list
    int resultIndex;    // list index of the result handle; -1 none
    const char* inLog;  // a triplet sequence the manager must have seen
};

TEST_F(TwainLayer, CyclesByTheirTransfers)
{
    ASSERT_TRUE(fake.loaded());
    // DDD makes the last image (index 2) the result; DDC and DF keep the images delivered before
    // the cancel or failure but answer no result handle.
    const CycleCase cases[] = {
        {"DDD", 3, 2, "XFERREADY GET ENDXFER GET ENDXFER GET ENDXFER DISABLEDS CLOSEDS CLOSEDSM"},
        {"DDC", 2, -1, "GET ENDXFER CLOSEDSREQ DISABLEDS"},    // last transfer cancelled
        {"DF", 1, -1, "GET RESET CLOSEDSREQ DISABLEDS"},       // failed transfer
        {"", 0, -1, "ENABLEDS CLOSEDSREQ DISABLEDS CLOSEDS"},  // source closed without scanning
    };
    for (const CycleCase& c : cases) {
        SCOPED_TRACE(c.script);
        fake.script(c.script);
        const TW_HANDLE result = TWAIN_ScanImages(&fx.owner, 0);
        ASSERT_EQ(TWAIN_ImageCount(), c.count);
        // The fake's widths start at 8 and rise by one per delivery, so image i having width 8 + i
        // proves the list keeps delivery order.
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(widthOf(TWAIN_ImageAt(i)), 8 + i);  // delivery order
        EXPECT_EQ(result, c.resultIndex < 0 ? nullptr : TWAIN_ImageAt(c.resultIndex));
        EXPECT_EQ(TWAIN_State(), 1);
        EXPECT_NE(fake.log().find(c.inLog), std::string::npos) << fake.log();
        // "CLOSEDSM" has 8 characters, so finding it at size minus 8 means the log ends by closing
        // the manager in every case.
        EXPECT_EQ(fake.log().rfind("CLOSEDSM"), fake.log().size() - 8);
        EXPECT_TRUE(fx.owner.isEnabled());
        // Neither a cancel nor a failed transfer counts as a TWAIN error, so no message box
        // appears.
        EXPECT_TRUE(twainErrors().isEmpty());
        freeAll();
    }
}

TEST_F(TwainLayer, ListEndsAfterNineHundredNinetyNineImages)
{
    // 1005 deliveries are scripted, but the list stops at 999. The last kept image, index 998, is
    // the result, only 999 were delivered, and the log shows ENDXFER followed by RESET.
    fake.script(std::string(1005, 'D').c_str(), 1, 1);
    const TW_HANDLE result = TWAIN_ScanImages(&fx.owner, 0);
    EXPECT_EQ(TWAIN_ImageCount(), 999);
    EXPECT_EQ(result, TWAIN_ImageAt(998));
    EXPECT_EQ(fake.count("delivered"), 999);
    EXPECT_NE(fake.log().find("ENDXFER RESET"), std::string::npos);
    EXPECT_EQ(TWAIN_State(), 1);
    freeAll();
}

TEST_F(TwainLayer, HideFlagReachesTheSourceAndStepsKeepTheirStates)
{
    fake.script("D");
    // Any nonzero argument sets the flag; while it is set, the source is never asked to show its
    // user interface, and after clearing it with 0 the next scan shows it once.
    TWAIN_HideSourceDialog(7);
    EXPECT_TRUE(TWAIN_HideSourceDialogFlag());
    TWAIN_FreeDib(TWAIN_ScanImages(&fx.owner, 0));
    EXPECT_EQ(fake.count("showui"), 0);
    TWAIN_HideSourceDialog(0);
    fake.script("D");
    TWAIN_FreeDib(TWAIN_ScanImages(&fx.owner, 0));
    EXPECT_EQ(fake.count("showui"), 1);
    // Opening the selected source does nothing outside state 3.
    EXPECT_EQ(TWAIN_OpenSelectedSource(), 0);
    EXPECT_EQ(TWAIN_State(), 1);
    // Stepping by hand: opening the manager reaches state 3 and opening the selected source state
    // 4; closing the manager and unloading it bring back state 1.
    EXPECT_TRUE(TWAIN_OpenManager(&fx.owner));
    EXPECT_EQ(TWAIN_State(), 3);
    EXPECT_TRUE(TWAIN_OpenSelectedSource());
    EXPECT_EQ(TWAIN_State(), 4);
    EXPECT_TRUE(TWAIN_CloseManager(&fx.owner));
    EXPECT_TRUE(TWAIN_UnloadManager());
    EXPECT_EQ(TWAIN_State(), 1);
}

TEST(TwainBmp, WritesTheFileHeaderAndRefusesWhatTheBlockDoesNotHold)
{
    kolba::test::TestEnv env;
    // 8-bit, biClrUsed 0, 3 x 2 pixels: rows of 4 bytes.
    const std::size_t size = 40 + 1024 + 8;
    TW_HANDLE h = twmem::TwGlobalAlloc(size);
    auto* p = static_cast<unsigned char*>(twmem::TwGlobalLock(h));
    // biSizeImage is left at 0 here; the checks below show the writer filling it in.
    TDibHeader hdr{40, 3, 2, 1, 8, 0, 0, 3937, 3937, 0, 0};
    std::memcpy(p, &hdr, sizeof hdr);
    const QString file = env.root() + "/a.bmp";
    ASSERT_EQ(TWAIN_SaveDibAsBmp(h, file), 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    // The file is the 14-byte file header followed by the whole block: 14 + 1072 = 1086 bytes.
    ASSERT_EQ(b.size(), 14 + int(size));
    EXPECT_EQ(b.left(2), "BM");
    auto le32 = [&](int at) {
        quint32 v;
        std::memcpy(&v, b.constData() + at, 4);
        return v;
    };
    EXPECT_EQ(le32(2), quint32(b.size()));
    // The pixel offset is 14 + 40 + 1024 = 1078: file header, DIB header, palette.
    EXPECT_EQ(le32(10), 1078u);
    // Offset 14 + 20 is biSizeImage inside the copied header; the writer sets it to 8, two rows of
    // 4 bytes.
    EXPECT_EQ(le32(14 + 20), 8u);  // biSizeImage set
    EXPECT_EQ(QImage(file).size(), QSize(3, 2));

    // A header claiming more rows than the block holds.
    hdr.biHeight = 3;
    std::memcpy(p, &hdr, sizeof hdr);
    // Three rows need 12 pixel bytes but the block holds 8, so the writer answers -4 and leaves no
    // file behind.
    EXPECT_EQ(TWAIN_SaveDibAsBmp(h, env.root() + "/b.bmp"), -4);
    EXPECT_FALSE(QFile::exists(env.root() + "/b.bmp"));
    // A missing folder gives -2 and a null handle -3; freeing a null handle is expected simply to
    // return.
    EXPECT_EQ(TWAIN_SaveDibAsBmp(h, env.root() + "/missing/c.bmp"), -2);
    EXPECT_EQ(TWAIN_SaveDibAsBmp(nullptr, env.root() + "/d.bmp"), -3);
    TWAIN_FreeDib(h);
    TWAIN_FreeDib(nullptr);
}

TEST_F(TwainLayer, ScansNumberFilesAndRecordsOnFromTheRunsCount)
{
    // With scan_count at 2, the three scans are numbered 3 to 5 in name and num, while sort_id
    // counts from 0 in the gallery; the widths count up from the script's 20.
    fake.script("DDD", 20, 10);
    fx.wv().scan_count = 2;
    // Per the check at the end, this stands for the source selection having been shown already in
    // this run, so no select is sent to the manager.
    fx.wv().FirstRunScannerSelect = true;
    fx.wv().var_As_Default_Bright = 7;
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(fx.column("name_img"), (QList<QVariant>{"ScanTmp_3.bmp", "ScanTmp_4.bmp", "ScanTmp_5.bmp"}));
    EXPECT_EQ(fx.column("num"), (QList<QVariant>{3, 4, 5}));
    EXPECT_EQ(fx.column("sort_id"), (QList<QVariant>{0, 1, 2}));
    EXPECT_EQ(fx.column("img_width"), (QList<QVariant>{20, 21, 22}));
    EXPECT_EQ(fx.column("img_dpi"), (QList<QVariant>{100, 100, 100}));
    EXPECT_EQ(fx.column("brightness"), (QList<QVariant>{7, 7, 7}));
    EXPECT_EQ(fx.column("check_img"), (QList<QVariant>{true, true, true}));
    fx.images().First();
    // 20 pixels at 100 dpi are 20 * 25.4 / 100 = 5.08 mm.
    EXPECT_NEAR(fx.images().FieldByName("pos1_x").AsFloat(), 20 * 25.4 / 100, 1e-6);
    EXPECT_EQ(fx.images().FieldByName("image_path").AsString(), fx.wv().Path_ScanDocs + "ScanTmp_3.bmp");
    EXPECT_TRUE(QFile::exists(fx.wv().Path_ScanDocs + "ScanTmp_5.bmp"));
    EXPECT_EQ(fx.probe.count("TImageen_AppendImage"), 3);
    EXPECT_EQ(fx.probe.received.last(), "TImageViewer_ShowCurImage");
    EXPECT_EQ(fx.mainWindow.pages, QList<int>{0});
    EXPECT_TRUE(fx.wv().KolbaStartEndGoScanning);
    EXPECT_EQ(fake.count("selects"), 0);  // selection already shown in this run
}

TEST_F(TwainLayer, ImagesBeforeACancelledTransferAreKeptButStopAutoScan)
{
    fake.script("DDC");
    fx.wv().FirstRunScannerSelect = true;
    // The two images delivered before the cancel are recorded, but the cancel clears
    // KolbaStartEndGoScanning, which stops auto scan.
    fx.scanning->GoToScanning(true);
    EXPECT_EQ(fx.images().RecordCount(), 2);
    EXPECT_FALSE(fx.wv().KolbaStartEndGoScanning);
    // Nothing delivered: nothing added, no page switch.
    fake.script("C");
    fx.mainWindow.pages.clear();
    // A cancel with nothing delivered adds no record and leaves scan_count at 2.
    fx.scanning->GoToScanning(true);
    EXPECT_EQ(fx.images().RecordCount(), 2);
    EXPECT_EQ(fx.wv().scan_count, 2);
}

TEST_F(TwainLayer, UnwritableScanFileIsReportedWithItsReasonAndSkippedOnCancel)
{
    fake.script("DD");
    fx.wv().FirstRunScannerSelect = true;
    // The folder does not exist, so each save fails; both Retry/Cancel messages are answered
    // Cancel, and both name ScanTmp_1.bmp because only written files advance the number.
    fx.wv().Path_ScanDocs = fx.env.root() + "/gone/";
    fx.dialogs.QueueAnswer(TModalResult::Cancel);
    fx.dialogs.QueueAnswer(TModalResult::Cancel);
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(fx.images().RecordCount(), 0);
    int errors = 0;
    for (const auto& s : fx.dialogs.shown())
        if (s.kind == "MessageDlg") {
            ++errors;
            EXPECT_TRUE(s.text.startsWith("The scanned page could not be saved as " + fx.env.root() +
                                          "/gone/ScanTmp_1.bmp. No such file or directory.\n\n"))
                << s.text.toStdString();
            EXPECT_EQ(s.buttons, (kolba::platform::TMsgDlgButtons{TMsgDlgBtn::Retry, TMsgDlgBtn::Cancel}));
        }
    EXPECT_EQ(errors, 2);
    EXPECT_EQ(fx.wv().scan_count, 0);  // numbers only the files written
}

TEST_F(TwainLayer, UnwritableScanFileIsToldInTheCurrentLanguage)
{
    fake.script("D");
    fx.wv().FirstRunScannerSelect = true;
    fx.wv().Path_ScanDocs = fx.env.root() + "/gone/";
    ASSERT_NE(DefaultTextList, nullptr);
    // The message is msgScanFileNotSaved with %1 replaced by the path, then a space, the system's
    // reason, a full stop, a blank line and msgScanRetry.
    DefaultTextList->SetValues("msgScanFileNotSaved", "Страница не сохранена: %1");
    DefaultTextList->SetValues("msgScanRetry", "Повторить?");
    fx.dialogs.QueueAnswer(TModalResult::Cancel);
    fx.scanning->GoToScanning(false);
    QStringList errors;
    for (const auto& s : fx.dialogs.shown())
        if (s.kind == "MessageDlg")
            errors << s.text;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Страница не сохранена: " + fx.env.root() + "/gone/ScanTmp_1.bmp "));
    EXPECT_TRUE(errors[0].endsWith(".\n\nПовторить?"));
}

// Files of an earlier run (or of another window) keep their names and bytes: the scans
// take the next free names.
TEST_F(TwainLayer, ScanNamesThatAreTakenArePassedOver)
{
    // Names 1 and 3 are taken, so the two scans become 2 and 4, scan_count ends at 4, and the
    // earlier files keep their bytes.
    for (const char* name : {"ScanTmp_1.bmp", "ScanTmp_3.bmp"}) {
        QFile f(fx.wv().Path_ScanDocs + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("an earlier page");
    }
    fake.script("DD");
    fx.wv().FirstRunScannerSelect = true;
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(fx.column("name_img"), (QList<QVariant>{"ScanTmp_2.bmp", "ScanTmp_4.bmp"}));
    EXPECT_EQ(fx.column("num"), (QList<QVariant>{2, 4}));
    EXPECT_EQ(fx.wv().scan_count, 4);
    for (const char* name : {"ScanTmp_1.bmp", "ScanTmp_3.bmp"}) {
        QFile f(fx.wv().Path_ScanDocs + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "an earlier page") << name;
    }
    // The second delivered image is 9 wide (8 + 1), which shows that it went to name 4.
    EXPECT_EQ(QImage(fx.wv().Path_ScanDocs + "ScanTmp_4.bmp").size(), QSize(9, 4));  // the second delivered
    for (const auto& s : fx.dialogs.shown())
        EXPECT_NE(s.kind, "MessageDlg") << s.text.toStdString();
}

// Answers messages through a callback that runs first (to make room on the disk).
class TAnsweringDialogs : public kolba::platform::ScriptedDialogService {
public:
    // This must be set before any message is shown; the base call runs first so that shown() still
    // records each message.
    std::function<TModalResult(const QString&)> onMessage;
    TModalResult MessageDlg(const QString& text, TMsgDlgType type,
                            const kolba::platform::TMsgDlgButtons& buttons) override
    {
        ScriptedDialogService::MessageDlg(text, type, buttons);
        return onMessage(text);
    }
};

// A full disk and a file-size limit: the scan stays in memory while the user is told
// why; Retry after room was made writes it whole and it reaches the gallery.
TEST_F(TwainLayer, ScanThatCannotBeWrittenIsKeptUntilRetrySavesIt)
{
    struct Case {
        const char* what;
        const char* reason;
        std::function<bool()> block;    // makes the write fail; false: cannot here
        std::function<void()> unblock;  // makes room
    };
    const QString folder = fx.env.root() + "/small/";
    QDir().mkpath(folder);
    const QByteArray mountPoint = QFile::encodeName(folder);
    const Case cases[] = {
        {"file-size limit", "File too large",
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             // Ignoring SIGXFSZ makes a write past the limit fail with "File too large" instead of
             // killing the test process; 500 bytes is far below the 1110-byte BMP.
             rlimit r{500, RLIM_INFINITY};
             return ::setrlimit(RLIMIT_FSIZE, &r) == 0;
         },
         [] {
             rlimit r{RLIM_INFINITY, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &r);
         }},
        {"full disk", "No space left on device",
         [&] {
             // Mounting a 16 KiB tmpfs needs root; without it the case answers false and is
             // skipped.
             if (geteuid() != 0 || ::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=16k") != 0)
                 return false;
             QFile filler(folder + "filler");
             if (!filler.open(QIODevice::WriteOnly))
                 return false;
             const QByteArray block(4096, 'x');
             // Writes 4 KiB blocks until a write or flush falls short, leaving the tmpfs full.
             while (filler.write(block) == block.size() && filler.flush()) {
             }
             return true;
         },
         [&] { QFile::remove(folder + "filler"); }},
    };
    TAnsweringDialogs dialogs;
    kolba::platform::SetDialogs(&dialogs);
    fx.wv().Path_ScanDocs = folder;
    fx.wv().FirstRunScannerSelect = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.block()) {
            std::printf("skipped: %s (needs root to mount a tmpfs)\n", c.what);
            continue;
        }
        // Its destructor runs on any exit from the iteration, including a failed ASSERT, so the
        // limit is lifted or the filler removed and the tmpfs unmounted before the next case.
        struct Undo {
            const Case& c;
            const QByteArray& mountPoint;
            ~Undo()
            {
                c.unblock();
                if (QByteArray(c.what) == "full disk")
                    ::umount(mountPoint.constData());
            }
        } undo{c, mountPoint};
        int asked = 0;
        // The first Retry comes while the write is still blocked, so the scan must be offered
        // again; the second message makes room before Retry, hence two questions in all. On each
        // question no ScanTmp_1.bmp may exist, so a failed write leaves no partial file.
        dialogs.onMessage = [&](const QString& text) {
            ++asked;
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << text.toStdString();
            EXPECT_FALSE(QFile::exists(folder + "ScanTmp_1.bmp"));  // nothing cut is left
            if (asked == 1)
                return TModalResult::Retry;  // still no room: asked again
            c.unblock();
            return TModalResult::Retry;
        };
        fake.script("D");
        const int before = fx.images().RecordCount();
        fx.scanning->GoToScanning(false);
        EXPECT_EQ(asked, 2);
        ASSERT_EQ(fx.images().RecordCount(), before + 1);
        fx.images().Last();
        const QString path = fx.images().FieldByName("image_path").AsString();
        EXPECT_EQ(QImage(path).size(), QSize(8, 4));
        // 14 + 40 + 1024 + 32: file header, DIB header, palette, and 4 rows of 8 bytes for the 8 x
        // 4 page.
        EXPECT_EQ(QFileInfo(path).size(), 14 + 40 + 1024 + 32);
        QFile::remove(path);
    }
    // Puts back the fixture's dialogs, since the TAnsweringDialogs on this stack frame is about to
    // be destroyed.
    kolba::platform::SetDialogs(&fx.dialogs);
}

TEST_F(TwainLayer, EscClosesTheAutoScanFormWhereverTheFocusIs)
{
    for (const char* where : {"interval editor", "interval box", "button", "form"}) {
        SCOPED_TRACE(where);
        TfrmAutoScan form(fx.wv());
        form.show();
        QWidget* target = &form;
        if (QByteArray(where) == "interval editor")
            target = form.speInterval->findChild<QLineEdit*>();
        else if (QByteArray(where) == "interval box")
            target = form.speInterval;
        else if (QByteArray(where) == "button")
            target = form.btnAutoScan;
        ASSERT_NE(target, nullptr);
        // Clicking btnAutoScan starts the timer. Esc sent to each target, including the spin box's
        // inner line editor, must hide the form as Rejected and stop the timer.
        form.btnAutoScan->click();  // running
        ASSERT_TRUE(form.tm->isActive());
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_FALSE(form.tm->isActive());
    }
}

TEST(ScanThumbnail, KeepsProportions)
{
    struct Case {
        QSize image;
        QRect drawn;
    } cases[] = {{{1000, 2000}, {50, 0, 100, 200}}, {{2000, 1000}, {0, 0, 200, 100}}, {{300, 300}, {0, 0, 200, 200}}};
    for (const Case& c : cases) {
        QImage img(c.image, QImage::Format_RGB32);
        img.fill(Qt::black);
        const QImage t = TScanning::Thumbnail(img, 200);
        ASSERT_EQ(t.size(), QSize(200, 200));
        QRect black;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                if (qGray(t.pixel(x, y)) < 128)
                    black |= QRect(x, y, 1, 1);
        EXPECT_EQ(black, c.drawn) << c.image.width() << "x" << c.image.height();
    }
}

// A packed DIB of w x h pixels at `bits` (1, 8 or 24) whose image row y (top-down) and
// column x hold value(x, y): a palette index, or 0xRRGGBB for 24 bits.
QByteArray makeDib(int w, int h, int bits, const QList<QRgb>& palette, const std::function<quint32(int, int)>& value)
{
    // Rows are padded to whole 4-byte words: 30 pixels at 8 bits take (240 + 31) / 32 * 4 = 32
    // bytes, and 30 pixels at 1 bit take 4.
    const int stride = ((bits * w + 31) / 32) * 4;
    QByteArray dib(40 + 4 * int(palette.size()) + stride * h, '\0');
    // Height is positive, so rows are stored bottom-up; 11811 pixels per metre is the resolution,
    // and the palette count goes in biClrUsed.
    TDibHeader hdr{40, w, h, 1, quint16(bits), 0, quint32(stride * h), 11811, 11811, quint32(palette.size()), 0};
    std::memcpy(dib.data(), &hdr, sizeof hdr);
    auto* pal = reinterpret_cast<uchar*>(dib.data()) + 40;
    for (int i = 0; i < palette.size(); ++i) {
        // Palette entries are stored blue, green, red, then a reserved byte left zero.
        pal[4 * i] = uchar(qBlue(palette[i]));
        pal[4 * i + 1] = uchar(qGreen(palette[i]));
        pal[4 * i + 2] = uchar(qRed(palette[i]));
    }
    uchar* pixels = pal + 4 * palette.size();
    for (int y = 0; y < h; ++y) {
        uchar* row = pixels + std::size_t(h - 1 - y) * std::size_t(stride);  // bottom-up
        for (int x = 0; x < w; ++x) {
            const quint32 v = value(x, y);
            if (bits == 24) {
                // 24-bit pixels are stored blue first, so the low byte of 0xRRGGBB goes first.
                row[3 * x] = uchar(v);
                row[3 * x + 1] = uchar(v >> 8);
                row[3 * x + 2] = uchar(v >> 16);
            } else if (bits == 8) {
                row[x] = uchar(v);
            } else if (v) {
                // At 1 bit, a nonzero value sets the pixel's bit, most significant bit first; zero
                // leaves the cleared byte alone.
                row[x / 8] |= uchar(0x80 >> (x % 8));
            }
        }
    }
    return dib;
}

TEST(ScanThumbnail, FromADibIsUprightInItsColoursAndAveraged)
{
    QList<QRgb> grey;
    for (int i = 0; i < 256; ++i)
        grey << qRgb(i, i, i);
    const QList<QRgb> lineart = {qRgb(255, 255, 255), qRgb(0, 0, 0)};
    struct Case {
        const char* name;
        QByteArray dib;
        QRgb top, bottom;  // of the drawn part, at its centre column
    } cases[] = {
        {"colour", makeDib(30, 60, 24, {}, [](int, int y) { return y < 30 ? 0xff0000u : 0x0000ffu; }), qRgb(255, 0, 0),
         qRgb(0, 0, 255)},
        {"grey", makeDib(30, 60, 8, grey, [](int, int y) { return y < 30 ? 40u : 220u; }), qRgb(40, 40, 40),
         qRgb(220, 220, 220)},
        {"line art", makeDib(30, 60, 1, lineart, [](int, int y) { return y < 30 ? 1u : 0u; }), qRgb(0, 0, 0),
         qRgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        // The view is built over the packed bottom-up DIB; the top colour must still come out at
        // the top of the thumbnail.
        const QImage view = TScanning::DibView(c.dib.constData(), std::size_t(c.dib.size()));
        ASSERT_FALSE(view.isNull()) << c.name;
        const QImage t = TScanning::Thumbnail(view, 200, true);
        // The 30 x 60 page is drawn 100 x 200, centred, so column 100 is inside it and rows 5 and
        // 195 lie in its two halves.
        EXPECT_EQ(t.pixel(100, 5), c.top) << c.name;
        EXPECT_EQ(t.pixel(100, 195), c.bottom) << c.name;
        EXPECT_EQ(t.pixel(20, 100), qRgb(255, 255, 255)) << c.name;  // beside the portrait page
    }
    // One-pixel black and white stripes become grey, not stripes of either.
    const QByteArray stripes = makeDib(1000, 1000, 24, {}, [](int x, int) { return x % 2 ? 0xffffffu : 0u; });
    const QImage t =
        TScanning::Thumbnail(TScanning::DibView(stripes.constData(), std::size_t(stripes.size())), 200, true);
    // Columns alternating between 0 and 255 must average to mid grey, within 40 of 128, at corners
    // and centre alike.
    for (const QPoint& p : {QPoint(0, 0), QPoint(77, 101), QPoint(199, 199)})
        EXPECT_NEAR(qGray(t.pixel(p)), 128, 40) << p.x() << "," << p.y();
}

#if KOLBA_TWAIN_BUILT
// Without a registry value the program's own scanner library is found through the
// program's run path: the build's module folder here, the installed one beside an
// installed program (so a staged or moved installation scans too).
TEST(TwainManager, WithoutARegistryValueTheProgramsOwnLibraryLoads)
{
    kolba::test::TestEnv env;
    // The registry holds no manager path, so the bare library name is answered and loading it
    // through the run path reaches state 2.
    env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=/opt/kolba/kolba\n"));
    EXPECT_EQ(TWAIN_ManagerPath(), "libkolbatwain.so");
    ASSERT_EQ(TWAIN_LoadManager(), 1);
    EXPECT_EQ(TWAIN_State(), 2);
    TWAIN_UnloadManager();
}
#endif

}  // namespace
