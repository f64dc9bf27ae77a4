/*
 * Writes a PDF document by hand. BeginDoc starts it, the drawing calls add operators to the
 * current page's content, NewPage closes that content and opens the next page's, and EndDoc writes
 * the outlines, page tree, resources, images, pages, catalog, cross-reference table and trailer,
 * then the file. Drawing operators gather in sTempStream, and each finished object is built in
 * TempStream. appendObject then moves that object onto PDF and records its end offset, so that
 * entry i of ObjectOffsetList is the offset of object i+1. Each placed image goes at once to its
 * own file in the tmp folder and is read back only in EndDoc, so object numbers follow strictly
 * from the order of appends.
 */
#include "output/tnpdf.h"

#include "platform/CheckedFile.h"

#include <QDateTime>
#include <QFile>

#include <zlib.h>

#include <stdexcept>

namespace kolba::output {
namespace {

// Indexed by int(TPDFFont::Name): entry f is declared in EndDoc as resource /F(f+1), the name
// fontLine selects.
const char* const kFontNames[] = {"Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
                                  "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
                                  "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
                                  "Symbol",      "ZapfDingbats"};

// Sizes the buffer by compressBound, the largest result zlib can give for this input, then shrinks
// it to the length compress2 reports; any failure throws instead of giving a partial stream.
QByteArray zlibCompress(const QByteArray& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("PDF writer: zlib failed");
    out.resize(static_cast<qsizetype>(size));
    return out;
}

// The whole of bytes at path, or an error naming the file and the reason; an
// older file of that name stays when the bytes do not reach the disk.
void writeChecked(const QString& path, const QByteArray& bytes)
{
    if (const int error = kolba::platform::WriteWholeFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                                          size_t(bytes.size())))
        throw std::runtime_error("PDF writer: cannot write " + path.toStdString() + ": " +
                                 kolba::platform::SystemReason(error));
}

// Opening line of indirect object n with generation 0: obj(5) gives "5 0 obj".
QString obj(int n)
{
    return QString::number(n) + QStringLiteral(" 0 obj");
}

}  // namespace

TPrintPDF::TPrintPDF(const QString& tmpFolder, const QString& creator) : Creator(creator), m_tmpFolder(tmpFolder) {}

TPrintPDF::~TPrintPDF() = default;

// Every line ends in CR LF, two bytes that closeContent's length arithmetic counts on.
void TPrintPDF::line(QByteArray& stream, const QString& text) const
{
    stream += text.toUtf8();
    stream += "\r\n";
}

// Keeps a running total of the bytes on PDF, and each total is where the next object starts: the
// header "%PDF-1.4" plus CR LF is 10 bytes, so entry 0 is 10, the offset of object 1.
void TPrintPDF::record(qsizetype size)
{
    ObjectOffset += size;
    ObjectOffsetList << QString::number(ObjectOffset);
}

// Each call must carry exactly one object (or the header), so that the offset list stays in step
// with the object numbers.
void TPrintPDF::appendObject()
{
    record(TempStream.size());
    PDF += TempStream;
    TempStream.clear();
}

// Backslash-escapes the three characters that are special in a PDF literal string, so "a(b)"
// becomes "a\(b\)"; every other character passes unchanged.
QString TPrintPDF::escaped(const QString& text) const
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text) {
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\\'))
            s += QLatin1Char('\\');
        s += c;
    }
    return s;
}

// Image k's staging file: placeImage writes it, EndDoc reads it into an object and then removes
// it.
QString TPrintPDF::tmpImagePath(int k) const
{
    return m_tmpFolder + QStringLiteral("~tmpim") + QString::number(k);
}

