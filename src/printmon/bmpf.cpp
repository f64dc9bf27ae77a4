// BMP page writer, 1-bit reduction and TIFF page writer.
#include "printmon/bmpf.h"

#include "platform/SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <tiffio.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace kolba::printmon {

namespace {

// Largest page the writers accept: far above any page the interpreter makes.
constexpr std::int64_t kMaxSide = 1 << 24;
// Largest BMP row in bytes (256 MiB) that ReadBmpHeader accepts; with at most kMaxSide rows, row
// offsets stay far inside 64 bits.
constexpr std::uint64_t kMaxRowBytes = 1u << 28;

// Little-endian stores, the byte order of BMP headers; put32 writes the low half first.
void put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}
std::uint32_t get16(const std::uint8_t* p)
{
    return p[0] | (std::uint32_t(p[1]) << 8);
}
std::uint32_t get32(const std::uint8_t* p)
{
    return get16(p) | (get16(p + 2) << 16);
}

// Reads exactly n bytes at off without moving the file position; EINTR is retried, and end of file
// (0) or any error gives false.
bool preadAll(int fd, void* buf, std::size_t n, off_t off)
{
    auto* p = static_cast<std::uint8_t*>(buf);
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, off);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= std::size_t(r);
        off += r;
    }
    return true;
}

bool writeAll(std::FILE* f, const void* p, std::size_t n)
{
    return n == 0 || std::fwrite(p, 1, n, f) == n;
}

// Rows handed to one writev, each with its padding (2 x 512 pieces: IOV_MAX at most).
constexpr std::size_t kRowsPerWrite = 512;

