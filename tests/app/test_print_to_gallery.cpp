// The print chain closes in the gallery: a two-page PDF goes through cupsfilter with
// our PPD and filter into the backend (which hosts libkolbaport.so), then Kolba starts
// with the folders the backend passes and opens the pages in print order.
#include "ChainSupport.h"
#include "TestEnv.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
constexpr int kPageH = 3507;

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

// Pages that a run which did not end left in scandocs come back when the user agrees,
// before the printer's new pages; a page a gallery record names is not offered.
TEST_F(PrintToGallery, PagesOfARunThatDidNotEndComeBackFirst)
{
    QDir().mkpath(scandocs());
    QImage page(300, 400, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(scandocs() + "ScanTmp_1.bmp"));
    ASSERT_TRUE(page.save(scandocs() + "old_PDF[1].bmp"));
    {
        QFile older(scandocs() + "old_PDF[1].bmp");
        ASSERT_TRUE(older.open(QIODevice::ReadWrite));
        ASSERT_TRUE(older.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    QStringList offered;
    TInProcessKolba kolba(kolbaArguments(), [&](TInProcessKolba& k) {
        offered = LeftBehindPages(k.dm->KolbaWorkValue->Path_ScanDocs, *k.dm->mdImages);
        k.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
        EXPECT_TRUE(OfferLeftBehindPages(offered, k.workspace()));
    });
    EXPECT_EQ(offered, QStringList({scandocs() + "old_PDF[1].bmp", scandocs() + "ScanTmp_1.bmp"}));
    ASSERT_EQ(kolba.dialogs.shown().size(), 1);
    EXPECT_TRUE(kolba.dialogs.shown()[0].text.contains("2 pages")) << kolba.dialogs.shown()[0].text.toStdString();
    TMemData& images = *kolba.dm->mdImages;
    EXPECT_EQ(recordNames(images), QStringList({"old_PDF[1].bmp", "ScanTmp_1.bmp", "image1.png", "image2.png"}));
    EXPECT_TRUE(LeftBehindPages(scandocs(), images).isEmpty());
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
