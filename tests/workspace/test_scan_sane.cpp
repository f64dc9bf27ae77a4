// Scanning from SANE's test device through our manager library, and the program's
// Scan, source-selection and auto-scan entries of the data module.
#include "scan_fixture.h"

#include "TextFit.h"
#include "app/StartupOperations.h"
#include "platform/DialogService.h"
#include "shell/uLocalization.h"
#include "workspace/AutoScanF.h"

#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace scantest;
using kolba::platform::TModalResult;

namespace {

// SANE reads SANE_CONFIG_DIR once per process, at its first sane_init, so every
// case of this binary shares one folder, which lives until the process ends.
QString saneFolder()
{
    static const QTemporaryDir dir;
    return dir.path();
}

// The shared SANE configuration: only the test backend, with a sane test.conf (A4 area).
void configureSane(const char* picture = "Grid")
{
    const QString dir = saneFolder();
    QFile dll(dir + "/dll.conf");
    EXPECT_TRUE(dll.open(QIODevice::WriteOnly));
    dll.write("test\n");
    QFile conf(dir + "/test.conf");
    EXPECT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("number_of_devices 1\nmode Gray\ndepth 8\nresolution 150.0\ntest-picture \"" + QByteArray(picture) +
               "\"\ngeometry_min 0.0\ngeometry_max 300.0\ngeometry_quant 1.0\nbr_x 210.0\nbr_y 297.0\n");
    ::setenv("SANE_CONFIG_DIR", QFile::encodeName(dir).constData(), 1);
}

struct TSettings {
    const char* mode;
    int dpi;
    const char* source;
    const char* page;
};

void choose(QComboBox* cb, const QVariant& data)
{
    ASSERT_NE(cb, nullptr);
    const int i = cb->findData(data);
    ASSERT_GE(i, 0) << cb->objectName().toStdString() << " " << data.toString().toStdString();
    cb->setCurrentIndex(i);
}

// A picture of a dialog in the build folder, for a person to look at; its texts are whole.
void screenshot(QDialog& dlg, const char* name)
{
    const QString dir = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/screenshots";
    QDir().mkpath(dir);
    dlg.adjustSize();
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(kolba::test::Describe(kolba::test::CutTexts(dlg)), "") << name;
    dlg.grab().save(dir + "/" + name);
}

// Answers the source's settings dialog with s.
void answerSettings(kolba::platform::ScriptedDialogService& d, const TSettings& s)
{
    d.OnModal("frmScanSettings", [s](QDialog& dlg) {
        screenshot(dlg, "scan-settings.png");
        choose(dlg.findChild<QComboBox*>("cbMode"), s.mode);
        choose(dlg.findChild<QComboBox*>("cbResolution"), s.dpi);
        choose(dlg.findChild<QComboBox*>("cbSource"), s.source);
        choose(dlg.findChild<QComboBox*>("cbPageSize"), s.page);
        EXPECT_TRUE(dlg.isEnabled());
        return TModalResult::Ok;
    });
}

struct Bmp {
    QByteArray bytes;
    quint32 u32(int at) const
    {
        quint32 v;
        std::memcpy(&v, bytes.constData() + at, 4);
        return v;
    }
    quint16 u16(int at) const
    {
        quint16 v;
        std::memcpy(&v, bytes.constData() + at, 2);
        return v;
    }
};

Bmp readBmp(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return {f.readAll()};
}

struct SaneScan : ::testing::Test {
    SaneScan() : fx(QStringLiteral(KOLBA_SANE_DSM)) { configureSane(); }
    ScanFixture fx;
};

struct ModeCase {
    const char* mode;
    int bits;
    int colours;
};

TEST_F(SaneScan, ColourGreyAndLineArtAt300DpiLandAsBmpFiles)
{
    fx.dialogs.OnModal("frmSelectSource", [](QDialog& dlg) {
        screenshot(dlg, "scan-select-source.png");
        auto* list = dlg.findChild<QListWidget*>("lstSources");
        EXPECT_EQ(list->count(), 1);
        EXPECT_TRUE(list->item(0)->text().contains("test:0"));
        return TModalResult::Ok;
    });
    const ModeCase cases[] = {{"Color", 24, 0}, {"Gray", 8, 256}, {"Lineart", 1, 2}};
    int n = 0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        answerSettings(fx.dialogs, {c.mode, 300, "Flatbed", "A4"});
        fx.scanning->GoToScanning(false);
        ++n;
        ASSERT_EQ(fx.images().RecordCount(), n);
        const Bmp b = readBmp(fx.wv().Path_ScanDocs + QStringLiteral("ScanTmp_%1.bmp").arg(n));
        ASSERT_GT(b.bytes.size(), 54);
        EXPECT_EQ(int(b.u32(18)), 2480);  // 210 mm at 300 dpi
        EXPECT_EQ(int(b.u32(22)), 3507);  // 297 mm
        EXPECT_EQ(int(b.u16(28)), c.bits);
        EXPECT_EQ(int(b.u32(38)), 11811);  // 300 dpi in pixels per metre
        EXPECT_EQ(int(b.u32(10)), 54 + 4 * c.colours);
        fx.images().Last();
        EXPECT_EQ(fx.images().FieldByName("img_dpi").AsInteger(), 300);
        EXPECT_EQ(fx.images().FieldByName("img_width").AsInteger(), 2480);
        if (c.bits == 1) {
            // Palette: 0 white, 1 black (SANE's 1 is black); the grid is mostly white.
            EXPECT_EQ(b.u32(54) & 0xFFFFFF, 0xFFFFFFu);
            EXPECT_EQ(b.u32(58) & 0xFFFFFF, 0u);
            // The line-art page shows black where the grey page of the same grid is dark.
            const QImage art(fx.wv().Path_ScanDocs + "ScanTmp_3.bmp");
            const QImage grey(fx.wv().Path_ScanDocs + "ScanTmp_2.bmp");
            ASSERT_EQ(art.size(), grey.size());
            int same = 0, black = 0, samples = 0;
            for (int y = 3; y < art.height(); y += 37)
                for (int x = 3; x < art.width(); x += 37) {
                    const bool dark = qGray(art.pixel(x, y)) < 128;
                    same += dark == (qGray(grey.pixel(x, y)) < 128);
                    black += dark;
                    ++samples;
                }
            EXPECT_GT(same, samples * 99 / 100);
            EXPECT_GT(black, samples / 10);
        }
    }
    EXPECT_EQ(fx.wv().scan_count, 3);
    EXPECT_TRUE(fx.wv().KolbaStartEndGoScanning);
}

