// Fuzzes the data source's conversion of a SANE frame into the packed DIB a scan
// delivers: the first 12 bytes give the frame's parameters (format, depth, pixels
// and bytes per line, lines, resolution), the rest is the frame's data. A DIB that
// comes back must be one the scanning code writes and views whole.
#include "platform/twain/SaneDevice.h"
#include "workspace/MultiTWAIN.h"
#include "workspace/uScanning.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int U16(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12 || size > (size_t(4) << 20))
        return 0;
    static const SANE_Frame kFormats[] = {SANE_FRAME_GRAY, SANE_FRAME_RGB, SANE_FRAME_RED, SANE_FRAME_GREEN,
                                          SANE_FRAME_BLUE};
    static const int kDepths[] = {1, 8, 16, 0, 2, 4, 12, 24};
    SANE_Parameters p{};
    p.format = kFormats[data[0] % 5];
    p.last_frame = SANE_TRUE;
    p.depth = kDepths[data[1] % 8];
    p.pixels_per_line = U16(data + 2) - 8;  // a few negative ones too
    p.bytes_per_line = U16(data + 4) - 8;
    p.lines = U16(data + 6) - 8;
    const double dpi = U16(data + 8) / 4.0;
    // Pages of up to 1024 x 1024 pixels keep the fuzzer fast.
    if ((long long)p.pixels_per_line * p.lines > (1LL << 20))
        return 0;
    const unsigned char* frame = data + 12;
    const std::size_t frameSize = size - 12;
    TW_HANDLE dib = kolba::twain::MakeDib(p, frame, frameSize, dpi);
    if (!dib)
        return 0;
    auto* block = static_cast<unsigned char*>(twmem::TwGlobalLock(dib));
    const std::size_t blockSize = twmem::TwGlobalSize(dib);
    unsigned char header[14];
    std::size_t dibBytes = 0;
    if (!TWAIN_BmpFileHeader(block, blockSize, header, dibBytes) || dibBytes > blockSize)
        std::abort();
    const QImage view = TScanning::DibView(block, blockSize);
    if (view.width() != p.pixels_per_line || view.height() != p.lines)
        std::abort();
    (void)TScanning::Thumbnail(view, 32, true);
    twmem::TwGlobalUnlock(dib);
    TWAIN_FreeDib(dib);
    return 0;
}
