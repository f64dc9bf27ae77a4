// The print chain closes in the gallery: a two-page PDF goes through cupsfilter with
// our PPD and filter into the backend (which hosts libkolbaport.so), then Kolba starts
// with the folders the backend passes and opens the pages in print order.
#include "ChainSupport.h"
#include "DiskLimits.h"
#include "TestEnv.h"
#include "WindowManagerDisplay.h"
#include "app/KolbaBackend.h"
#include "app/StartupOperations.h"
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uModuleFactory.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "platform/ThumbnailView.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"
#include "shell/uFooterAppModule.h"
#include "shell/uLocalization.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"
#include "workspace/uWorkspaceOperations.h"
#include "shell/SingleInstance.h"

#include <QApplication>
#include <QDateTime>
#include <QScopeGuard>
#include <QSet>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <semaphore.h>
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
                            "path=" + indocs() + "\n"
                            "path_ini=" + optionsFile() + "\n"
                            "[SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kolba]\n"
                            "path=" + indocs() + "\nformat=png\n");
        // The program is started by the test below, not by the backend.
        QFile o(optionsFile());
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write(("[kolbaoption]\r\next_app=none\r\nformat=png\r\nformat_ext=\r\nimage_name=image\r\n"
                 "multipage_tiff=false\r\none_file=false\r\noriginal_name=false\r\npath=" + indocs() +
                 "\r\nq_jpg=90\r\nShowProgress=false\r\n")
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
        args << KOLBA_BACKEND_EXE << "42" << u.name << title << "1" << "";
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
        ASSERT_TRUE(mark.readAll().startsWith(QByteArray::number(::getpid()) + "\n/")) << instance.ChannelPath().toStdString();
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

// The pages of a gallery that did not close (its window went without a close, as in a
// crash) come back when the user agrees, before the printer's new pages, and no other
// file of scandocs does: not a page of a gallery that closed, not a cut or empty file.
TEST_F(PrintToGallery, ThePagesOfAGalleryThatDidNotCloseComeBackAndNoOthers)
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
    for (const auto& [name, bytes] : {std::pair{"cut.png", png.left(png.size() / 2)}, std::pair{"empty.png", QByteArray()}}) {
        QFile f(scandocs() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    printJob();
    QStringList offered;
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        offered = LeftBehindPages(k.dm->KolbaWorkValue->Path_ScanDocs, *k.dm->mdImages);
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(offered, k.workspace()));
    });
    EXPECT_EQ(offered, QStringList({scandocs() + "image1.png", scandocs() + "image2.png"}));
    ASSERT_EQ(kolba.dialogs.shown().size(), 1);
    EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("2 pages")) << kolba.dialogs.shown()[0].text.toStdString();
    TMemData& images = *kolba.dm->mdImages;
    EXPECT_EQ(recordNames(images), QStringList({"image1.png", "image2.png", "image1_2.png", "image2_2.png"}));
    EXPECT_TRUE(LeftBehindPages(scandocs(), images).isEmpty());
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
    const RunResult made = runProgram(KOLBA_GS_EXE,
                                      {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", other, "-c",
                                       "<< /PageSize [200 200] >> setpagedevice 0 0 moveto 100 100 lineto stroke showpage"},
                                      QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(made.crashed || made.exitCode != 0) << made.err.toStdString();
    ASSERT_TRUE(QFile::copy(other, indocs() + "image1.pdf"));
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(LeftBehindPages(k.dm->KolbaWorkValue->Path_ScanDocs, *k.dm->mdImages),
                                         k.workspace()));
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
    EXPECT_TRUE(LeftBehindPages(scandocs(), *next.dm->mdImages).isEmpty());
    // An empty gallery closes without a word.
    EXPECT_TRUE(next.window->close());
    EXPECT_TRUE(next.dialogs.shown().isEmpty());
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
        ASSERT_TRUE(QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2), indocs() + QString("image%1.png").arg(i)));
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
    const auto count = [](const QString& folder) { return int(QDir(folder).entryList({"image*"}, QDir::Files).size()); };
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
    QThread::msleep(500);
    const int taken = count(scandocs());
    const int waiting = count(indocs());
    EXPECT_EQ(taken + waiting, 200);
    EXPECT_GT(waiting, 0);
    QThread::msleep(1500);
    EXPECT_EQ(count(scandocs()), taken);
    EXPECT_EQ(count(indocs()), waiting);
    // The box's Close button by its key.
    display.run("xdotool", {"key", "--clearmodifiers", "alt+c"});
    ASSERT_TRUE(kolba.waitForFinished(20000));
    EXPECT_EQ(kolba.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolba.exitCode(), 0);
    EXPECT_EQ(filesIn(scandocs()), QStringList());
    EXPECT_EQ(count(indocs()), waiting);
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
    const TMemData none(QStringLiteral("none"), {});
    const QStringList back = LeftBehindPages(scandocs(), none);
    EXPECT_EQ(back.size(), moved);
}

// The printed pages that open while the window stays usable (records taken in batches,
// the window painted once a frame) give the same records, in the same order, with the
// same thumbnails, as an opening that holds the window.
TEST_F(PrintToGallery, AnOpeningThatKeepsTheWindowUsableGivesTheSameRecords)
{
    const auto fillIndocs = [&] {
        for (int i = 3; i <= 60; ++i)
            ASSERT_TRUE(QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2), indocs() + QString("image%1.png").arg(i)));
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
    EXPECT_EQ(recordNames(images), QStringList({"image1.png", "image2.png", "page1.png", "page2.png",
                                                "report.pdf1.png", "report.pdf2.png"}));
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
        ASSERT_TRUE(QFile::copy(indocs() + QString("image%1.png").arg(1 + i % 2), indocs() + QString("image%1.png").arg(i)));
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
