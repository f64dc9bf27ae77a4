// A PDF document made of pages of a set size in points, each carrying images
// drawn over a rectangle of the page's canvas. Image data is spooled to a
// temporary file as each image is drawn, so memory holds one image at a time.
#pragma once

#include "platform/pdf/JpegCodec.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <memory>
#include <stdexcept>

namespace kolba::platform {

// A document that could not be written: the file and the reason.
class TPdfSaveError : public std::runtime_error {
public:
    TPdfSaveError(const QString& file, const QString& reason)
        : std::runtime_error(("Cannot write the PDF document " + file + ": " + reason).toStdString()), File(file),
          Reason(reason)
    {
    }
    QString File;
    QString Reason;
};

class TPdfDocumentGDI {
public:
    TPdfDocumentGDI();
    ~TPdfDocumentGDI();
    TPdfDocumentGDI(const TPdfDocumentGDI&) = delete;
    TPdfDocumentGDI& operator=(const TPdfDocumentGDI&) = delete;

    // Dots per inch of the page canvas: a canvas pixel is 72 / ScreenLogPixels points.
    int ScreenLogPixels = 72;
    // 1..100 encodes drawn pixels as JPEG at that quality; 0 keeps them lossless (Flate).
    int ForceJPEGCompression = 0;

    // Adds a page (A4 portrait until its size is set) and makes it current.
    void AddPage();
    // Size of the current page in points.
    void SetPageSize(int widthPt, int heightPt);
    int PageWidth() const;
    int PageHeight() const;
    int PageCount() const;

    // Draws pixels stretched over rect (canvas pixels, origin top left) of the current page.
    void StretchDraw(const QRect& rect, const PixelRows& pixels);
    // When the JPEG data can stand in the document as it is (grey or YCbCr; with a
    // forced quality only when its tables are that quality's), gives its pixel size
    // and answers true. DrawJpeg then places it without decoding.
    bool CanPassJpeg(const QByteArray& jpeg, int& width, int& height) const;
    void DrawJpeg(const QRect& rect, const QByteArray& jpeg);
    // When the PNG data can stand in the document as it is (8-bit grey or RGB, not
    // interlaced, no transparency, nothing forced to JPEG), gives its pixel size
    // and answers true. DrawPng then places its image data without decoding.
    bool CanPassPng(const QByteArray& png, int& width, int& height) const;
    void DrawPng(const QRect& rect, const QByteArray& png);

    // Writes the document whole under a hidden name beside path, which replaces
    // path only once every byte is on disk (an older file stays otherwise).
    // Throws TPdfSaveError when it cannot be written.
    void SaveToFile(const QString& path);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace kolba::platform