// Writes every buffer of `iov` (consumed as it goes); false with errno on failure.
bool writevAll(int fd, std::vector<iovec>& iov)
{
    // first is the index of the first buffer not yet fully written. Example: with lengths 62, 303
    // and 1, a short write of 100 bytes skips the 62-byte header, leaves left 38, and advances the
    // second buffer to its 39th byte with 265 bytes remaining.
    std::size_t first = 0;
    while (first < iov.size()) {
        const ssize_t n = ::writev(fd, iov.data() + first, int(iov.size() - first));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A zero-byte write while data remains would loop forever, so it is turned into EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        std::size_t left = std::size_t(n);
        while (first < iov.size() && left >= iov[first].iov_len)
            left -= iov[first++].iov_len;
        if (left > 0) {
            iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

// Reads the rows of a bottom-up or top-down uncompressed BMP in large blocks and
// hands them out from the top of the image down.
class BmpRowReader {
public:
    // topDown false: rows in the order the file stores them.
    BmpRowReader(int fd, const BmpHeader& h, bool topDown = true) : m_fd(fd), m_h(h), m_flip(topDown && h.height > 0)
    {
        // A block is as many rows as fit in 4 MiB, at least one and no more than the image has;
        // e.g. rowBytes 7200 gives 582 rows per read.
        m_blockRows = std::uint32_t(std::max<std::uint64_t>(1, kBlockBytes / h.rowBytes));
        m_blockRows = std::min(m_blockRows, h.rows());
    }
    // Row `r` counted from the top; rows are asked for in order. Null on a short read.
    std::uint8_t* row(std::uint32_t r)
    {
        // A row outside the cached block starts a new block at r, so rows asked for in ascending
        // order are each read once.
        if (r < m_first || r >= m_first + m_count) {
            m_first = r;
            m_count = std::min(m_blockRows, m_h.rows() - r);
            // stored index of the block's rows: bottom-up files keep them reversed
            const std::uint32_t lowStored = m_flip ? m_h.rows() - (r + m_count) : r;
            // The whole block is read with one pread, in stored order, starting at its lowest
            // stored index.
            m_buf.resize(std::size_t(m_count * m_h.rowBytes));
            if (!preadAll(m_fd, m_buf.data(), m_buf.size(), off_t(m_h.pixelOffset + lowStored * m_h.rowBytes))) {
                m_count = 0;
                return nullptr;
            }
        }
        const std::uint32_t i = r - m_first;
        // Example with 100 bottom-up rows, r = 10 and 5 rows in the block: stored rows 85..89 were
        // read, and top row 10 is stored row 89, found at index m_count - 1 - 0 = 4.
        const std::uint32_t at = m_flip ? m_count - 1 - i : i;
        return m_buf.data() + std::size_t(at) * m_h.rowBytes;
    }

private:
    static constexpr std::uint64_t kBlockBytes = 4u << 20;
    int m_fd;
    // Kept by reference: the header must outlive the reader.
    const BmpHeader& m_h;
    bool m_flip;
    std::uint32_t m_blockRows = 1;
    std::uint32_t m_first = 0, m_count = 0;
    std::vector<std::uint8_t> m_buf;
};

std::uint64_t fileSizeOf(std::FILE* f)
{
    struct stat st {};
    // A failed fstat or a non-regular file gives 0, which makes ReadBmpHeader reject any
    // uncompressed image since its pixel data cannot fit.
    if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return std::uint64_t(st.st_size);
}

struct TiffCloser {
    void operator()(TIFF* t) const
    {
        if (t)
            TIFFClose(t);
    }
};

}  // namespace

int OpenPageFd(const std::string& name)
{
    // An empty name fails with ENOENT instead of reaching the open call.
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    // A FIFO or device planted at the name would block the job: only a regular file is written.
    return platform::OpenRegularFile(name, O_RDWR | O_CREAT | O_TRUNC, {.ownFile = false});
}

FilePtr OpenPageFile(const std::string& name)
{
    int fd = OpenPageFd(name);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    return FilePtr(f);
}

std::int32_t DpiToPixelsPerMetre(int dpi)
{
    // Outside 1..1000000 dpi the result is 0; the upper bound keeps the converted value inside
    // int32.
    if (dpi <= 0 || dpi > 1000000)
        return 0;
    // Example: 300 dpi / 0.0254 = 11811.02, rounded to 11811 pixels per metre.
    return std::int32_t(std::lround(dpi / 0.0254));
}

int PixelsPerMetreToDpi(std::int32_t ppm)
{
    if (ppm <= 0)
        return 0;
    // Example: 11811 * 0.0254 = 299.9994, rounded back to 300.
    return int(std::lround(ppm * 0.0254));
}

int bmp_save(const std::string& name, const BMPINFO& bmp, int dpi)
{
    // Non-positive sides count as 0, which gives a header-only file.
    const std::uint64_t w = bmp.width > 0 ? std::uint64_t(bmp.width) : 0;
    const std::uint64_t h = bmp.height > 0 ? std::uint64_t(bmp.height) : 0;
    // Rows in the file are padded to whole 32-bit words.
    const std::uint64_t fileRow = (3 * w + 3) / 4 * 4;
    // Example: width 101 gives 303 pixel bytes per row, padded to 304, so one pad byte per row.
    const std::uint64_t image = fileRow * h;
    if (62 + image > 0xFFFFFFFFull)
        return -1;  // the header's 32-bit sizes
    if (image > 0 && !bmp.data)
        return -1;
    const int fd = OpenPageFd(name);
    if (fd < 0)
        return -1;
    // 62-byte header: the 14-byte file header, the 40-byte info header, then 8 bytes left zero;
    // the pixels start at 62, as in the monochrome writer below.
    std::uint8_t hdr[62] = {};
    const std::int32_t ppm = DpiToPixelsPerMetre(dpi);
    hdr[0] = 'B';
    hdr[1] = 'M';
    put32(hdr + 2, std::uint32_t(62 + image));
    put32(hdr + 10, 62);
    put32(hdr + 14, 40);
    put32(hdr + 18, std::uint32_t(w));
    // A positive height marks the rows as stored bottom-up, which is why the loop below writes the
    // last memory row first.
    put32(hdr + 22, std::uint32_t(h));
    put16(hdr + 26, 1);
    put16(hdr + 28, 24);
    put32(hdr + 34, std::uint32_t(image));
    put32(hdr + 38, std::uint32_t(ppm));
    put32(hdr + 42, std::uint32_t(ppm));
    // The rows go bottom row first, many rows to a call.
    const std::size_t rowBytes = std::size_t(3 * w);
    static const std::uint8_t kPad[3] = {};
    const std::size_t pad = std::size_t(fileRow) - rowBytes;
    std::vector<iovec> iov;
    // At most 2 * kRowsPerWrite pieces per writev, plus room for the header that rides in the
    // first batch.
    iov.reserve(2 * kRowsPerWrite + 1);
    iov.push_back({hdr, sizeof hdr});
    bool ok = true;
    for (std::uint64_t r = h; ok;) {
        // Each batch takes rows until two more pieces would pass the limit; r counts down, so
        // memory row h - 1 goes first.
        while (r > 0 && iov.size() + 2 <= 2 * kRowsPerWrite) {
            --r;
            iov.push_back({bmp.data + r * rowBytes, rowBytes});
            if (pad)
                iov.push_back({const_cast<std::uint8_t*>(kPad), pad});
        }
        // The batch is empty only once r reached 0 and the last batch was written, which ends the
        // loop; a zero-height image writes just the header.
        if (iov.empty())
            break;
        ok = writevAll(fd, iov);
        iov.clear();
    }
    // A failing close also fails the page, since some write errors are reported only at close.
    if (::close(fd) != 0)
        ok = false;
    return ok ? 0 : -1;
}

bool ReadBmpHeader(std::FILE* f, BmpHeader& h, std::uint64_t fileSize)
{
    // The 14-byte file header plus the 4-byte size field that starts every info header.
    std::uint8_t fh[18];
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(fh, 1, 18, f) != 18)
        return false;
    if (fh[0] != 'B' || fh[1] != 'M')
        return false;
    h.pixelOffset = get32(fh + 10);
    h.headerSize = get32(fh + 14);
    // Accepts the 12-byte core header or info headers of 40 to 64 bytes; the rest of the header
    // goes into ih, shifted by the 4 bytes already read.
    if (h.headerSize < 12 || h.headerSize > 64)
        return false;
    std::uint8_t ih[64] = {};
    if (std::fread(ih, 1, h.headerSize - 4, f) != h.headerSize - 4)
        return false;
    // Core headers hold 16-bit width, height, planes and bit count, and no compression, resolution
    // or palette fields.
    if (h.headerSize == 12) {
        h.width = std::int32_t(get16(ih));
        h.height = std::int32_t(get16(ih + 2));
        h.planes = std::uint16_t(get16(ih + 4));
        h.bitCount = std::uint16_t(get16(ih + 6));
    } else {
        if (h.headerSize < 40)
            return false;
        h.width = std::int32_t(get32(ih));
        h.height = std::int32_t(get32(ih + 4));
        h.planes = std::uint16_t(get16(ih + 8));
        h.bitCount = std::uint16_t(get16(ih + 10));
        h.compression = get32(ih + 12);
        h.ppmX = std::int32_t(get32(ih + 20));
        h.ppmY = std::int32_t(get32(ih + 24));
        h.colorsUsed = get32(ih + 28);
    }
    // A negative height means top-down rows; either sign is bounded by kMaxSide, and zero is
    // refused.
    if (h.width <= 0 || h.width > kMaxSide || h.height == 0 || h.height < -kMaxSide || h.height > kMaxSide)
        return false;
    // Rows are padded to 32-bit words: width 10 at 24 bits is 240 bits, 256 after rounding, so 32
    // bytes.
    h.rowBytes = (std::uint64_t(h.width) * h.bitCount + 31) / 32 * 4;
    if (h.rowBytes == 0 || h.rowBytes > kMaxRowBytes)
        return false;
    // Only uncompressed images are checked to have their pixel data entirely inside the file,
    // after the headers.
    if (h.compression == 0) {
        const std::uint64_t end = std::uint64_t(h.pixelOffset) + h.rowBytes * h.rows();
        if (h.pixelOffset < 14 + h.headerSize || end > fileSize)
            return false;
    }
    return true;
}

namespace {

// 24 bytes (8 pixels) that are all 0xFF.
bool white8(const std::uint8_t* p)
{
    // The three words cover the 24 bytes exactly; their AND is all ones only if every byte is
    // 0xFF.
    std::uint64_t a, b, c;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 16, 8);
    return (a & b & c) == ~std::uint64_t(0);
}

}  // namespace

