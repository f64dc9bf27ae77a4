// The print chain closes in the gallery: a two-page PDF goes through cupsfilter with
// our PPD and filter into the backend (which hosts libkolbaport.so), then Kolba starts
// with the folders the backend passes and opens the pages in print order.
#include "ChainSupport.h"
#include "DiskLimits.h"
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uModuleFactory.h"
#include "TestEnv.h"
#include "WindowManagerDisplay.h"
#include "app/KolbaBackend.h"
#include "app/StartupOperations.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "platform/ThumbnailView.h"
#include "shell/MainF.h"
#include "shell/SingleInstance.h"
#include "shell/dmHead.h"
#include "shell/uFooterAppModule.h"
#include "shell/uLocalization.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"
#include "workspace/uWorkspaceOperations.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tiffio.h>

#include <csignal>
#include <functional>
#include <semaphore.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kolba::test {
namespace {

constexpr int kPageW = 2480;  // the monitor's A4 page at 300 dpi
constexpr int kPageH = 3508;

class PrintToGallery : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString d = m_env.root() + "/work";
        QDir().mkpath(d);
        ASSERT_TRUE(makeTestPdf(KOLBA_GS_EXE, d, m_pdf));
        // cupsfilter finds the filters in ServerBin: the system's plus ours.
        const QString serverBin = d + "/serverbin";
        QDir().mkpath(serverBin + "/filter");
        for (const QString& f : QDir("/usr/lib/cups/filter").entryList(QDir::Files | QDir::System))
            QFile::link("/usr/lib/cups/filter/" + f, serverBin + "/filter/" + f);
        QFile::link(KOLBA_FILTER_EXE, serverBin + "/filter/rastertokolba");
        const QString conf = d + "/cups-files.conf";
        QFile c(conf);
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(("ServerBin " + serverBin + "\n").toUtf8());
        c.close();
        m_job = d + "/job.pcl";
        const RunResult r = runProgram(KOLBA_CUPSFILTER_EXE,
                                       {"-c", conf, "-e", "-p", KOLBA_PPD_FILE, "-m", "printer/foo", "-o",
                                        "PageSize=A4", "-o", "Resolution=300dpi", m_pdf},
                                       QProcessEnvironment::systemEnvironment(), {}, m_job);
        ASSERT_FALSE(r.crashed || r.exitCode != 0) << r.err.toStdString();

        QDir().mkpath(m_env.configHome() + "/Kolba/INI");
        QDir().mkpath(indocs());
        m_env.writeRegistry("[SOFTWARE\\Kolba]\n"
                            "ext_app=" KOLBA_EXE "\n"
                            "path=" +
                            indocs() +
                            "\n"
                            "path_ini=" +
                            optionsFile() +
                            "\n"
                            "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\n"
                            "path=" +
                            indocs() + "\nformat=png\n");
        // The program is started by the test below, not by the backend.
        QFile o(optionsFile());
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write(("[kolbaoption]\r\next_app=none\r\nformat=png\r\nformat_ext=\r\nimage_name=image\r\n"
                 "multipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\npath=" +
                 indocs() + "\r\nq_jpg=90\r\nShowProgress=false\r\n")
                    .toUtf8());
        o.close();
        m_event = QString("/kolba-gallery-test-%1").arg(::getpid());
        printJob();
    }
    void TearDown() override { ::sem_unlink(m_event.toUtf8().constData()); }

    QString indocs() const { return m_env.dataHome() + "/Kolba/indocs/"; }
    QString scandocs() const { return m_env.dataHome() + "/Kolba/scandocs/"; }
    QString optionsFile() const { return m_env.configHome() + "/Kolba/INI/printopt.ini"; }
    // What the backend passes to the main program (its command line is checked by
    // the printer chain's own test).
    QStringList kolbaArguments() const
    {
        return {"1", m_env.configHome() + "/Kolba/", "2", m_env.dataHome() + "/Kolba/"};
    }

    // A job of the two-page PDF under the title `title`; `pages` are the page files in
    // indocs after it.
    void printJob(const QString& title = "pages.pdf", const QStringList& pages = {"image1.png", "image2.png"})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("KOLBA_PORT_LIBRARY", KOLBA_PORT_LIB);
        env.insert("KOLBA_JOB_EVENT", m_event);
        env.insert("DEVICE_URI", "kolba:/");
        env.insert("PRINTER", "Kolba");
        const JobUser u = plainJobUser(m_env.root());
        QStringList args = u.prefixArgs;
        args << KOLBA_BACKEND_EXE << "42" << u.name << title << "1"
             << "";
        const QString program = u.program.isEmpty() ? args.takeFirst() : u.program;
        const RunResult r = runProgram(program, args, env, m_job);
        ASSERT_FALSE(r.crashed) << r.err.toStdString();
        ASSERT_EQ(r.exitCode, backend::kOk) << r.err.toStdString();
        ASSERT_EQ(QDir(indocs()).entryList(QDir::Files, QDir::Name), pages);
    }
    // The options file with `image_name` and `original_name` set.
    void writeNameOptions(const QString& imageName, const QString& originalName)
    {
        QFile o(optionsFile());
        ASSERT_TRUE(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
        o.write(("[kolbaoption]\r\next_app=none\r\nformat=png\r\nimage_name=" + imageName +
                 "\r\nmultipage_tiff=false\r\none_file=false\r\noriginal_name=" + originalName +
                 "\r\npath=\r\nq_jpg=90\r\nShowProgress=false\r\n")
                    .toUtf8());
    }

    TestEnv m_env;
    QString m_pdf, m_job, m_event;
};

// The program's start-up as kolba's main runs it, inside the test.
class TInProcessKolba {
public:
    // beforeOpening: runs once the modules exist, before the printer output opens.
    explicit TInProcessKolba(const QStringList& args, const std::function<void(TInProcessKolba&)>& beforeOpening = {})
    {
        kolba::platform::SetDialogs(&dialogs);
        TModuleFactory& f = ModuleFactory();
        f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
        f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
        f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
        f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
        dm = std::make_unique<TDataModHead>();
        dm->SetTextLookup([](const QString& key) { return TextOf(key); });
        operations = PlugDocumentOperations(*dm->KolbaWorkValue);
        TMainFHooks hooks;
        hooks.CreateDefaultTextLists = [] { CreateDefaultTextLists(); };
        hooks.LoadLanguageFile = [] { LoadLanguageFile(); };
        hooks.FreeDefaultTextLists = [] { FreeDefaultTextLists(); };
        hooks.ChangeStandartMessage = [] { ChangeStandartMessage(); };
        console = std::make_unique<TAppConsole>([&] { window = std::make_unique<TMainF>(args, hooks); },
                                                [&] {
                                                    if (beforeOpening)
                                                        beforeOpening(*this);
                                                    window->OpenPrinterOutput();
                                                });
        console->DataModuleCreate();
        window->show();
        QApplication::processEvents();
    }
    ~TInProcessKolba()
    {
        console->DestroyModules();
        window.reset();
        dm.reset();
        console.reset();
        ModuleFactory().UnregisterAll();
        kolba::platform::SetDialogs(nullptr);
    }
    TWorkspaceOperations& workspace() const { return dynamic_cast<TWorkspaceOperations&>(*operations.workspace); }
    kolba::platform::TThumbnailView* galleryView() const
    {
        return window->findChild<kolba::platform::TThumbnailView*>("ImageEnMView1");
    }

