// Raster interpreter of the print monitor.
#include "printmon/rpcl.h"

#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/spooler/SpoolerHost.h"
#include "printmon/JobStage.h"
#include "printmon/PageFormat.h"
#include "printmon/SpoolPages.h"
#include "printmon/p2jpg.h"
#include "printmon/p2png.h"
#include "printmon/tiffcp.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace kolba::printmon {

namespace {

constexpr int kFF = 0x0C;
constexpr std::int64_t kLandscapeOffset = 205;  // 600ths of an inch
constexpr const char* kCaption = "KolbaPrinter";

// Leading decimal number of a text as atoi reads it (blanks, sign, digits),
// saturated to 64 bits.
std::int64_t leadingNumber(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    std::int64_t v = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 10 - 10;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        if (v < kMax)
            v = v * 10 + (s[i] - '0');
    }
    return neg ? -v : v;
}

// Up to 16 decimal digits; `c` receives the byte that ended the number
// (the 16th digit when all were digits, -1 at the end of the file).
std::int64_t readDigits(IfStream& in, int& c)
{
    std::int64_t v = 0;
    for (int i = 0; i < 16; ++i) {
        c = in.get();
        if (c < '0' || c > '9')
            return v;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool equalsNoCase(const std::string& a, const char* b)
{
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

class SpoolerHostAdapter final : public IConvertHost {
public:
    void ProgressBegin(int total) override { spooler::ProgressBegin(total); }
    void ProgressStep(int done, int total) override { spooler::ProgressStep(done, total); }
    void ProgressEnd() override { spooler::ProgressEnd(); }
    bool IsCancelled() override { return spooler::IsCancelled(); }
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        spooler::MessageBox(text, caption, KOLBA_MB_OK | KOLBA_MB_ICONERROR);
    }
    void Inform(const std::string& text, const std::string& caption) override
    {
        spooler::MessageBox(text, caption, KOLBA_MB_OK | KOLBA_MB_ICONINFORMATION);
    }
    void PagesDone(int pages) override { spooler::PagesDone(pages); }
    bool StartProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        return spooler::StartProgram(program, args);
    }
};

}  // namespace

std::string ReasonOf(int err, const char* fallback)
{
    return err ? std::string(std::strerror(err)) : std::string(fallback);
}

namespace {

// A cancelled job keeps none of the page files it put in place.
void dropJobPages(const TConvertJob& job, const std::string& base, int format)
{
    for (int n = job.FirstPageNo; n < job.PageNo; ++n)
        ::unlink((base + std::to_string(n) + PageExtension(format)).c_str());
}

}  // namespace

// ---- IfStream

IfStream::IfStream(const std::string& name)
{
    m_fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd >= 0)
        m_buf = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
}

