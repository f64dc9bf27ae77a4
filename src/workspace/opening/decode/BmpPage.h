// BMP pages: FreeImage's reading, Qt's for the version 4 and 5 headers FreeImage
// refuses, and the resolution of the info header.
#pragma once

#include "workspace/opening/decode/PageDecoder.h"

#include <QSize>
#include <QString>

namespace kolba::workspace::decode {

// Resolution fields of a BMP info header (any version from 40 bytes on);
// FreeImage reads them as 0 from the version 4 and 5 headers.
bool BmpDotsPerMeter(const QString& path, unsigned& dpmX, unsigned& dpmY);

// FreeImage refuses BMP files with version 4 and 5 info headers (as written
// by many programs); Qt's BMP reader takes them.
bool QtBmpSize(const QString& path, QSize& size);

void DecodeBmpFile(const TPageRequest& request, QImage& out, TStoredPage& stored);

}  // namespace kolba::workspace::decode
