// A PDF page renderer: load a document from its bytes, choose a page, read its
// size in points and render it into a bitmap. Pages are counted from 1.
#pragma once

#include "platform/modules/PdfRender.h"

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSizeF>

#include <cstdint>
#include <memory>

namespace kolba::platform {

class TPdf {
public:
    TPdf();
    ~TPdf();
    TPdf(const TPdf&) = delete;
    TPdf& operator=(const TPdf&) = delete;

    // Largest page RenderPage draws (pixels).
    static constexpr int64_t kMaxRenderPixels = 200'000'000;

    // Takes the document's bytes; the document is read when it is activated.
    void LoadFromBytes(const QByteArray& bytes);
    // Reads the document. Throws std::runtime_error saying why it cannot be
    // read (damaged, not a PDF, protected by a password).
    void SetActive(bool active);
    bool Active() const;

    // The current page, 1..PageCount (0: none). Throws std::out_of_range for
    // another page while active.
    int PageNumber() const { return m_pageNumber; }
    void SetPageNumber(int page);
    int PageCount() const;
    // Size of the current page in points (1/72 inch); 0 without a page.
    double PageWidth() const;
    double PageHeight() const;

    // Renders the current page scaled to width x height pixels, shifted by
    // (x, y), on the background colour (0xRRGGBB). rotation: quarter turns
    // clockwise (0..3). Throws std::runtime_error when there is no page, the
    // size is empty or above kMaxRenderPixels, or rendering fails.
    QImage RenderPage(int x, int y, int width, int height, int rotation = 0, QRgb background = 0xFFFFFF) const;

private:
    friend class TPdfRaster;
    void requirePage() const;

    QByteArray m_bytes;
    std::unique_ptr<TPdfRenderDocument> m_doc;
    int m_pageNumber = 0;
};

// Draws the pages of an active TPdf on one thread, each thread with a raster of its
// own; it keeps its copy of the document and its surface from page to page. It
// may outlive the TPdf it was made from.
class TPdfRaster {
public:
    // Throws std::runtime_error when pdf is not active or the copy cannot be read.
    explicit TPdfRaster(const TPdf& pdf);
    ~TPdfRaster();
    TPdfRaster(const TPdfRaster&) = delete;
    TPdfRaster& operator=(const TPdfRaster&) = delete;

    // Page (1..) of the size points drawn on white at exactly width x height pixels,
    // the pixels RenderPage gives of it without a turn, as rows of blue, green and
    // red from the top, each padded with zeros to four bytes; valid until the next
    // call. Throws std::runtime_error as RenderPage does.
    TPdfRasterRows Render(int page, QSizeF points, int width, int height);

private:
    std::unique_ptr<TPdfPageRaster> m_raster;
};

}  // namespace kolba::platform
