// The PDF document's pages and canvas: placing images (PNG, JPEG or raw rows, spooled
// to a temporary file as they are drawn) and handing the pages to the file writer.
#include "platform/pdf/PdfDocumentGDI.h"

#include "platform/CheckedFile.h"
#include "platform/LazyModule.h"
#include "platform/pdf/PdfFileWriter.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kolba::platform {
namespace {

using pdfdoc::ImageRef;
using pdfdoc::kA4HeightPt;
using pdfdoc::kA4WidthPt;
using pdfdoc::Page;

// Formats a PDF operand with at most four decimals and no trailing zeros: 12.5 prints as "12.5000"
// and becomes "12.5", 3.0 becomes "3", and -0.00001 becomes "-0", which is returned as "0".
std::string number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s(buf);
    while (!s.empty() && s.back() == '0')
        s.pop_back();
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    return s == "-0" ? "0" : s;
}

// Reads a big-endian 32-bit value, the form PNG uses for chunk lengths and IHDR sizes.
uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

// The parts of a PNG a PDF image takes as they are: size, colours and the
// concatenated image data. False for what a PDF's PNG predictors cannot stand
// for (other depths, palettes, alpha, transparency, interlace) or a damaged file.
struct PngParts {
    int Width = 0;
    int Height = 0;
    int Components = 0;
    std::vector<std::pair<qsizetype, qsizetype>> Data;  // (offset, length) of each IDAT
};

// Walks the chunks after the signature. Each chunk is a 4-byte length, a 4-byte type, the data and
// a 4-byte CRC, so it takes 12 + length bytes. Chunks other than IHDR, IDAT, tRNS and IEND are
// stepped over.
bool readPng(const QByteArray& png, PngParts& parts)
{
    static const char kSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    // 33 bytes is the least that holds the signature (8) and an IHDR chunk (12 + 13).
    if (png.size() < 33 || std::memcmp(png.constData(), kSignature, 8) != 0)
        return false;
    qsizetype at = 8;
    bool header = false;
    bool end = false;
    while (!end && at + 12 <= png.size()) {
        const uint32_t length = be32(png.constData() + at);
        const char* type = png.constData() + at + 4;
        // A chunk running past the end of the data means the file is damaged.
        if (length > uint32_t(png.size()) || at + 12 + qsizetype(length) > png.size())
            return false;
        const char* data = type + 4;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13)
                return false;
            parts.Width = int(be32(data));
            parts.Height = int(be32(data + 4));
            const int depth = uchar(data[8]), colour = uchar(data[9]);
            const int compression = uchar(data[10]), filter = uchar(data[11]), interlace = uchar(data[12]);
            // Only 8-bit grey (colour type 0) or RGB (2), with compression and filter method 0 and
            // no interlace, has data that a Flate stream with PNG predictors can carry as it is.
            if (depth != 8 || (colour != 0 && colour != 2) || compression != 0 || filter != 0 || interlace != 0 ||
                parts.Width <= 0 || parts.Height <= 0)
                return false;
            parts.Components = colour == 0 ? 1 : 3;
            header = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            if (!header)
                return false;
            // Records where each IDAT's data lies; joined in order, these pieces form one zlib
            // stream with a filter byte before each row.
            parts.Data.emplace_back(at + 8, qsizetype(length));
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // A transparency chunk would be lost in the PDF image, so the PNG is refused.
            return false;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            end = true;
        }
        at += 12 + qsizetype(length);
    }
    // Needs an IHDR, at least one IDAT and an IEND; data that ends before IEND is refused.
    return header && end && !parts.Data.empty();
}

}  // namespace

struct TPdfDocumentGDI::Impl {
    std::vector<Page> Pages;
    // A file without a name in the temporary folder, gone with the document;
    // unbuffered, so every failed write is seen with its reason.
    QFile Spool;