namespace {

// Eight pixels to one byte, pixel 0 in the most significant bit: set where the
// pixel is light.
unsigned lightBits8(const std::uint8_t* bgr)
{
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) {
        // nearer to white than to black: set bit in the plain form
        const unsigned light = unsigned(bgr[3 * i]) + bgr[3 * i + 1] + bgr[3 * i + 2] > 382;
        // Pixel 0 lands in bit 7. Threshold example: grey 128,128,128 sums to 384 and is light;
        // 127,127,127 sums to 381 and is dark.
        byte |= light << (7 - i);
    }
    return byte;
}

#if defined(__x86_64__) || defined(__i386__)
// Byte shuffles that gather channel c of eight pixels into 16-bit lanes, pixel 7
// in lane 0: from bytes 0..15 and from bytes 8..23 of the pixels.
struct GatherMasks {
    alignas(16) std::int8_t fromLo[3][16];
    alignas(16) std::int8_t fromHi[3][16];
};
// Lane 0 takes pixel 7, so after packing, movemask bit i belongs to pixel 7 - i, matching
// lightBits8's pixel 0 in bit 7.
constexpr GatherMasks makeGatherMasks()
{
    GatherMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int lane = 0; lane < 8; ++lane) {
            // at is the byte offset of channel c of the lane's pixel; offsets up to 15 come from
            // lo, the rest from hi at at - 8. Example: lane 0, c 0 is pixel 7's blue at 21, taken
            // from hi index 13.
            const int at = 3 * (7 - lane) + c;
            m.fromLo[c][2 * lane] = std::int8_t(at <= 15 ? at : -1);
            m.fromHi[c][2 * lane] = std::int8_t(at > 15 ? at - 8 : -1);
            // An index of -1 has its top bit set, so pshufb writes zero there; each lane's high
            // byte is zero and the lane holds its byte zero-extended.
            m.fromLo[c][2 * lane + 1] = m.fromHi[c][2 * lane + 1] = -1;
        }
    return m;
}
constexpr GatherMasks kGather = makeGatherMasks();