    kolba::platform::ScriptedDialogService dialogs;
    std::unique_ptr<TDataModHead> dm;
    TDocumentOperationsSet operations;
    std::unique_ptr<TMainF> window;
    std::unique_ptr<TAppConsole> console;
};

TEST_F(PrintToGallery, PrintedPagesAreInTheGalleryInPrintOrder)
{
    TInProcessKolba kolba(kolbaArguments());
    TMemData& images = *kolba.dm->mdImages;
    ASSERT_EQ(images.RecordCount(), 2) << kolba.dialogs.shown().size();
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const QString name = QString("image%1.png").arg(r + 1);
        EXPECT_EQ(images.ValueAt(r, "name_img").toString(), name);
        // The pages left indocs: they are taken.
        EXPECT_EQ(images.ValueAt(r, "image_path").toString(), scandocs() + name);
        EXPECT_TRUE(QFile::exists(scandocs() + name));
        EXPECT_EQ(images.ValueAt(r, "img_width").toInt(), kPageW);
        EXPECT_EQ(images.ValueAt(r, "img_height").toInt(), kPageH);
        EXPECT_EQ(images.ValueAt(r, "img_dpi").toInt(), 300);
        EXPECT_EQ(images.ValueAt(r, "MultiIndex").toInt(), -1);
    }
    EXPECT_TRUE(QDir(indocs()).entryList(QDir::Files).isEmpty());
    auto* view = kolba.galleryView();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->ImageCount(), 2);
    EXPECT_EQ(view->ImageTopText(0), "image1.png");
    EXPECT_EQ(view->ImageTopText(1), "image2.png");
    EXPECT_TRUE(kolba.dialogs.shown().isEmpty());
}

TEST_F(PrintToGallery, TheKolbaProgramTakesThePagesOutOfIndocs)
{
    QProcess kolba;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kolba.setProcessEnvironment(env);
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, kolbaArguments());
    ASSERT_TRUE(kolba.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (!(QFile::exists(scandocs() + "image1.png") && QFile::exists(scandocs() + "image2.png")) &&
           t.elapsed() < 60000)
        QThread::msleep(100);
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(scandocs() + "image1.png"));
    EXPECT_TRUE(QFile::exists(scandocs() + "image2.png"));
    EXPECT_TRUE(QDir(indocs()).entryList(QDir::Files).isEmpty());
}

// The records' names in gallery order.
QStringList recordNames(TMemData& images)
{
    QStringList out;
    for (int r = 0; r < images.RecordCount(); ++r)
        out << images.ValueAt(r, "name_img").toString();
    return out;
}

// A second start of the real program, for the next job, hands its pages to the open
// window, which takes them after its own, in print order; the second process ends.
TEST_F(PrintToGallery, ASecondStartHandsItsPagesToTheOpenWindow)
{
    TInProcessKolba kolba(kolbaArguments());
    TMemData& images = *kolba.dm->mdImages;
    ASSERT_EQ(images.RecordCount(), 2);
    // The user's runtime folder, as a desktop session gives it (the data folder belongs
    // to the job's user of this test, not to the program's).
    QTemporaryDir runtimeDir;
    ASSERT_TRUE(runtimeDir.isValid());
    const QString runtime = runtimeDir.path();
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    const auto restoreRuntime = qScopeGuard([&] {
        if (oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
    });
    kolba::shell::TSingleInstance instance(m_env.dataHome() + "/Kolba/");
    ASSERT_EQ(instance.Start("open", 1000), kolba::shell::TSingleInstance::TRole::First);
    {
        QFile mark(instance.MarkPath());
        ASSERT_TRUE(mark.open(QIODevice::ReadOnly));
        ASSERT_TRUE(mark.readAll().startsWith(QByteArray::number(::getpid()) + "\n/"))
            << instance.ChannelPath().toStdString();
    }
    TWaitingPagesOpener opener(*kolba.window, &kolba.workspace());
    instance.OnRequest = [&](const QByteArray&) { opener.RequestHandOver(); };

    printJob();
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(KOLBA_EXE, kolbaArguments());
    ASSERT_TRUE(second.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (second.state() != QProcess::NotRunning && t.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        second.waitForFinished(20);
    }
    ASSERT_EQ(second.state(), QProcess::NotRunning);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    while (images.RecordCount() < 4 && t.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(recordNames(images), QStringList({"image1.png", "image2.png", "image1_2.png", "image2_2.png"}));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(images.ValueAt(r, "image_path").toString(), scandocs() + images.ValueAt(r, "name_img").toString());
    EXPECT_TRUE(QDir(indocs()).entryList(QDir::Files).isEmpty());
    ASSERT_EQ(kolba.galleryView()->ImageCount(), 4);
    EXPECT_EQ(kolba.galleryView()->ImageTopText(3), "image2_2.png");
    EXPECT_TRUE(kolba.dialogs.shown().isEmpty());
}

// The bytes of a file ("" when it cannot be read).
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of a folder, hidden ones too.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The paths of offered pages.
QStringList pathsOf(const std::vector<kolba::workspace::TGalleryPage>& pages)
{
    QStringList out;
    for (const auto& p : pages)
        out << p.path();
    return out;
}

// The pages of a gallery that did not close (its window went without a close, as in a
// crash) come back when the user agrees, before the printer's new pages, and so do the
// files of scandocs that no record names (an older run's, a cut one), after them; an
// empty file is no page.
TEST_F(PrintToGallery, ThePagesOfAGalleryThatDidNotCloseComeBackWithTheFilesNoRecordNames)
{
    {
        TInProcessKolba crashed(kolbaArguments());
        ASSERT_EQ(recordNames(*crashed.dm->mdImages), QStringList({"image1.png", "image2.png"}));
    }
    QImage page(300, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(scandocs() + "ScanTmp_9.bmp"));  // left by an older run
    const QByteArray png = bytesOf(scandocs() + "image1.png");
    ASSERT_GT(png.size(), 100);
    for (const auto& [name, bytes] :
         {std::pair{"cut.png", png.left(png.size() / 2)}, std::pair{"empty.png", QByteArray()}}) {
        QThread::msleep(10);  // a later modification time: the order they came in
        QFile f(scandocs() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    printJob();
    QStringList offered;
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        const auto pages = k.workspace().LeftBehindPages();
        offered = pathsOf(pages);
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(pages, k.workspace()));
    });
    EXPECT_EQ(offered, QStringList({scandocs() + "image1.png", scandocs() + "image2.png", scandocs() + "ScanTmp_9.bmp",
                                    scandocs() + "cut.png"}));
    ASSERT_GE(kolba.dialogs.shown().size(), 1);
    EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("4 pages")) << kolba.dialogs.shown()[0].text.toStdString();
    EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("No keeps them for the next start"));
    TMemData& images = *kolba.dm->mdImages;
    EXPECT_EQ(recordNames(images),
              QStringList({"image1.png", "image2.png", "ScanTmp_9.bmp", "image1_2.png", "image2_2.png"}));
    // The cut file is named with its reason, and offered again rather than lost.
    bool named = false;
    for (const auto& d : kolba.dialogs.shown())
        named = named || d.text.contains("cut.png");
    EXPECT_TRUE(named);
    EXPECT_EQ(pathsOf(kolba.workspace().LeftBehindPages()), QStringList({scandocs() + "cut.png"}));
}

