// PNG pages: grey ones through libpng, plain RGB ones through Qt's reader, the
// rest through FreeImage; the resolution and orientation their chunks give.
#pragma once

#include "workspace/opening/decode/PageDecoder.h"

#include <QString>

namespace kolba::workspace::decode {

// FreeImage reports 72 dpi for a PNG without a pHYs chunk, so the chunk is
// looked up here: true with the horizontal/vertical dots per metre when the
// file has one in metres before its image data.
bool PngPhysDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY);

// The orientation a PNG's eXIf chunk gives (its Exif block, before or after the
// image data); 1 without one. A block that starts with the "Exif\0\0" of a JPEG
// segment is read too.
int PngOrientation(const QString& path);

void DecodePngFile(const TPageRequest& request, QImage& out, TStoredPage& stored);

}  // namespace kolba::workspace::decode
