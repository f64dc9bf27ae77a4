// The conversion of CUPS raster into the monitor's PCL raster stream (see
// rastertokolba.cpp for the stream and the page mapping).
#include "app/RasterToKolba.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_cancelled = 0;

// The page buffer the monitor allocates for each resolution (rows H, pixels W).
struct Frame {
    int dpi = 300;
    int scale = 2;  // 600ths of an inch per pixel
    int height = 3508;
    int width = 2480;
};

Frame frameFor(int dpi, bool landscape)
{
    Frame f;
    switch (dpi) {
    // A4 (595 x 842 points): at 100 and 200 dpi rounded up, at 300 and 600 dpi as
    // many rows as CUPS's A4 raster has.
    case 100: f = {100, 6, 1170, 827}; break;
    case 200: f = {200, 3, 2339, 1653}; break;
    case 600: f = {600, 1, 7017, 4960}; break;
    default: f = {300, 2, 3508, 2480}; break;
    }
    if (landscape) {
        const int h = f.height;
        f.height = f.width;
        f.width = h / 4 * 4;
    }
    return f;
}

// The supported resolution nearest to a raster's.
int nearestDpi(unsigned dpi)
{
    static const int supported[] = {100, 200, 300, 600};
    int best = 300;
    long bestDiff = -1;
    for (int s : supported) {
        const long diff = std::labs(static_cast<long>(dpi) - s);
        if (bestDiff < 0 || diff < bestDiff) {
            best = s;
            bestDiff = diff;
        }
    }
    return best;
}

// Collects the output as pieces and writes them with writev: commands and rows that
// change before the next flush are copied, rows of the caller's read block
// (stable until flush()) are written from where they are.
class PclWriter {
public:
    explicit PclWriter(int fd) : m_fd(fd) {}

    void command(const std::string& text)
    {
        put("\x1b*");
        put(text);
    }
    void put(const std::string& s) { put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    // Copies the bytes.
    void put(const uint8_t* data, size_t n)
    {
        if (n == 0)
            return;
        if (!m_pieces.empty() && !m_pieces.back().ptr)
            m_pieces.back().len += n;
        else
            m_pieces.push_back({nullptr, m_arena.size(), n});
        m_arena.insert(m_arena.end(), data, data + n);
        flushIfBig();
    }
    // The bytes stay where they are until the next flush().
    void borrow(const uint8_t* data, size_t n)
    {
        if (n == 0)
            return;
        m_pieces.push_back({data, 0, n});
        m_borrowed += n;
        flushIfBig();
    }
    bool flush()
    {
        writePieces();
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    int error() const { return m_errno; }

private:
    struct Piece {
        const uint8_t* ptr;  // null: in the arena at `off`
        size_t off;
        size_t len;
    };
    void flushIfBig()
    {
        if (m_arena.size() + m_borrowed >= (1u << 20) || m_pieces.size() >= 960)
            writePieces();
    }
    void writePieces()
    {
        std::vector<iovec> iov;
        iov.reserve(m_pieces.size());
        for (const Piece& p : m_pieces)
            iov.push_back({const_cast<uint8_t*>(p.ptr ? p.ptr : m_arena.data() + p.off), p.len});
        size_t first = 0;
        while (!m_failed && first < iov.size()) {
            const int count = static_cast<int>(std::min<size_t>(iov.size() - first, 1024));
            const ssize_t n = ::writev(m_fd, iov.data() + first, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = EIO;
                setFailed();
                break;
            }
            size_t left = static_cast<size_t>(n);
            while (first < iov.size() && left >= iov[first].iov_len)
                left -= iov[first++].iov_len;
            if (left > 0) {
                iov[first].iov_base = static_cast<uint8_t*>(iov[first].iov_base) + left;
                iov[first].iov_len -= left;
            }
        }
        m_pieces.clear();
        m_arena.clear();
        m_borrowed = 0;
    }
    void setFailed()
    {
        if (!m_failed)
            m_errno = errno;
        m_failed = true;
    }
    int m_fd;
    std::vector<Piece> m_pieces;
    std::vector<uint8_t> m_arena;
    size_t m_borrowed = 0;
    bool m_failed = false;
    int m_errno = 0;
};

// Bytes of `p` up to and including its last byte that is not 0xFF (0 when all are).
size_t lengthBeforeWhite(const uint8_t* p, size_t bytes)
{
    size_t i = bytes;
    while (i >= 32) {
        uint64_t a, b, c, d;
        std::memcpy(&a, p + i - 32, 8);
        std::memcpy(&b, p + i - 24, 8);
        std::memcpy(&c, p + i - 16, 8);
        std::memcpy(&d, p + i - 8, 8);
        if ((a & b & c & d) != ~uint64_t(0))
            break;
        i -= 32;
    }
    while (i > 0 && p[i - 1] == 0xFF)
        --i;
    return i;
}

// TIFF PackBits (PCL compression method 2) of `n` bytes into `out` (room for
// n + n / 128 + 1 bytes); the length written.
size_t packBits(const uint8_t* p, size_t n, uint8_t* out)
{
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i])
            ++run;
        if (run >= 3) {
            out[o++] = static_cast<uint8_t>(257 - run);  // -(run - 1)
            out[o++] = p[i];
            i += run;
            continue;
        }
        // bytes as they are, up to the next run of three
        const size_t start = i;
        while (i < n && i - start < 128 && !(i + 2 < n && p[i] == p[i + 1] && p[i] == p[i + 2]))
            ++i;
        out[o++] = static_cast<uint8_t>(i - start - 1);
        std::memcpy(out + o, p + start, i - start);
        o += i - start;
    }
    return o;
}