TEST_F(SaneScan, FeederBatchGivesTenRecordsThenStops)
{
    fx.dialogs.OnModal("frmSelectSource", [](QDialog&) { return TModalResult::Ok; });
    answerSettings(fx.dialogs, {"Gray", 50, "Automatic Document Feeder", "A5"});
    fx.scanning->GoToScanning(false);
    ASSERT_EQ(fx.images().RecordCount(), 10);
    QList<QVariant> names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("ScanTmp_%1.bmp").arg(i);
    EXPECT_EQ(fx.column("name_img"), names);
    EXPECT_EQ(fx.column("img_width").first().toInt(), 291);  // 148 mm at 50 dpi
    EXPECT_TRUE(fx.wv().KolbaStartEndGoScanning);
    for (const auto& s : fx.dialogs.shown())
        EXPECT_NE(s.kind, "MessageBox") << s.text.toStdString();
    // Hidden: the remembered settings are used as they are.
    fx.scanning->GoToScanning(true);
    EXPECT_EQ(fx.images().RecordCount(), 20);
    EXPECT_EQ(TWAIN_State(), 1);
}

// What scanimage gives for the same device and settings; null when it is not installed.
QImage scanimagePage(const QStringList& settings)
{
    if (QStandardPaths::findExecutable("scanimage").isEmpty())
        return {};
    // The test backend's reader thread can hang scanimage at its exit: then once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess p;
        p.start("scanimage", QStringList{"-d", "test", "--format=pnm"} + settings);
        if (p.waitForFinished(30000) && p.exitCode() == 0)
            return QImage::fromData(p.readAllStandardOutput(), "PPM");
        p.kill();
        p.waitForFinished();
    }
    ADD_FAILURE() << "scanimage gave no page";
    return {};
}

