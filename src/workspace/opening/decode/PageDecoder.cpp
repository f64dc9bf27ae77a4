// The table of the page decoders by format, and the layout helpers they share.
#include "workspace/opening/decode/PageDecoder.h"

#include "platform/Failure.h"
#include "workspace/opening/decode/BmpPage.h"
#include "workspace/opening/decode/FreeImagePage.h"
#include "workspace/opening/decode/JpegPage.h"
#include "workspace/opening/decode/PngPage.h"
#include "workspace/opening/decode/TiffPage.h"

namespace kolba::workspace::decode {

// Rgb32OrGrey counts as wide too: its colour pages take 32 bits, and KeepsGrey alone decides that
// its grey pages stay 8-bit.
bool Wide32(Layout layout)
{
    return layout == Layout::Rgb32 || layout == Layout::Rgb32OrGrey;
}

bool KeepsGrey(Layout layout)
{
    return layout == Layout::Native || layout == Layout::Rgb32OrGrey;
}

void Reuse(QImage& into, int w, int h, QImage::Format fmt)
{
    // Reallocates only when the size or format differs or the buffer is shared with another
    // QImage; otherwise the old pixels stay for the decoder to overwrite.
    if (into.width() != w || into.height() != h || into.format() != fmt || !into.isDetached()) {
        // Drops this image's hold on the old buffer before allocating, so a large old page and its
        // replacement need not both be held.
        into = QImage();
        into = QImage(w, h, fmt);
    }
    if (into.isNull())
        kolba::ThrowNoMemory();
}

TDecoder DecoderFor(FREE_IMAGE_FORMAT fif)
{
    // Only the common raster types are handed to FreeImage's decoders.
    struct TEntry {
        FREE_IMAGE_FORMAT fif;
        TDecoder decoder;
    };
    static constexpr TEntry kDecoders[] = {
        {FIF_BMP, DecodeBmpFile},   {FIF_JPEG, DecodeJpegFile}, {FIF_PNG, DecodePngFile},
        {FIF_TIFF, DecodeTiffFile}, {FIF_GIF, DecodeOtherFile}, {FIF_ICO, DecodeOtherFile},
    };
    for (const TEntry& e : kDecoders)
        if (e.fif == fif)
            return e.decoder;
    // A format missing from the table, FIF_UNKNOWN included, gives null.
    return nullptr;
}

}  // namespace kolba::workspace::decode