// PackBits with runs of three or more and every other byte as a literal of its
// own: no three bytes in a row can be "r", "C" or "B" and a form feed, since every
// data byte follows a count byte (0 for a literal, 0x81..0xFE for a run). Room for
// 2 * n bytes in `out`; the length written.
size_t packBitsPlain(const uint8_t* p, size_t n, uint8_t* out)
{
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i])
            ++run;
        if (run < 3)
            run = 1;
        out[o++] = run == 1 ? 0 : static_cast<uint8_t>(257 - run);
        out[o++] = p[i];
        i += run;
    }
    return o;
}

// Delta row (PCL compression method 3) of row `t` (n bytes) against the row sent
// before it, `s` (sn bytes); both are white (0xFF) past their ends, and the row made
// is max(n, sn) bytes long. The length written into `out`, or SIZE_MAX when it
// would exceed `cap`; `out` has room for cap + 16 bytes.
size_t deltaRow(const uint8_t* t, size_t n, const uint8_t* s, size_t sn, uint8_t* out, size_t cap)
{
    const size_t len = std::max(n, sn);
    auto T = [&](size_t i) { return i < n ? t[i] : uint8_t(0xFF); };
    auto S = [&](size_t i) { return i < sn ? s[i] : uint8_t(0xFF); };
    const size_t common = std::min(n, sn);
    size_t o = 0, pos = 0, i = 0;
    while (i < len) {
        // the unchanged bytes, eight at a time where both rows have them
        while (i + 8 <= common && std::memcmp(t + i, s + i, 8) == 0)
            i += 8;
        while (i < len && T(i) == S(i))
            ++i;
        if (i >= len)
            break;
        // up to 8 bytes from the first changed one, ending at a changed one
        size_t last = i;
        for (size_t j = i + 1; j < len && j < i + 8; ++j) {
            if (T(j) != S(j))
                last = j;
            else if (j - last >= 2)
                break;
        }
        const size_t count = last - i + 1;
        size_t offset = i - pos;
        out[o++] = static_cast<uint8_t>(((count - 1) << 5) | std::min<size_t>(offset, 31));
        if (offset >= 31) {
            offset -= 31;
            for (; offset >= 255 && o <= cap; offset -= 255)
                out[o++] = 255;
            out[o++] = static_cast<uint8_t>(offset);
        }
        if (o + count > cap)
            return SIZE_MAX;
        for (size_t k = 0; k < count; ++k)
            out[o++] = T(i + k);
        pos = i = last + 1;
    }
    return o;
}