TEST_F(SaneScan, ColourPageIsScanimagesPagePixelForPixel)
{
    // Colour bars (the grid is grey); 50 dpi A5 is 291 pixels wide, no multiple of 4 or 5.
    configureSane("Color pattern");
    const QImage peer = scanimagePage({"--mode", "Color", "--depth", "8", "--resolution", "50", "--source", "Flatbed",
                                       "-l", "0", "-t", "0", "-x", "148", "-y", "210"});
    if (peer.isNull())
        GTEST_SKIP() << "scanimage is not installed";
    fx.dialogs.OnModal("frmSelectSource", [](QDialog&) { return TModalResult::Ok; });
    answerSettings(fx.dialogs, {"Color", 50, "Flatbed", "A5"});
    fx.scanning->GoToScanning(false);
    ASSERT_EQ(fx.images().RecordCount(), 1);
    const QImage ours(fx.wv().Path_ScanDocs + "ScanTmp_1.bmp");
    ASSERT_EQ(ours.size(), QSize(291, 413));
    ASSERT_EQ(peer.size(), ours.size());
    const QImage a = ours.convertToFormat(QImage::Format_RGB32), b = peer.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        differing += std::memcmp(a.constScanLine(y), b.constScanLine(y), std::size_t(a.width()) * 4) != 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
    // The picture has colour: a swap of red and blue would show.
    QSet<QRgb> colours;
    for (int x = 0; x < b.width(); x += 7)
        colours << b.pixel(x, b.height() / 2);
    EXPECT_GT(colours.size(), 3);
    // The record's thumbnail is the page, smoothly scaled into its place (141 x 200 at x 29).
    fx.images().Last();
    const QImage thumb = fx.images().FieldByName("img").Value().value<QImage>();
    ASSERT_EQ(thumb.size(), QSize(200, 200));
    const QImage drawn = thumb.copy(29, 0, 141, 200);
    const QImage smooth = b.scaled(141, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    long long diff = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 141; ++x) {
            const QRgb p = drawn.pixel(x, y), q = smooth.pixel(x, y);
            diff += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // Grid lines one pixel wide keep any two smooth scalings some 15 per sample apart;
    // the page upside down, or red and blue swapped, is 40 and more away.
    EXPECT_LT(diff, 141 * 200 * 3 * 24) << "mean difference per sample";
    EXPECT_EQ(thumb.pixel(10, 100), qRgb(255, 255, 255));
}

// The test device as it comes, without a test.conf: it starts below 1 dpi on a range of
// 1..1200 in steps of 1. The dialog offers resolutions of that range and none of
// "0 dpi", and the page is scanned at the one chosen.
TEST_F(SaneScan, OffersTheDevicesResolutionsAndScansAtTheOneChosen)
{
    ASSERT_TRUE(QFile::remove(saneFolder() + "/test.conf"));
    QStringList offered;
    int preselected = 0;
    fx.dialogs.OnModal("frmSelectSource", [](QDialog&) { return TModalResult::Ok; });
    fx.dialogs.OnModal("frmScanSettings", [&](QDialog& dlg) {
        auto* res = dlg.findChild<QComboBox*>("cbResolution");
        for (int i = 0; i < res->count(); ++i)
            offered << res->itemText(i);
        preselected = res->currentData().toInt();
        choose(res, 100);
        return TModalResult::Ok;
    });
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(offered, (QStringList{"50 dpi", "75 dpi", "100 dpi", "150 dpi", "200 dpi", "240 dpi", "300 dpi",
                                    "400 dpi", "600 dpi", "1200 dpi"}));
    EXPECT_EQ(preselected, 300);
    ASSERT_EQ(fx.images().RecordCount(), 1);
    const Bmp b = readBmp(fx.wv().Path_ScanDocs + "ScanTmp_1.bmp");
    ASSERT_GT(b.bytes.size(), 54);
    EXPECT_EQ(int(b.u32(18)), 787);  // the whole 200 x 200 mm area at 100 dpi
    EXPECT_EQ(int(b.u32(22)), 787);
    EXPECT_EQ(int(b.u32(38)), 3937);  // 100 dpi in pixels per metre
    fx.images().Last();
    EXPECT_EQ(fx.images().FieldByName("img_dpi").AsInteger(), 100);
    // Hidden (auto-scan), with the choice remembered.
    fx.scanning->GoToScanning(true);
    ASSERT_EQ(fx.images().RecordCount(), 2);
    fx.images().Last();
    EXPECT_EQ(fx.images().FieldByName("img_width").AsInteger(), 787);
}

TEST_F(SaneScan, CancelInTheSourceDialogAddsNothing)
{
    fx.wv().FirstRunScannerSelect = true;
    fx.dialogs.OnModal("frmScanSettings", [](QDialog&) { return TModalResult::Cancel; });
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(fx.images().RecordCount(), 0);
    EXPECT_FALSE(fx.wv().KolbaStartEndGoScanning);
    EXPECT_EQ(TWAIN_State(), 1);
}

TEST_F(SaneScan, NoDeviceSaysSoAndSelectsNothing)
{
    QFile::remove(saneFolder() + "/dll.conf");
    QFile dll(saneFolder() + "/dll.conf");
    ASSERT_TRUE(dll.open(QIODevice::WriteOnly));
    dll.close();
    EXPECT_FALSE(fx.scanning->SelectImageSource());
    ASSERT_FALSE(fx.dialogs.shown().isEmpty());
    EXPECT_TRUE(fx.dialogs.shown().last().text.contains("No scanner was found"));
}

// The program's own path: the data module's actions and the start-up's wiring.
struct ProgramScan : ::testing::Test {
    ProgramScan() : fx(QStringLiteral(KOLBA_SANE_DSM))
    {
        configureSane();
        operations = PlugDocumentOperations(fx.wv());
    }
    ~ProgramScan() { operations = {}; }
    int count(const char* kind, const char* text)
    {
        int n = 0;
        for (const auto& s : fx.dialogs.shown())
            n += s.kind == kind && s.text == text;
        return n;
    }
    ScanFixture fx;
    TDocumentOperationsSet operations;
};

TEST_F(ProgramScan, FirstManualScanShowsTheSelectionTheSecondDoesNot)
{
    answerSettings(fx.dialogs, {"Gray", 50, "Flatbed", "A5"});
    fx.dialogs.OnModal("frmSelectSource", [](QDialog&) { return TModalResult::Ok; });
    fx.dm->acnScaner->trigger();
    fx.dm->acnScaner->trigger();
    EXPECT_EQ(count("ExecModal", "frmSelectSource"), 1);
    EXPECT_EQ(count("ExecModal", "frmScanSettings"), 2);
    EXPECT_EQ(fx.images().RecordCount(), 2);
    // The menu item shows the selection whenever it is chosen.
    fx.dm->SelectScaner1->trigger();
    EXPECT_EQ(count("ExecModal", "frmSelectSource"), 2);
}

TEST_F(ProgramScan, AutoScanRepeatsUntilAnAcquisitionBringsNoImage)
{
    TFakeDsm fake;
    ASSERT_TRUE(fake.loaded());
    fx.env.writeRegistry(registryNaming(QStringLiteral(KOLBA_FAKE_DSM)));
    fake.script("D,DD,,D");
    int ticks = 0;
    fx.dialogs.OnModal("frmAutoScan", [&](QDialog& dlg) {
        auto& form = static_cast<TfrmAutoScan&>(dlg);
        screenshot(dlg, "autoscan.png");
        EXPECT_EQ(form.tm->interval(), 5000);
        form.speInterval->setValue(1);
        EXPECT_EQ(form.speInterval->value(), 2);
        EXPECT_EQ(form.tm->interval(), 2000);
        form.btnAutoScan->click();
        EXPECT_EQ(form.btnAutoScan->text(), "Stop");
        form.tm->setInterval(20);  // the test does not wait whole seconds
        QObject::connect(form.tm, &QTimer::timeout, [&] { ++ticks; });
        QElapsedTimer t;
        t.start();
        while (ticks < 12 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_FALSE(fx.wv().KolbaStartEndGoScanning);
        form.btnAutoScan->click();
        EXPECT_EQ(form.btnAutoScan->text(), "Start");
        return TModalResult::Cancel;
    });
    fx.dm->acnAutoScan->trigger();
    EXPECT_EQ(fake.count("enables"), 3);  // two with images, the third without
    EXPECT_EQ(fake.count("showui"), 0);
    EXPECT_EQ(fx.images().RecordCount(), 3);
}

}  // namespace

namespace {

// Looks at the program when the scanner's progress window is made for the auto-scan
// form (a transfer runs, the main window is disabled), and presses Stop there.
class TDuringScan : public QObject {
public:
    TDuringScan(TfrmAutoScan& form, QWidget& mainControl) : m_form(form), m_mainControl(mainControl) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_form && event->type() == QEvent::ChildAdded && TWAIN_State() >= 5 &&
            static_cast<QChildEvent*>(event)->child()->isWidgetType() && !seen) {
            seen = true;
            formEnabled = m_form.isEnabled() && m_form.btnAutoScan->isEnabled();
            mainControlEnabled = m_mainControl.isEnabled();
            m_form.btnAutoScan->click();  // Stop
            stopped = !m_form.tm->isActive();
        }
        return false;
    }
    bool seen = false, formEnabled = false, mainControlEnabled = true, stopped = false;

private:
    TfrmAutoScan& m_form;
    QWidget& m_mainControl;
};

}  // namespace