// Resets every counter and buffer so the same object can write another document. Object 1 is the
// document information that the trailer's "/Info 1 0 R" points to, and page 1's content is opened
// at the end.
void TPrintPDF::BeginDoc()
{
    FPageNumber = 1;
    CurrentSetPageObject = NumberofImages = CurrentObjectNum = 0;
    ObjectOffset = 0;
    ObjectOffsetList.clear();
    PageNumberList.clear();
    LandPDFList.clear();
    m_fontsUsed.clear();
    PDF.clear();
    TempStream.clear();
    sTempStream.clear();

    line(TempStream, QStringLiteral("%PDF-1.4"));
    appendObject();

    CurrentObjectNum = 1;
    // Local time in the PDF date form D:YYYYMMDDHHmmSS, with no zone.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    for (const QString& l : {obj(1), QStringLiteral("<<"), "/Producer (" + escaped(Producer) + ")",
                             "/Author (" + escaped(Author) + ")", "/CreationDate (D:" + now + ")",
                             "/Creator (" + escaped(Creator) + ")", "/Keywords (" + escaped(Keywords) + ")",
                             "/Subject (" + escaped(Subject) + ")", "/Title (" + escaped(TITLE) + ")",
                             QStringLiteral("/ModDate ()"), QStringLiteral(">>"), QStringLiteral("endobj")})
        line(TempStream, l);
    appendObject();
    openContent();
}

// The content object c records its number for the page in PageNumberList. Its /Length refers to
// object c+1, which closeContent writes once the data length is known, and StreamSize1 marks where
// the "stream" line starts.
void TPrintPDF::openContent()
{
    const int c = ++CurrentObjectNum;
    ContentNum = c - 1;
    PageNumberList << QString::number(c);
    line(TempStream, obj(c));
    line(TempStream, "<< /Length " + QString::number(c + 1) + " 0 R");
    if (Compress)
        line(TempStream, QStringLiteral("/Filter [/FlateDecode]"));
    line(TempStream, QStringLiteral(" >>"));
    StreamSize1 = TempStream.size();
    line(TempStream, QStringLiteral("stream"));
    sTempStream.clear();
}

void TPrintPDF::closeContent()
{
    TempStream += Compress ? zlibCompress(sTempStream) : sTempStream;
    sTempStream.clear();
    line(TempStream, QStringLiteral("endstream"));
    line(TempStream, QStringLiteral("endobj"));
    // "stream" + CR LF, "endstream" + CR LF and "endobj" + CR LF around the data.
    const qsizetype length = TempStream.size() - StreamSize1 - 27;
    appendObject();
    // The length object follows its content at once, so its number is the c+1 that openContent
    // referred to: content 2 gets length object 3.
    const int n = ++CurrentObjectNum;
    line(TempStream, obj(n));
    line(TempStream, QString::number(length));
    line(TempStream, QStringLiteral("endobj"));
    appendObject();
}

// BeginDoc already opened page 1's content, so NewPage goes only between pages; FPageNumber counts
// the pages opened.
void TPrintPDF::NewPage()
{
    ++FPageNumber;
    closeContent();
    openContent();
}

// y counts down from the top and is turned onto PDF's upward axis by PageHeight - y: with a
// PageHeight of 800, a y of 100 lands at 700.
void TPrintPDF::DrawLine(int x1, int y1, int x2, int y2)
{
    line(sTempStream, QString::number(LineWidth) + " w");
    line(sTempStream, QString::number(x1) + " " + QString::number(PageHeight - y1) + " m");
    line(sTempStream, QString::number(x2) + " " + QString::number(PageHeight - y2) + " l");
    line(sTempStream, QStringLiteral("S"));
}

// Four separately stroked segments, each repeating the line width.
void TPrintPDF::DrawRectangle(int x1, int y1, int x2, int y2)
{
    DrawLine(x1, y1, x1, y2);
    DrawLine(x1, y2, x2, y2);
    DrawLine(x2, y2, x2, y1);
    DrawLine(x2, y1, x1, y1);
}

// With no font set, a default-constructed TPDFFont gives the name and the size.
QString TPrintPDF::fontLine() const
{
    const TPDFFont font = FPDFFont ? *FPDFFont : TPDFFont{};
    return "/F" + QString::number(int(font.Name) + 1) + " " + QString::number(font.Size) + " Tf";
}

// Records FPDFFont's name number (0 when none is set) so that EndDoc declares that font.
void TPrintPDF::TextOut(int X, int Y, const QString& Text)
{
    m_fontsUsed.insert(FPDFFont ? int(FPDFFont->Name) : 0);
    line(sTempStream, QStringLiteral("BT"));
    line(sTempStream, fontLine());
    line(sTempStream, QString::number(X) + " " + QString::number(PageHeight - Y) + " Td");
    line(sTempStream, "(" + escaped(Text) + ") Tj");
    line(sTempStream, QStringLiteral("ET"));
}