IfStream::IfStream(int fd, WaitBeyond waitBeyond) : m_fd(fd), m_waitBeyond(std::move(waitBeyond))
{
    if (m_fd < 0)
        return;
    try {
        m_buf = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

IfStream::~IfStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool IfStream::fill(std::size_t want)
{
    if (m_fd < 0)
        return false;
    if (m_end - m_pos >= want)
        return true;
    if (m_pos > 0) {
        std::memmove(m_buf.get(), m_buf.get() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    while (!m_eof && m_end < want) {
        ssize_t n = 0;
        if (m_waitBeyond) {  // a file still being written: only what is in it, waiting for more
            const std::uint64_t have = m_waitBeyond(m_fileEnd);
            if (have <= m_fileEnd) {
                m_eof = true;
                break;
            }
            const std::size_t room = std::size_t(std::min<std::uint64_t>(kBlock - m_end, have - m_fileEnd));
            n = ::pread(m_fd, m_buf.get() + m_end, room, off_t(m_fileEnd));
        } else {
            n = ::read(m_fd, m_buf.get() + m_end, kBlock - m_end);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_eof = true;
            break;
        }  // a read error ends the stream as the end of file does
        m_end += std::size_t(n);
        m_fileEnd += std::uint64_t(n);
    }
    return m_end - m_pos >= want;
}

int IfStream::refillGet()
{
    return fill(1) ? m_buf[m_pos++] : -1;
}

std::size_t IfStream::read(void* buf, std::size_t count)
{
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < count) {
        if (m_pos == m_end && !fill(1))
            break;
        const std::size_t n = std::min(count - done, m_end - m_pos);
        std::memcpy(out + done, m_buf.get() + m_pos, n);
        m_pos += n;
        done += n;
    }
    return done;
}

void IfStream::skip(std::uint64_t count)
{
    if (m_fd < 0)
        return;
    const std::uint64_t buffered = std::min<std::uint64_t>(count, m_end - m_pos);
    m_pos += std::size_t(buffered);
    count -= buffered;
    if (count == 0)
        return;
    if (m_waitBeyond) {  // read by offset: the next read starts past the skipped bytes
        m_pos = m_end = 0;
        m_fileEnd += count;  // a row's count has at most 16 digits: no overflow
        return;
    }
    // past the buffer: a seek where the file allows it (beyond the end reads as the end)
    if (count <= std::uint64_t(std::numeric_limits<off_t>::max())) {
        const off_t at = ::lseek(m_fd, off_t(count), SEEK_CUR);
        if (at >= 0) {
            m_pos = m_end = 0;
            m_fileEnd = std::uint64_t(at);
            return;
        }
    }
    while (count > 0 && fill(1)) {
        const std::uint64_t n = std::min<std::uint64_t>(count, m_end - m_pos);
        m_pos += std::size_t(n);
        count -= n;
    }
}

std::size_t IfStream::view(std::size_t count, const std::uint8_t*& data)
{
    count = std::min(count, kBlock);
    fill(count);
    const std::size_t n = std::min(count, m_end - m_pos);
    data = m_buf ? m_buf.get() + m_pos : nullptr;
    m_pos += n;
    return n;
}

std::size_t IfStream::readAt(std::uint64_t offset, void* buf, std::size_t count) const
{
    if (m_fd < 0)
        return 0;
    auto* out = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < count && offset + done <= std::uint64_t(std::numeric_limits<off_t>::max())) {
        const ssize_t n = ::pread(m_fd, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

int CountSpoolPages(const std::string& spoolFile)
{
    const int fd = ::open(spoolFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    constexpr std::size_t kScan = std::size_t(1) << 20;
    const auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kScan);
    SpoolPageCounter counter;
    for (;;) {
        const ssize_t got = ::read(fd, buf.get(), kScan);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        counter.feed(buf.get(), std::size_t(got));
    }
    const int pages = counter.pages();
    ::close(fd);
    return pages;
}

// ---- host and module instance

IConvertHost& SpoolerConvertHost()
{
    static SpoolerHostAdapter host;
    return host;
}

TRasterInterpreter& Interpreter()
{
    static TRasterInterpreter interpreter;
    return interpreter;
}

// ---- the interpreter

void TRasterInterpreter::read_all_pages(const std::string& spoolFile)
{
    int_all_pr = CountSpoolPages(spoolFile);
}

void TRasterInterpreter::keepFrom(const TRasterInterpreter& other)
{
    h_size = other.h_size;
    v_size = other.v_size;
    pattern = other.pattern;
    int_all_pr = other.int_all_pr;
}

void TRasterInterpreter::beginJob()
{
    i_row = i_size = i_width = i_hegint = i_dpi = 0;
    b_row = false;
    i_count = 0;
    isAbort = false;
    failed = false;
    m_drawn = false;
    start_row = false;
    releasePage();
    m_scale = 6;
    m_H = m_W = 0;
    forgetSeed();
}

bool TRasterInterpreter::convert_pages(TConvertJob& job, IConvertHost& host, int format, int compression, IfStream& in)
{
    beginJob();
    ShowPr = false;
    const bool ok = pages(job, host, job.NamePrintFile, format, compression, in);
    releasePage();
    return ok && !failed;
}

int TRasterInterpreter::start_convert(TConvertJob& job, IConvertHost& host, int format, int compression,
                                      const std::string& ext_app, bool progress, const PagesFrom& pagesFrom)
{
    ++m_runs;
    job.FirstPageNo = job.PageNo;
    beginJob();
    ShowPr = progress;
    // No page of the job is seen under its name before the job has ended.
    const std::string finalBase = job.NamePrintFile;
    std::optional<TJobStage> stage;
    if (format != kFormatRaw) {
        stage.emplace(finalBase);
        if (!stage->Ok()) {
            fail(host, finalBase.substr(0, finalBase.rfind('/') + 1) + " : ERROR Create File !!! (" +
                           ReasonOf(stage->Error(), "no stage for the pages") + ")");
            return 0;
        }
        job.NamePrintFile = stage->Base();
        m_stage = &*stage;
        m_stageNamed = false;
    }
    struct Unstage {
        TRasterInterpreter& self;
        TConvertJob& job;
        const std::string& base;
        ~Unstage()
        {
            self.m_stage = nullptr;
            job.NamePrintFile = base;
        }
    } unstage{*this, job, finalBase};
    bool dialog = false;
    if (format != kFormatRaw) {
        if (progress || job.onefile) {
            if (job.spooledPages >= 0)
                int_all_pr = job.spooledPages;  // counted while spooling
            else
                read_all_pages(job.NameTempFile);
        }
        if (progress) {
            host.ProgressBegin(int_all_pr);
            dialog = true;
        }
    }
    try {
        if (pagesFrom)
            pagesFrom(*this, job, host);
        else
            pcl2bmp(job, host, job.NamePrintFile, format, compression, ext_app);
    } catch (const std::exception&) {
        // nothing may leave the monitor as an exception
        releasePage();
        fail(host, "The print job could not be converted.");
    }
    // A job stopped by an error keeps the pages it made before, as they are.
    if (m_stage && !m_stageNamed && !isAbort)
        nameStagedPages(host);
    if (dialog)
        host.ProgressEnd();
    return i_count;
}

void TRasterInterpreter::releasePage()
{
    m_page.reset();
    m_jpeg = {};
    m_dirty.clear();
    m_extent.clear();
    m_mono.clear();
    m_source.clear();
    m_pageBytes = 0;
    m_rows = 0;
    bmpinfo = BMPINFO{};
}

bool TRasterInterpreter::allocatePage(TConvertJob& job, IConvertHost& host)
{
    releasePage();
    forgetSeed();
    const std::uint64_t pages = job.onefile ? std::uint64_t(std::max(int_all_pr, 0)) : 1;
    const std::uint64_t rows = std::uint64_t(m_H) * pages;
    const std::uint64_t bytes = rows * std::uint64_t(m_W) * 3;
    if (bytes == 0)
        return true;
    if (job.onefile && (bytes > job.oneFileLimit || rows > std::uint64_t(std::numeric_limits<std::int32_t>::max()))) {
        // Too large for one image: every page gets a file of its own instead.
        host.Inform("The print job is too large to be saved as one image: " + std::to_string(pages) + " pages of " +
                        std::to_string(m_W) + " x " + std::to_string(m_H) + " pixels need " +
                        std::to_string(bytes >> 20) + " MiB, more than the limit of " +
                        std::to_string(job.oneFileLimit >> 20) + " MiB. Each page is saved as a file of its own.",
                    kCaption);
        job.onefile = false;
        return allocatePage(job, host);
    }
    if (job.onefile && pages > 1 && (m_format == kFormatJpeg || m_format == kFormatPdf) && rows > kJpegMaxSide) {
        // Taller than a JPEG can be: the same, by the format's bound.
        host.Inform("The print job is too tall to be saved as one " +
                        std::string(m_format == kFormatPdf ? "PDF" : "JPEG") + " image: " + std::to_string(pages) +
                        " pages of " + std::to_string(m_W) + " x " + std::to_string(m_H) + " pixels make " +
                        std::to_string(rows) + " rows, more than the format's " + std::to_string(kJpegMaxSide) +
                        ". Each page is saved as a file of its own.",
                    kCaption);
        job.onefile = false;
        return allocatePage(job, host);
    }
    try {
        if (m_encoders && TPageEncoders::Takes(m_format, m_compressionOfPages)) {
            m_page = m_encoders->Take(std::size_t(bytes));  // white
        } else {
            // A page buffer of tens of MiB: in huge pages where the system gives them,
            // so filling it costs a handful of page faults instead of thousands.
            m_page = AllocatePageMemory(std::size_t(bytes));
            // CCITT pages: rows are made white when something is drawn on them in 24 bits
            if (!m_packMono)
                std::memset(m_page.get(), 0xFF, std::size_t(bytes));
        }
        m_dirty.assign(std::size_t(rows), 0);
        m_extent.assign(std::size_t(rows), 0);
        if (m_packMono) {
            m_mono.resize(std::size_t(rows) * ((std::size_t(m_W) + 7) / 8));
            m_source.assign(std::size_t(rows), kNoSource);
        }
        m_seed.resize(std::size_t(m_W) * 3);
        m_pageBytes = std::size_t(bytes);
    } catch (const std::bad_alloc&) {
        fail(host, "Not enough memory for a page of " + std::to_string(m_W) + " x " + std::to_string(rows) +
                       " pixels. No page was saved.");
        return false;
    }
    m_rows = std::int64_t(rows);
    bmpinfo.data = m_page.get();
    bmpinfo.width = std::int32_t(m_W);
    bmpinfo.height = std::int32_t(rows);
    return true;
}

void TRasterInterpreter::whitenPage()
{
    if (m_packMono) {  // rows not flagged hold no pixels: only the flags go
        std::fill(m_dirty.begin(), m_dirty.end(), std::uint8_t(0));
        std::fill(m_extent.begin(), m_extent.end(), std::uint32_t(0));
        std::fill(m_source.begin(), m_source.end(), kNoSource);
        return;
    }
    for (std::size_t r = 0; r < m_dirty.size(); ++r) {
        if (!m_dirty[r])
            continue;
        // only the part of the row drawn on: text rows end early
        const std::size_t stride = m_pageBytes / std::size_t(m_rows);
        std::memset(m_page.get() + r * stride, 0xFF, std::min<std::size_t>(m_extent[r], stride));
        m_dirty[r] = 0;
        m_extent[r] = 0;
    }
}

namespace {

// Dark dots overprint: RGB pixels ANDed into blue-green-red pixels. The page row
// is longer than the drawn row, so it has the bytes past it; the drawn row's own
// bytes are read at most 4 past a group of 8 pixels, and only where it has them.
// White leaves the page as it is: 8 white pixels at a time are skipped.
template <class And8>
__attribute__((always_inline)) inline void overprintRow(std::uint8_t* px, const std::uint8_t* rgb, std::size_t bytes,
                                                        And8 and8)
{
    std::size_t i = 0;
    for (; i + 28 <= bytes; i += 24, px += 24) {
        std::uint64_t a, b, c;
        std::memcpy(&a, rgb + i, 8);
        std::memcpy(&b, rgb + i + 8, 8);
        std::memcpy(&c, rgb + i + 16, 8);
        if ((a & b & c) == ~std::uint64_t(0))
            continue;
        and8(px, rgb + i);
    }
    for (; i + 3 <= bytes; i += 3, px += 3) {
        px[0] &= rgb[i + 2];
        px[1] &= rgb[i + 1];
        px[2] &= rgb[i];
    }
}

void overprintPlain(std::uint8_t* px, const std::uint8_t* rgb, std::size_t bytes)
{
    overprintRow(px, rgb, bytes, [](std::uint8_t* p8, const std::uint8_t* s8) {
        std::uint8_t bgr[24];
        for (std::size_t k = 0; k < 24; k += 3) {
            bgr[k] = s8[k + 2];
            bgr[k + 1] = s8[k + 1];
            bgr[k + 2] = s8[k];
        }
        for (std::size_t k = 0; k < 24; k += 8) {
            std::uint64_t p, q;
            std::memcpy(&p, p8 + k, 8);
            std::memcpy(&q, bgr + k, 8);
            p &= q;
            std::memcpy(p8 + k, &p, 8);
        }
    });
}

#if defined(__x86_64__) || defined(__i386__)
// The same with SSSE3, four pixels per 16-byte load and store; the four bytes past
// the twelve are ANDed with 0xFF. On a row that is still white (`fresh`) the AND
// gives the dots themselves, so the page is only written, never read.
__attribute__((target("ssse3"))) void overprintSsse3(std::uint8_t* px, const std::uint8_t* rgb, std::size_t bytes,
                                                     bool fresh)
{
    const __m128i swap = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, -1, -1, -1, -1);
    const __m128i keep = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1);
    if (fresh) {
        overprintRow(
            px, rgb, bytes, [&](std::uint8_t * p8, const std::uint8_t* s8) __attribute__((target("ssse3"))) {
                for (int half = 0; half < 24; half += 12) {
                    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s8 + half));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(p8 + half),
                                     _mm_or_si128(_mm_shuffle_epi8(s, swap), keep));
                }
            });
        return;
    }
    overprintRow(
        px, rgb, bytes, [&](std::uint8_t * p8, const std::uint8_t* s8) __attribute__((target("ssse3"))) {
            for (int half = 0; half < 24; half += 12) {
                const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s8 + half));
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p8 + half));
                const __m128i b = _mm_or_si128(_mm_shuffle_epi8(s, swap), keep);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p8 + half), _mm_and_si128(p, b));
            }
        });
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}
#endif

}  // namespace

