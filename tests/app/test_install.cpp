// What `make install` puts where, tried on a staged installation (DESTDIR): the data
// folder, the desktop entry and icon, the CUPS files and the modules; no installed file
// names the build tree; the installed program finds its modules and language files
// relative to itself, and its options dialog offers the installed languages.
#include "OptionsFixture.h"
#include "TestEnv.h"
#include "shell/InstallDir.h"
#include "shell/setupF.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

const QString kBuildDir = QStringLiteral(KOLBA_BUILD_DIR);

// Every module the installed program may load, by file name.
QStringList ModuleFiles()
{
    QStringList files;
    for (const char* m : {"ocrengine", "pdfrender", "pdfwrite", "http"})
        files << QStringLiteral("libkolba_%1.so").arg(QLatin1String(m));
#if KOLBA_HAVE_UNO
    files << QStringLiteral("libkolba_uno.so");  // the office bridge
#endif
    files << QStringLiteral("libkolbatwain.so");  // the scanner layer
    return files;
}

// A text as the program may hold it: 8-bit, or UTF-16 (QStringLiteral).
QList<QByteArray> Spellings(const QString& text)
{
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return {text.toUtf8(), utf16};
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A process with a plain environment: no library path of the caller.
QProcessEnvironment CleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    env.remove(QStringLiteral("LD_PRELOAD"));
    return env;
}

QString RunProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                   int* exitCode = nullptr)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAll());
}

// The run path entries of an ELF file, as readelf shows them.
// The entries of the file's run path as written, empty ones included.
QStringList RunPathAsWritten(const QString& file)
{
    const QString out = RunProcess(QStringLiteral("readelf"), {"-d", file}, CleanEnvironment());
    QStringList entries;
    static const QRegularExpression re(QStringLiteral(R"(\((?:RUNPATH|RPATH)\).*\[(.*)\])"));
    for (auto it = re.globalMatch(out); it.hasNext();)
        entries += it.next().captured(1).split(QLatin1Char(':'));
    return entries;
}

QStringList RunPath(const QString& file)
{
    QStringList entries = RunPathAsWritten(file);
    entries.removeAll(QString());
    return entries;
}

bool IsElf(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f"
                                                                  "ELF");
}

// This build installed into a temporary DESTDIR; the settings of a fresh user come
// from OptionsFixture.
struct StagedInstall : kolba::test::OptionsFixture {
    QTemporaryDir dest;
    QString root, bin, data, modules;