// While an auto-scan acquisition runs, the main window's own controls take no input,
// but the auto-scan form does, and the scanner's progress window belongs to it (so
// the modal form does not block its Cancel): Stop ends the repetition at once, Esc
// closes the form.
TEST_F(ProgramScan, AutoScanFormAndProgressTakeInputWhileAScanRuns)
{
    QPushButton mainControl(QStringLiteral("Open"), &fx.owner);
    bool checked = false;
    int afterFirst = 0;
    fx.dialogs.OnModal("frmAutoScan", [&](QDialog& dlg) {
        auto& form = static_cast<TfrmAutoScan&>(dlg);
        form.setWindowModality(Qt::ApplicationModal);  // as the dialog service shows it
        form.show();
        TDuringScan during(form, mainControl);
        form.installEventFilter(&during);
        form.btnAutoScan->click();  // Start
        form.tm->setInterval(20);
        QElapsedTimer guard;
        guard.start();
        while (fx.images().RecordCount() == 0 && guard.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        form.removeEventFilter(&during);
        afterFirst = fx.images().RecordCount();
        EXPECT_TRUE(during.seen) << "no progress window was made for the form";
        EXPECT_TRUE(during.formEnabled);
        EXPECT_FALSE(during.mainControlEnabled);
        EXPECT_TRUE(during.stopped);
        EXPECT_EQ(form.btnAutoScan->text(), "Start");
        EXPECT_TRUE(mainControl.isEnabled());
        QKeyEvent esc(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Rejected);
        checked = true;
        return TModalResult::Cancel;
    });
    fx.dm->acnAutoScan->trigger();
    EXPECT_TRUE(checked);
    // Stop came during the first acquisition: no other followed.
    EXPECT_GE(afterFirst, 1);
    EXPECT_EQ(fx.images().RecordCount(), afterFirst);
    EXPECT_EQ(TWAIN_State(), 1);
}

namespace {

// The source list and the scanner's dialog stand in for the device's own dialog, which
// a desktop shows in the user's language: they speak the interface's language.
TEST_F(SaneScan, SourceListAndScannerDialogSpeakTheChosenLanguage)
{
    const QString install = fx.env.root() + "/opt/kolba";
    ASSERT_TRUE(QDir().mkpath(install + "/Lang"));
    ASSERT_TRUE(QFile::copy(qEnvironmentVariable("KOLBA_SOURCE_DIR") + "/packaging/lang/language.ru",
                            install + "/Lang/language.ru"));
    ASSERT_TRUE(LoadLanguageFile("Kolba", "russian", install, nullptr));
    // The window manager writes the program's name after each title, as in the program.
    QGuiApplication::setApplicationDisplayName("Kolba");
    const auto noName = qScopeGuard([] { QGuiApplication::setApplicationDisplayName(QString()); });
    const auto buttons = [](QDialog& dlg) {
        QStringList texts;
        for (const QPushButton* b : dlg.findChildren<QPushButton*>())
            texts << b->text();
        return texts;
    };
    const auto label = [](QDialog& dlg, const char* field) {
        auto* form = dlg.findChild<QFormLayout*>();
        QWidget* w = form ? form->labelForField(dlg.findChild<QWidget*>(field)) : nullptr;
        auto* l = qobject_cast<QLabel*>(w);
        return l ? l->text() : QString();
    };
    bool sawList = false, sawSettings = false;
    fx.dialogs.OnModal("frmSelectSource", [&](QDialog& dlg) {
        screenshot(dlg, "scan-select-source-ru.png");
        EXPECT_EQ(dlg.windowTitle(), "Выбор источника");
        EXPECT_TRUE(dlg.findChild<QLabel*>() && dlg.findChild<QLabel*>()->text() == "Источники:");
        EXPECT_EQ(buttons(dlg), (QStringList{"Выбрать", "Отмена"}));
        sawList = true;
        return TModalResult::Ok;
    });
    fx.dialogs.OnModal("frmScanSettings", [&](QDialog& dlg) {
        screenshot(dlg, "scan-settings-ru.png");
        EXPECT_EQ(label(dlg, "cbMode"), "Режим:");
        EXPECT_EQ(label(dlg, "cbResolution"), "Разрешение:");
        EXPECT_EQ(label(dlg, "cbSource"), "Источник бумаги:");
        EXPECT_EQ(label(dlg, "cbPageSize"), "Область сканирования:");
        auto* mode = dlg.findChild<QComboBox*>("cbMode");
        EXPECT_GE(mode->findText("Оттенки серого"), 0);
        EXPECT_GE(mode->findText("Цветной"), 0);
        auto* source = dlg.findChild<QComboBox*>("cbSource");
        EXPECT_EQ(source->itemText(source->findData("Flatbed")), "Планшет");
        EXPECT_EQ(source->itemText(source->findData("Automatic Document Feeder")), "Автоподатчик документов");
        auto* page = dlg.findChild<QComboBox*>("cbPageSize");
        EXPECT_EQ(page->itemText(page->findData("Full")), "Вся область сканирования");
        EXPECT_EQ(page->currentData().toString(), "A4");  // the device's area of the README's recipe
        EXPECT_EQ(buttons(dlg), (QStringList{"Сканировать", "Отмена"}));
        choose(mode, "Gray");
        choose(dlg.findChild<QComboBox*>("cbResolution"), 150);
        choose(source, "Flatbed");
        sawSettings = true;
        return TModalResult::Ok;
    });
    // The progress window of the scan, looked for while it runs.
    QString progressTitle;
    int progressWidth = 0, titleWidth = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::allWidgets())
            if (w->objectName() == "frmScanProgress") {
                progressTitle = w->windowTitle();
                // Shown, it is at least as wide as its least width.
                progressWidth = qMax(w->width(), w->minimumWidth());
                titleWidth = kolba::platform::WindowTitleWidth(*w);
            }
    });
    look.start(1);
    fx.scanning->GoToScanning(false);
    look.stop();
    EXPECT_TRUE(sawList);
    EXPECT_TRUE(sawSettings);
    EXPECT_EQ(progressTitle, "Сканирование");
    // Wide enough for its whole title, " — Kolba" included.
    EXPECT_GT(titleWidth, 0);
    EXPECT_GE(progressWidth, titleWidth);
    ASSERT_EQ(fx.images().RecordCount(), 1);
    // The README's recipe gives an A4 page: 1240 x 1753 at 150 dpi.
    fx.images().Last();
    EXPECT_EQ(fx.images().FieldByName("img_width").AsInteger(), 1240);
    EXPECT_EQ(fx.images().FieldByName("img_height").AsInteger(), 1753);
}

}  // namespace

namespace {

void OnTestSignal(int) {}

// The program's handler of the termination signal (it saves the settings at log-out)
// outlives a scan, although SANE's test backend sets SIGTERM back to its default.
TEST_F(SaneScan, TheProgramsSignalHandlersOutliveAScan)
{
    struct sigaction mine = {}, before = {}, after = {};
    mine.sa_handler = OnTestSignal;
    sigemptyset(&mine.sa_mask);
    ASSERT_EQ(::sigaction(SIGTERM, &mine, &before), 0);
    fx.wv().FirstRunScannerSelect = true;
    answerSettings(fx.dialogs, {"Gray", 50, "Flatbed", "A5"});
    fx.scanning->GoToScanning(false);
    EXPECT_EQ(fx.images().RecordCount(), 1);
    ASSERT_EQ(::sigaction(SIGTERM, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, &OnTestSignal);
}

}  // namespace
