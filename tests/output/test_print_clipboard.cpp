// Assembled pages printed to a PDF file printer, read back with poppler's
// pdfinfo and pdfimages; the clipboard copy read back from the clipboard.
#include "assembly_fixture.h"

#include "output/PrintClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using assemblytest::AssemblyFixture;
using kolba::platform::TModalResult;

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// width, height, x-ppi, y-ppi of the one image of a PDF file.
QList<int> pdfImage(const QString& pdf)
{
    const QStringList lines = run("pdfimages", {"-list", pdf}).split('\n', Qt::SkipEmptyParts);
    if (lines.size() != 3)
        return {};
    const QStringList cols = lines[2].simplified().split(' ');
    return {cols[3].toInt(), cols[4].toInt(), cols[12].toInt(), cols[13].toInt()};
}

TEST(Printing, PrintedSizeScalesPixelsToPrinterDots)
{
    struct Case { int pixels, printerDpi, dpi, dots; };
    const Case cases[] = {{1654, 600, 200, 4962}, {2339, 600, 200, 7017}, {2480, 300, 300, 2480},
                          {5, 300, 200, 8} /* 7.5 -> 8 */, {3, 300, 200, 4} /* 4.5 -> 4 */};
    for (const Case& c : cases)
        EXPECT_EQ(kolba::output::PrintedSize(c.pixels, c.printerDpi, c.dpi), c.dots) << c.pixels;
}

TEST(Printing, EveryPageIsOneJobAtItsTrueSize)
{
    AssemblyFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPage(QStringLiteral("p%1.png").arg(i + 1), 400 + 100 * i, 600, 200);
    f.wv().Assembly(false);
    ASSERT_EQ(f.assembly().RecordCount(), 3);
    f.wv().s_dpi = 100;  // printed size follows s_dpi, not the pages' own 200 dpi

    QPrinter printer(QPrinter::HighResolution);
    QStringList files;
    const int jobs = kolba::output::PrintAssembledPages(f.wv(), printer, [&](QPrinter& p, int job) {
        files << f.out + QStringLiteral("/job%1.pdf").arg(job);
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(files.last());
    });
    EXPECT_EQ(jobs, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(QFile::exists(files[i]));
        EXPECT_TRUE(run("pdfinfo", {files[i]}).contains(QRegularExpression("Pages:\\s+1\\n")));
        const QImage page(f.wv().Path_Assembly + f.page(i, "name_img").toString());
        // The image keeps its pixels and is placed at 100 pixels per inch.
        EXPECT_EQ(pdfImage(files[i]), (QList<int>{page.width(), page.height(), 100, 100}));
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
    for (TModalResult answer : {TModalResult::Cancel, TModalResult::Ok}) {
        int asked = 0;
        f.window.pages.clear();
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
        EXPECT_EQ(f.window.pages, answer == TModalResult::Ok ? QList<int>{1} : QList<int>{});
        EXPECT_EQ(f.assembly().FieldByName("id").AsInteger(), current);
        if (answer == TModalResult::Ok) {
            EXPECT_EQ(f.dm->dsImages->DataSet(), f.dm->mdImages);
        }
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
    const int id = f.addImage("s.png", src, 100);
    // The frame turns with the page: the whole turned page, 50.8 x 76.2 mm.
    f.setField(id, "Rotate", 90);
    f.setField(id, "pos1_x", 50.8);
    f.setField(id, "pos1_y", 76.2);
    struct Case { int format, jpg, tiff, bmp; bool grey; };
    const Case cases[] = {{0, 1, 2, 3, false}, {3, 1, 2, 0, true}, {1, 0, 3, 3, true}, {1, 1, 0, 3, false},
                          {2, 1, 2, 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format * 10 + c.grey);
        f.wv().AssemblyParams.ImgFormat = c.format;
        f.wv().AssemblyParams.ImgFormatJpgOutFormat = c.jpg;
        f.wv().AssemblyParams.ImgFormatTiffOutFormat = c.tiff;
        f.wv().AssemblyParams.ImgFormatBMPOutFormat = c.bmp;
        QGuiApplication::clipboard()->clear();
        f.images().Locate("id", id);
        f.wv().CopyToClipBoardQvl(QString());
        EXPECT_TRUE(QFile::exists(f.wv().Path_Tmp + "clp_tmp.bmp"));
        const QImage got = QGuiApplication::clipboard()->image();
        ASSERT_FALSE(got.isNull());
        // A quarter turn left: 200 x 300, the red half now on the left.
        EXPECT_EQ(got.size(), QSize(200, 300));
        EXPECT_EQ(got.isGrayscale(), c.grey);
        const QColor left = got.pixelColor(20, 150), right = got.pixelColor(180, 150);
        if (c.grey) {
            EXPECT_LT(qGray(left.rgb()), 200);
            EXPECT_GT(qGray(right.rgb()), 240);
        } else {
            EXPECT_GT(left.red(), 200);
            EXPECT_LT(left.green(), 60);
            EXPECT_EQ(right, QColor(Qt::white));
        }
        EXPECT_EQ(f.wv().Prefix_Currrent.Values("ScanSettingsBitsPixel"), c.grey ? "2" : "3");
        EXPECT_FALSE(f.wv().no_change);
    }
}

}  // namespace