namespace {

void overprint(std::uint8_t* px, const std::uint8_t* rgb, std::size_t bytes, bool fresh)
{
#if defined(__x86_64__) || defined(__i386__)
    if (haveSsse3()) {
        overprintSsse3(px, rgb, bytes, fresh);
        return;
    }
#endif
    (void)fresh;
    overprintPlain(px, rgb, bytes);
}

}  // namespace

void TRasterInterpreter::makeRow(std::size_t r)
{
    const std::size_t stride = std::size_t(bmpinfo.width) * 3;
    std::uint8_t* px = bmpinfo.data + r * stride;
    std::memset(px, 0xFF, stride);
    if (m_source[r] != kNoSource && m_in) {
        std::vector<std::uint8_t> rgb(m_extent[r]);
        const std::size_t got = m_in->readAt(m_source[r], rgb.data(), rgb.size());
        overprint(px, rgb.data(), got, true);
    }
    m_source[r] = kNoSource;
}

void TRasterInterpreter::drawRow(const std::uint8_t* rgb, std::size_t bytes, std::uint64_t at)
{
    m_drawn = true;
    if (m_packMono) {
        const std::size_t r = std::size_t(i_row);
        if (!m_dirty[r] && at == kNoSource) {
            // a decoded row cannot be read back from the spool file: it is kept in 24 bits
            std::memset(bmpinfo.data + r * std::size_t(bmpinfo.width) * 3, 0xFF, std::size_t(bmpinfo.width) * 3);
        } else if (!m_dirty[r]) {
            // first on this row: its 1-bit form straight from the data (the
            // threshold adds the three channels, so their order does not matter)
            const std::size_t monoBytes = (std::size_t(bmpinfo.width) + 7) / 8;
            const std::int32_t pixels = std::int32_t(bytes / 3);
            std::uint8_t* out = m_mono.data() + r * monoBytes;
            PackMonoRow(rgb, pixels, out, true);
            const std::size_t used = (std::size_t(pixels) + 7) / 8;
            std::memset(out + used, 0, monoBytes - used);
            m_dirty[r] = kRowPacked;
            m_extent[r] = std::uint32_t(bytes);
            m_source[r] = at;
            return;
        } else if (m_source[r] != kNoSource) {
            makeRow(r);
        }
    }
    std::uint8_t* px = bmpinfo.data + std::uint64_t(i_row) * std::uint64_t(bmpinfo.width) * 3;
    const bool fresh = !m_dirty[std::size_t(i_row)];  // rows not flagged are white
    m_dirty[std::size_t(i_row)] = 1;
    std::uint32_t& extent = m_extent[std::size_t(i_row)];
    extent = std::max(extent, std::uint32_t(bytes));
    overprint(px, rgb, bytes, fresh);
    if (m_packMono) {
        // packed now, while the row is in the cache; a rectangle over it later
        // flags it to be packed again by the writer
        const std::size_t monoBytes = (std::size_t(bmpinfo.width) + 7) / 8;
        std::uint8_t* out = m_mono.data() + std::size_t(i_row) * monoBytes;
        // past the drawn part the row is white: no set bit
        const std::size_t drawn = (std::size_t(extent) / 3 + 8) / 8 * 8;
        if (drawn < std::size_t(bmpinfo.width)) {
            PackMonoRow(px, std::int32_t(drawn), out, true);
            std::memset(out + drawn / 8, 0, monoBytes - drawn / 8);
        } else {
            PackMonoRow(px, bmpinfo.width, out, true);
        }
        m_dirty[std::size_t(i_row)] = kRowPacked;
    }
}

