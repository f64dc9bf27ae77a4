// rastertokolba: CUPS filter that turns CUPS raster (RGB, 8 bits per colour) into
// the small PCL raster stream the Kolba print monitor reads: one resolution and
// one picture-frame command per job, then per page vertical positions, uncompressed
// 24-bit RGB rows and an end-raster command followed by a form feed.
//
// Usage (as CUPS runs it): rastertokolba job user title copies options [file]
// Copies are made by pdftopdf (the PPD says cupsManualCopies), so argv[4] is not used.
// The resolution sent is the page header's cupsInteger0 (set by our PPD), else the one
// of 100, 200, 300 and 600 dpi nearest the raster's; each page is mapped 1:1 into the
// monitor's fixed page for that resolution when it fits, else scaled down whole.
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
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_cancelled = 0;

extern "C" void onSigterm(int) { g_cancelled = 1; }

// The page buffer the monitor allocates for each resolution (rows H, pixels W).
struct Frame {
    int dpi = 300;
    int scale = 2;   // 600ths of an inch per pixel
    int height = 3507;
    int width = 2480;
};

Frame frameFor(int dpi, bool landscape)
{
    Frame f;
    switch (dpi) {
    case 100: f = {100, 6, 1100, 800}; break;
    case 200: f = {200, 3, 2300, 1640}; break;
    case 600: f = {600, 1, 7014, 4960}; break;
    default: f = {300, 2, 3507, 2480}; break;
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

class PclWriter {
public:
    explicit PclWriter(std::FILE* out) : m_out(out) {}

    void command(const std::string& text)
    {
        put("\x1b*");
        put(text);
    }
    void put(const std::string& s) { m_buf.insert(m_buf.end(), s.begin(), s.end()); flushIfBig(); }
    void put(const uint8_t* data, size_t n)
    {
        m_buf.insert(m_buf.end(), data, data + n);
        flushIfBig();
    }
    bool flush()
    {
        if (!m_buf.empty() && std::fwrite(m_buf.data(), 1, m_buf.size(), m_out) != m_buf.size())
            setFailed();
        m_buf.clear();
        if (std::fflush(m_out) != 0)
            setFailed();
        return !m_failed;
    }
    bool failed() const { return m_failed; }
    int error() const { return m_errno; }

private:
    void flushIfBig()
    {
        if (m_buf.size() >= (1u << 20)) {
            if (!m_failed && std::fwrite(m_buf.data(), 1, m_buf.size(), m_out) != m_buf.size())
                setFailed();
            m_buf.clear();
        }
    }
    void setFailed()
    {
        if (!m_failed)
            m_errno = errno;
        m_failed = true;
    }
    std::FILE* m_out;
    std::vector<uint8_t> m_buf;
    bool m_failed = false;
    int m_errno = 0;
};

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
        m_out.assign(static_cast<size_t>(m_rowW) * 3, 0xFF);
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
                if (n == 1 && !m_spans.empty() && m_spans.back().n == 1 &&
                    m_spans.back().x + m_spans.back().len == x0)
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

    // Feeds source row `sy` (RGB triples); calls emit(row, pixels) for each finished output row.
    template <class Emit>
    void addRow(unsigned sy, const uint8_t* rgb, Emit&& emit)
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
            average();
            for (int y = y0; y < y1; ++y)
                emit(y, m_out.data());
            clear();
        }
    }

    template <class Emit>
    void end(Emit&& emit)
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
    template <class Emit>
    void finish(Emit&& emit)
    {
        if (m_kx <= 1.0 && m_pendingRows == 1) {
            mapOneRow(m_first.data());
        } else {
            average();
            clear();
        }
        emit(m_pending, m_out.data());
        m_pending = -1;
        m_pendingRows = 0;
    }
    // The output row of one source row: what average() gives for it, without the sums.
    void mapOneRow(const uint8_t* rgb)
    {
        for (const Span& sp : m_spans) {
            uint8_t* o = m_out.data() + static_cast<size_t>(sp.ox) * 3;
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
    int m_pendingRows = 0;   // source rows of the pending output row
    struct Span {
        int ox;        // first output column
        unsigned x;    // first source column
        int len;       // output columns (n == 1: as many source columns, copied)
        int n;         // source columns per output column
    };
    std::vector<Span> m_spans;
    std::vector<uint8_t> m_first;   // the pending output row's first source row
    std::vector<uint32_t> m_sum;
    std::vector<uint32_t> m_count;
    std::vector<uint8_t> m_out;
    std::vector<int> m_xmap;
};

class Converter {
public:
    explicit Converter(PclWriter& out) : m_out(out) {}

    // Returns false on a raster the filter cannot take (message already printed).
    bool page(cups_raster_t* ras, const cups_page_header2_t& h, int pageNo)
    {
        if (h.cupsBitsPerColor != 8 || h.cupsColorOrder != CUPS_ORDER_CHUNKED ||
            (h.cupsColorSpace != CUPS_CSPACE_RGB && h.cupsColorSpace != CUPS_CSPACE_SRGB &&
             h.cupsColorSpace != CUPS_CSPACE_ADOBERGB) ||
            h.cupsBitsPerPixel != 24) {
            std::fprintf(stderr, "ERROR: Unsupported raster data (colour space %u, %u bits per colour)\n",
                         static_cast<unsigned>(h.cupsColorSpace), h.cupsBitsPerColor);
            return false;
        }
        if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.HWResolution[0] == 0 || h.HWResolution[1] == 0 ||
            h.cupsBytesPerLine < h.cupsWidth * 3u || h.cupsWidth > 100000 || h.cupsHeight > 100000) {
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
            m_out.command("t" + std::to_string(m_frame.dpi) + "R");
            // Picture frame; the monitor takes "0t8129x571" as the landscape frame.
            m_out.command(landscape ? "c0t8129x5715Y" : "c0t5715x8129Y");
            m_started = true;
        }
        std::fprintf(stderr, "INFO: Printing page %d\n", pageNo);

        // Rows of exactly W pixels are not drawn by the monitor, so use W - 1.
        const int outW = m_frame.width - 1;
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

        PageMapper mapper(h.cupsWidth, h.cupsHeight, kx, ky, outW, outH);
        std::vector<uint8_t> line(h.cupsBytesPerLine);
        m_lastRow = -2;
        m_rowWidth = mapper.rowWidth();
        auto emit = [this](int row, const uint8_t* rgb) { emitRow(row, rgb); };
        bool ok = true;
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (g_cancelled || m_out.failed())
                return false;
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                std::fprintf(stderr, "ERROR: Raster data of page %d ended early\n", pageNo);
                ok = false;
                break;
            }
            mapper.addRow(y, line.data(), emit);
        }
        mapper.end(emit);
        // A blank page still reaches the monitor as a page: one white pixel.
        if (m_lastRow == -2) {
            m_out.command("b3W");
            m_out.put("\xff\xff\xff");
        }
        m_out.command("rC");
        m_out.put("\x0c");
        return ok;
    }

