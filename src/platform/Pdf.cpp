// The PDF page renderer over Poppler.
#include "platform/Pdf.h"

#include "platform/LazyModule.h"
#include "platform/modules/PdfRender.h"

#include <QColor>
#include <QPainter>

#include <stdexcept>

namespace kolba::platform {

TPdf::TPdf() = default;
TPdf::~TPdf() = default;

// Drops any open document so that the next SetActive(true) parses these bytes. The page is reset
// to none.
void TPdf::LoadFromBytes(const QByteArray& bytes)
{
    m_doc.reset();
    m_pageNumber = 0;
    m_bytes = bytes;
}

// Activating while a document is open does nothing. If Load throws, m_doc stays null. A page
// chosen while inactive is kept if the document has that many pages, otherwise it is reset to 0.
void TPdf::SetActive(bool active)
{
    if (!active) {
        m_doc.reset();
        return;
    }
    if (m_doc)
        return;
    m_doc = ModuleEntry<TPdfRenderEngine>(kPdfRenderModule, kPdfRenderEntry).Load(m_bytes);
    if (m_pageNumber > m_doc->PageCount())
        m_pageNumber = 0;
}

bool TPdf::Active() const
{
    return m_doc != nullptr;
}

// Page 0 (no page) is always accepted. While inactive, any number is stored and only checked at
// activation.
void TPdf::SetPageNumber(int page)
{
    if (m_doc && (page < 0 || page > m_doc->PageCount()))
        throw std::out_of_range("no such page");
    m_pageNumber = page;
}

int TPdf::PageCount() const
{
    return m_doc ? m_doc->PageCount() : 0;
}

// Pages are numbered from 1 here and from 0 in the engine. An unreadable page size gives 0.
double TPdf::PageWidth() const
{
    if (!m_doc || m_pageNumber < 1)
        return 0;
    const QSizeF points = m_doc->PageSize(m_pageNumber - 1);
    return points.isValid() ? points.width() : 0;
}

double TPdf::PageHeight() const
{
    if (!m_doc || m_pageNumber < 1)
        return 0;
    const QSizeF points = m_doc->PageSize(m_pageNumber - 1);
    return points.isValid() ? points.height() : 0;
}

void TPdf::requirePage() const
{
    if (!m_doc || m_pageNumber < 1)
        throw std::runtime_error("no page is selected");
}

// The resolution is chosen so that the page fills width by height. For example, an A4 page of 595
// x 842 points at width 1190 gives 144 dpi across. With rotation 1, the width spans the 842-point
// side, giving about 101.7 dpi.
QImage TPdf::RenderPage(int x, int y, int width, int height, int rotation, QRgb background) const
{
    requirePage();
    // The product is taken in 64 bits, so that 50000 x 50000 is caught rather than wrapping around
    // in int.
    if (width < 1 || height < 1 || int64_t(width) * height > kMaxRenderPixels)
        throw std::runtime_error("the page is too large to render");
    const QSizeF points = m_doc->PageSize(m_pageNumber - 1);
    if (!points.isValid())
        throw std::runtime_error("the page cannot be read");
    if (points.width() <= 0 || points.height() <= 0)
        throw std::runtime_error("the page has no size");
    const bool across = rotation % 2 != 0;
    const double xres = width * 72.0 / (across ? points.height() : points.width());
    const double yres = height * 72.0 / (across ? points.width() : points.height());
    const QImage drawn = m_doc->Render(m_pageNumber - 1, xres, yres, x, y, width, height, rotation, background);
    if (drawn.isNull())
        throw std::runtime_error("the page cannot be rendered");
    // Always exactly the size asked for, opaque, on the background: an opaque page of
    // that size is that already (drawing it would copy its pixels as they are).
    if (drawn.size() == QSize(width, height) && drawn.format() == QImage::Format_RGB32)
        return drawn;
    // Used when the engine returns another size or format. The drawn image is placed at the top
    // left over the background, and the rest stays the background colour.
    QImage out(width, height, QImage::Format_RGB32);
    out.fill(QColor(background));
    QPainter p(&out);
    p.drawImage(0, 0, drawn);
    return out;
}

TPdfRaster::TPdfRaster(const TPdf& pdf)
{
    if (!pdf.m_doc)
        throw std::runtime_error("the document is not open");
    m_raster = pdf.m_doc->NewRaster();
}

TPdfRaster::~TPdfRaster() = default;

// No rotation is applied here, so the page's own width and height set the resolution. The page is
// converted to 0-based before it is passed on.
TPdfRasterRows TPdfRaster::Render(int page, QSizeF points, int width, int height)
{
    if (width < 1 || height < 1 || int64_t(width) * height > TPdf::kMaxRenderPixels)
        throw std::runtime_error("the page is too large to render");
    if (!points.isValid() || points.width() <= 0 || points.height() <= 0)
        throw std::runtime_error("the page has no size");
    // The resolutions RenderPage draws the page at, so that the pixels are its own.
    const double xres = width * 72.0 / points.width();
    const double yres = height * 72.0 / points.height();
    return m_raster->Render(page - 1, xres, yres, width, height);
}

}  // namespace kolba::platform