void TRasterInterpreter::fillRect(int value)
{
    if (!bmpinfo.data)
        return;
    const std::int64_t offset = m_H < m_W ? kLandscapeOffset : 0;
    const std::int64_t col = (i_width - offset) / m_scale;
    if (!(i_width / m_scale + h_size < bmpinfo.width) || !(i_row + v_size < bmpinfo.height) || col < 0 || i_row < 0)
        return;
    const std::uint64_t stride = std::uint64_t(bmpinfo.width) * 3;
    if (v_size > 0 && h_size > 0)
        m_drawn = true;
    if (h_size <= 0)
        return;
    for (std::int64_t r = 0; r < v_size; ++r) {
        if (m_packMono) {  // the row gets its pixels before the rectangle lands on it
            const std::size_t row = std::size_t(i_row + r);
            if (!m_dirty[row])
                std::memset(bmpinfo.data + row * stride, 0xFF, std::size_t(stride));
            else if (m_source[row] != kNoSource)
                makeRow(row);
        }
        std::memset(bmpinfo.data + std::uint64_t(i_row + r) * stride + std::uint64_t(col) * 3,
                    static_cast<unsigned char>(value), std::size_t(h_size) * 3);
        m_dirty[std::size_t(i_row + r)] = 1;
        std::uint32_t& extent = m_extent[std::size_t(i_row + r)];
        extent = std::max(extent, std::uint32_t(std::uint64_t(col + h_size) * 3));
    }
}