// All lines share one text object, and each Tj is followed by a move 12.5 units down, so line n
// starts 12.5·n below Y.
void TPrintPDF::MemoOut(int X, int Y, const QStringList& Memo)
{
    m_fontsUsed.insert(FPDFFont ? int(FPDFFont->Name) : 0);
    line(sTempStream, QStringLiteral("BT"));
    line(sTempStream, fontLine());
    line(sTempStream, QString::number(X) + " " + QString::number(PageHeight - Y) + " Td");
    for (const QString& l : Memo) {
        line(sTempStream, "(" + escaped(l) + ") Tj");
        line(sTempStream, QStringLiteral("0 -12.5 TD"));
    }
    line(sTempStream, QStringLiteral("ET"));
}

// Both calls ignore the position and scale the image over the whole page, with the matrix chosen
// by orientation; they differ only in the portrait width.
void TPrintPDF::ImageOut(int, int, const QImage& ABitmap)
{
    placeImage(ABitmap, "595.245  0 0 841.85 0.00 0.00 cm", "841.85  0 0 595.245 0.00 0.00 cm");
}

void TPrintPDF::DrawBitmap(int, int, const QImage& ABitmap)
{
    placeImage(ABitmap, "595.50  0 0 841.85 0.00 0.00 cm", "841.85  0 0 595.50 0.00 0.00 cm");
}

// Draws image k on the current page, then stages its object body as unpadded 8-bit RGB rows (100
// pixels wide gives 300-byte rows), with a /Length of the final, possibly compressed, bytes.
void TPrintPDF::placeImage(const QImage& image, const char* portrait, const char* landscape)
{
    if (image.isNull())
        throw std::runtime_error("PDF writer: no image to place");
    const int k = ++NumberofImages;
    // Square or wider images count as landscape: 100 by 100 gives "h".
    const bool upright = image.width() < image.height();
    line(sTempStream, QStringLiteral("q"));
    line(sTempStream, QString::fromLatin1(upright ? portrait : landscape));
    line(sTempStream, "/Im" + QString::number(k) + " Do");
    line(sTempStream, QStringLiteral("Q"));
    // One entry per image; EndDoc reads entry j for page j's media box.
    LandPDFList << (upright ? QStringLiteral("w") : QStringLiteral("h"));

    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
    QByteArray pixels;
    pixels.reserve(rowBytes * rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rowBytes);
    if (Compress)
        pixels = zlibCompress(pixels);
    QByteArray staged;
    for (const QString& l : {QStringLiteral("<< /Type /XObject"), QStringLiteral("/Subtype /Image"),
                             "/Width " + QString::number(rgb.width()), "/Height " + QString::number(rgb.height()),
                             QStringLiteral("/ColorSpace /DeviceRGB"), QStringLiteral("/BitsPerComponent 8"),
                             "/Length " + QString::number(pixels.size()), "/Name /Im" + QString::number(k)})
        line(staged, l);
    if (Compress)
        line(staged, QStringLiteral("/Filter [/FlateDecode]"));
    line(staged, QStringLiteral(">>"));
    line(staged, QStringLiteral("stream"));
    staged += pixels;
    // The staged body ends after "stream" and CR LF; EndDoc puts the object line before it and
    // "endstream" after it.
    writeChecked(tmpImagePath(k), staged);
}

