// The built-in PDF writer: its byte layout, and its files checked by qpdf and poppler.
#include "OutputFixtures.h"

#include "output/tnpdf.h"
#include "output/uBuiltInPdf.h"
#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <tiffio.h>
#include <zlib.h>

#include <gtest/gtest.h>

using namespace outputtest;
using kolba::output::TPrintPDF;

namespace {

// Decompresses a whole zlib stream with one uncompress call into a 1 MiB buffer; any result other
// than Z_OK, including output too large for that buffer, gives an empty array, and the comparison
// that uses it then fails.
QByteArray inflate(const QByteArray& data)
{
    uLongf size = 1 << 20;
    QByteArray out(qsizetype(size), '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                   uLong(data.size())) != Z_OK)
        return {};
    // uncompress takes size as the buffer's capacity and writes back the number of bytes it
    // produced, so this resize trims the buffer to the real output.
    out.resize(qsizetype(size));
    return out;
}

// Builds a one-colour RGB32 image; the tests choose w and h to pick the page orientation (taller
// than wide, wider than tall, or square).
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// The bytes of object n between its header line and "endobj".
QByteArray object(const QByteArray& pdf, int n)
{
    const QByteArray head = QByteArray::number(n) + " 0 obj\r\n";
    // A missing header gives an empty result, which is how the tests show that an object number is
    // absent (for example object 10 in a one-page file).
    const qsizetype at = pdf.indexOf(head);
    if (at < 0)
        return {};
    const qsizetype end = pdf.indexOf("endobj\r\n", at);
    return pdf.mid(at + head.size(), end - at - head.size());
}

// The data of a content object: between "stream\r\n" and "endstream".
QByteArray streamData(const QByteArray& obj)
{
    // The 8 skips the "stream\r\n" keyword line; the slice runs up to the last "endstream", so it
    // keeps any line break the writer puts before that keyword.
    const qsizetype s = obj.indexOf("stream\r\n") + 8;
    return obj.mid(s, obj.lastIndexOf("endstream") - s);
}

// Each test gets a fresh QTemporaryDir, which is removed with the fixture, so files left by one
// test are not seen by the next.
class BuiltInPdf : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Null handlers stop libtiff from printing its warnings and errors while the assembly test
        // writes and converts TIFF files.
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Draws each image at (15, 15) on its own page: NewPage is called before every page after the
    // first. FileName is set only after drawing and just before EndDoc, which writes the file, and
    // the written bytes are returned.
    QByteArray write(const QList<QImage>& pages, bool compress = true)
    {
        // The folder given first is where the writer keeps its "~tmpim" image files, which the
        // tests below look for.
        TPrintPDF pdf(dir.path() + "/", "Kolba");
        pdf.Compress = compress;
        pdf.BeginDoc();
        for (int i = 0; i < pages.size(); ++i) {
            if (i)
                pdf.NewPage();
            pdf.Draw(15, 15, pages[i]);
        }
        pdf.FileName = path("out.pdf");
        pdf.EndDoc();
        return ReadAll(pdf.FileName);
    }
    bool qpdfCheck(const QString& file) const
    {
        // Passes only when qpdf's --check output contains its success line.
        return outputtest::Run("qpdf", {"--check", file}).contains("No syntax or stream encoding errors found");
    }
    QTemporaryDir dir;
};

TEST_F(BuiltInPdf, OnePortraitPageLayout)
{
    // A 20×30 image is taller than wide, so the single page is A4 portrait, and the file holds
    // objects 1 to 9.
    const QByteArray pdf = write({solid(20, 30, Qt::red)});
    EXPECT_TRUE(pdf.startsWith("%PDF-1.4\r\n1 0 obj\r\n<<\r\n/Producer ()\r\n/Author ()\r\n/CreationDate (D:"));
    EXPECT_TRUE(pdf.contains("/Title ()\r\n/ModDate ()\r\n>>\r\nendobj\r\n"));
    EXPECT_TRUE(pdf.contains("/Creator (Kolba)"));
    EXPECT_FALSE(object(pdf, 9).isEmpty());
    EXPECT_TRUE(object(pdf, 10).isEmpty());
    // "0 10" covers the free entry 0 and the nine objects 1 to 9.
    EXPECT_TRUE(pdf.contains("xref\r\n0 10\r\n0000000000 65535 f\r\n"));
    EXPECT_TRUE(object(pdf, 8).contains("/MediaBox [ 0 0 595 842]"));
    EXPECT_TRUE(object(pdf, 8).contains("/Contents 2 0 R"));
    const QByteArray content = streamData(object(pdf, 2));
    // The cm matrix scales the image to fill the page, 595.245 by 841.85 points; the MediaBox
    // rounds these to 595 and 842.
    EXPECT_EQ(inflate(content), "q\r\n595.245  0 0 841.85 0.00 0.00 cm\r\n/Im1 Do\r\nQ\r\n");
    // Object 3 holds the content stream's length as a separate number object; it must equal the
    // byte count of the stream as stored, which here is compressed.
    EXPECT_EQ(object(pdf, 3), QByteArray::number(content.size()) + "\r\n");
    EXPECT_TRUE(object(pdf, 7).startsWith("<< /Type /XObject\r\n/Subtype /Image\r\n/Width 20\r\n/Height 30\r\n"));
    EXPECT_TRUE(object(pdf, 9).contains("<< /Type /Catalog\r\n/Pages 5 0 R\r\n/Outlines 4 0 R"));
    EXPECT_TRUE(pdf.endsWith("%%EOF\r\n"));
    // Every cross-reference entry points at its object.
    const qsizetype xref = pdf.lastIndexOf("\r\nxref\r\n") + 2;
    // After the split on '\n', items 0 to 2 are "xref", "0 10" and the free entry; mid(3, 9) takes
    // the entries for objects 1 to 9, each starting with a ten-digit byte offset.
    const QList<QByteArray> entries = pdf.mid(xref).split('\n').mid(3, 9);
    for (int i = 0; i < entries.size(); ++i)
        EXPECT_TRUE(pdf.mid(entries[i].left(10).toLongLong()).startsWith(QByteArray::number(i + 1) + " 0 obj"))
            << i + 1;
    EXPECT_TRUE(pdf.contains("startxref\r\n" + QByteArray::number(xref) + "\r\n"));
    EXPECT_TRUE(qpdfCheck(path("out.pdf")));
    // A successful EndDoc removes the temporary image file it wrote; compare the failing case,
    // where the file stays.
    EXPECT_FALSE(QFile::exists(path("~tmpim1")));
}

TEST_F(BuiltInPdf, LandscapeAndSquareImagesTurnThePage)
{
    // A 30×20 image and a 25×25 image both give a landscape page, so only an image taller than
    // wide keeps the page portrait.
    for (const QImage& img : {solid(30, 20, Qt::blue), solid(25, 25, Qt::blue)}) {
        const QByteArray pdf = write({img});
        EXPECT_TRUE(object(pdf, 8).contains("/MediaBox [ 0 0 842 595]"));
        EXPECT_EQ(inflate(streamData(object(pdf, 2))), "q\r\n841.85  0 0 595.245 0.00 0.00 cm\r\n/Im1 Do\r\nQ\r\n");
    }
}

TEST_F(BuiltInPdf, UncompressedStreamsHoldThePlainBytes)
{
    // The 1×1 pixel is stored as its three bytes 10, 20, 30 (0x0a 0x14 0x1e), with /Length 3, and
    // no /Filter appears anywhere in the file.
    const QByteArray pdf = write({solid(1, 1, QColor(10, 20, 30))}, false);
    EXPECT_FALSE(pdf.contains("/Filter"));
    // The 1×1 image is square, so this is the landscape matrix.
    EXPECT_EQ(streamData(object(pdf, 2)), "q\r\n841.85  0 0 595.245 0.00 0.00 cm\r\n/Im1 Do\r\nQ\r\n");
    EXPECT_TRUE(object(pdf, 7).contains("/Length 3\r\n"));
    EXPECT_TRUE(object(pdf, 7).contains("stream\r\n\x0a\x14\x1e\r\nendstream"));
    EXPECT_TRUE(qpdfCheck(path("out.pdf")));
}

TEST_F(BuiltInPdf, TwoPagesNumberTheirObjects)
{
    // A second page shifts the numbering: its content stream is object 4 with its length in 5, the
    // images are 9 and 10, the pages 11 and 12, the catalog 13, and the xref has 14 entries.
    const QByteArray pdf = write({solid(20, 30, Qt::red), solid(30, 20, Qt::green)});
    EXPECT_TRUE(object(pdf, 4).startsWith("<< /Length 5 0 R"));
    EXPECT_TRUE(object(pdf, 6).contains("/Type /Outlines"));
    EXPECT_TRUE(object(pdf, 7).contains("/Kids [\r\n11 0 R\r\n12 0 R\r\n]\r\n/Count 2"));
    EXPECT_TRUE(object(pdf, 8).contains("/Im1 9 0 R\r\n/Im2 10 0 R"));
    EXPECT_TRUE(object(pdf, 11).contains("/MediaBox [ 0 0 595 842]"));
    EXPECT_TRUE(object(pdf, 12).contains("/MediaBox [ 0 0 842 595]"));
    EXPECT_TRUE(object(pdf, 12).contains("/Contents 4 0 R"));
    EXPECT_TRUE(object(pdf, 13).contains("/Type /Catalog"));
    EXPECT_TRUE(pdf.contains("xref\r\n0 14\r\n"));
    EXPECT_TRUE(qpdfCheck(path("out.pdf")));
    EXPECT_EQ(PdfPageSize(path("out.pdf"), 2), "842 x 595");
    const QImage page = RenderPdfPage(path("out.pdf"), 1, 20);
    // Page one must show the red image at a point near its corner.
    EXPECT_GT(qRed(page.pixel(5, 5)), 200);
}

TEST_F(BuiltInPdf, TextWithParenthesesAndItsFontReachAReader)
{
    // Built by hand so that text, a font, a memo and a rectangle can be added to the page after
    // the image.
    TPrintPDF pdf(dir.path() + "/", "Kolba");
    pdf.TITLE = "Report (draft)";
    pdf.BeginDoc();
    pdf.Draw(15, 15, solid(20, 30, Qt::white));
    pdf.SetFont(std::make_unique<kolba::output::TPDFFont>(
        kolba::output::TPDFFont{kolba::output::TPDFFontName::poTimesRoman, 14}));
    pdf.TextOut(72, 100, "a (b) \\ c");
    pdf.MemoOut(72, 200, {"first line", "second line"});
    pdf.LineWidth = 2;
    pdf.DrawRectangle(50, 50, 300, 300);
    pdf.FileName = path("text.pdf");
    pdf.EndDoc();
    const QByteArray bytes = ReadAll(path("text.pdf"));
    // The parentheses in the title are escaped with backslashes inside the PDF string.
    EXPECT_TRUE(bytes.contains("/Title (Report \\(draft\\))"));
    // Times Roman is named as a standard Type1 font under /F9, with no font data of its own.
    EXPECT_TRUE(bytes.contains("/F9 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"));
    EXPECT_TRUE(qpdfCheck(path("text.pdf")));
    const QString text = outputtest::Run("pdftotext", {path("text.pdf"), "-"});
    // Read back through pdftotext, the text comes out unescaped, with its parentheses and
    // backslash.
    EXPECT_TRUE(text.contains("a (b) \\ c")) << text.toStdString();
    EXPECT_TRUE(text.contains("second line"));
}

TEST_F(BuiltInPdf, AUnwritableTargetRaisesAndKeepsTheImages)
{
    TPrintPDF pdf(dir.path() + "/", "Kolba");
    pdf.BeginDoc();
    pdf.Draw(15, 15, solid(4, 4, Qt::black));
    pdf.FileName = path("no/such/folder/x.pdf");
    // EndDoc raises when the target folder does not exist, and it leaves the temporary image in
    // place.
    EXPECT_THROW(pdf.EndDoc(), std::runtime_error);
    EXPECT_TRUE(QFile::exists(path("~tmpim1")));
}

TEST_F(BuiltInPdf, AssembledPagesAndTmpTiffsBecomeDocuments)
{
    using FT = TFieldType;
    TMemData images("mdImages", {{"id", FT::AutoInc}});
    TMemData assembly("mdAssembly", {{"name_img", FT::String, 20}, {"id", FT::AutoInc}, {"num", FT::Integer}}, "num");
    TDataSource ds;
    images.Open();
    assembly.Open();
    TmdKolbaWorkValue wv;
    wv.AttachDataModule(&images, &assembly, &ds);
    wv.Path_Assembly = dir.path() + "/";
    wv.Path_Tmp = dir.path() + "/tmp/";
    QDir().mkpath(wv.Path_Tmp);
    wv.s_dpi = 100;
    QImage page = solid(200, 300, Qt::red);
    page.setDotsPerMeterX(7874);  // 200 dpi: drawn at half its pixel size
    page.setDotsPerMeterY(7874);
    // Only Assembly_1.png is written to disk; the second assembly row names a file that does not
    // exist, and the document still ends with one page and one image.
    page.save(path("Assembly_1.png"));
    for (const char* name : {"Assembly_1.png", "Assembly_2.png"}) {
        assembly.Append();
        assembly.FieldByName("name_img").SetAsString(name);
        assembly.FieldByName("num").SetAsInteger(assembly.RecordCount() + 1);
        assembly.Post();
    }
    TPrintPDF pdf(wv.Path_Tmp, "Kolba");
    kolba::output::DrawAssemblyToBuiltInPdf(wv, pdf);
    pdf.FileName = path("assembly.pdf");
    pdf.EndDoc();
    EXPECT_EQ(pdf.PageNumber(), 1);
    const QList<PdfImageRow> imgs = ListPdfImages(path("assembly.pdf"));
    ASSERT_EQ(imgs.size(), 1);
    // The image is 200×300 pixels at 200 dpi, and s_dpi is 100, so it is scaled by 100/200 to
    // 100×150.
    EXPECT_EQ(imgs[0].width, 100);
    EXPECT_EQ(imgs[0].height, 150);

    // A two-page, 8-bit grey TIFF of 72×144 pixels at 72 dpi, placed in Path_Tmp. SaveToPDF_old
    // turns it into scan.pdf under FileSavePath, with one page for each TIFF directory. At 72 dpi
    // one pixel is one point, so each page is 72×144.
    TIFF* t = TIFFOpen(QFile::encodeName(wv.Path_Tmp + "scan.tif").constData(), "w");
    ASSERT_NE(t, nullptr);
    for (int p = 0; p < 2; ++p) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 72);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 144);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        // Every row is the same mid-grey value, 128.
        std::vector<uint8_t> row(72, 128);
        for (int y = 0; y < 144; ++y)
            TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
        // Each TIFFWriteDirectory closes one page, so the loop writes two pages into the same
        // file.
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
    QDir().mkpath(dir.path() + "/saved");
    wv.Prefix.SetValues("FileSavePath", dir.path() + "/saved/");
    const QStringList docs = kolba::output::SaveToPDF_old(wv);
    ASSERT_EQ(docs, QStringList{dir.path() + "/saved/scan.pdf"});
    EXPECT_TRUE(qpdfCheck(docs[0]));
    // pdfinfo must report both TIFF pages.
    EXPECT_TRUE(outputtest::Run("pdfinfo", {docs[0]}).contains(QRegularExpression("Pages:\\s+2")));
    EXPECT_EQ(PdfPageSize(docs[0], 1), "72 x 144");
}

}  // namespace