    void SetUp() override
    {
        OptionsFixture::SetUp();
        ASSERT_TRUE(dest.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DESTDIR", dest.path());
        int code = -1;
        const QString out = RunProcess(KOLBA_CMAKE, {"--install", kBuildDir}, env, &code);
        ASSERT_EQ(code, 0) << out.toStdString();
        root = dest.path();
        bin = root + KOLBA_INSTALL_BINDIR;
        data = root + KOLBA_INSTALL_DATADIR;
        modules = root + KOLBA_MODULE_INSTALL_DIR;
    }
    // The registry of an installation in the staged folder.
    void UseStagedRegistry() { env.writeRegistry(QStringLiteral("[SOFTWARE\\Kolba]\next_app=%1/kolba\n").arg(bin)); }
};

TEST_F(StagedInstall, FilesGoWhereTheProgramsLookForThem)
{
    EXPECT_TRUE(QFileInfo(data + "/kolba/Lang/language.en").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/Lang/language.ru").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/kolba_eng/index.htm").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/kolba_rus/index.htm").isFile());
    EXPECT_FALSE(QFileInfo::exists(bin + "/Lang")) << "no data beside the programs";
    // The OCR language data: a link in the data folder to Debian's folder, none among the programs.
    EXPECT_FALSE(QFileInfo::exists(bin + "/tessdata") || QFileInfo(bin + "/tessdata").isSymLink());
    EXPECT_TRUE(QFileInfo(data + "/kolba/tessdata").isSymLink());
    EXPECT_TRUE(QFileInfo(data + "/kolba/tessdata/eng.traineddata").isFile());
    EXPECT_EQ(OcrDataFolder(bin + "/"), data + "/kolba/tessdata/");
    EXPECT_TRUE(QFileInfo(bin + "/kolba").isExecutable());
    EXPECT_TRUE(QFileInfo(bin + "/kolbaoption").isExecutable());
    for (const QString& module : ModuleFiles())
        EXPECT_TRUE(QFileInfo(modules + "/" + module).isFile()) << module.toStdString();
    EXPECT_TRUE(QFileInfo(modules + "/libkolbaport.so").isFile());

    QFile desktop(data + "/applications/kolba.desktop");
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(desktop.readAll()).split('\n');
    EXPECT_EQ(lines.value(0), "[Desktop Entry]");
    for (const char* line : {"Type=Application", "Name=Kolba", "Exec=kolba", "Icon=kolba"})
        EXPECT_TRUE(lines.contains(line)) << line;

    QFile icon(data + "/icons/hicolor/scalable/apps/kolba.svg");
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    QXmlStreamReader svg(&icon);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), QStringLiteral("svg"));
    while (!svg.atEnd())
        svg.readNext();
    EXPECT_FALSE(svg.hasError()) << svg.errorString().toStdString();

    const QFileInfo backend(root + KOLBA_INSTALL_PREFIX "/lib/cups/backend/kolba");
    ASSERT_TRUE(backend.isFile());
    EXPECT_EQ(backend.permissions() & (QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_TRUE(QFileInfo(root + KOLBA_INSTALL_PREFIX "/lib/cups/filter/rastertokolba").isExecutable());
    EXPECT_TRUE(QFileInfo(data + "/ppd/kolba/kolba.ppd").isFile());
}

// Neither the bytes nor the run path of any installed file name the build or source
// tree, so the installation works after `make clean` and on another machine.
TEST_F(StagedInstall, NoInstalledFileNamesTheBuildTree)
{
    const QList<QByteArray> trees = Spellings(KOLBA_BUILD_DIR) + Spellings(KOLBA_SOURCE_TREE);
    int files = 0;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        ++files;
        const QByteArray bytes = ReadAll(file);
        for (const QByteArray& tree : trees)
            EXPECT_FALSE(bytes.contains(tree)) << file.toStdString() << " names " << tree.toHex().toStdString();
        if (!IsElf(file))
            continue;
        for (const QString& entry : RunPath(file)) {
            EXPECT_FALSE(entry.startsWith(kBuildDir)) << file.toStdString() << ": " << entry.toStdString();
            EXPECT_TRUE(entry.startsWith("$ORIGIN") || entry.startsWith("/usr/lib/libreoffice/"))
                << file.toStdString() << ": " << entry.toStdString();
        }
    }
    EXPECT_GT(files, 10);
}