bool TRasterInterpreter::command(IfStream& in, TConvertJob& job, IConvertHost& host)
{
    int c = in.get();

    if (c == 't' && i_dpi == 0) {  // resolution
        std::string text;
        for (int i = 0; i < 6; ++i) {
            c = in.get();
            if (c == -1)
                break;
            text.push_back(char(c));
            if (c == 'R')
                break;
        }
        i_dpi = leadingNumber(text);
        start_row = true;
    }

    if (c == 'p') {  // cursor position
        std::string text;
        for (int i = 0; i < 10; ++i) {
            c = in.get();
            if (c == -1)
                break;
            text.push_back(char(c));
            if (c == 'X' || c == 'Y')
                break;
        }
        if (!text.empty() && text.back() == 'Y' && text != "CC90x0Y" && text.size() <= 8) {
            i_hegint = leadingNumber(text);
            i_row = i_hegint / m_scale;
            if (job.onefile)
                i_row += m_H * i_count;
            b_row = true;
        } else if (!text.empty() && text.back() == 'X') {
            i_width = leadingNumber(text);
        }
        if (text == "PORTRAITx0" && bmpinfo.data)
            bmpinfo.height = std::int32_t(std::min(m_H, m_rows));
    }

    if (c == 'c' && start_row) {  // page frame
        std::string text;
        for (int i = 0; i < 10; ++i) {
            c = in.get();
            if (c == -1)
                break;
            text.push_back(char(c));
        }
        start_row = false;
        switch (i_dpi) {
        // A4 at every resolution (595 x 842 points: at 100 and 200 dpi rounded up,
        // at 300 and 600 dpi the rows of CUPS's A4 raster).
        case 100:
            m_scale = 6;
            m_H = 1170;
            m_W = 827;
            break;
        case 200:
            m_scale = 3;
            m_H = 2339;
            m_W = 1653;
            break;
        case 300:
            m_scale = 2;
            m_H = 3508;
            m_W = 2480;
            break;
        case 600:
            m_scale = 1;
            m_H = 7017;
            m_W = 4960;
            break;
        default: break;
        }
        if (text == "0t8129x571") {  // the driver's landscape frame
            const std::int64_t oldW = m_W;
            m_W = m_H / 4 * 4;
            m_H = oldW;
        }
        if (m_W != 0 && m_H != 0 && !allocatePage(job, host))
            return false;
    }

    if (c == 'b') {  // raster row
        if (b_row)
            b_row = false;
        else
            ++i_row;
        std::int64_t n = readDigits(in, c);
        // "<method>m" ahead of the byte count sets the compression; "<method>M" alone too
        for (int k = 0; k < 4 && c == 'm'; ++k) {
            m_compression = n;
            n = readDigits(in, c);
        }
        if (c == 'M')
            m_compression = n;
        if (c == 'W') {
            i_size = n;
            rasterRow(in);
        }
    } else if (c == 'c') {  // rectangle
        const std::int64_t n = readDigits(in, c);
        switch (c) {
        case 'A': h_size = n / m_scale; break;
        case 'B': v_size = n / m_scale; break;
        case 'G': pattern = n; break;
        case 'P': {
            int value = 128;
            if (n == 0)
                value = 0;
            else if (n == 1)
                value = 255;
            else if (n == 2)
                value = int(pattern * 255 / 100);
            fillRect(value);
            break;
        }
        default: break;
        }
    }
    return true;
}

