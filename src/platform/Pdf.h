// A PDF page renderer: load a document from its bytes, choose a page, read its
// size in points and render it into a bitmap. Pages are counted from 1.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include <cstdint>
#include <memory>

namespace kolba::platform {

class TPdfRenderDocument;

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
    void requirePage() const;

    QByteArray m_bytes;
    std::unique_ptr<TPdfRenderDocument> m_doc;
    int m_pageNumber = 0;
};

}  // namespace kolba::platform