// An empty run path entry makes the loader search the folder the program was started
// in, where anyone may have put a library: no program or library of the build or of the
// installation has one.
TEST_F(StagedInstall, NoRunPathSearchesTheCurrentFolder)
{
    int elves = 0;
    for (const QString& tree : {QString(kBuildDir), root}) {
        for (QDirIterator it(tree, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            if (file.contains(QLatin1String("/CMakeFiles/")) || !IsElf(file))
                continue;
            ++elves;
            const QStringList entries = RunPathAsWritten(file);
            EXPECT_FALSE(entries.contains(QString())) << file.toStdString() << ": " << entries.join(':').toStdString();
        }
    }
    EXPECT_GT(elves, 20);
}

// Another prefix than the configured one is refused before anything is installed: the
// installed registry and backend name the configured folders.
TEST(Install, AnotherPrefixThanTheConfiguredOneIsRefused)
{
    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());
    QProcessEnvironment env = CleanEnvironment();
    env.insert("DESTDIR", dest.path());
    int code = -1;
    const QString other = QStringLiteral(KOLBA_INSTALL_PREFIX) + "/elsewhere";
    const QString out = RunProcess(KOLBA_CMAKE, {"--install", kBuildDir, "--prefix", other}, env, &code);
    EXPECT_NE(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("configured for the prefix " KOLBA_INSTALL_PREFIX)) << out.toStdString();
    EXPECT_TRUE(QDir(dest.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// `make uninstall` removes every file the installation put in place and Kolba's own
// folders; folders shared with other programs stay. It reads the list of files installed
// with the program, so it needs no build (it is not given one); run again, it says plainly
// that there is nothing to remove.
TEST_F(StagedInstall, UninstallLeavesNothingOfKolba)
{
    QProcessEnvironment env = CleanEnvironment();
    env.insert("DESTDIR", root);
    const QString manifest = data + "/kolba/install-manifest.txt";
    ASSERT_TRUE(QFileInfo(manifest).isFile());
    EXPECT_TRUE(ReadAll(manifest).contains(KOLBA_INSTALL_BINDIR "/kolba\n"));
    EXPECT_FALSE(ReadAll(manifest).contains(root.toUtf8()));
    int code = -1;
    const QString uninstall = QStringLiteral(KOLBA_SOURCE_TREE "/packaging/uninstall");
    const QString out = RunProcess(uninstall, {KOLBA_INSTALL_PREFIX}, env, &code);
    ASSERT_EQ(code, 0) << out.toStdString();
    const QString again = RunProcess(uninstall, {KOLBA_INSTALL_PREFIX}, env, &code);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(again.contains("no Kolba installation under") && again.contains("Nothing removed."))
        << again.toStdString();
    QStringList left;
    for (QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString entry = it.next();
        if (!QFileInfo(entry).isDir() || entry.contains(QLatin1String("kolba")))
            left << entry;
    }
    EXPECT_TRUE(left.isEmpty()) << left.join('\n').toStdString();
    EXPECT_TRUE(QFileInfo(bin).isDir()) << "the program folder is not Kolba's own";
}

// The installed program loads a module (and the scanner layer) by its file name from
// its run path, which points relative to the program at the installed module folder.
// Every module is there and all its libraries resolve without the build tree.
TEST_F(StagedInstall, InstalledProgramReachesEveryModule)
{
    const QStringList runPath = RunPath(bin + "/kolba");
    ASSERT_FALSE(runPath.isEmpty());
    QStringList folders;
    for (QString entry : runPath)
        folders << QDir::cleanPath(entry.replace(QStringLiteral("$ORIGIN"), bin));
    EXPECT_TRUE(folders.contains(QDir::cleanPath(modules))) << folders.join(':').toStdString();

    for (const QString& module : ModuleFiles()) {
        SCOPED_TRACE(module.toStdString());
        QString found;
        for (const QString& folder : folders) {
            if (QFileInfo(folder + "/" + module).isFile()) {
                found = folder + "/" + module;
                break;
            }
        }
        ASSERT_FALSE(found.isEmpty());
        int code = -1;
        const QString libs = RunProcess(QStringLiteral("ldd"), {found}, CleanEnvironment(), &code);
        EXPECT_EQ(code, 0) << libs.toStdString();
        EXPECT_FALSE(libs.contains("not found")) << libs.toStdString();
        EXPECT_FALSE(libs.contains(kBuildDir)) << libs.toStdString();
    }
}

// The dialog, the editor and the loader read the language files where the
// installation puts them (the data folder), not beside the program.
TEST_F(StagedInstall, OptionsDialogOffersTheInstalledLanguages)
{
    UseStagedRegistry();
    EXPECT_EQ(GetInstallDir(), QDir::cleanPath(data + "/kolba"));
    EXPECT_EQ(LanguageFolder(), QDir::cleanPath(data + "/kolba") + "/Lang/");
    TfrmSetup form;
    QStringList items;
    for (int i = 0; i < form.cbLang->count(); ++i)
        items << form.cbLang->itemText(i);
    EXPECT_EQ(items, (QStringList{"ENGLISH", "RUSSIAN"}));
    EXPECT_EQ(form.cbLang->currentText(), "ENGLISH");
    form.cbLang->setCurrentIndex(form.cbLang->findText("RUSSIAN"));
    form.cbLangChange();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Настройки"));
}

// The installed program started as a new user: it reads its Russian language file
// from the data folder, and no library it maps at start comes from the build tree.
TEST_F(StagedInstall, InstalledProgramStartsWithItsLanguage)
{
    UseStagedRegistry();
    QDir().mkpath(env.configHome() + "/Kolba/INI");
    QFile params(env.configHome() + "/Kolba/INI/params.ini");
    ASSERT_TRUE(params.open(QIODevice::WriteOnly));
    params.write("\xEF\xBB\xBFlang=russian\r\n");
    params.close();
    QProcessEnvironment penv = CleanEnvironment();
    penv.insert("KOLBA_EXIT_AFTER_FIRST_FRAME", "0");
    penv.insert("LD_DEBUG", "files");
    int code = -1;
    const QString out = RunProcess(bin + "/kolba", {}, penv, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("first-frame-ms")) << out.toStdString();
    EXPECT_FALSE(out.contains("Cannot read the language file")) << out.toStdString();
    for (const QString& line : out.split('\n'))
        EXPECT_FALSE(line.contains("file=") && line.contains(kBuildDir)) << line.toStdString();
}

// The install folder is the folder of ext_app, or the data folder beside it when
// that exists (installed); a registry that names no program gives the running
// program's folder, so a program of the build tree finds its data beside itself.
TEST(InstallDir, DataFolderBesideTheBinaryFolderOrTheProgramFolder)
{
    kolba::test::TestEnv env;
    const QString prefix = env.root() + "/prefix";
    ASSERT_TRUE(QDir().mkpath(prefix + "/bin"));
    ASSERT_TRUE(QDir().mkpath(prefix + "/share/kolba/Lang"));
    ASSERT_TRUE(QDir().mkpath(env.root() + "/tree/src/app"));
    const QString self = QFileInfo("/proc/self/exe").canonicalPath();
    struct Case {
        QString registry, expected;
    };
    const Case cases[] = {
        {"[SOFTWARE\\Kolba]\next_app=" + prefix + "/bin/kolba\n", prefix + "/share/kolba"},
        {"[SOFTWARE\\Kolba]\next_app=" + env.root() + "/tree/src/app/kolba\n", env.root() + "/tree/src/app"},
        {"[SOFTWARE\\Kolba]\nkolba_options=/opt/kolba/kolbaoption\n", self},
        {QString(), self},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.registry.toStdString());
        QFile::remove(env.registryFile());
        if (!c.registry.isEmpty())
            env.writeRegistry(c.registry);
        EXPECT_EQ(GetInstallDir(), c.expected);
        EXPECT_EQ(LanguageFolder(), c.expected + "/Lang/");
    }
    // The OCR data of a program: in the data folder when installed, beside it in the build.
    EXPECT_EQ(OcrDataFolder(prefix + "/bin/"), prefix + "/share/kolba/tessdata/");
    EXPECT_EQ(OcrDataFolder(prefix + "/bin"), prefix + "/share/kolba/tessdata/");
    EXPECT_EQ(OcrDataFolder(env.root() + "/tree/src/app/"), env.root() + "/tree/src/app/tessdata/");
}

// The program of the build tree without a registry file finds its language files
// beside itself.
TEST(InstallDir, BuildTreeProgramWithoutRegistryReadsItsLanguage)
{
    kolba::test::TestEnv env;
    QDir().mkpath(env.configHome() + "/Kolba/INI");
    QFile params(env.configHome() + "/Kolba/INI/params.ini");
    ASSERT_TRUE(params.open(QIODevice::WriteOnly));
    params.write("\xEF\xBB\xBFlang=russian\r\n");
    params.close();
    QProcessEnvironment penv = CleanEnvironment();
    penv.insert("KOLBA_REGISTRY", env.root() + "/no-registry.ini");
    penv.insert("KOLBA_EXIT_AFTER_FIRST_FRAME", "0");
    int code = -1;
    const QString out = RunProcess(KOLBA_EXE, {}, penv, &code);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(out.contains("first-frame-ms")) << out.toStdString();
    EXPECT_FALSE(out.contains("Cannot read the language file")) << out.toStdString();
}

// Recognition, PDF, HTTP and FreeImage libraries (libtiff with FreeImage) load with
// their first use, not with the program. A FreeImage function new to the program needs its line in
// src/app/FreeImageOnDemand.cpp.
TEST(Install, ProgramStartsWithoutTheLibrariesOfItsModules)
{
    const QString needed = RunProcess(QStringLiteral("readelf"), {"-d", KOLBA_EXE}, CleanEnvironment());
    ASSERT_TRUE(needed.contains("libQt6Widgets")) << needed.toStdString();
    for (const char* lib :
         {"libtesseract", "liblept", "libpoppler", "libqpdf", "libcurl", "libfreeimage", "libtiff", "libuno_"})
        EXPECT_FALSE(needed.contains(QLatin1String(lib))) << lib;
}

// A staged install (DESTDIR) adds no printer to the running cupsd; a real one does.
TEST(Install, StagedInstallAddsNoPrinter)
{
    // `make install` ends with the printer step, given the queue's command line.
    const QString plan =
        RunProcess(QStringLiteral("make"), {"-n", "-s", "-C", KOLBA_SOURCE_TREE, "install"}, CleanEnvironment());
    EXPECT_TRUE(plan.contains("packaging/add-printer lpadmin -p Kolba -E -v kolba:/")) << plan.toStdString();

    QTemporaryDir tools;
    ASSERT_TRUE(tools.isValid());
    const QString log = tools.path() + "/lpadmin.log";
    auto writeTool = [&](const QString& name, const QByteArray& body) {
        QFile f(tools.path() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    };
    writeTool("lpstat", "echo 'scheduler is running'\n");
    writeTool("lpadmin", "echo \"$@\" >> '" + log.toUtf8() + "'\n");
    const QString script = QStringLiteral(KOLBA_SOURCE_TREE "/packaging/add-printer");
    const QStringList lpadmin = {"lpadmin", "-p",
                                 "Kolba",   "-E",
                                 "-v",      "kolba:/",
                                 "-P",      "/usr/share/ppd/kolba/kolba.ppd",
                                 "-o",      "printer-is-shared=false"};
    struct Case {
        const char* destdir;
        bool added;
    };
    for (const Case c : {Case{"/tmp/stage", false}, Case{"", true}}) {
        SCOPED_TRACE(c.destdir);
        QFile::remove(log);
        QProcessEnvironment env = CleanEnvironment();
        env.insert("PATH", tools.path() + ":" + env.value("PATH"));
        if (*c.destdir)
            env.insert("DESTDIR", c.destdir);
        else
            env.remove("DESTDIR");
        int code = -1;
        const QString out = RunProcess(script, lpadmin, env, &code);
        EXPECT_EQ(code, 0) << out.toStdString();
        EXPECT_EQ(QFileInfo::exists(log), c.added) << out.toStdString();
        if (c.added)
            EXPECT_TRUE(ReadAll(log).startsWith("-p Kolba -E -v kolba:/ -P /usr/share/ppd/kolba/kolba.ppd"));
        else
            EXPECT_TRUE(out.contains("sudo lpadmin -p Kolba")) << out.toStdString();
    }
}

// bench/run-all runs every benchmark program (not the build's folders beside them)
// and every peer script, and fails at the end when one failed.
TEST(Install, BenchRunnerRunsEveryProgramAndSkipsFolders)
{
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    const QString benchDir = build.path() + "/bench";
    ASSERT_TRUE(QDir().mkpath(benchDir + "/bench_a_autogen"));
    const QString log = build.path() + "/ran.log";
    auto writeBench = [&](const QString& name, int exitCode) {
        QFile f(benchDir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho %1 >> '%2'\nexit %3\n").arg(name, log).arg(exitCode).toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    };
    writeBench("bench_a", 0);
    writeBench("bench_b", 3);
    writeBench("bench_c", 0);
    int code = -1;
    const QString out =
        RunProcess(QStringLiteral(KOLBA_SOURCE_TREE "/bench/run-all"), {build.path()}, CleanEnvironment(), &code);
    EXPECT_EQ(ReadAll(log), "bench_a\nbench_b\nbench_c\n") << out.toStdString();
    EXPECT_NE(code, 0);
    EXPECT_TRUE(out.contains("failed: bench_b")) << out.toStdString();
    EXPECT_FALSE(out.contains("bench_a_autogen")) << out.toStdString();
}

}  // namespace