// The fields of every record that a restart brings back, in gallery order (the
// viewer marks the frame of the page it shows as changed, whichever run shows it).
QStringList editsOf(TMemData& images)
{
    QStringList out;
    for (int r = 0; r < images.RecordCount(); ++r) {
        QStringList row;
        for (const char* f : {"name_img", "MultiIndex", "Rotate", "check_img", "brightness", "contrast", "pos_x",
                              "pos_y", "pos1_x", "pos1_y"})
            row << images.ValueAt(r, f).toString();
        out << row.join('|');
    }
    return out;
}

// A run that ends without a close (a crash, a log-out) gives its gallery back as it
// was: the pages of scandocs, the user's own file where it is and the pages of a
// multi-page file, in the user's order, turned, cropped, adjusted and ticked, and the
// offer counts those pages.
TEST_F(PrintToGallery, AGalleryThatDidNotCloseComesBackInItsOrderWithItsEdits)
{
    const QString docs = m_env.home() + "/docs/";
    ASSERT_TRUE(QDir().mkpath(docs));
    QImage letter(200, 300, QImage::Format_RGB32);
    letter.fill(Qt::gray);
    ASSERT_TRUE(letter.save(docs + "letter.png"));
    {
        TIFF* t = TIFFOpen((docs + "two.tif").toUtf8().constData(), "w");
        ASSERT_NE(t, nullptr);
        for (int pageNo = 0; pageNo < 2; ++pageNo) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 48);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 48);
            std::vector<unsigned char> row(64, static_cast<unsigned char>(pageNo * 100));
            for (int y = 0; y < 48; ++y)
                TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    QStringList before;
    {
        TInProcessKolba crashed(kolbaArguments());
        TMemData& images = *crashed.dm->mdImages;
        crashed.dialogs.QueueFileNames({docs + "letter.png", docs + "two.tif"});
        ASSERT_TRUE(crashed.dm->KolbaWorkValue->OpenFiles(1));
        ASSERT_EQ(images.RecordCount(), 5);
        auto* form = crashed.window->findChild<TfrmIamgeGalleryEN*>();
        ASSERT_NE(form, nullptr);
        // The second page goes up and is turned; the letter loses its tick, is brightened and cropped.
        form->ImageEnMView1->SetSelectedIndex(1);
        form->acnImageUPExecute();
        ASSERT_EQ(recordNames(images).first(), "image2.png");
        ASSERT_TRUE(images.Locate("sort_id", 0));
        form->GoRotate(false, false);
        form->ImageEnMView1CheckboxClick(2, false);
        ASSERT_TRUE(images.Locate("name_img", "letter.png"));
        images.Edit();
        images.FieldByName("brightness").SetAsInteger(25);
        images.FieldByName("contrast").SetAsInteger(-10);
        images.FieldByName("pos_x").SetAsFloat(3.5);
        images.FieldByName("pos1_y").SetAsFloat(40.25);
        images.FieldByName("BorderChange").SetAsBoolean(true);
        images.Post();
        // The first page of the TIFF leaves the gallery.
        form->ImageEnMView1->SetSelectedIndex(3);
        crashed.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        form->acnImageDeleteExecute();
        ASSERT_EQ(images.RecordCount(), 4);
        before = editsOf(images);
    }
    QFile::remove(indocs() + "image1.png");
    QFile::remove(indocs() + "image2.png");
    std::vector<kolba::workspace::TGalleryPage> offered;
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        offered = k.workspace().LeftBehindPages();
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(offered, k.workspace()));
    });
    EXPECT_EQ(offered.size(), 4u);
    ASSERT_GE(kolba.dialogs.shown().size(), 1);
    EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("4 pages")) << kolba.dialogs.shown()[0].text.toStdString();
    TMemData& images = *kolba.dm->mdImages;
    EXPECT_EQ(editsOf(images).join("\n").toStdString(), before.join("\n").toStdString());
    EXPECT_NE(images.ValueAt(0, "Rotate").toInt(), 0);
    // The thumbnails show the ticks as the records hold them.
    ASSERT_EQ(kolba.galleryView()->ImageCount(), 4);
    EXPECT_FALSE(kolba.galleryView()->Checked(2));
    EXPECT_TRUE(kolba.workspace().LeftBehindPages().empty());
    // The close deletes the program's own pages only, and counts those; the user's
    // files stay.
    kolba.dialogs.QueueAnswer(kolba::platform::TModalResult::Close);
    EXPECT_TRUE(kolba.window->close());
    EXPECT_TRUE(kolba.dialogs.shown().last().text.contains("2 pages"))
        << kolba.dialogs.shown().last().text.toStdString();
    EXPECT_EQ(filesIn(scandocs()), QStringList());
    EXPECT_TRUE(QFile::exists(docs + "letter.png"));
    EXPECT_TRUE(QFile::exists(docs + "two.tif"));
}

