// The Poppler side of the PDF page renderer, in the module "pdfrender".
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSizeF>

#include <memory>

namespace kolba::platform {

// A document read by the engine; pages are counted from 0.
class TPdfRenderDocument {
public:
    virtual ~TPdfRenderDocument() = default;
    virtual int PageCount() const = 0;
    // Size in points; invalid (QSizeF()) when the page cannot be read.
    virtual QSizeF PageSize(int index) const = 0;
    // The page at xres x yres dpi, the part (x, y, width, height) of it, on paper.
    // Throws std::runtime_error when the page cannot be read; a null image when it
    // cannot be rendered.
    virtual QImage Render(int index, double xres, double yres, int x, int y, int width, int height, int rotation,
                          QRgb paper) const = 0;
};

class TPdfRenderEngine {
public:
    // Reads a document. Throws std::runtime_error saying why it cannot be read.
    virtual std::unique_ptr<TPdfRenderDocument> Load(const QByteArray& bytes) = 0;

protected:
    ~TPdfRenderEngine() = default;
};

inline constexpr char kPdfRenderModule[] = "pdfrender";
inline constexpr char kPdfRenderEntry[] = "kolba_pdf_render_engine";

}  // namespace kolba::platform
