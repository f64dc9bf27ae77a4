// What `make install` puts where: the data folder, the desktop entry and icon, the CUPS
// files; and the installed program finding its data in the data folder.
#include "TestEnv.h"
#include "shell/InstallDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

namespace {

TEST(Install, FilesGoWhereTheProgramsLookForThem)
{
    QTemporaryDir dest;
    ASSERT_TRUE(dest.isValid());
    QProcess install;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DESTDIR", dest.path());
    install.setProcessEnvironment(env);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(KOLBA_CMAKE, {"--install", KOLBA_BUILD_DIR});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    const QString root = dest.path();
    const QString data = root + KOLBA_INSTALL_DATADIR;

    EXPECT_TRUE(QFileInfo(data + "/kolba/Lang/language.en").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/Lang/language.ru").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/kolba_eng/index.htm").isFile());
    EXPECT_TRUE(QFileInfo(data + "/kolba/kolba_rus/index.htm").isFile());
    EXPECT_FALSE(QFileInfo::exists(root + KOLBA_INSTALL_BINDIR "/Lang")) << "no data beside the programs";
    EXPECT_TRUE(QFileInfo(root + KOLBA_INSTALL_BINDIR "/kolba").isExecutable());
    for (const char* module : {"ocrengine", "pdfrender", "pdfwrite", "http"})
        EXPECT_TRUE(QFileInfo(root + KOLBA_MODULE_INSTALL_DIR "/libkolba_" + module + ".so").isFile()) << module;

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

TEST(Install, InstalledProgramFindsItsDataInTheDataFolder)
{
    struct Case { QString extApp, expected; };
    const Case cases[] = {
        {KOLBA_INSTALL_BINDIR "/kolba", KOLBA_INSTALL_DATADIR "/kolba"},
        {KOLBA_BUILD_DIR "/src/app/kolba", KOLBA_BUILD_DIR "/src/app"},   // make run
    };
    for (const Case& c : cases) {
        kolba::test::TestEnv env;
        env.writeRegistry("[SOFTWARE\\Kolba]\next_app=" + c.extApp + "\n");
        EXPECT_EQ(GetInstallDir(), c.expected);
    }
    EXPECT_TRUE(QFileInfo(KOLBA_BUILD_DIR "/src/app/Lang/language.en").isFile());
}

// Recognition, PDF, HTTP and FreeImage libraries (libtiff with FreeImage) load with
// their first use, not with the program. A FreeImage function new to the program needs its line in
// src/app/FreeImageOnDemand.cpp.
TEST(Install, ProgramStartsWithoutTheLibrariesOfItsModules)
{
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {"-d", KOLBA_BUILD_DIR "/src/app/kolba"});
    ASSERT_TRUE(readelf.waitForFinished(60000));
    const QString needed = QString::fromLocal8Bit(readelf.readAllStandardOutput());
    ASSERT_TRUE(needed.contains("libQt6Widgets")) << needed.toStdString();
    for (const char* lib : {"libtesseract", "liblept", "libpoppler", "libqpdf", "libcurl", "libfreeimage", "libtiff"})
        EXPECT_FALSE(needed.contains(QLatin1String(lib))) << lib;
}

}  // namespace
