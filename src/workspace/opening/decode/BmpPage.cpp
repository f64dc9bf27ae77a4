// BMP pages.
#include "workspace/opening/decode/BmpPage.h"

#include "platform/Failure.h"
#include "workspace/opening/decode/FreeImagePage.h"

#include <QByteArray>
#include <QFile>
#include <QImageReader>

#include <cstdint>
#include <cstdlib>

namespace kolba::workspace::decode {

namespace {

uint32_t Little32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The page through Qt's reader.
void QtBmpDecode(const QString& path, QImage& into, Layout layout)
{
    QImageReader reader(path, "bmp");
    // Qt's reader leaves the rows a cut file lacks as the memory held them; in an
    // image handed to it they stay white (the first palette entry in a palette image).
    QImage img;
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && format != QImage::Format_Invalid) {
        img = QImage(size, format);
        if (img.isNull())
            kolba::ThrowNoMemory();
        if (img.depth() <= 8)
            img.fill(0);
        else
            img.fill(Qt::white);
    }
    if (!reader.read(&img) || img.isNull()) {
        // The reader also fails when its own copies find no memory.
        void* room = size.isValid() ? std::malloc(size_t(size.width()) * size_t(size.height()) * 8) : nullptr;
        if (size.isValid() && !room)
            kolba::ThrowNoMemory();
        std::free(room);
        throw TFailure(TFailureKind::NotImage, "Cannot read the image: " + path.toStdString());
    }
    const bool grey = KeepsGrey(layout) && !img.hasAlphaChannel() && img.isGrayscale();
    img.convertTo(img.hasAlphaChannel() ? QImage::Format_ARGB32
                  : grey                ? QImage::Format_Grayscale8
                  : Wide32(layout)      ? QImage::Format_RGB32
                                        : QImage::Format_BGR888);
    into = img;
}

}  // namespace

bool BmpDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray h = f.read(46);
    if (h.size() < 46 || h[0] != 'B' || h[1] != 'M')
        return false;
    const auto* d = reinterpret_cast<const unsigned char*>(h.constData());
    if (Little32(d + 14) < 40)
        return false;  // OS/2 core header: no resolution
    const auto x = int32_t(Little32(d + 38)), y = int32_t(Little32(d + 42));
    dpmX = x > 0 ? unsigned(x) : 0u;
    dpmY = y > 0 ? unsigned(y) : 0u;
    return true;
}

bool QtBmpSize(const QString& path, QSize& size)
{
    QImageReader reader(path, "bmp");
    size = reader.size();
    return reader.canRead() && size.isValid();
}

void DecodeBmpFile(const TPageRequest& request, QImage& out, TStoredPage& stored)
{
    const DibPtr dib(FreeImage_Load(FIF_BMP, request.name.constData(), 0));
    if (!dib) {
        QtBmpDecode(request.path, out, request.layout);
        BmpDotsPerMeter(request.path, stored.dpmX, stored.dpmY);
        return;
    }
    DibToPage(request, dib.get(), out);
    if (!BmpDotsPerMeter(request.path, stored.dpmX, stored.dpmY))
        stored.dpmX = stored.dpmY = 0;
}

}  // namespace kolba::workspace::decode
