// One PDF page per image: the page has the image's size at a resolution, and
// the image covers it.
#pragma once

#include <FreeImage.h>

#include <QByteArray>

namespace kolba::platform {
class TPdfDocumentGDI;
}

namespace kolba::output {

// Points of a length of `pixels` at `dpi` dots per inch (halves to even).
int PixelsToPoints(int pixels, int dpi);

// Adds a page of Round(w * 72 / dpi) x Round(h * 72 / dpi) points and draws the
// bitmap over it (1, 4 and 8-bit become grey or colour, 32-bit colour). quality
// 1..100 forces JPEG, 0 keeps the pixels lossless. The bitmap is not changed.
// Throws std::runtime_error when the bitmap cannot be converted.
void AddPdfPage(kolba::platform::TPdfDocumentGDI& doc, FIBITMAP* dib, int dpi, int quality);

// The same for a JPEG file's data, placed without decoding when the document
// allows it (see TPdfDocumentGDI::CanPassJpeg); false when it does not.
bool AddPdfJpegPage(kolba::platform::TPdfDocumentGDI& doc, const QByteArray& jpeg, int dpi, int quality);

// The same for a PNG file's data: its compressed rows placed as they are when the
// page stays lossless and the PNG allows it (see TPdfDocumentGDI::CanPassPng);
// false when it does not.
bool AddPdfPngPage(kolba::platform::TPdfDocumentGDI& doc, const QByteArray& png, int dpi, int quality);

}  // namespace kolba::output