// lightBits8 with SSSE3: the three channels summed in 16-bit lanes and compared.
__attribute__((target("ssse3"))) unsigned lightBits8Ssse3(const std::uint8_t* bgr)
{
    // The two overlapping loads read exactly the 24 bytes of the eight pixels, nothing past them.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr));      // bytes 0..15
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 8));  // bytes 8..23
    __m128i sum = _mm_setzero_si128();
    // The sum of three channels is at most 765, so the signed 16-bit compare against 382 is exact.
    for (int c = 0; c < 3; ++c) {
        const __m128i fromLo = _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.fromLo[c]));
        const __m128i fromHi = _mm_load_si128(reinterpret_cast<const __m128i*>(kGather.fromHi[c]));
        sum = _mm_add_epi16(sum, _mm_or_si128(_mm_shuffle_epi8(lo, fromLo), _mm_shuffle_epi8(hi, fromHi)));
    }
    const __m128i light = _mm_cmpgt_epi16(sum, _mm_set1_epi16(382));
    // packs turns each 0 or -1 lane into one byte; movemask then gives one bit per byte, and only
    // the low 8 bits carry pixels.
    return unsigned(_mm_movemask_epi8(_mm_packs_epi16(light, _mm_setzero_si128()))) & 0xFFu;
}

bool haveSsse3()
{
    // The CPU check runs once, on the first call.
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

namespace {

template <unsigned (*Bits8)(const std::uint8_t*)>
__attribute__((always_inline)) inline void packMono(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* out,
                                                    bool invert)
{
    // invert flips each packed byte, so set bits mark dark pixels instead of light ones.
    const std::uint8_t flip = invert ? 0xFF : 0x00;
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8, bgr += 24) {
        if (white8(bgr)) {  // the common case on a printed page
            *out++ = std::uint8_t(0xFF ^ flip);
            continue;
        }
        *out++ = std::uint8_t(Bits8(bgr) ^ flip);
    }
    // Tail pixels fill the top bits of one last byte, and its unused low bits stay 0 whatever
    // invert is; e.g. width 10 gives one full byte, then a byte with 2 meaningful bits.
    if (x < width) {
        unsigned byte = 0;
        for (int i = 0; x < width; ++x, ++i, bgr += 3) {
            const bool light = unsigned(bgr[0]) + bgr[1] + bgr[2] > 382;
            if (light != invert)
                byte |= 0x80u >> i;
        }
        *out = std::uint8_t(byte);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void packMonoSsse3(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* out,
                                                    bool invert)
{
    packMono<lightBits8Ssse3>(bgr, width, out, invert);
}
#endif

}  // namespace

void PackMonoRow(const std::uint8_t* bgr, std::int32_t width, std::uint8_t* out, bool invert)
{
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3()) {
        packMonoSsse3(bgr, width, out, invert);
        return;
    }
#endif
    packMono<lightBits8>(bgr, width, out, invert);
}

bool convert_bitmap_to_monochrome(const std::string& source, const std::string& target, bool invert)
{
    std::vector<std::uint8_t> bits;
    BmpHeader h;
    {
        FilePtr in(std::fopen(source.c_str(), "rb"));
        if (!in || !ReadBmpHeader(in.get(), h, fileSizeOf(in.get())))
            return false;
        if (h.bitCount != 24 || h.planes != 1 || h.compression != 0)
            return false;
        // Output rows are padded to 32-bit words: width 10 needs 2 bytes, rounded up to 4.
        const std::uint64_t outRow = (std::uint64_t(h.width) + 31) / 32 * 4;
        bits.assign(outRow * h.rows(), 0);
        // With topDown false, rows are taken and written in stored order, and the header repeats
        // the source height with its sign, so the orientation is kept.
        BmpRowReader reader(::fileno(in.get()), h, false);
        for (std::uint32_t r = 0; r < h.rows(); ++r) {
            const std::uint8_t* row = reader.row(r);
            if (!row)
                return false;
            PackMonoRow(row, h.width, bits.data() + r * outRow, invert);
        }
    }
    // The source is fully read and closed before the target is opened and truncated, so the target
    // may name the source.
    FilePtr out = OpenPageFile(target);
    if (!out)
        return false;
    const std::uint64_t image = bits.size();
    std::uint8_t hdr[62] = {};
    hdr[0] = 'B';
    hdr[1] = 'M';
    put32(hdr + 2, std::uint32_t(62 + image));
    put32(hdr + 10, 62);
    put32(hdr + 14, 40);
    put32(hdr + 18, std::uint32_t(h.width));
    put32(hdr + 22, std::uint32_t(h.height));
    put16(hdr + 26, 1);
    put16(hdr + 28, 1);
    put32(hdr + 34, std::uint32_t(image));
    put32(hdr + 38, std::uint32_t(h.ppmX));
    put32(hdr + 42, std::uint32_t(h.ppmY));
    // Two palette entries; the palette starts at byte 54, where entry 0 stays all zero (black).
    put32(hdr + 46, 2);
    // colour table: black, white (entry 1 is white whatever the bits mean)
    hdr[58] = hdr[59] = hdr[60] = 0xFF;
    bool ok = writeAll(out.get(), hdr, sizeof hdr) && writeAll(out.get(), bits.data(), bits.size());
    // fclose's result counts, so a write error reported late still fails the conversion.
    if (std::fclose(out.release()) != 0)
        ok = false;
    return ok;
}

void rearrangePixels(std::uint8_t* row, std::uint32_t pixels, int bitsPerPixel)
{
    // 24 bits: BGR to RGB in place. 32 bits: BGRx squeezed to RGB in place, writing 3 bytes for
    // every 4 read, so the writes never overtake the reads. Other depths are left as they are.
    if (bitsPerPixel == 24) {
        for (std::uint32_t i = 0; i < pixels; ++i, row += 3)
            std::swap(row[0], row[2]);
    } else if (bitsPerPixel == 32) {
        const std::uint8_t* in = row;
        std::uint8_t* out = row;
        for (std::uint32_t i = 0; i < pixels; ++i, in += 4, out += 3) {
            const std::uint8_t b = in[0], g = in[1], r = in[2];
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
    }
}

namespace {

// What the TIFF page writer needs of its source.
struct TiffSource {
    std::uint32_t width = 0, length = 0;
    int bits = 24;                    // bits per pixel of the rows handed out
    std::vector<std::uint16_t> cmap;  // palette sources that are not CCITT
    int dpiX = 0, dpiY = 0;
    // Fills `out` with TIFF row r (top-down) as the scanline; false stops the page.
    virtual bool row(std::uint32_t r, std::uint8_t* out) = 0;
    virtual ~TiffSource() = default;
    const std::atomic<bool>* abandon = nullptr;  // set: the page is not wanted any more
    // Padded to 32-bit words like BMP rows, so a scanline buffer of this size also holds a whole
    // BMP row.
    std::uint64_t rowBytes() const { return (std::uint64_t(width) * std::uint64_t(bits) + 31) / 32 * 4; }
};

int writeTiff(const std::string& outName, int compression, TiffSource& src)
{
    const int bits = src.bits;
    const bool ccitt = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    const bool palette = bits <= 8;
    const int fd = OpenPageFd(outName);
    if (fd < 0)
        return -2;
    // If TIFFFdOpen fails, the descriptor and the empty file are cleaned up here, since no TIFF
    // owns them yet.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(fd, outName.c_str(), "w"));
    if (!tif) {
        ::close(fd);
        ::unlink(outName.c_str());
        return -2;
    }
    // a page that fails half-way leaves no file behind
    struct Remover {
        const std::string& name;
        std::unique_ptr<TIFF, TiffCloser>& tif;
        bool keep = false;
        ~Remover()
        {
            if (!keep) {
                // Declared after tif, this runs first on return: the TIFF is closed before its
                // file is unlinked; with keep set, tif then closes normally.
                tif.reset();
                ::unlink(name.c_str());
            }
        }
    } remover{outName, tif};
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, src.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, src.length);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const int spp = palette ? 1 : 3;
    // Palette rows keep their own depth in one sample; RGB rows have three samples, and 32-bit
    // sources get 8 per sample because rearrangePixels has already reduced them to RGB.
    const int bps = palette ? bits : (bits == 32 ? 8 : bits / 3);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (ccitt) {
        // MINISWHITE: a set bit is black, which is why page rows are packed with invert true.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, 0);
        else
            TIFFSetField(t, TIFFTAG_GROUP4OPTIONS, 0);
        TIFFSetField(t, TIFFTAG_FAXMODE, FAXMODE_CLASSIC);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        if (!src.cmap.empty()) {
            const std::size_t n = src.cmap.size() / 3;
            // cmap holds three arrays of n entries: red, then green, then blue.
            TIFFSetField(t, TIFFTAG_COLORMAP, src.cmap.data(), src.cmap.data() + n, src.cmap.data() + 2 * n);
        }
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    if (src.dpiX > 0 && src.dpiY > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, float(src.dpiX));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, float(src.dpiY));
    }
    // the scanline is rewritten in place by the predictor: a fresh row each time
    std::vector<std::uint8_t> row(src.rowBytes());
    for (std::uint32_t r = 0; r < src.length; ++r) {
        // The abandon flag is checked before each row, so a page no longer wanted stops within one
        // row, and Remover then deletes the partial file.
        if (src.abandon && src.abandon->load(std::memory_order_relaxed))
            return -2;
        if (!src.row(r, row.data()))
            return -2;
        if (TIFFWriteScanline(t, row.data(), r, 0) < 0)
            return -2;
    }
    // Only a written directory keeps the file; every earlier return gives -2 and removes it.
    if (!TIFFWriteDirectory(t))
        return -2;
    remover.keep = true;
    return 0;
}

// Rows of a BMP file, reordered as the TIFF wants them.
struct BmpFileSource final : TiffSource {
    BmpRowReader reader;
    std::uint64_t fileRowBytes;
    BmpFileSource(int fd, const BmpHeader& h) : reader(fd, h), fileRowBytes(h.rowBytes) {}
    bool row(std::uint32_t r, std::uint8_t* out) override
    {
        const std::uint8_t* in = reader.row(r);
        if (!in)
            return false;
        // Copies the whole padded BMP row; the scanline buffer has the same size because bits
        // equals the BMP's bit count.
        std::memcpy(out, in, std::size_t(fileRowBytes));
        rearrangePixels(out, width, bits);
        return true;
    }
};

// Rows of a page image: 1-bit dark-is-set rows for CCITT, RGB rows for LZW.
struct PageSource final : TiffSource {
    const BMPINFO& page;
    bool mono;
    const std::uint8_t* drawn;
    const std::uint8_t* packed;
    // packed is kept only when drawn is given, since the row markers decide when it is read.
    PageSource(const BMPINFO& p, bool m, const std::uint8_t* d, const std::uint8_t* k)
        : page(p), mono(m), drawn(d), packed(d ? k : nullptr)
    {
    }
    bool row(std::uint32_t r, std::uint8_t* out) override
    {
        // Page rows are top-down, 3 bytes per pixel, with no padding.
        const std::uint8_t* in = page.data + std::uint64_t(r) * std::uint64_t(width) * 3;
        const std::size_t monoBytes = (std::size_t(width) + 7) / 8;
        // drawn marks each row: 0 means nothing was drawn, so an all-zero row is white under
        // MINISWHITE; kRowPacked means a packed copy of the row waits in packed.
        if (mono && drawn && !drawn[r]) {
            std::memset(out, 0, monoBytes);  // a white row: no set bit
        } else if (mono && packed && drawn[r] == kRowPacked) {
            std::memcpy(out, packed + std::size_t(r) * monoBytes, monoBytes);
        } else if (mono) {
            PackMonoRow(in, std::int32_t(width), out, true);
        } else {
            std::memcpy(out, in, std::size_t(width) * 3);
            rearrangePixels(out, width, 24);
        }
        return true;
    }
};

}  // namespace