bool UnpackBitsRow(const std::uint8_t* in, std::size_t n, std::uint8_t* row, std::size_t cap, std::size_t& len)
{
    len = 0;
    std::size_t i = 0;
    while (i < n) {
        const int c = static_cast<std::int8_t>(in[i++]);
        if (c >= 0) {  // c + 1 bytes as they are (fewer when the data ends)
            const std::size_t k = std::min<std::size_t>(std::size_t(c) + 1, n - i);
            if (k > cap - len)
                return false;
            std::memcpy(row + len, in + i, k);
            i += k;
            len += k;
        } else if (c != -128) {  // the next byte 1 - c times
            if (i >= n)
                break;
            const std::size_t k = std::size_t(1 - c);
            if (k > cap - len)
                return false;
            std::memset(row + len, in[i++], k);
            len += k;
        }
    }
    return true;
}

bool DeltaRow(const std::uint8_t* in, std::size_t n, std::uint8_t* row, std::size_t cap, std::size_t& len)
{
    if (len > cap)
        return false;
    std::size_t pos = 0, i = 0;
    while (i < n) {
        const std::uint8_t command = in[i++];
        const std::size_t count = std::size_t(command >> 5) + 1;
        std::size_t offset = command & 31;
        if (offset == 31) {
            std::uint8_t more = 0;
            do {
                if (i >= n)
                    return true;
                more = in[i++];
                offset += more;
            } while (more == 255 && offset <= cap);
        }
        if (offset > cap - pos)
            return false;
        pos += offset;
        const std::size_t k = std::min(count, n - i);
        if (k > cap - pos)
            return false;
        if (pos > len)
            std::memset(row + len, 0xFF, pos - len);
        std::memcpy(row + pos, in + i, k);
        i += k;
        pos += k;
        len = std::max(len, pos);
    }
    return true;
}

void TRasterInterpreter::forgetSeed()
{
    m_compression = 0;
    m_seedLen = 0;
}

void TRasterInterpreter::rasterRow(IfStream& in)
{
    // Plain rows as long as a page row or longer are not drawn; no row is decoded
    // past a page row.
    const std::int64_t limit = 3 * std::int64_t(bmpinfo.width);
    const bool onPage = bmpinfo.data && i_row >= 0 && i_row < bmpinfo.height;
    if (m_compression == 0) {
        if (!bmpinfo.data || i_size >= limit) {
            in.skip(std::uint64_t(std::max<std::int64_t>(i_size, 0)));
            m_seedLen = 0;
            return;
        }
        // a drawn row is shorter than a page row, far below the stream's block
        const std::uint8_t* data = nullptr;
        const std::uint64_t at = in.tell();
        const std::size_t got = in.view(std::size_t(i_size), data);
        if (onPage)
            drawRow(data, got, at);
        std::memcpy(m_seed.data(), data, got);  // the row a delta row after it changes
        m_seedLen = got;
        return;
    }
    if (!bmpinfo.data || i_size < 0 || std::uint64_t(i_size) > IfStream::kBlock ||
        (m_compression != 2 && m_compression != 3)) {
        in.skip(std::uint64_t(std::max<std::int64_t>(i_size, 0)));
        m_seedLen = 0;
        return;
    }
    const std::uint8_t* data = nullptr;
    const std::size_t got = in.view(std::size_t(i_size), data);
    const bool ok = m_compression == 2 ? UnpackBitsRow(data, got, m_seed.data(), std::size_t(limit), m_seedLen)
                                       : DeltaRow(data, got, m_seed.data(), std::size_t(limit), m_seedLen);
    if (!ok) {
        m_seedLen = 0;
        return;
    }
    // a compressed row may fill the page's whole width
    if (onPage && std::int64_t(m_seedLen) <= limit)
        drawRow(m_seed.data(), m_seedLen, kNoSource);
}