// Closes the last page's content, then numbers the rest in a fixed order: outlines, pages P,
// resources R = P+1, images R+1 to R+NumberofImages, one page object per page, then the catalog.
void TPrintPDF::EndDoc()
{
    closeContent();

    OutLinesNum = ++CurrentObjectNum;
    for (const QString& l : {obj(OutLinesNum), QStringLiteral("<< /Type /Outlines"), QStringLiteral("/Count 0"),
                             QStringLiteral(">>"), QStringLiteral("endobj")})
        line(TempStream, l);
    appendObject();

    const int P = ParentNum = ++CurrentObjectNum;
    line(TempStream, obj(P));
    line(TempStream, QStringLiteral("<< /Type /Pages"));
    line(TempStream, QStringLiteral("/Kids ["));
    for (int i = 0; i < FPageNumber; ++i)
        line(TempStream, QString::number(P + i + NumberofImages + 2) + " 0 R");
    line(TempStream, QStringLiteral("]"));
    line(TempStream, "/Count " + QString::number(FPageNumber));
    line(TempStream, QStringLiteral(">>"));
    line(TempStream, QStringLiteral("endobj"));
    appendObject();

    const int R = ResourceNum = ++CurrentObjectNum;
    line(TempStream, obj(R));
    line(TempStream, QStringLiteral("<< /ProcSet [ /PDF /Text /ImageC]"));
    line(TempStream, QStringLiteral("/XObject << "));
    for (int k = 1; k <= NumberofImages; ++k)
        line(TempStream, "/Im" + QString::number(k) + " " + QString::number(R + k) + " 0 R");
    line(TempStream, QStringLiteral(">>"));
    line(TempStream, QStringLiteral("/Font << "));
    // Only the fonts that a text call used are declared, out of the 14 names.
    for (int f = 0; f < 14; ++f)
        if (m_fontsUsed.contains(f))
            line(TempStream, "/F" + QString::number(f + 1) + " << /Type /Font /Subtype /Type1 /BaseFont /" +
                                 QString::fromLatin1(kFontNames[f]) + " >>");
    line(TempStream, QStringLiteral(">>"));
    line(TempStream, QStringLiteral(">>"));
    line(TempStream, QStringLiteral("endobj"));
    appendObject();

    // Read in k order so that object R+k holds image k, as its /Im k entry names it; a missing
    // file throws before the PDF is written.
    for (int k = 1; k <= NumberofImages; ++k) {
        QFile file(tmpImagePath(k));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("PDF writer: cannot read " + file.fileName().toStdString());
        line(TempStream, obj(++CurrentObjectNum));
        TempStream += file.readAll();
        line(TempStream, QStringLiteral("\r\nendstream"));
        line(TempStream, QStringLiteral("endobj"));
        appendObject();
    }

    for (int j = 0; j < FPageNumber; ++j) {
        CurrentSetPageObject = j;
        // A page without an image of its own stands upright.
        const bool upright = j >= LandPDFList.size() || LandPDFList[j] == QLatin1String("w");
        const int w = upright ? PageWidth : PageHeight;
        const int h = upright ? PageHeight : PageWidth;
        for (const QString& l :
             {obj(++CurrentObjectNum), QStringLiteral("<< /Type /Page"), "/Parent " + QString::number(P) + " 0 R",
              "/MediaBox [ 0 0 " + QString::number(w) + " " + QString::number(h) + "]",
              "/Contents " + PageNumberList.value(j) + " 0 R", "/Resources " + QString::number(R) + " 0 R",
              QStringLiteral(">>"), QStringLiteral("endobj")})
            line(TempStream, l);
        appendObject();
    }

    CatalogNum = ++CurrentObjectNum;
    for (const QString& l :
         {obj(CatalogNum), QStringLiteral("<< /Type /Catalog"), "/Pages " + QString::number(P) + " 0 R",
          "/Outlines " + QString::number(OutLinesNum) + " 0 R", QStringLiteral(">>"), QStringLiteral("endobj")})
        line(TempStream, l);
    appendObject();

    // N counts the objects plus the free entry 0, and the last recorded offset is the end of the
    // catalog, where the xref line starts.
    const int N = CurrentObjectNum + 1;
    const QString xrefAt = ObjectOffsetList.last();
    line(TempStream, QStringLiteral("xref"));
    line(TempStream, "0 " + QString::number(N));
    line(TempStream, QStringLiteral("0000000000 65535 f"));
    // Offsets are padded to ten digits, and entry i serves object i+1.
    for (int i = 0; i < CurrentObjectNum; ++i)
        line(TempStream, ObjectOffsetList[i].rightJustified(10, QLatin1Char('0')) + " 00000 n");
    for (const QString& l : {QStringLiteral("trailer"), "<< /Size " + QString::number(N),
                             "/Root " + QString::number(CatalogNum) + " 0 R", QStringLiteral("/Info 1 0 R"),
                             QStringLiteral(">>"), QStringLiteral("startxref"), xrefAt, QStringLiteral("%%EOF")})
        line(TempStream, l);
    PDF += TempStream;
    TempStream.clear();

    // The document reaches disk only here; if the write throws, the image files stay.
    writeChecked(FileName, PDF);
    for (int k = 1; k <= NumberofImages; ++k)
        QFile::remove(tmpImagePath(k));
}

}  // namespace kolba::output
