// Fuzzes the JPEG header reader of the PDF document and its quality check.
#include "platform/pdf/JpegCodec.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    kolba::platform::JpegHeader h;
    if (kolba::platform::ReadJpegHeader(bytes, h)) {
        for (int q : {25, 50, 75, 100})
            kolba::platform::JpegHasQuality(h, q);
    }
    return 0;
}