// The monitor counts a page at "r", "C" or "B" and a form feed anywhere in the data.
bool looksLikePageEnd(const uint8_t* p, size_t n)
{
    for (const uint8_t* q = p + std::min<size_t>(n, 2); q < p + n;) {
        q = static_cast<const uint8_t*>(std::memchr(q, 0x0C, static_cast<size_t>(p + n - q)));
        if (!q)
            return false;
        if ((q[-1] == 'C' || q[-1] == 'B') && q[-2] == 'r')
            return true;
        ++q;
    }
    return false;
}

// The raster stream's reader: counts the bytes handed to libcups, so that a page
// read in blocks of rows still gives every whole row that arrived, and keeps the
// first four (the sync word, which tells compressed from uncompressed streams).
struct RasterInput {
    int fd = -1;
    uint64_t delivered = 0;
    uint8_t sync[4] = {};
    // Version 1 and 3 streams ("RaSt", "RaS3", either byte order) hold plain rows,
    // which libcups reads straight through this reader.
    bool uncompressed() const
    {
        const bool fwd = sync[0] == 'R' && sync[1] == 'a' && sync[2] == 'S' && (sync[3] == 't' || sync[3] == '3');
        const bool rev = sync[3] == 'R' && sync[2] == 'a' && sync[1] == 'S' && (sync[0] == 't' || sync[0] == '3');
        return delivered >= 4 && (fwd || rev);
    }
};

extern "C" ssize_t readRaster(void* ctx, unsigned char* buf, size_t bytes)
{
    auto* in = static_cast<RasterInput*>(ctx);
    for (;;) {
        const ssize_t n = ::read(in->fd, buf, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            for (ssize_t i = 0; i < n && in->delivered + static_cast<uint64_t>(i) < 4; ++i)
                in->sync[in->delivered + static_cast<uint64_t>(i)] = buf[i];
            in->delivered += static_cast<uint64_t>(n);
        }
        return n;
    }
}

// Maps the source page onto frame pixels: box averaging when shrinking,
// nearest neighbour when enlarging, identity (cropped) when the scale is 1.
class PageMapper {
public:
    PageMapper(unsigned srcW, unsigned srcH, double kx, double ky, int outW, int outH)
        : m_srcW(srcW), m_kx(kx), m_ky(ky)
    {
        const long scaledW = static_cast<long>(srcW * kx);
        const long scaledH = static_cast<long>(srcH * ky);
        m_rowW = static_cast<int>(std::min<long>(scaledW, outW));
        m_rows = static_cast<int>(std::min<long>(scaledH, outH));
        m_sum.assign(static_cast<size_t>(m_rowW) * 3, 0);
        m_count.assign(m_rowW, 0);
        setSlots(1);
        m_xmap.resize(kx <= 1.0 ? srcW : m_rowW);
        if (kx <= 1.0) {
            for (unsigned x = 0; x < srcW; ++x)
                m_xmap[x] = static_cast<int>((x + 0.5) * kx);
            // Output columns as spans of the source: runs of columns fed by one source
            // pixel each are copied, columns fed by several are averaged.
            unsigned x = 0;
            for (int ox = 0; ox < m_rowW; ++ox) {
                const unsigned x0 = x;
                while (x < srcW && m_xmap[x] == ox)
                    ++x;
                const int n = static_cast<int>(x - x0);
                if (n == 1 && !m_spans.empty() && m_spans.back().n == 1 && m_spans.back().x + m_spans.back().len == x0)
                    ++m_spans.back().len;
                else
                    m_spans.push_back({ox, x0, 1, n});
            }
            m_first.resize(static_cast<size_t>(srcW) * 3);
        } else {
            for (int x = 0; x < m_rowW; ++x)
                m_xmap[x] = std::min<int>(static_cast<int>(x / kx), static_cast<int>(srcW) - 1);
        }
    }

