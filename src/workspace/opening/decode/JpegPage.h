// JPEG pages: the file's segments read once (density, Exif orientation and
// resolution, sample precision), its pixels through libjpeg, or FreeImage for the
// JPEGs of four channels.
#pragma once

#include "workspace/opening/decode/FreeImagePage.h"
#include "workspace/opening/decode/PageDecoder.h"

#include <QByteArray>
#include <QString>

namespace kolba::workspace::decode {

// A JPEG as FreeImage is given it. FreeImage's readers of JPEG metadata (Exif with
// its maker notes, XMP, IPTC) read past the end of malformed blocks: the segments
// APP1 to APP13 and APP15 are left out (APP0 keeps the density, APP14 the Adobe
// colour transform), and the Exif orientation and resolution are read here. A
// segment that runs past the end of the file ends it.
struct TJpeg {
    QByteArray bytes;
    int orientation = 1;
    bool density = false;                 // a JFIF segment gives the density
    unsigned exifDpmX = 0, exifDpmY = 0;  // the Exif resolution, for a JPEG without that density
    int precision = 0;                    // bits of a sample, by the frame header (0 without one)
};

// The reason for a JPEG of 12-bit samples, which the JPEG library here does not decode.
constexpr const char* kJpeg12Bit = "JPEG samples of 12 bits are not read";

// False when the file cannot be opened or does not start as a JPEG.
bool ReadJpeg(const QString& path, TJpeg& out);

// FreeImage's reading of a JPEG's bytes.
DibPtr LoadJpeg(const TJpeg& jpeg, int flags);

// A JPEG's resolution, with dpmX and dpmY holding its JFIF density (0 without one):
// the Exif block's where either of its values is plausible, as other readers take
// it, else that density.
void JpegDotsPerMeter(const TJpeg& jpeg, unsigned& dpmX, unsigned& dpmY);

void DecodeJpegFile(const TPageRequest& request, QImage& out, TStoredPage& stored);

}  // namespace kolba::workspace::decode