private:
    void emitRow(int row, const uint8_t* rgb)
    {
        int n = m_rowWidth;
        while (n > 0 && rgb[(n - 1) * 3] == 0xFF && rgb[(n - 1) * 3 + 1] == 0xFF && rgb[(n - 1) * 3 + 2] == 0xFF)
            --n;
        if (n == 0)
            return;  // the page buffer starts white
        const size_t bytes = static_cast<size_t>(n) * 3;
        // The monitor counts pages by "r", "C" or "B", form feed anywhere in the data;
        // nudge such a form-feed byte so row data never looks like a page end.
        const uint8_t* data = rgb;
        for (const uint8_t* p = rgb + 2; bytes > 2 && p < rgb + bytes;) {
            p = static_cast<const uint8_t*>(std::memchr(p, 0x0C, static_cast<size_t>(rgb + bytes - p)));
            if (!p)
                break;
            if ((p[-1] == 'C' || p[-1] == 'B') && p[-2] == 'r') {
                if (data == rgb) {
                    m_row.assign(rgb, rgb + bytes);
                    data = m_row.data();
                }
                m_row[static_cast<size_t>(p - rgb)] = 0x0D;
            }
            ++p;
        }
        if (row != m_lastRow + 1)
            m_out.command("p" + std::to_string(row * m_frame.scale) + "Y");
        m_out.command("b" + std::to_string(bytes) + "W");
        m_out.put(data, bytes);
        m_lastRow = row;
    }

    PclWriter& m_out;
    Frame m_frame;
    bool m_started = false;
    int m_lastRow = -2;
    int m_rowWidth = 0;
    std::vector<uint8_t> m_row;
};

// Owns the input descriptor of the raster stream.
struct InputFile {
    int fd = -1;
    bool own = false;
    ~InputFile()
    {
        if (own && fd >= 0)
            ::close(fd);
    }
};

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    std::setbuf(stderr, nullptr);

    struct sigaction sa {};
    sa.sa_handler = onSigterm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // A backend that stops reading gives a write error, not a silent death.
    signal(SIGPIPE, SIG_IGN);

    InputFile in;
    if (argc == 7) {
        in.fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in.fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
            return 1;
        }
        in.own = true;
    } else {
        in.fd = 0;
    }

    cups_raster_t* ras = cupsRasterOpen(in.fd, CUPS_RASTER_READ);
    if (!ras) {
        std::fprintf(stderr, "ERROR: Input is not CUPS raster data\n");
        return 1;
    }

    PclWriter out(stdout);
    Converter conv(out);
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
        std::fprintf(stderr, "ERROR: Unable to write print data: %s\n",
                     std::strerror(out.error() ? out.error() : EIO));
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
