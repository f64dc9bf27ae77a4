// Pages through FreeImage: its bitmap copied into a QImage, its refusals told
// apart from a lack of memory, and the decoder of the formats read by FreeImage
// alone (GIF, ICO).
#pragma once

#include "workspace/opening/decode/PageDecoder.h"

#include <FreeImage.h>

#include <memory>
#include <string>

namespace kolba::workspace::decode {

struct DibDeleter {
    void operator()(FIBITMAP* dib) const { FreeImage_Unload(dib); }
};
using DibPtr = std::unique_ptr<FIBITMAP, DibDeleter>;

// Copies a FreeImage bitmap into `into` (top row first), reusing its buffer.
void ToQImage(FIBITMAP* src, QImage& into, Layout layout);

// FreeImage gives no bitmap both for a file it cannot read and when memory runs
// out: NoMemory when the page's pixels (at 4 bytes) and its 32-bit copy do not
// fit now, else NotImage in the words given.
[[noreturn]] void Refuse(const ImageInfo& info, const std::string& words);

// `dib`, FreeImage's reading of the request's page, into `out`; refused (Refuse)
// when FreeImage gave no bitmap or one without pixels.
void DibToPage(const TPageRequest& request, FIBITMAP* dib, QImage& out);

// GIF and ICO: FreeImage's reading, which tells no resolution of theirs.
void DecodeOtherFile(const TPageRequest& request, QImage& out, TStoredPage& stored);

}  // namespace kolba::workspace::decode
