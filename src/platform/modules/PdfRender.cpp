// The PDF page renderer over Poppler.
#include "platform/LazyModule.h"
#include "platform/modules/PdfRender.h"

#include <poppler-qt6.h>

#include <QColor>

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

class TPopplerDocument final : public TPdfRenderDocument {
public:
    explicit TPopplerDocument(std::unique_ptr<Poppler::Document> doc) : m_doc(std::move(doc)) {}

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
    std::unique_ptr<Poppler::Document> m_doc;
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
        return std::make_unique<TPopplerDocument>(std::move(doc));
    }
};

}  // namespace
}  // namespace kolba::platform

KOLBA_MODULE_ENTRY kolba::platform::TPdfRenderEngine* kolba_pdf_render_engine()
{
    static kolba::platform::TPopplerEngine engine;
    return &engine;
}
