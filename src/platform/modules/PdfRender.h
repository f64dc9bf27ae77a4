// The Poppler side of the PDF page renderer, in the module "pdfrender".
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QSizeF>

#include <memory>

namespace kolba::platform {

// A page drawn by TPdfPageRaster: rows of blue, green, red bytes from the top,
// each padded with zeros to a multiple of four bytes.
struct TPdfRasterRows {
    const unsigned char* top = nullptr;
    qsizetype stride = 0;  // bytes from one row to the next
    int width = 0;
    int height = 0;
};

// Draws the pages of a document on one thread, with a copy of the document and a
// drawing surface of its own that are kept from page to page. Keeps its
// document's engine alive.
class TPdfPageRaster {
public:
    virtual ~TPdfPageRaster() = default;
    // The page at xres x yres dpi, its part (0, 0, width, height), on white, valid
    // until the next call. Throws std::runtime_error when the page cannot be read
    // or drawn.
    virtual TPdfRasterRows Render(int index, double xres, double yres, int width, int height) = 0;
};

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
    // A raster of its own for a thread; its pages are the pixels Render gives on white
    // without a turn.
    virtual std::unique_ptr<TPdfPageRaster> NewRaster() const = 0;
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