// Returns -1 when the BMP cannot be opened, and -2 for everything else, including an unsupported
// header, bit depth or compression, or a failed write.
int start_toTiff(const std::string& name, int compression)
{
    FilePtr in(std::fopen(name.c_str(), "rb"));
    if (!in)
        return -1;
    BmpHeader h;
    if (!ReadBmpHeader(in.get(), h, fileSizeOf(in.get())))
        return -2;
    const int bits = h.bitCount;
    // OS/2 headers are not read here; RLE pages are never written by the monitor
    if (h.headerSize == 12 || h.planes != 1 || h.compression != 0)
        return -2;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return -2;
    const bool ccitt = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    if (compression != COMPRESSION_CCITTFAX3 && compression != COMPRESSION_CCITTFAX4 && compression != COMPRESSION_LZW)
        return -2;
    const bool palette = bits <= 8;
    BmpFileSource src(::fileno(in.get()), h);
    if (palette && !ccitt) {
        // Palette size is colorsUsed, or 2^bits when that is 0, never above 2^bits.
        std::uint32_t entries = h.colorsUsed ? h.colorsUsed : (1u << bits);
        if (entries > (1u << bits))
            entries = 1u << bits;
        std::vector<std::uint8_t> table(4 * std::size_t(entries));
        // The palette follows the info header; each entry is blue, green, red, then a reserved
        // byte.
        if (std::fseek(in.get(), long(14 + h.headerSize), SEEK_SET) != 0 ||
            std::fread(table.data(), 1, table.size(), in.get()) != table.size())
            return -2;
        const std::size_t n = std::size_t(1) << bits;
        src.cmap.assign(3 * n, 0);
        for (std::uint32_t i = 0; i < entries; ++i) {
            // 8-bit levels become 16-bit TIFF levels: 255 * 257 = 65535. Entries past the file's
            // count stay black.
            src.cmap[i] = std::uint16_t(table[4 * i + 2] * 257);
            src.cmap[n + i] = std::uint16_t(table[4 * i + 1] * 257);
            src.cmap[2 * n + i] = std::uint16_t(table[4 * i] * 257);
        }
    }
    if (ccitt && bits != 1)
        return -2;  // CCITT codes only bilevel rows
    src.width = std::uint32_t(h.width);
    src.length = h.rows();
    src.bits = bits;
    src.dpiX = PixelsPerMetreToDpi(h.ppmX);
    src.dpiY = PixelsPerMetreToDpi(h.ppmY);
    // The TIFF is written beside the BMP, named with ".tif" appended.
    return writeTiff(name + ".tif", compression, src);
}

