// The PDF page renderer over Poppler.
#include "platform/Pdf.h"

#include <poppler-qt6.h>

#include <QColor>
#include <QPainter>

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

}  // namespace

TPdf::TPdf() = default;
TPdf::~TPdf() = default;

void TPdf::LoadFromBytes(const QByteArray& bytes)
{
    m_doc.reset();
    m_pageNumber = 0;
    m_bytes = bytes;
}

void TPdf::SetActive(bool active)
{
    if (!active) {
        m_doc.reset();
        return;
    }
    if (m_doc)
        return;
    QuietPoppler();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(m_bytes);
    if (!doc)
        throw std::runtime_error("the file is damaged or not a PDF document");
    if (doc->isLocked())
        throw std::runtime_error("the document is protected by a password");
    if (doc->numPages() < 1)
        throw std::runtime_error("the document has no pages");
    doc->setPaperColor(Qt::white);
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    m_doc = std::move(doc);
    if (m_pageNumber > m_doc->numPages())
        m_pageNumber = 0;
}

bool TPdf::Active() const
{
    return m_doc != nullptr;
}

void TPdf::SetPageNumber(int page)
{
    if (m_doc && (page < 0 || page > m_doc->numPages()))
        throw std::out_of_range("no such page");
    m_pageNumber = page;
}

int TPdf::PageCount() const
{
    return m_doc ? m_doc->numPages() : 0;
}

double TPdf::PageWidth() const
{
    if (!m_doc || m_pageNumber < 1)
        return 0;
    const std::unique_ptr<Poppler::Page> page = m_doc->page(m_pageNumber - 1);
    return page ? page->pageSizeF().width() : 0;
}

double TPdf::PageHeight() const
{
    if (!m_doc || m_pageNumber < 1)
        return 0;
    const std::unique_ptr<Poppler::Page> page = m_doc->page(m_pageNumber - 1);
    return page ? page->pageSizeF().height() : 0;
}

void TPdf::requirePage() const
{
    if (!m_doc || m_pageNumber < 1)
        throw std::runtime_error("no page is selected");
}

QImage TPdf::RenderPage(int x, int y, int width, int height, int rotation, QRgb background) const
{
    requirePage();
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxRenderPixels)
        throw std::runtime_error("the page is too large to render");
    const std::unique_ptr<Poppler::Page> page = m_doc->page(m_pageNumber - 1);
    if (!page)
        throw std::runtime_error("the page cannot be read");
    const QSizeF points = page->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        throw std::runtime_error("the page has no size");
    const bool across = rotation % 2 != 0;
    const double xres = width * 72.0 / (across ? points.height() : points.width());
    const double yres = height * 72.0 / (across ? points.width() : points.height());
    m_doc->setPaperColor(QColor(background));
    const QImage drawn = page->renderToImage(xres, yres, x, y, width, height,
                                             static_cast<Poppler::Page::Rotation>(rotation & 3));
    if (drawn.isNull())
        throw std::runtime_error("the page cannot be rendered");
    // Always exactly the size asked for, opaque, on the background.
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(QColor(background));
    QPainter p(&out);
    p.drawImage(0, 0, drawn);
    return out;
}

}  // namespace kolba::platform
