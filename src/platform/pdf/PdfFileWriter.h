// The pages a PDF document collects, and the writer of the file (over qpdf, in the
// module "pdfwrite").
#pragma once

#include <QFile>
#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace kolba::platform::pdfdoc {

inline constexpr int kA4WidthPt = 595;
inline constexpr int kA4HeightPt = 842;

// An image's data in the spool file.
struct ImageRef {
    qint64 Offset = 0;
    qint64 Length = 0;
    int Width = 0;
    int Height = 0;
    int Components = 3;
    bool Dct = false;
    // Flate data with PNG row filters (a PNG's image data): DecodeParms Predictor 15.
    bool PngPredictor = false;
};

struct Page {
    int Width = kA4WidthPt;
    int Height = kA4HeightPt;
    std::vector<ImageRef> Images;  // named /Im1, /Im2, ... in the content
    std::string Content;
};

// Where the writer puts the bytes of the file, in order. Write throws
// std::exception when they cannot be kept.
class TPdfByteSink {
public:
    virtual void Write(const unsigned char* data, size_t size) = 0;

protected:
    ~TPdfByteSink() = default;
};

class TPdfFileWriter {
public:
    // Writes the pages, whose image data the spool holds, into out.
    // Throws std::exception.
    virtual void Write(const std::vector<Page>& pages, QFile& spool, TPdfByteSink& out) = 0;

protected:
    ~TPdfFileWriter() = default;
};

inline constexpr char kPdfWriteModule[] = "pdfwrite";
inline constexpr char kPdfWriteEntry[] = "kolba_pdf_file_writer";

}  // namespace kolba::platform::pdfdoc