void TRasterInterpreter::fail(IConvertHost& host, const std::string& text)
{
    failed = true;
    host.MessageBox(text, kCaption);
}

bool TRasterInterpreter::roomForPage(TConvertJob& job, IConvertHost& host, const std::string& base)
{
    if (job.PageNo - job.FirstPageNo >= job.maxPages) {
        fail(host,
             "The print job has more than " + std::to_string(job.maxPages) + " pages; the rest of it is not saved.");
        return false;
    }
    const std::size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : base.substr(0, slash + 1);
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0)
        return true;  // the write itself reports the error
    const std::uint64_t page = 62 + 3 * std::uint64_t(bmpinfo.width) * std::uint64_t(bmpinfo.height);
    // Room for the page's BMP size and the reserve, whatever the format: the writers
    // encode straight from the page, without a file between.
    const std::uint64_t needed = page + job.diskReserve;
    const std::uint64_t free = std::uint64_t(fs.f_bavail) * std::uint64_t(fs.f_frsize);
    if (free < needed) {
        fail(host, "Not enough disk space in " + shown(folder) + " for page " + std::to_string(job.PageNo) + ": " +
                       std::to_string(free >> 20) + " MiB free, " + std::to_string(needed >> 20) +
                       " MiB needed. The rest of the job is not saved.");
        return false;
    }
    return true;
}

bool TRasterInterpreter::writePage(TConvertJob& job, IConvertHost& host, const std::string& base, int format,
                                   int compression)
{
    const std::string name = base + std::to_string(job.PageNo);
    const std::string out = name + PageExtension(format);
    const int dpi = int(i_dpi);
    // A BMP page format writes its BMP; the others are encoded straight from the
    // page: the files are those that the page's BMP converted by the file writers gives.
    bool ok = true;
    std::string why;  // the encoder's own reason, when the system gives none
    errno = 0;
    m_lastEncoded = -1;
    if (m_encoders && TPageEncoders::Takes(format, compression))
        return handOver(out, format, compression);
    switch (format) {
    case kFormatBmp: ok = bmp_save(out, bmpinfo, dpi) == 0; break;
    case kFormatTiff:
        ok = WritePageTiff(out, bmpinfo, dpi, compression, m_dirty.data(), m_mono.empty() ? nullptr : m_mono.data()) ==
             0;
        break;
    case kFormatPng: ok = WritePagePng(out, bmpinfo, dpi); break;
    case kFormatPdf: ok = WritePageJpg(name, bmpinfo, dpi, true, job.qjpg, &m_jpeg, &why) == 0; break;
    default: ok = WritePageJpg(name, bmpinfo, dpi, false, job.qjpg, nullptr, &why) == 0; break;
    }
    const int err = errno;
    if (!ok) {
        ::unlink(out.c_str());
        fail(host, shown(out) + " : ERROR Write File: " + (err == 0 && !why.empty() ? why : ReasonOf(err)));
        return false;
    }
    return true;
}

bool TRasterInterpreter::handOver(const std::string& file, int format, int compression)
{
    TPageEncoders::Page page;
    page.file = file;
    page.format = format;
    page.compression = compression;
    page.dpi = int(i_dpi);
    page.width = bmpinfo.width;
    page.height = bmpinfo.height;
    page.bytes = m_pageBytes;
    page.drawn.assign(std::size_t(m_rows), 0);
    page.extent.assign(std::size_t(m_rows), 0);
    page.drawn.swap(m_dirty);
    page.extent.swap(m_extent);
    page.pixels = std::move(m_page);
    bmpinfo.data = nullptr;
    m_lastEncoded = m_encoders->Submit(std::move(page));
    // the next page is drawn into a white buffer
    m_page = m_encoders->Take(m_pageBytes);
    bmpinfo.data = m_page.get();
    return true;
}

void TRasterInterpreter::startMainProgram(IConvertHost& host, const std::string& ext_app)
{
    if (ext_app.empty() || equalsNoCase(ext_app, "none"))
        return;
    platform::RegistryReader reg;
    std::string program;
    if (!reg.OpenKey("SOFTWARE\\Kolba") || !reg.ReadString("ext_app", program) || program.empty())
        return;
    host.StartProgram(program,
                      {"1", platform::AppDataFolder() + "/Kolba/", "2", platform::LocalAppDataFolder() + "/Kolba/"});
}

int TRasterInterpreter::pcl2bmp(TConvertJob& job, IConvertHost& host, const std::string& base, int format,
                                int compression, const std::string& ext_app)
{
    if (format != kFormatRaw) {
        IfStream in(job.NameTempFile);
        if (!pages(job, host, base, format, compression, in))
            return 0;
    }
    finishJob(job, host, base, format, ext_app);
    return 0;
}