// No at the offer keeps the pages for the next start and says so: no close deletes
// them, whether the gallery is empty or holds new pages, and the close counts only
// its own pages; the next start offers them again.
TEST_F(PrintToGallery, NoAtTheOfferKeepsThePagesForTheNextStart)
{
    {
        TInProcessKolba crashed(kolbaArguments());
        ASSERT_EQ(crashed.dm->mdImages->RecordCount(), 2);
    }
    QImage page(30, 40, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(scandocs() + "ScanTmp_3.bmp"));  // no record names it
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1)
            printJob("one.pdf", {"image1.png", "image2.png"});
        TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
            const auto pages = k.workspace().LeftBehindPages();
            EXPECT_EQ(pages.size(), 3u);
            k.dialogs.QueueAnswer(kolba::platform::TModalResult::No);
            EXPECT_FALSE(OfferLeftBehindPages(pages, k.workspace()));
        });
        ASSERT_GE(kolba.dialogs.shown().size(), 1);
        EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("No keeps them for the next start"));
        const int shown = kolba.dm->mdImages->RecordCount();
        EXPECT_EQ(shown, round == 0 ? 0 : 2);
        kolba.dialogs.QueueAnswer(kolba::platform::TModalResult::Close);
        EXPECT_TRUE(kolba.window->close());
        if (shown > 0)
            EXPECT_TRUE(kolba.dialogs.shown().last().text.contains("2 pages"));
        else
            EXPECT_EQ(kolba.dialogs.shown().size(), 1);
        EXPECT_TRUE(QFile::exists(scandocs() + "image1.png"));
        EXPECT_TRUE(QFile::exists(scandocs() + "image2.png"));
        EXPECT_TRUE(QFile::exists(scandocs() + "ScanTmp_3.bmp"));
        EXPECT_EQ(filesIn(scandocs()).size(), 3) << filesIn(scandocs()).join(' ').toStdString();
    }
}

// The rows of the gallery's own table in the record beside scandocs, read as another
// reader of the database would (-1 when it cannot be read yet).
int recordedRows(const QString& db)
{
    sqlite3* h = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM gallery", -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW)
            rows = sqlite3_column_int(q, 0);
        sqlite3_finalize(q);
    }
    sqlite3_close(h);
    return rows;
}

// The real program killed (SIGKILL) while 200 printed pages open, and again while it
// brings them back: every page is either still in indocs or offered at the next start,
// none twice, and a restore cut short offers the same pages again, in the same order.
TEST_F(PrintToGallery, AKillDuringTheOpeningOrTheRestoreLosesNoPage)
{
    WindowManagerDisplay display;
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    if (QStandardPaths::findExecutable("xdotool").isEmpty() || QStandardPaths::findExecutable("wmctrl").isEmpty())
        GTEST_SKIP() << "xdotool or wmctrl is not installed";
    for (const QString& n : QDir(indocs()).entryList(QDir::Files))
        QFile::remove(indocs() + n);
    QImage small(400, 500, QImage::Format_RGB32);
    for (int i = 1; i <= 200; ++i) {
        small.fill(QColor::fromHsv(i, 200, 200));
        ASSERT_TRUE(small.save(indocs() + QString("image%1.png").arg(i)));
    }
    const auto count = [](const QString& folder) {
        return int(QDir(folder).entryList({"image*"}, QDir::Files).size());
    };
    const QString db = m_env.dataHome() + "/Kolba/gallery.db";
    const auto runAndKill = [&](const std::function<void(QProcess&)>& whenToKill) {
        QProcess kolba;
        kolba.setProcessEnvironment(display.environment());
        kolba.setProcessChannelMode(QProcess::ForwardedChannels);
        kolba.start(KOLBA_EXE, kolbaArguments());
        ASSERT_TRUE(kolba.waitForStarted(10000));
        whenToKill(kolba);
        ASSERT_EQ(kolba.state(), QProcess::Running);
        ::kill(pid_t(kolba.processId()), SIGKILL);
        ASSERT_TRUE(kolba.waitForFinished(10000));
    };
    // 1. Killed while the pages open, once 37 are in the gallery's record.
    runAndKill([&](QProcess& kolba) {
        QElapsedTimer t;
        t.start();
        while (recordedRows(db) < 37 && t.elapsed() < 60000 && kolba.state() == QProcess::Running)
            QThread::msleep(2);
    });
    ASSERT_LT(recordedRows(db), 200);
    const QString aside = m_env.root() + "/aside/";
    QDir().mkpath(aside);
    std::vector<kolba::workspace::TGalleryPage> offered;
    {
        TInProcessKolba next(kolbaArguments(), [&](TInProcessKolba& k) {
            offered = k.workspace().LeftBehindPages();
            QSet<QString> names;
            for (const auto& p : offered)
                names.insert(QFileInfo(p.path()).fileName());
            EXPECT_EQ(int(names.size()), int(offered.size()));
            const int waiting = count(indocs());
            EXPECT_EQ(int(offered.size()) + waiting, 200) << offered.size() << " offered, " << waiting << " waiting";
            for (const QString& n : QDir(indocs()).entryList(QDir::Files))  // not opened by this start
                QFile::rename(indocs() + n, aside + n);
            k.dialogs.QueueAnswer(kolba::platform::TModalResult::No);
            OfferLeftBehindPages(offered, k.workspace());
        });
    }
    ASSERT_GE(offered.size(), 37u);
    // 2. Yes at the offer, killed once a part of the pages are back.
    runAndKill([&](QProcess& kolba) {
        QElapsedTimer t;
        t.start();
        const auto windows = [&] { return display.run("wmctrl", {"-l"}).trimmed().split('\n').size(); };
        while (windows() < 2 && t.elapsed() < 30000 && kolba.state() == QProcess::Running)
            QThread::msleep(50);
        ASSERT_GE(windows(), 2) << display.run("wmctrl", {"-l"}).toStdString();
        display.run("xdotool", {"key", "--clearmodifiers", "alt+y"});
        while (recordedRows(db) < 10 && t.elapsed() < 60000 && kolba.state() == QProcess::Running)
            QThread::msleep(1);
    });
    const int back = recordedRows(db);
    ASSERT_GE(back, 10);
    ASSERT_LT(back, int(offered.size()));  // killed in the middle of the restore
    std::vector<kolba::workspace::TGalleryPage> again;
    TInProcessKolba last(kolbaArguments(), [&](TInProcessKolba& k) {
        again = k.workspace().LeftBehindPages();
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        OfferLeftBehindPages(again, k.workspace());
    });
    EXPECT_EQ(pathsOf(again), pathsOf(offered)) << back << " were back";
    EXPECT_EQ(last.dm->mdImages->RecordCount(), int(offered.size()));
}

