// Fuzzes what the scanning code reads of a delivered bitmap: the bytes become a
// global-memory block, whose BMP file header is computed and whose pixels are viewed
// as an image and drawn as a thumbnail.
#include "workspace/MultiTWAIN.h"
#include "workspace/uScanning.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(8) << 20))
        return 0;
    TW_HANDLE h = twmem::TwGlobalAlloc(size);
    if (!h)
        return 0;
    if (size)
        std::memcpy(twmem::TwGlobalLock(h), data, size);
    unsigned char header[14];
    std::size_t dibBytes = 0;
    if (TWAIN_BmpFileHeader(static_cast<unsigned char*>(twmem::TwGlobalLock(h)), size, header, dibBytes) &&
        dibBytes > size)
        std::abort();
    const QImage view = TScanning::DibView(twmem::TwGlobalLock(h), size);
    if (!view.isNull() && qint64(view.width()) * view.height() <= (qint64(4) << 20))
        (void)TScanning::Thumbnail(view, 64, true);
    TWAIN_FreeDib(h);
    return 0;
}
