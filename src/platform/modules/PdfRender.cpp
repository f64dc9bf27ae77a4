// The PDF page renderer over Poppler.
#include "platform/modules/PdfRender.h"
#include "platform/LazyModule.h"

#include <poppler-qt6.h>

#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>

#include <QColor>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace kolba::platform {
namespace {

// Poppler reports damaged objects on standard error; the caller reports the
// outcome instead.
void QuietPoppler()
{
    static std::once_flag once;
    std::call_once(once, [] { Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant()); });
}

// Poppler's own renderer with the settings the Qt side draws with (antialiased
// text and lines, no hinting), on a surface kept from page to page, in the
// 24-bit layout of the page files. The Qt document it is made from is kept: the
// Qt side frees Poppler's global settings once its last document goes.
class TSplashRaster final : public TPdfPageRaster {
public:
    TSplashRaster(std::shared_ptr<const Poppler::Document> keep, QByteArray bytes)
        : m_keep(std::move(keep)), m_bytes(std::move(bytes))
    {
        // The stream only reads the bytes, which stay with the raster; the document owns the stream.
        auto stream = std::make_unique<MemStream>(m_bytes.constData(), 0, Goffset(m_bytes.size()), Object(objNull));
        m_doc = std::make_unique<PDFDoc>(stream.release());
        if (!m_doc->isOk())
            throw std::runtime_error("the file is damaged or not a PDF document");
        SplashColor paper;
        paper[0] = paper[1] = paper[2] = 255;
        m_out = std::make_unique<SplashOutputDev>(splashModeBGR8, 4, false, paper, true);
        m_out->setFontAntialias(true);
        m_out->setVectorAntialias(true);
        m_out->setFreeTypeHinting(false, false);
        m_out->startDoc(m_doc.get());
    }

    TPdfRasterRows Render(int index, double xres, double yres, int width, int height) override
    {
        if (index < 0 || index >= m_doc->getNumPages())
            throw std::runtime_error("the page cannot be read");
        m_doc->displayPageSlice(m_out.get(), index + 1, xres, yres, 0, false, true, false, 0, 0, width, height);
        SplashBitmap* bitmap = m_out->getBitmap();
        if (!bitmap || !bitmap->getDataPtr() || bitmap->getWidth() != width || bitmap->getHeight() != height ||
            bitmap->getRowSize() < width * 3)
            throw std::runtime_error("the page cannot be rendered");
        unsigned char* top = bitmap->getDataPtr();
        const qsizetype stride = bitmap->getRowSize();
        if (const size_t pad = size_t(stride) - size_t(width) * 3; pad > 0)
            for (int y = 0; y < height; ++y)
                std::memset(top + stride * y + qsizetype(width) * 3, 0, pad);
        return {top, stride, width, height};
    }

private:
    std::shared_ptr<const Poppler::Document> m_keep;
    QByteArray m_bytes;
    std::unique_ptr<PDFDoc> m_doc;
    std::unique_ptr<SplashOutputDev> m_out;  // after the document: it goes first
};

class TPopplerDocument final : public TPdfRenderDocument {
public:
    TPopplerDocument(std::unique_ptr<Poppler::Document> doc, QByteArray bytes)
        : m_doc(std::move(doc)), m_bytes(std::move(bytes))
    {
    }

    std::unique_ptr<TPdfPageRaster> NewRaster() const override
    {
        return std::make_unique<TSplashRaster>(m_doc, m_bytes);
    }

    int PageCount() const override { return m_doc->numPages(); }

    QSizeF PageSize(int index) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_doc->page(index);
        return page ? page->pageSizeF() : QSizeF();
    }

    QImage Render(int index, double xres, double yres, int x, int y, int width, int height, int rotation,
                  QRgb paper) const override
    {
        const std::unique_ptr<Poppler::Page> page = m_doc->page(index);
        if (!page)
            throw std::runtime_error("the page cannot be read");
        m_doc->setPaperColor(QColor(paper));
        return page->renderToImage(xres, yres, x, y, width, height, static_cast<Poppler::Page::Rotation>(rotation & 3));
    }

private:
    std::shared_ptr<Poppler::Document> m_doc;
    QByteArray m_bytes;
};

class TPopplerEngine final : public TPdfRenderEngine {
public:
    std::unique_ptr<TPdfRenderDocument> Load(const QByteArray& bytes) override
    {
        QuietPoppler();
        std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(bytes);
        if (!doc)
            throw std::runtime_error("the file is damaged or not a PDF document");
        if (doc->isLocked())
            throw std::runtime_error("the document is protected by a password");
        if (doc->numPages() < 1)
            throw std::runtime_error("the document has no pages");
        doc->setPaperColor(Qt::white);
        doc->setRenderHint(Poppler::Document::Antialiasing);
        doc->setRenderHint(Poppler::Document::TextAntialiasing);
        return std::make_unique<TPopplerDocument>(std::move(doc), bytes);
    }
};

}  // namespace
}  // namespace kolba::platform

KOLBA_MODULE_ENTRY kolba::platform::TPdfRenderEngine* kolba_pdf_render_engine()
{
    static kolba::platform::TPopplerEngine engine;
    return &engine;
}