// The program's folder on a full file system: the pages still reach the gallery, the
// record that cannot be written is said once, with its folder and reason; after a
// crash and with room again, the next start offers every page.
TEST_F(PrintToGallery, AFullDiskIsSaidOnceAndTheNextStartOffersEveryPage)
{
    const QString kolbaFolder = m_env.dataHome() + "/Kolba";
    const QByteArray png = bytesOf(indocs() + "image1.png");
    ASSERT_FALSE(png.isEmpty());
    for (const QString& n : QDir(indocs()).entryList(QDir::Files))
        QFile::remove(indocs() + n);
    SmallTmpfs disk(kolbaFolder, 1024 + int(png.size() * 5 / 1024));
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    QDir().mkpath(indocs());
    QDir().mkpath(scandocs());
    for (int i = 1; i <= 5; ++i) {
        QFile f(indocs() + QString("image%1.png").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(png), png.size());
    }
    disk.fill();
    {
        TInProcessKolba kolba(kolbaArguments());
        ASSERT_EQ(kolba.dm->mdImages->RecordCount(), 5);
        QElapsedTimer t;
        t.start();
        while (kolba.dialogs.shown().isEmpty() && t.elapsed() < 10000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(kolba.dialogs.shown().size(), 1);
        const QString text = kolba.dialogs.shown()[0].text;
        EXPECT_TRUE(text.contains(kolbaFolder + "/gallery.db")) << text.toStdString();
        EXPECT_TRUE(text.contains("full", Qt::CaseInsensitive)) << text.toStdString();
        // Later changes fail as well, and are not said again.
        auto* form = kolba.window->findChild<TfrmIamgeGalleryEN*>();
        form->ImageEnMView1->SetSelectedIndex(1);
        form->acnImageUPExecute();
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        EXPECT_EQ(kolba.dialogs.shown().size(), 1);
    }  // a crash
    QFile::remove(kolbaFolder + "/filler");
    std::vector<kolba::workspace::TGalleryPage> offered;
    TInProcessKolba next(kolbaArguments(), [&](TInProcessKolba& k) { offered = k.workspace().LeftBehindPages(); });
    EXPECT_EQ(offered.size(), 5u);
}

// A damaged record never stops the start: it is set aside and named, and the pages
// of scandocs it held are offered as files no record names.
TEST_F(PrintToGallery, ADamagedRecordIsSetAsideAndNamedAtTheStart)
{
    {
        TInProcessKolba crashed(kolbaArguments());
        ASSERT_EQ(crashed.dm->mdImages->RecordCount(), 2);
    }
    const QString db = m_env.dataHome() + "/Kolba/gallery.db";
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("garbage, not a database ").repeated(100));
    }
    std::vector<kolba::workspace::TGalleryPage> offered;
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) { offered = k.workspace().LeftBehindPages(); });
    ASSERT_GE(kolba.dialogs.shown().size(), 1);
    const QString text = kolba.dialogs.shown()[0].text;
    EXPECT_TRUE(text.contains(db + ".damaged")) << text.toStdString();
    EXPECT_TRUE(QFile::exists(db + ".damaged"));
    EXPECT_EQ(pathsOf(offered), QStringList({scandocs() + "image1.png", scandocs() + "image2.png"}));
}

// Every printed page that opened comes back after a crash, whatever its file: a cut
// JPEG, a name with a line break, a page that is a link to a file elsewhere.
TEST_F(PrintToGallery, EveryPageThatOpenedComesBackWhateverItsFile)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    {
        QBuffer b(&jpeg);
        b.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&b, "JPEG"));
    }
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(indocs() + "image3.jpg", jpeg.left(jpeg.size() * 3 / 4)));
    ASSERT_TRUE(write(indocs() + "image\n4.jpg", jpeg));
    ASSERT_TRUE(write(m_env.root() + "/elsewhere.jpg", jpeg));
    ASSERT_TRUE(QFile::link(m_env.root() + "/elsewhere.jpg", indocs() + "image5.jpg"));
    QStringList before;
    {
        TInProcessKolba crashed(kolbaArguments());
        before = recordNames(*crashed.dm->mdImages);
    }
    ASSERT_TRUE(before.contains("image3.jpg")) << before.join(", ").toStdString();
    ASSERT_TRUE(before.contains("image\n4.jpg")) << before.join(", ").toStdString();
    ASSERT_TRUE(before.contains("image5.jpg")) << before.join(", ").toStdString();
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(k.workspace().LeftBehindPages(), k.workspace()));
    });
    EXPECT_EQ(recordNames(*kolba.dm->mdImages).join(", ").toStdString(), before.join(", ").toStdString());
}

// An ext4 file system in an image file on a loop device, mounted on a folder for its
// lifetime (root only); ok() says whether it is mounted.
class LoopExt4 {
public:
    LoopExt4(const QString& image, const QString& folder, bool make) : m_folder(folder)
    {
        const auto env = QProcessEnvironment::systemEnvironment();
        if (make) {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(32 << 20))
                return;
            f.close();
            if (runProgram("mkfs.ext4", {"-q", "-F", image}, env).exitCode != 0)
                return;
        }
        QProcess losetup;
        losetup.start("losetup", {"-f", "--show", image});
        if (!losetup.waitForFinished(20000) || losetup.exitCode() != 0)
            return;
        m_device = QString::fromLocal8Bit(losetup.readAllStandardOutput()).trimmed();
        QDir().mkpath(folder);
        m_mounted = runProgram("mount", {m_device, folder}, env).exitCode == 0;
    }
    ~LoopExt4() { Unmount(); }
    bool ok() const { return m_mounted; }
    void Unmount()
    {
        const auto env = QProcessEnvironment::systemEnvironment();
        if (m_mounted)
            runProgram("umount", {m_folder}, env);
        m_mounted = false;
        if (!m_device.isEmpty())
            runProgram("losetup", {"-d", m_device}, env);
        m_device.clear();
    }

private:
    QString m_folder;
    QString m_device;
    bool m_mounted = false;
};