    int rows() const { return m_rows; }
    int rowWidth() const { return m_rowW; }

    // Output rows kept apart, so that the last `slots` - 1 rows handed out stay as
    // they were while later rows are made.
    void setSlots(unsigned slots)
    {
        m_slots = std::max(1u, slots);
        m_slot = 0;
        m_ring.assign(static_cast<size_t>(m_rowW) * 3 * m_slots, 0xFF);
        m_out = m_ring.data();
    }

    // Feeds source row `sy` (RGB triples); calls emit(row, pixels) for each finished output row.
    template <class Emit> void addRow(unsigned sy, const uint8_t* rgb, Emit&& emit)
    {
        if (m_kx == 1.0 && m_ky == 1.0) {
            // scale 1: the source row itself, cropped to the frame
            if (sy < static_cast<unsigned>(m_rows))
                emit(static_cast<int>(sy), rgb);
            return;
        }
        if (m_ky <= 1.0) {
            const int oy = static_cast<int>((sy + 0.5) * m_ky);
            if (oy != m_pending && m_pending >= 0)
                finish(emit);
            if (oy >= m_rows)
                return;
            m_pending = oy;
            // The first source row of an output row is kept as it is; only an output
            // row made of several source rows is summed.
            if (m_kx <= 1.0 && m_pendingRows == 0) {
                std::memcpy(m_first.data(), rgb, m_first.size());
            } else {
                if (m_kx <= 1.0 && m_pendingRows == 1)
                    accumulate(m_first.data());
                accumulate(rgb);
            }
            ++m_pendingRows;
        } else {
            const int y0 = static_cast<int>(sy * m_ky);
            const int y1 = std::min(static_cast<int>((sy + 1) * m_ky), m_rows);
            if (y0 >= y1)
                return;
            accumulate(rgb);
            nextSlot();
            average();
            for (int y = y0; y < y1; ++y)
                emit(y, m_out);
            clear();
        }
    }

    template <class Emit> void end(Emit&& emit)
    {
        if (m_pending >= 0)
            finish(emit);
    }

private:
    void accumulate(const uint8_t* rgb)
    {
        if (m_kx <= 1.0) {
            for (unsigned x = 0; x < m_srcW; ++x) {
                const int ox = m_xmap[x];
                if (ox >= m_rowW)
                    break;
                for (int c = 0; c < 3; ++c)
                    m_sum[ox * 3 + c] += rgb[x * 3 + c];
                ++m_count[ox];
            }
        } else {
            for (int ox = 0; ox < m_rowW; ++ox) {
                for (int c = 0; c < 3; ++c)
                    m_sum[ox * 3 + c] += rgb[m_xmap[ox] * 3 + c];
                ++m_count[ox];
            }
        }
    }
    void nextSlot()
    {
        m_slot = (m_slot + 1) % m_slots;
        m_out = m_ring.data() + static_cast<size_t>(m_slot) * static_cast<size_t>(m_rowW) * 3;
    }
    void average()
    {
        for (int x = 0; x < m_rowW; ++x) {
            const uint32_t n = m_count[x];
            for (int c = 0; c < 3; ++c)
                m_out[x * 3 + c] = n ? static_cast<uint8_t>((m_sum[x * 3 + c] + n / 2) / n) : 0xFF;
        }
    }
    void clear()
    {
        std::fill(m_sum.begin(), m_sum.end(), 0);
        std::fill(m_count.begin(), m_count.end(), 0);
    }
    template <class Emit> void finish(Emit&& emit)
    {
        nextSlot();
        if (m_kx <= 1.0 && m_pendingRows == 1) {
            mapOneRow(m_first.data());
        } else {
            average();
            clear();
        }
        emit(m_pending, m_out);
        m_pending = -1;
        m_pendingRows = 0;
    }
    // The output row of one source row: what average() gives for it, without the sums.
    void mapOneRow(const uint8_t* rgb)
    {
        for (const Span& sp : m_spans) {
            uint8_t* o = m_out + static_cast<size_t>(sp.ox) * 3;
            if (sp.n == 1) {
                std::memcpy(o, rgb + static_cast<size_t>(sp.x) * 3, static_cast<size_t>(sp.len) * 3);
            } else if (sp.n == 0) {
                o[0] = o[1] = o[2] = 0xFF;
            } else {
                const uint32_t n = static_cast<uint32_t>(sp.n);
                for (int c = 0; c < 3; ++c) {
                    uint32_t sum = 0;
                    for (uint32_t i = 0; i < n; ++i)
                        sum += rgb[(sp.x + i) * 3 + c];
                    o[c] = static_cast<uint8_t>((sum + n / 2) / n);
                }
            }
        }
    }