void TRasterInterpreter::countPage(IConvertHost& host)
{
    ++i_count;
    host.PagesDone(i_count);
    if (ShowPr)
        host.ProgressStep(i_count, int_all_pr);
}

bool TRasterInterpreter::pages(TConvertJob& job, IConvertHost& host, const std::string& base, int format,
                               int compression, IfStream& in)
{
    m_packMono = format == kFormatTiff && (compression == 3 || compression == 4);
    m_format = format;
    m_compressionOfPages = compression;
    m_in = &in;
    struct Forget {
        IfStream*& in;
        ~Forget() { in = nullptr; }
    } forget{m_in};
    for (int c = in.get(); c != -1; c = in.get()) {
        if (c == '*') {
            if (!command(in, job, host)) {
                releasePage();
                return false;  // refused: nothing written, nothing started
            }
            continue;
        }
        if (c != kFF)
            continue;
        forgetSeed();
        if (i_count == std::numeric_limits<int>::max())
            continue;  // no count beyond int
        const bool lastOfOneFile = i_count == int_all_pr - 1;
        countPage(host);
        if (job.onefile && !lastOfOneFile)
            continue;
        if (host.IsCancelled())
            isAbort = true;
        if (isAbort) {
            releasePage();
            dropJobPages(job, base, format);
            return false;
        }
        // A page nothing was drawn on (noise, a stray form feed) gives no file.
        const bool write = bmpinfo.data && bmpinfo.width > 0 && bmpinfo.height > 0 && m_drawn;
        if (write) {
            if (!roomForPage(job, host, base) || !writePage(job, host, base, format, compression)) {
                releasePage();
                return false;  // the job is held: nothing joined, nothing started
            }
            ++job.PageNo;
        }
        i_row = 0;
        if (m_page && m_drawn)
            whitenPage();
        m_drawn = false;
        if (!job.onefile)
            host.PageFinished(write);
    }
    return true;
}

void TRasterInterpreter::finishJob(TConvertJob& job, IConvertHost& host, const std::string& base, int format,
                                   const std::string& ext_app)
{
    if (format != kFormatRaw && host.IsCancelled()) {
        isAbort = true;
        dropJobPages(job, base, format);
        releasePage();
        return;
    }
    // A job that gave no page (a document without one, or data cut before its first)
    // starts nothing.
    if (format != kFormatRaw && job.PageNo == job.FirstPageNo) {
        releasePage();
        return;
    }
    if (job.multipage_tiff && format == kFormatTiff && job.PageNo > job.FirstPageNo) {
        errno = 0;
        if (split(job.FirstPageNo, job.PageNo, base) != 0) {
            fail(host, shown(base + std::to_string(job.FirstPageNo)) +
                           ".tiff : ERROR Write File: " + ReasonOf(errno, "the pages could not be joined"));
            releasePage();
            return;
        }
    }
    if (!nameStagedPages(host)) {
        releasePage();
        return;
    }
    startMainProgram(host, ext_app);
    releasePage();
}

std::string TRasterInterpreter::shown(const std::string& path) const
{
    return m_stage ? m_stage->Shown(path) : path;
}

// The staged pages take their names, unless the job was cancelled meanwhile; false
// when they did not (the job then starts nothing).
bool TRasterInterpreter::nameStagedPages(IConvertHost& host)
{
    if (!m_stage || m_stageNamed)
        return true;
    if (host.IsCancelled()) {
        isAbort = true;  // the stage goes with its pages
        return false;
    }
    m_stageNamed = true;
    std::string failedName;
    errno = 0;
    if (!m_stage->Name(failedName)) {
        fail(host, failedName + " : ERROR Write File: " + ReasonOf(errno));
        return false;
    }
    return true;
}

void TRasterInterpreter::dropPages(const TConvertJob& job, int format)
{
    dropJobPages(job, job.NamePrintFile, format);
}

void TRasterInterpreter::convertFromStart(TConvertJob& job, IConvertHost& host, int firstPage, int format,
                                          int compression, const std::string& ext_app)
{
    beginJob();
    job.PageNo = firstPage;
    pcl2bmp(job, host, job.NamePrintFile, format, compression, ext_app);
}

void TRasterInterpreter::finishAfter(const TRasterInterpreter& worker, TConvertJob& job, IConvertHost& host, int format,
                                     const std::string& ext_app)
{
    i_dpi = worker.i_dpi;
    start_row = worker.start_row;
    i_hegint = worker.i_hegint;
    i_width = worker.i_width;
    i_row = worker.i_row;
    b_row = worker.b_row;
    i_size = worker.i_size;
    h_size = worker.h_size;
    v_size = worker.v_size;
    pattern = worker.pattern;
    finishJob(job, host, job.NamePrintFile, format, ext_app);
}

}  // namespace kolba::printmon