    void openSpool()
    {
        if (Spool.isOpen())
            return;
        // mkostemp replaces the X's in place, which is why the name is a writable copy.
        QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kolba-pdf-XXXXXX"));
        // The name is unlinked as soon as the file exists, so only the descriptor keeps it and its
        // data goes when it closes. O_CLOEXEC keeps it from spawned programs.
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("PDF document: cannot create a temporary file in " +
                                     QDir::tempPath().toStdString() + ": " + std::strerror(errno));
        ::unlink(name.constData());
        // QFile takes the descriptor and closes it with the document; the descriptor is closed by
        // hand only when QFile refuses it.
        if (!Spool.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw std::runtime_error("PDF document: cannot create a temporary file in " +
                                     QDir::tempPath().toStdString());
        }
    }
    // Writes straight to the descriptor, looping over short writes and retrying on EINTR; a write
    // of zero bytes is reported as EIO.
    void write(const char* data, qint64 size)
    {
        while (size > 0) {
            const ssize_t n = ::write(Spool.handle(), data, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw std::runtime_error("PDF document: cannot write its temporary file in " +
                                         QDir::tempPath().toStdString() + ": " + std::strerror(n < 0 ? errno : EIO));
            data += n;
            size -= n;
        }
    }
    // Where the next image's data goes.
    qint64 spoolPos() const { return qint64(::lseek(Spool.handle(), 0, SEEK_CUR)); }
    // The last page is the current one; drawing or sizing before any AddPage makes an A4 page
    // first.
    Page& current()
    {
        if (Pages.empty())
            Pages.emplace_back();
        return Pages.back();
    }
    void place(Page& page, const QRect& rect, int logPixels, ImageRef ref);
    void deflateRows(const PixelRows& rows);
};

void TPdfDocumentGDI::Impl::place(Page& page, const QRect& rect, int logPixels, ImageRef ref)
{
    // Converts canvas pixels to points: at 96 dpi k is 0.75. A dpi that is zero or negative is
    // taken as 72, one pixel per point.
    const double k = 72.0 / (logPixels > 0 ? logPixels : 72);
    const double w = rect.width() * k;
    const double h = rect.height() * k;
    const double x = rect.x() * k;
    // PDF measures y up from the bottom, so the rect's bottom edge is flipped. Rect (96, 0, 192,
    // 96) at 96 dpi on A4 gives w 144, h 72, x 72, y 842 - 72 = 770.
    const double y = page.Height - (rect.y() + rect.height()) * k;
    // The name is the image's place on the page counted from 1, the same /Im name the file writer
    // gives the Images entry pushed below.
    const std::string name = "/Im" + std::to_string(page.Images.size() + 1);
    // Scales the unit image square to w by h and moves it to (x, y). The q/Q pair keeps that
    // matrix from reaching later images.
    page.Content +=
        "q " + number(w) + " 0 0 " + number(h) + " " + number(x) + " " + number(y) + " cm " + name + " Do Q\n";
    page.Images.push_back(ref);
}

void TPdfDocumentGDI::Impl::deflateRows(const PixelRows& rows)
{
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("PDF document: zlib cannot start");
    // Rows go out raw, Width * Components bytes each, with no filter bytes, so the stream is plain
    // Flate.
    const size_t rowBytes = size_t(rows.Width) * size_t(rows.Components);
    // PDF DeviceRGB wants red first, so BGR rows are swapped one at a time into this scratch row.
    std::vector<unsigned char> rgb(rows.Bgr ? rowBytes : 0);
    std::vector<unsigned char> out(256 * 1024);
    try {
        // Runs Height + 1 times: the last pass adds no input and only finishes the stream.
        for (int y = 0; y <= rows.Height; ++y) {
            const bool last = y == rows.Height;
            if (!last) {
                const uint8_t* src = rows.Row(y);
                if (rows.Bgr) {
                    for (size_t i = 0; i < rowBytes; i += 3) {
                        rgb[i] = src[i + 2];
                        rgb[i + 1] = src[i + 1];
                        rgb[i + 2] = src[i];
                    }
                    src = rgb.data();
                }
                zs.next_in = const_cast<Bytef*>(src);
                zs.avail_in = static_cast<uInt>(rowBytes);
            }
            int rc = Z_OK;
            // Drains output while deflate fills the whole buffer; on the finishing pass it goes on
            // until Z_STREAM_END, so every byte reaches the spool.
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
                if (rc == Z_STREAM_ERROR)
                    throw std::runtime_error("PDF document: zlib failed");
                write(reinterpret_cast<const char*>(out.data()), qint64(out.size() - zs.avail_out));
            } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
        }
    } catch (...) {
        // zlib's state is freed on any failure, a failed spool write included, before the
        // exception is passed on.
        deflateEnd(&zs);
        throw;
    }
    deflateEnd(&zs);
}

TPdfDocumentGDI::TPdfDocumentGDI() : d(std::make_unique<Impl>()) {}
TPdfDocumentGDI::~TPdfDocumentGDI() = default;

void TPdfDocumentGDI::AddPage()
{
    d->Pages.emplace_back();
}

void TPdfDocumentGDI::SetPageSize(int widthPt, int heightPt)
{
    Page& p = d->current();
    p.Width = widthPt > 0 ? widthPt : 1;
    p.Height = heightPt > 0 ? heightPt : 1;
}

int TPdfDocumentGDI::PageWidth() const
{
    return d->Pages.empty() ? kA4WidthPt : d->Pages.back().Width;
}

int TPdfDocumentGDI::PageHeight() const
{
    return d->Pages.empty() ? kA4HeightPt : d->Pages.back().Height;
}

int TPdfDocumentGDI::PageCount() const
{
    return static_cast<int>(d->Pages.size());
}