int PageFileDpi(int dpi)
{
    // The resolution a page file will show: dpi through the pixels-per-metre round trip, e.g. 300
    // stays 300.
    return PixelsPerMetreToDpi(DpiToPixelsPerMetre(dpi));
}

bool PageFitsBmp(const BMPINFO& page)
{
    if (page.width <= 0 || page.height <= 0 || !page.data)
        return false;
    // Counts 3 bytes per pixel plus the 62-byte header against the 32-bit size limit, and bounds
    // each side by kMaxSide.
    return 62 + 3 * std::uint64_t(page.width) * std::uint64_t(page.height) <= 0xFFFFFFFFull && page.width <= kMaxSide &&
           page.height <= kMaxSide;
}

int WritePageTiff(const std::string& tifName, const BMPINFO& page, int dpi, int compression,
                  const std::uint8_t* drawnRows, const std::uint8_t* monoRows, const std::atomic<bool>* abandon)
{
    const bool ccitt = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    if (!ccitt && compression != COMPRESSION_LZW)
        return -2;
    if (!PageFitsBmp(page)) {
        // errno is cleared so that a caller does not report a stale system error for a page that
        // is only too large.
        errno = 0;
        return -2;
    }
    PageSource src(page, ccitt, drawnRows, monoRows);
    src.width = std::uint32_t(page.width);
    src.length = std::uint32_t(page.height);
    // CCITT pages are 1-bit, the others 24-bit RGB.
    src.bits = ccitt ? 1 : 24;
    src.dpiX = src.dpiY = PageFileDpi(dpi);
    src.abandon = abandon;
    return writeTiff(tifName, compression, src);
}

}  // namespace kolba::printmon