    unsigned m_srcW;
    double m_kx, m_ky;
    int m_rowW = 0, m_rows = 0;
    int m_pending = -1;
    int m_pendingRows = 0;  // source rows of the pending output row
    struct Span {
        int ox;      // first output column
        unsigned x;  // first source column
        int len;     // output columns (n == 1: as many source columns, copied)
        int n;       // source columns per output column
    };
    std::vector<Span> m_spans;
    std::vector<uint8_t> m_first;  // the pending output row's first source row
    std::vector<uint32_t> m_sum;
    std::vector<uint32_t> m_count;
    std::vector<uint8_t> m_ring;  // m_slots output rows
    unsigned m_slots = 1, m_slot = 0;
    uint8_t* m_out = nullptr;  // the output row being made
    std::vector<int> m_xmap;
};

// A header field of enum type as the number the stream holds (any value may come).
template <class E> unsigned numberOf(const E& field)
{
    static_assert(sizeof(E) == sizeof(unsigned));
    unsigned v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

class Converter {
public:
    Converter(PclWriter& out, const RasterInput& in) : m_out(out), m_in(in) {}

    // Returns false on a raster the filter cannot take (message already printed).
    bool page(cups_raster_t* ras, const cups_page_header2_t& h, int pageNo)
    {
        const unsigned order = numberOf(h.cupsColorOrder), space = numberOf(h.cupsColorSpace);
        if (h.cupsBitsPerColor != 8 || order != CUPS_ORDER_CHUNKED ||
            (space != CUPS_CSPACE_RGB && space != CUPS_CSPACE_SRGB && space != CUPS_CSPACE_ADOBERGB) ||
            h.cupsBitsPerPixel != 24) {
            std::fprintf(stderr, "ERROR: Unsupported raster data (colour space %u, %u bits per colour)\n", space,
                         h.cupsBitsPerColor);
            return false;
        }
        if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.HWResolution[0] == 0 || h.HWResolution[1] == 0 ||
            h.cupsBytesPerLine != h.cupsWidth * 3u || h.cupsWidth > 100000 || h.cupsHeight > 100000) {
            std::fprintf(stderr, "ERROR: Bad raster page header\n");
            return false;
        }
        if (!m_started) {
            const bool landscape = static_cast<double>(h.cupsWidth) / h.HWResolution[0] >
                                   static_cast<double>(h.cupsHeight) / h.HWResolution[1];
            // The PPD names the resolution to send in cupsInteger0; else the raster's own.
            const unsigned wanted = h.cupsInteger[0];
            const bool known = wanted == 100 || wanted == 200 || wanted == 300 || wanted == 600;
            m_frame = frameFor(known ? static_cast<int>(wanted) : nearestDpi(h.HWResolution[0]), landscape);
            std::string dpi = std::to_string(m_frame.dpi);  // built in place: g++ 12 warns falsely on "t" + ...
            m_out.command(dpi.insert(0, 1, 't') += 'R');
            // Picture frame; the monitor takes "0t8129x571" as the landscape frame.
            m_out.command(landscape ? "c0t8129x5715Y" : "c0t5715x8129Y");
            m_started = true;
        }
        std::fprintf(stderr, "INFO: Printing page %d\n", pageNo);

        const int outW = m_frame.width;
        const int outH = m_frame.height;
        double kx = static_cast<double>(m_frame.dpi) / h.HWResolution[0];
        double ky = static_cast<double>(m_frame.dpi) / h.HWResolution[1];
        const double fit = std::min({1.0, outW / (h.cupsWidth * kx), outH / (h.cupsHeight * ky)});
        if (fit < 1.0) {
            kx *= fit;
            ky *= fit;
            std::fprintf(stderr, "DEBUG: Page %d scaled by %.3f to fit the page frame\n", pageNo, fit);
        }
        if (std::abs(kx - 1.0) < 1e-9)
            kx = 1.0;
        if (std::abs(ky - 1.0) < 1e-9)
            ky = 1.0;

        const size_t bpl = h.cupsBytesPerLine;
        // An uncompressed stream is read many rows at a time, and the rows go out
        // from the block or from the mapper's rows, which stay until the block's end.
        const bool blocks = m_in.uncompressed();
        PageMapper mapper(h.cupsWidth, h.cupsHeight, kx, ky, outW, outH);
        // A block is at most kBlockBytes of source rows, of the page's rows and of
        // the output rows made from them (a narrow source enlarged makes long rows).
        const size_t outRowBytes = std::max<size_t>(1, static_cast<size_t>(mapper.rowWidth()) * 3);
        const unsigned blockRows =
            blocks ? static_cast<unsigned>(std::max<size_t>(
                         1, std::min({kBlockBytes / bpl, kBlockBytes / outRowBytes, size_t(h.cupsHeight)})))
                   : 1;
        // a block's source rows make at most blockRows + 1 output rows (one pending),
        // and never more than the page has
        if (blocks)
            mapper.setSlots(std::min<unsigned>(blockRows, static_cast<unsigned>(std::max(mapper.rows(), 0))) + 2);
        m_lastRow = -2;
        m_seed.clear();  // the monitor starts every page without a previous row
        m_seedLen = 0;
        m_rowWidth = mapper.rowWidth();
        bool ok = true;
        m_block.resize(bpl * blockRows);
        m_borrowRows = blocks;
        auto emit = [this](int row, const uint8_t* rgb) { emitRow(row, rgb); };
        for (unsigned y = 0; y < h.cupsHeight;) {
            if (g_cancelled || m_out.failed())
                return false;
            const unsigned n = std::min(blockRows, h.cupsHeight - y);
            const uint64_t before = m_in.delivered;
            const unsigned want = static_cast<unsigned>(bpl * n);
            unsigned rows = n;
            if (cupsRasterReadPixels(ras, m_block.data(), want) != want) {
                // the whole rows that came before the stream ended still count
                rows = blocks ? static_cast<unsigned>(std::min<uint64_t>(n, (m_in.delivered - before) / bpl)) : 0;
                ok = false;
            }
            for (unsigned i = 0; i < rows; ++i)
                mapper.addRow(y + i, m_block.data() + bpl * i, emit);
            // borrowed rows are written before the block is read again
            m_out.flush();
            if (!ok) {
                std::fprintf(stderr, "ERROR: Raster data of page %d ended early\n", pageNo);
                break;
            }
            y += n;
        }
        mapper.end(emit);
        m_out.flush();  // the mapper's rows go with it
        // A blank page still reaches the monitor as a page: one white pixel.
        if (m_lastRow == -2) {
            m_out.command("b0m3W");
            m_out.put("\xff\xff\xff");
        }
        m_out.command("rC");
        m_out.put("\x0c");
        return ok;
    }

private:
    void emitRow(int row, const uint8_t* rgb)
    {
        const size_t bytes = (lengthBeforeWhite(rgb, static_cast<size_t>(m_rowWidth) * 3) + 2) / 3 * 3;
        if (bytes == 0)
            return;  // the page buffer starts white
        // The monitor draws a row of the page's full width only when it comes
        // compressed, and counts pages by "r", "C" or "B" and a form feed anywhere in
        // the data: such a row goes compressed, and a row whose bytes could be taken
        // for a page end goes in a form that cannot be.
        const bool fullWidth = bytes >= static_cast<size_t>(m_frame.width) * 3;
        const uint8_t* data = rgb;
        // The row goes compressed when that is shorter: PackBits, or the changes
        // against the row sent before it; the monitor decodes both to these bytes.
        m_packed.resize(2 * bytes + 16);
        const size_t packed = packBits(data, bytes, m_packed.data());
        m_delta.resize(bytes + 16);
        const size_t delta = deltaRow(data, bytes, m_seed.data(), m_seedLen, m_delta.data(), std::min(bytes, packed));
        int method = 0;
        const uint8_t* sent = data;
        size_t sentBytes = bytes;
        if (delta != SIZE_MAX && delta < std::min(bytes, packed)) {
            method = 3;
            sent = m_delta.data();
            sentBytes = delta;
        } else if (packed < bytes || fullWidth) {
            method = 2;
            sent = m_packed.data();
            sentBytes = packed;
        }
        if (looksLikePageEnd(sent, sentBytes)) {
            method = 2;
            sent = m_packed.data();
            sentBytes = packBitsPlain(data, bytes, m_packed.data());
        }
        // the row the monitor now holds (a delta row keeps the longer row's length)
        if (method == 3) {
            if (bytes >= m_seedLen) {
                m_seed.assign(data, data + bytes);
            } else {
                std::memcpy(m_seed.data(), data, bytes);
                std::memset(m_seed.data() + bytes, 0xFF, m_seedLen - bytes);
            }
        } else {
            m_seed.assign(data, data + bytes);
        }
        m_seedLen = m_seed.size();

        char text[64];
        size_t len = 0;
        if (row != m_lastRow + 1)
            len += static_cast<size_t>(std::snprintf(text, sizeof text, "\x1b*p%dY", row * m_frame.scale));
        len += static_cast<size_t>(std::snprintf(text + len, sizeof text - len, "\x1b*b%dm%zuW", method, sentBytes));
        m_out.put(reinterpret_cast<const uint8_t*>(text), len);
        if (m_borrowRows && sent == rgb)
            m_out.borrow(sent, sentBytes);
        else
            m_out.put(sent, sentBytes);
        m_lastRow = row;
    }

    static constexpr size_t kBlockBytes = size_t(1) << 20;
    PclWriter& m_out;
    const RasterInput& m_in;
    Frame m_frame;
    bool m_borrowRows = false;
    std::vector<uint8_t> m_block;
    bool m_started = false;
    int m_lastRow = -2;
    int m_rowWidth = 0;
    // the last row sent as the monitor holds it, and the two compressed forms of a row
    std::vector<uint8_t> m_seed;
    size_t m_seedLen = 0;
    std::vector<uint8_t> m_packed, m_delta;
};

}  // namespace