void TPdfDocumentGDI::StretchDraw(const QRect& rect, const PixelRows& pixels)
{
    // The pixels are checked before the spool opens, so a bad image leaves the document unchanged.
    if (pixels.Width <= 0 || pixels.Height <= 0 || !pixels.First || (pixels.Components != 1 && pixels.Components != 3))
        throw std::invalid_argument("PDF document: an image needs grey or colour pixels");
    d->openSpool();
    ImageRef ref;
    // The image's data is whatever the spool gains between this position and the one read after
    // the data is written.
    ref.Offset = d->spoolPos();
    ref.Width = pixels.Width;
    ref.Height = pixels.Height;
    ref.Components = pixels.Components;
    // A forced quality re-encodes the pixels as JPEG (DCTDecode); otherwise they are deflated
    // without loss.
    if (ForceJPEGCompression > 0) {
        const QByteArray jpeg = EncodeJpeg(pixels, ForceJPEGCompression);
        d->write(jpeg.constData(), jpeg.size());
        ref.Dct = true;
    } else {
        d->deflateRows(pixels);
    }
    ref.Length = d->spoolPos() - ref.Offset;
    d->place(d->current(), rect, ScreenLogPixels, ref);
}

bool TPdfDocumentGDI::CanPassJpeg(const QByteArray& jpeg, int& width, int& height) const
{
    JpegHeader h;
    // Pass-through needs 8-bit samples and grey or YCbCr data; CMYK reads as 0 components and is
    // refused.
    if (!ReadJpegHeader(jpeg, h) || !h.Baseline8Bit || (h.Components != 1 && h.Components != 3))
        return false;
    // With a forced quality the file is kept as it is only when its tables already are that
    // quality's.
    if (ForceJPEGCompression > 0 && !JpegHasQuality(h, ForceJPEGCompression))
        return false;
    width = h.Width;
    height = h.Height;
    return true;
}

void TPdfDocumentGDI::DrawJpeg(const QRect& rect, const QByteArray& jpeg)
{
    JpegHeader h;
    // Places the file without re-encoding, whatever ForceJPEGCompression is set to.
    if (!ReadJpegHeader(jpeg, h) || (h.Components != 1 && h.Components != 3))
        throw std::invalid_argument("PDF document: not a grey or colour JPEG");
    d->openSpool();
    ImageRef ref;
    ref.Offset = d->spoolPos();
    ref.Width = h.Width;
    ref.Height = h.Height;
    ref.Components = h.Components;
    ref.Dct = true;
    d->write(jpeg.constData(), jpeg.size());
    // The whole file is the DCTDecode stream, so its length is the data's size.
    ref.Length = jpeg.size();
    d->place(d->current(), rect, ScreenLogPixels, ref);
}

bool TPdfDocumentGDI::CanPassPng(const QByteArray& png, int& width, int& height) const
{
    PngParts parts;
    // A forced JPEG quality rules out PNG pass-through, since the PNG's data would stay Flate.
    if (ForceJPEGCompression > 0 || !readPng(png, parts))
        return false;
    width = parts.Width;
    height = parts.Height;
    return true;
}

void TPdfDocumentGDI::DrawPng(const QRect& rect, const QByteArray& png)
{
    PngParts parts;
    if (!readPng(png, parts))
        throw std::invalid_argument("PDF document: not an 8-bit grey or colour PNG");
    d->openSpool();
    ImageRef ref;
    ref.Offset = d->spoolPos();
    ref.Width = parts.Width;
    ref.Height = parts.Height;
    ref.Components = parts.Components;
    // The IDAT data still carries each row's filter byte, so the writer declares PNG predictors
    // for it.
    ref.PngPredictor = true;
    // Only the IDAT payloads are spooled, back to back, which gives the zlib stream without the
    // PNG's chunk framing.
    for (const auto& [offset, length] : parts.Data)
        d->write(png.constData() + offset, length);
    ref.Length = d->spoolPos() - ref.Offset;
    d->place(d->current(), rect, ScreenLogPixels, ref);
}

namespace {

// The file's bytes into a checked file; a failed write ends the writer at once.
class TCheckedSink final : public pdfdoc::TPdfByteSink {
public:
    explicit TCheckedSink(TCheckedFile& file) : m_file(file) {}
    void Write(const unsigned char* data, size_t size) override
    {
        // Throwing out of Write stops the writer mid-file with the file's reason, which SaveToFile
        // turns into a TPdfSaveError.
        if (!m_file.Write(data, size))
            throw std::runtime_error(m_file.Reason());
    }

private:
    TCheckedFile& m_file;
};

}  // namespace

void TPdfDocumentGDI::SaveToFile(const QString& path)
{
    TCheckedFile file(QFile::encodeName(path).toStdString());
    try {
        // The writer lives in the module "pdfwrite" and is looked up by its entry name; a failure
        // there ends in the same catch as the others.
        pdfdoc::TPdfFileWriter& writer =
            ModuleEntry<pdfdoc::TPdfFileWriter>(pdfdoc::kPdfWriteModule, pdfdoc::kPdfWriteEntry);
        if (!file.Open())
            throw std::runtime_error(file.Reason());
        TCheckedSink sink(file);
        // The writer reads each image's data back from the spool by offset and length while it
        // writes.
        writer.Write(d->Pages, d->Spool, sink);
        if (!file.Commit())
            throw std::runtime_error(file.Reason());
    } catch (const std::exception& e) {
        // Any failure (the module, the open, a write or the commit) cancels the checked file and
        // is rethrown as a TPdfSaveError that carries the path.
        file.Cancel();
        throw TPdfSaveError(path, QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace kolba::platform
