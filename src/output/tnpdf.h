// TPrintPDF: a small self-contained PDF 1.4 writer. Pages carry one full-page
// image each, with optional lines and text in the fourteen standard fonts.
// Content is collected in memory; each image is compressed when placed and
// parked in a temporary file until EndDoc writes the file.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace kolba::output {

enum class TPDFFontName {
    poHelvetica,
    poHelveticaBold,
    poHelveticaOblique,
    poHelveticaBoldOblique,
    poCourier,
    poCourierBold,
    poCourierOblique,
    poCourierBoldOblique,
    poTimesRoman,
    poTimesBold,
    poTimesItalic,
    poTimesBoldItalic,
    poSymbol,
    poZapfDingbats
};

struct TPDFFont {
    TPDFFontName Name = TPDFFontName::poHelvetica;
    int Size = 10;  // points
};

class TPrintPDF {
public:
    // tmpFolder (ending with '/') holds the "~tmpim<k>" image files; creator is /Creator.
    TPrintPDF(const QString& tmpFolder, const QString& creator);
    ~TPrintPDF();
    TPrintPDF(const TPrintPDF&) = delete;
    TPrintPDF& operator=(const TPrintPDF&) = delete;

    QString FileName;
    QString TITLE;
    int PageWidth = 595;  // points, media box of portrait pages
    int PageHeight = 842;
    int LineWidth = 0;
    QString Author, Creator, Keywords, Subject, Producer;
    bool Compress = true;
    int PageNumber() const { return FPageNumber; }
    // The font of TextOut and MemoOut; owned. Without one, Helvetica 10 is used.
    void SetFont(std::unique_ptr<TPDFFont> font) { FPDFFont = std::move(font); }
    TPDFFont* Font() const { return FPDFFont.get(); }

    void BeginDoc();
    void NewPage();
    // Writes FileName. Throws std::runtime_error when the file cannot be
    // created or a temporary image file cannot be read.
    void EndDoc();

    // Coordinates in points from the page's top left.
    void DrawLine(int x1, int y1, int x2, int y2);
    void DrawRectangle(int x1, int y1, int x2, int y2);
    void TextOut(int X, int Y, const QString& Text);
    void MemoOut(int X, int Y, const QStringList& Memo);
    // The image covers the A4 area from the page origin, portrait when it is
    // narrower than tall; X and Y are not used. Throws std::runtime_error
    // when its temporary file cannot be written.
    void ImageOut(int X, int Y, const QImage& ABitmap);
    void Draw(int X, int Y, const QImage& ABitmap) { ImageOut(X, Y, ABitmap); }
    void DrawBitmap(int X, int Y, const QImage& ABitmap);

private:
    void line(QByteArray& stream, const QString& text) const;
    void record(qsizetype size);
    void appendObject();
    void openContent();
    void closeContent();
    void placeImage(const QImage& image, const char* portrait, const char* landscape);
    QString fontLine() const;
    QString escaped(const QString& text) const;
    QString tmpImagePath(int k) const;

    QString m_tmpFolder;
    std::unique_ptr<TPDFFont> FPDFFont;
    QByteArray PDF;
    QByteArray TempStream;
    QByteArray sTempStream;
    int FPageNumber = 0;
    int ParentNum = 0, ContentNum = 0, ResourceNum = 0, OutLinesNum = 0, CatalogNum = 0;
    int CurrentSetPageObject = 0;
    int NumberofImages = 0;
    int CurrentObjectNum = 0;
    qint64 ObjectOffset = 0;
    QStringList ObjectOffsetList;
    QStringList PageNumberList;
    QStringList LandPDFList;
    qsizetype StreamSize1 = 0;
    QSet<int> m_fontsUsed;
};

}  // namespace kolba::output
