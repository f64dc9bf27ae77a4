// The one signature of the page decoders (one per format) and the table that picks
// a format's decoder; the layouts a decoded page comes in.
#pragma once

#include "workspace/ImageFile.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>

namespace kolba::workspace::decode {

// The layout of a decoded page: BGR888 (the 24-bit bitmaps of the edits), RGB32
// (the output chain) or as stored (Grayscale8 for grey pages, else BGR888), any
// one ARGB32 when the page has transparency.
enum class Layout { Bgr24, Rgb32, Native, Rgb32OrGrey };

// RGB32 unless the page has transparency.
bool Wide32(Layout layout);

// Grey pages stay Grayscale8.
bool KeepsGrey(Layout layout);

// `into` as a w x h image of format fmt, keeping its buffer when it fits.
void Reuse(QImage& into, int w, int h, QImage::Format fmt);

struct TJpeg;

// One page to decode, measured already (`info`, unturned sizes as ReadImageInfo
// reads them before the square-pixel rule).
struct TPageRequest {
    const QString& path;
    const QByteArray& name;  // the path as FreeImage is given it
    FREE_IMAGE_FORMAT fif;
    int page;  // a TIFF's page; 0 for the others
    int64_t maxPixels;
    Layout layout;
    int minSide;  // > 0: a JPEG may come reduced to this longer side
    bool* cut;    // set when a JPEG ends before its page does; may be null
    const ImageInfo& info;
    TJpeg& jpeg;  // a JPEG's bytes as the measuring read them (empty otherwise)
};

// What a decoder found beside the pixels: the page's orientation (1 top-left ..
// 8 left-bottom; the measuring's, which a decoder may correct) and its stored
// dots per metre (0 where the file stores none).
struct TStoredPage {
    int orientation = 1;
    unsigned dpmX = 0, dpmY = 0;
};

// Decodes the page into `out` in the request's layout, as stored (not turned).
// Throws kolba::TFailure when the page cannot be read or does not fit into memory.
using TDecoder = void (*)(const TPageRequest& request, QImage& out, TStoredPage& stored);

// The decoder of a format; null for the formats that are not read.
TDecoder DecoderFor(FREE_IMAGE_FORMAT fif);

}  // namespace kolba::workspace::decode