// A power cut while the program runs, once the printed pages are in the gallery: the
// disk as the cut leaves it (the loop device's image file, copied while the program
// runs, then checked by e2fsck) gives every page back whole at the next start.
TEST_F(PrintToGallery, APowerCutAfterThePagesAppearLosesNoPage)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a loop device needs root";
    for (const char* tool : {"mkfs.ext4", "e2fsck", "losetup"})
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin", "/usr/bin"}).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    const QString kolbaFolder = m_env.dataHome() + "/Kolba";
    const QByteArray png = bytesOf(indocs() + "image1.png");
    ASSERT_FALSE(png.isEmpty());
    const QString image = m_env.root() + "/disk.img";
    const QString cut = m_env.root() + "/cut.img";
    {
        LoopExt4 disk(image, kolbaFolder, true);
        if (!disk.ok())
            GTEST_SKIP() << "a loop device cannot be mounted here";
        QDir().mkpath(indocs());
        for (int i = 1; i <= 5; ++i) {  // as the printer leaves them: written, not synced
            QFile f(indocs() + QString("image%1.png").arg(i));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(png), png.size());
        }
        QProcess kolba;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("QT_QPA_PLATFORM", "offscreen");
        kolba.setProcessEnvironment(penv);
        kolba.setProcessChannelMode(QProcess::ForwardedChannels);
        kolba.start(KOLBA_EXE, kolbaArguments());
        ASSERT_TRUE(kolba.waitForStarted(10000));
        QElapsedTimer t;
        t.start();
        while (recordedRows(kolbaFolder + "/gallery.db") < 5 && t.elapsed() < 60000 &&
               kolba.state() == QProcess::Running)
            QThread::msleep(5);
        ASSERT_EQ(recordedRows(kolbaFolder + "/gallery.db"), 5);
        ASSERT_TRUE(QFile::copy(image, cut));  // the power goes
        ::kill(pid_t(kolba.processId()), SIGKILL);
        kolba.waitForFinished(10000);
    }
    const RunResult fsck = runProgram("e2fsck", {"-fy", cut}, QProcessEnvironment::systemEnvironment());
    ASSERT_LE(fsck.exitCode, 1) << fsck.err.toStdString();
    LoopExt4 after(cut, kolbaFolder, false);
    ASSERT_TRUE(after.ok());
    std::vector<kolba::workspace::TGalleryPage> offered;
    TInProcessKolba next(kolbaArguments(), [&](TInProcessKolba& k) { offered = k.workspace().LeftBehindPages(); });
    int whole = 0;
    for (const auto& p : offered)
        whole += bytesOf(p.path()) == png;
    whole += int(QDir(indocs()).entryList({"image*"}, QDir::Files).size());  // not yet moved: opened by this start
    EXPECT_EQ(whole, 5) << offered.size() << " offered";
    EXPECT_EQ(next.dm->mdImages->RecordCount(), 5 - int(offered.size()));
}

// A printed PDF whose name gives its pages the names of pages that a gallery which did
// not close left in scandocs takes other names: the old pages are read as they were.
TEST_F(PrintToGallery, ANewPdfPageTakesNoNameOfAPageInScandocs)
{
    ASSERT_TRUE(QFile::copy(m_pdf, indocs() + "image1.pdf"));
    {
        TInProcessKolba crashed(kolbaArguments());
        ASSERT_EQ(recordNames(*crashed.dm->mdImages).size(), 4);
    }
    const QString oldPage = scandocs() + "image1_PDF[1].bmp";
    const QByteArray before = bytesOf(oldPage);
    ASSERT_FALSE(before.isEmpty());
    // The next job is another PDF of the same name: one small page.
    const QString other = m_env.root() + "/work/other.pdf";
    const RunResult made =
        runProgram(KOLBA_GS_EXE,
                   {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", other, "-c",
                    "<< /PageSize [200 200] >> setpagedevice 0 0 moveto 100 100 lineto stroke showpage"},
                   QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(made.crashed || made.exitCode != 0) << made.err.toStdString();
    ASSERT_TRUE(QFile::copy(other, indocs() + "image1.pdf"));
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(k.workspace().LeftBehindPages(), k.workspace()));
    });
    EXPECT_EQ(bytesOf(oldPage), before);
    TMemData& images = *kolba.dm->mdImages;
    QSet<QString> paths;
    for (int r = 0; r < images.RecordCount(); ++r)
        paths.insert(images.ValueAt(r, "image_path").toString());
    EXPECT_EQ(paths.size(), images.RecordCount()) << recordNames(images).join(", ").toStdString();
    EXPECT_TRUE(recordNames(images).contains("image1_2_PDF[1].bmp")) << recordNames(images).join(", ").toStdString();
}

// Closing the window with pages in the gallery asks; Cancel keeps the window and the
// pages, Close ends it and leaves nothing in scandocs, so the next start offers nothing.
TEST_F(PrintToGallery, ClosingTheWindowAsksAndAClosedGalleryLeavesNothing)
{
    {
        TInProcessKolba kolba(kolbaArguments());
        ASSERT_EQ(kolba.dm->mdImages->RecordCount(), 2);
        kolba.dialogs.QueueAnswer(kolba::platform::TModalResult::Cancel);
        EXPECT_FALSE(kolba.window->close());
        ASSERT_EQ(kolba.dialogs.shown().size(), 1);
        EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("2 pages")) << kolba.dialogs.shown()[0].text.toStdString();
        EXPECT_TRUE(kolba.window->isVisible());
        EXPECT_TRUE(QFile::exists(scandocs() + "image1.png"));
        kolba.dialogs.QueueAnswer(kolba::platform::TModalResult::Close);
        EXPECT_TRUE(kolba.window->close());
        EXPECT_EQ(kolba.dialogs.shown().size(), 2);
        EXPECT_EQ(filesIn(scandocs()), QStringList());
    }
    TInProcessKolba next(kolbaArguments());
    EXPECT_TRUE(next.workspace().LeftBehindPages().empty());
    // An empty gallery closes without a word.
    EXPECT_TRUE(next.window->close());
    EXPECT_TRUE(next.dialogs.shown().isEmpty());
}