void CancelRasterConversion()
{
    g_cancelled = 1;
}

int ConvertRasterStream(int inFd, int outFd)
{
    RasterInput input;
    input.fd = inFd;
    cups_raster_t* ras = cupsRasterOpenIO(readRaster, &input, CUPS_RASTER_READ);
    if (!ras) {
        std::fprintf(stderr, "ERROR: Input is not CUPS raster data\n");
        return 1;
    }

    PclWriter out(outFd);
    Converter conv(out, input);
    cups_page_header2_t header;
    int pages = 0;
    bool ok = true;
    while (!g_cancelled && cupsRasterReadHeader2(ras, &header)) {
        ++pages;
        if (!conv.page(ras, header, pages)) {
            ok = false;
            break;
        }
    }
    cupsRasterClose(ras);

    if (!out.flush()) {
        std::fprintf(stderr, "ERROR: Unable to write print data: %s\n", std::strerror(out.error() ? out.error() : EIO));
        return 1;
    }
    if (g_cancelled) {
        std::fprintf(stderr, "INFO: Job cancelled\n");
        return 0;
    }
    if (!ok)
        return 1;
    if (pages == 0)
        std::fprintf(stderr, "ERROR: No pages found\n");
    else
        std::fprintf(stderr, "INFO: Ready to print\n");
    return pages == 0 ? 1 : 0;
}
