// PNG pages.
#include "workspace/opening/decode/PngPage.h"

#include "platform/Failure.h"
#include "workspace/PngDecode.h"
#include "workspace/opening/decode/FreeImagePage.h"
#include "workspace/opening/decode/PageTail.h"

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <utility>

namespace kolba::workspace::decode {

namespace {

uint32_t BigEndian32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

enum class ChunkStep { Next, Yes, No };

// Walks the chunks of a PNG file in order: visit(type, length, file) sees each one
// with the file at its data, and either goes on or gives the answer. Unbuffered:
// only the bytes looked at are read, not the image data between the chunk heads.
template <class Visit> bool WalkPngChunks(const QString& path, Visit visit)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    unsigned char head[8];
    if (f.read(reinterpret_cast<char*>(head), 8) != 8 || std::memcmp(head, kSig, 8) != 0)
        return false;
    qint64 pos = 8;
    const qint64 size = f.size();
    while (pos + 8 <= size) {
        unsigned char ch[8];
        if (!f.seek(pos) || f.read(reinterpret_cast<char*>(ch), 8) != 8)
            return false;
        const uint32_t len = BigEndian32(ch);
        if (len > 0x7FFFFFFFu)
            return false;
        const ChunkStep step = visit(QByteArray(reinterpret_cast<const char*>(ch + 4), 4), len, f);
        if (step != ChunkStep::Next)
            return step == ChunkStep::Yes;
        pos += 12 + qint64(len);
    }
    return false;
}

// True for a PNG of 8-bit RGB samples whose chunks before the image data are
// only resolution, text, time, background, chromaticities, sRGB and a gamma
// of about 1/2.2: for those Qt's reader gives FreeImage's pixels (no
// transparency or palette to apply, and a gamma FreeImage's correction
// against 2.2 leaves alone) straight into RGB32.
bool PlainRgbPng(const QString& path)
{
    bool first = true;
    return WalkPngChunks(path, [&first](const QByteArray& type, uint32_t len, QFile& f) {
        if (std::exchange(first, false)) {
            unsigned char d[13];
            if (type != "IHDR" || len != 13 || f.read(reinterpret_cast<char*>(d), 13) != 13)
                return ChunkStep::No;
            if (d[8] != 8 || d[9] != 2)
                return ChunkStep::No;  // bit depth 8, colour type RGB
            return ChunkStep::Next;
        }
        if (type == "IDAT")
            return ChunkStep::Yes;
        if (type == "gAMA") {
            unsigned char g[4];
            if (len != 4 || f.read(reinterpret_cast<char*>(g), 4) != 4)
                return ChunkStep::No;
            const uint32_t gamma = BigEndian32(g);  // 45455 is 1/2.2
            return gamma < 45000 || gamma > 46000 ? ChunkStep::No : ChunkStep::Next;
        }
        const bool plain = type == "pHYs" || type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "tIME" ||
                           type == "bKGD" || type == "cHRM" || type == "sRGB";
        return plain ? ChunkStep::Next : ChunkStep::No;
    });
}

// A grey PNG straight into 8 bits; the other layouts take the levels as FreeImage's
// grey page gives them.
bool GreyPng(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    if (!DecodeGreyPng(request.path, request.maxPixels, out))
        return false;
    if (!KeepsGrey(request.layout))
        out.convertTo(Wide32(request.layout) ? QImage::Format_RGB32 : QImage::Format_BGR888);
    if (out.isNull())
        kolba::ThrowNoMemory();
    if (!PngPhysDotsPerMeter(request.path, stored.dpmX, stored.dpmY))
        stored.dpmX = stored.dpmY = 0;
    return true;
}

// A plain RGB PNG (PlainRgbPng) through Qt's reader into RGB32; false when the
// reader gives another format or size.
bool PlainRgbThroughQt(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    if (!Wide32(request.layout) || !PlainRgbPng(request.path))
        return false;
    QImageReader reader(request.path, "png");
    const ImageInfo& info = request.info;
    const QSize size =
        QuarterTurn(stored.orientation) ? QSize(info.Height, info.Width) : QSize(info.Width, info.Height);
    if (!reader.read(&out) || out.format() != QImage::Format_RGB32 || out.size() != size)
        return false;
    out.setColorSpace(QColorSpace());  // the pixels as stored, as FreeImage gives them
    if (!PngPhysDotsPerMeter(request.path, stored.dpmX, stored.dpmY))
        stored.dpmX = stored.dpmY = 0;
    return true;
}

}  // namespace

bool PngPhysDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY)
{
    return WalkPngChunks(path, [&](const QByteArray& type, uint32_t len, QFile& f) {
        if (type == "IDAT" || type == "IEND")
            return ChunkStep::No;
        if (type != "pHYs")
            return ChunkStep::Next;
        unsigned char d[9];
        if (len != 9 || f.read(reinterpret_cast<char*>(d), 9) != 9)
            return ChunkStep::No;
        if (d[8] != 1)
            return ChunkStep::No;  // aspect ratio only: no resolution
        dpmX = BigEndian32(d);
        dpmY = BigEndian32(d + 4);
        return ChunkStep::Yes;
    });
}

int PngOrientation(const QString& path)
{
    constexpr uint32_t kLargestBlock = 1u << 20;
    int orientation = 1;
    WalkPngChunks(path, [&](const QByteArray& type, uint32_t len, QFile& f) {
        if (type == "IEND")
            return ChunkStep::No;
        if (type != "eXIf")
            return ChunkStep::Next;
        if (len > kLargestBlock)
            return ChunkStep::No;
        QByteArray block = f.read(qint64(len));
        if (block.size() != qsizetype(len))
            return ChunkStep::No;
        if (block.startsWith(QByteArray("Exif\0\0", 6)))
            block.remove(0, 6);
        orientation =
            ReadExifBlock(reinterpret_cast<const uchar*>(block.constData()), size_t(block.size())).orientation;
        return ChunkStep::Yes;
    });
    return orientation;
}

void DecodePngFile(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    if (GreyPng(request, out, stored) || PlainRgbThroughQt(request, out, stored))
        return;
    const DibPtr dib(FreeImage_Load(FIF_PNG, request.name.constData(), 0));
    DibToPage(request, dib.get(), out);
    if (!PngPhysDotsPerMeter(request.path, stored.dpmX, stored.dpmY))
        stored.dpmX = stored.dpmY = 0;
}

}  // namespace kolba::workspace::decode