// The close question counts the pages whose files it deletes: a page of the user's own
// file is not counted and its file stays; a gallery of the user's files alone closes
// without a word.
TEST_F(PrintToGallery, TheCloseCountsOnlyThePagesItDeletes)
{
    const QString docs = m_env.root() + "/docs/";
    ASSERT_TRUE(QDir().mkpath(docs));
    QImage letter(60, 80, QImage::Format_RGB888);
    letter.fill(Qt::white);
    ASSERT_TRUE(letter.save(docs + "letter.png"));
    {
        TInProcessKolba kolba(kolbaArguments());
        ASSERT_EQ(kolba.dm->mdImages->RecordCount(), 2);
        kolba.dialogs.QueueFileNames({docs + "letter.png"});
        ASSERT_TRUE(kolba.dm->KolbaWorkValue->OpenFiles(1));
        ASSERT_EQ(kolba.dm->mdImages->RecordCount(), 3);
        kolba.dialogs.QueueAnswer(kolba::platform::TModalResult::Close);
        EXPECT_TRUE(kolba.window->close());
        ASSERT_FALSE(kolba.dialogs.shown().isEmpty());
        const QString asked = kolba.dialogs.shown().back().text;
        EXPECT_TRUE(asked.contains("2 pages")) << asked.toStdString();
        EXPECT_EQ(filesIn(scandocs()), QStringList());
        EXPECT_TRUE(QFile::exists(docs + "letter.png"));
    }
    for (const QString& f : filesIn(indocs()))
        QFile::remove(indocs() + f);
    TInProcessKolba own(kolbaArguments());
    own.dialogs.QueueFileNames({docs + "letter.png"});
    ASSERT_TRUE(own.dm->KolbaWorkValue->OpenFiles(1));
    ASSERT_EQ(own.dm->mdImages->RecordCount(), 1);
    const auto shownBefore = own.dialogs.shown().size();
    EXPECT_TRUE(own.window->close());
    EXPECT_EQ(own.dialogs.shown().size(), shownBefore);
    EXPECT_TRUE(QFile::exists(docs + "letter.png"));
}

// The real program under a window manager, closed by it while 200 printed pages open:
// the opening stops after the page in hand and the window asks; while it asks nothing
// more is taken. Close ends the program: the pages shown are gone from the working
// folders, and the pages never shown still wait in indocs.
TEST_F(PrintToGallery, ClosingTheProgramWhilePagesOpenStopsTheOpeningAndAsks)
{
    WindowManagerDisplay display;
    if (const QString why = display.start(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const char* tool : {"wmctrl", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    for (int i = 3; i <= 200; ++i)
        ASSERT_TRUE(
            QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2), indocs() + QString("image%1.png").arg(i)));
    QProcess kolba;
    kolba.setProcessEnvironment(display.environment());
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, kolbaArguments());
    ASSERT_TRUE(kolba.waitForStarted(10000));
    const auto cleanup = qScopeGuard([&] {
        if (kolba.state() != QProcess::NotRunning) {
            kolba.kill();
            kolba.waitForFinished(5000);
        }
    });
    const auto count = [](const QString& folder) {
        return int(QDir(folder).entryList({"image*"}, QDir::Files).size());
    };
    const auto windows = [&] { return display.run("wmctrl", {"-l"}).trimmed().split('\n').size(); };
    QElapsedTimer t;
    t.start();
    while (count(scandocs()) < 5 && t.elapsed() < 60000)
        QThread::msleep(20);
    ASSERT_GE(count(scandocs()), 5);
    display.run("wmctrl", {"-F", "-c", "Kolba"});
    t.restart();
    while (windows() < 2 && t.elapsed() < 30000 && kolba.state() == QProcess::Running)
        QThread::msleep(100);
    ASSERT_EQ(kolba.state(), QProcess::Running) << "the window closed without asking";
    ASSERT_GE(windows(), 2) << display.run("wmctrl", {"-l"}).toStdString();
    // The box shows once the opening has stopped: from here on nothing more is taken.
    const int taken = count(scandocs());
    const int waiting = count(indocs());
    EXPECT_EQ(taken + waiting, 200);
    EXPECT_GT(waiting, 0);
    // The box's Close button by its key.
    display.run("xdotool", {"key", "--clearmodifiers", "alt+c"});
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    EXPECT_EQ(filesIn(scandocs()), QStringList());
    EXPECT_EQ(count(indocs()), waiting) << "pages were taken while the box asked";
    EXPECT_TRUE(QFile::exists(m_env.configHome() + "/Kolba/INI/params.ini"));
}

// scandocs on a full file system: a page that cannot be moved there stays whole in
// indocs and leaves nothing in scandocs; the user is told once which folder is full;
// a later start that brings the gallery back counts only the pages that moved whole.
TEST_F(PrintToGallery, AFullScandocsKeepsThePagesWholeAndSaysSoOnce)
{
    const qint64 pageBytes = QFileInfo(indocs() + "image1.png").size();
    ASSERT_GT(pageBytes, 0);
    for (int i = 3; i <= 6; ++i)
        ASSERT_TRUE(QFile::copy(indocs() + "image1.png", indocs() + QString("image%1.png").arg(i)));
    ASSERT_TRUE(QFile::remove(indocs() + "image2.png"));
    ASSERT_TRUE(QFile::copy(indocs() + "image1.png", indocs() + "image2.png"));
    const QByteArray page = bytesOf(indocs() + "image1.png");
    SmallTmpfs disk(scandocs(), int(pageBytes * 8 / 1024) + 64);
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    disk.fill();
    {
        // Room for two pages and a half.
        QFile filler(scandocs() + "filler");
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - pageBytes * 5 / 2)));
    }
    int moved = 0;
    {
        TInProcessKolba kolba(kolbaArguments());
        ASSERT_EQ(kolba.dm->mdImages->RecordCount(), 6);
        ASSERT_EQ(kolba.dialogs.shown().size(), 1);
        const QString text = kolba.dialogs.shown()[0].text;
        EXPECT_TRUE(text.contains(scandocs())) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << text.toStdString();
        for (const QString& name : filesIn(scandocs())) {
            if (name == "filler")
                continue;
            EXPECT_EQ(bytesOf(scandocs() + name), page) << name.toStdString();
            ++moved;
        }
        EXPECT_GE(moved, 1);
        EXPECT_EQ(moved + int(QDir(indocs()).entryList({"image*"}, QDir::Files).size()), 6);
        for (const QString& name : QDir(indocs()).entryList({"image*"}, QDir::Files))
            EXPECT_EQ(bytesOf(indocs() + name), page) << name.toStdString();
        // The next opening of indocs (a later start handing over) does not take them twice.
        kolba.window->OpenWaitingPages();
        EXPECT_EQ(kolba.dm->mdImages->RecordCount(), 6);
    }
    QFile::remove(scandocs() + "filler");
    kolba::workspace::TGalleryStore store;
    ASSERT_TRUE(store.Open(scandocs())) << store.Error().toStdString();
    int back = 0;
    for (const auto& p : store.KeptPages())
        back += p.path().startsWith(scandocs());
    EXPECT_EQ(back, moved);
}

// The printed pages that open while the window stays usable (records taken in batches,
// the window painted once a frame) give the same records, in the same order, with the
// same thumbnails, as an opening that holds the window.
TEST_F(PrintToGallery, AnOpeningThatKeepsTheWindowUsableGivesTheSameRecords)
{
    const auto fillIndocs = [&] {
        for (int i = 3; i <= 60; ++i)
            ASSERT_TRUE(QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2),
                                    indocs() + QString("image%1.png").arg(i)));
    };
    const auto records = [](TMemData& ds) {
        QList<QVariantList> rows;
        for (int r = 0; r < ds.RecordCount(); ++r) {
            QVariantList row;
            for (const char* field : {"name_img", "image_path", "sort_id", "MultiIndex", "img_width", "img_height",
                                      "img_dpi", "pos_x", "pos_y", "pos1_x", "pos1_y", "check_img", "img"})
                row << ds.ValueAt(r, field);
            rows << row;
        }
        return rows;
    };
    fillIndocs();
    QList<QVariantList> held;
    {
        TInProcessKolba kolba(kolbaArguments());
        held = records(*kolba.dm->mdImages);
        EXPECT_EQ(kolba.galleryView()->ImageCount(), 60);
    }
    ASSERT_EQ(held.size(), 60);
    for (const QString& name : filesIn(scandocs()))
        QFile::remove(scandocs() + name);
    printJob();
    fillIndocs();
    TInProcessKolba kolba(kolbaArguments(), [](TInProcessKolba& k) { k.workspace().KeepWindowResponsive = true; });
    EXPECT_EQ(kolba.galleryView()->ImageCount(), 60);
    const QList<QVariantList> usable = records(*kolba.dm->mdImages);
    ASSERT_EQ(usable.size(), held.size());
    for (qsizetype r = 0; r < held.size(); ++r)
        EXPECT_EQ(usable[r], held[r]) << "record " << r;
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(kolba.galleryView()->ImageTopText(i), QString("image%1.png").arg(i + 1));
}

// A printed PDF whose pages cannot be written (a file-size limit) stays in indocs to be
// offered again; the message gives the reason and no cut page is left.
TEST_F(PrintToGallery, APrintedPdfThatCannotBeRenderedStaysInIndocs)
{
    ASSERT_TRUE(QFile::copy(m_pdf, indocs() + "image3.pdf"));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old = {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limit = old;
    limit.rlim_cur = 500 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::unique_ptr<TInProcessKolba> kolba = std::make_unique<TInProcessKolba>(kolbaArguments());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(recordNames(*kolba->dm->mdImages), QStringList({"image1.png", "image2.png"}));
    EXPECT_EQ(QDir(indocs()).entryList(QDir::Files), QStringList({"image3.pdf"}));
    EXPECT_TRUE(QDir(scandocs()).entryList({"*.bmp"}, QDir::Files | QDir::Hidden).isEmpty());
    ASSERT_EQ(kolba->dialogs.shown().size(), 1);
    const QString text = kolba->dialogs.shown()[0].text;
    EXPECT_TRUE(text.contains("image3.pdf")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << text.toStdString();
    kolba.reset();
    // Without the limit the next start takes it.
    TInProcessKolba next(kolbaArguments());
    EXPECT_EQ(next.dm->mdImages->RecordCount(), 2);
    EXPECT_TRUE(QDir(indocs()).entryList(QDir::Files).isEmpty());
}

// Pages named by original_name or by another image_name reach the gallery as the
// default names do, at the start and at a later opening; Clear keeps the printed pages
// that arrived after the gallery was shown.
TEST_F(PrintToGallery, PagesUnderEveryNameTheOptionsGiveReachTheGallery)
{
    writeNameOptions("image", "true");
    printJob("report.pdf", {"image1.png", "image2.png", "report.pdf1.png", "report.pdf2.png"});
    writeNameOptions("page", "false");
    printJob("x", {"image1.png", "image2.png", "page1.png", "page2.png", "report.pdf1.png", "report.pdf2.png"});
    TInProcessKolba kolba(kolbaArguments());
    TMemData& images = *kolba.dm->mdImages;
    EXPECT_EQ(recordNames(images), QStringList({"image1.png", "image2.png", "page1.png", "page2.png", "report.pdf1.png",
                                                "report.pdf2.png"}));
    EXPECT_TRUE(QDir(indocs()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(kolba.dialogs.shown().isEmpty());

    // A job that arrives after the start: Clear leaves it, the next opening takes it.
    writeNameOptions("image", "true");
    printJob("late.pdf", {"late.pdf1.png", "late.pdf2.png"});
    kolba.dm->KolbaWorkValue->ClearWorkFolder(false);
    EXPECT_EQ(images.RecordCount(), 0);
    EXPECT_EQ(QDir(indocs()).entryList(QDir::Files, QDir::Name), QStringList({"late.pdf1.png", "late.pdf2.png"}));
    EXPECT_TRUE(kolba.dm->KolbaWorkValue->OpenFiles(0));
    EXPECT_EQ(recordNames(images), QStringList({"late.pdf1.png", "late.pdf2.png"}));
    EXPECT_TRUE(QFile::exists(scandocs() + "late.pdf2.png"));
}

// The session ends (SIGTERM) while many printed pages open: the program ends after the
// page in hand, and every page is either taken (in scandocs) or still waits in indocs.
TEST_F(PrintToGallery, AnEndingSessionStopsTheOpeningAndLosesNoPage)
{
    for (int i = 3; i <= 150; ++i)
        ASSERT_TRUE(
            QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2), indocs() + QString("image%1.png").arg(i)));
    QProcess kolba;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    kolba.setProcessEnvironment(env);
    kolba.setProcessChannelMode(QProcess::ForwardedChannels);
    kolba.start(KOLBA_EXE, kolbaArguments());
    ASSERT_TRUE(kolba.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (QDir(scandocs()).entryList({"image*"}, QDir::Files).isEmpty() && t.elapsed() < 60000)
        QThread::msleep(20);
    ::kill(static_cast<pid_t>(kolba.processId()), SIGTERM);
    QElapsedTimer ending;
    ending.start();
    ASSERT_TRUE(kolba.waitForFinished(30000));
    EXPECT_LT(ending.elapsed(), 15000);
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    const int taken = int(QDir(scandocs()).entryList({"image*"}, QDir::Files).size());
    const int waiting = int(QDir(indocs()).entryList({"image*"}, QDir::Files).size());
    EXPECT_EQ(taken + waiting, 150);
    EXPECT_GT(waiting, 0);
    EXPECT_TRUE(QFile::exists(m_env.configHome() + "/Kolba/INI/params.ini"));
}

}  // namespace
}  // namespace kolba::test
