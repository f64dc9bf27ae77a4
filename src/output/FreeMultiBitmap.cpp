// Multi-page bitmaps built in memory and written through a checked file.
#include "output/FreeMultiBitmap.h"

#include "platform/CheckedFile.h"
#include "workspace/uPageJobs.h"

#include <QFile>

#include <tiffio.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kolba::output {
namespace {

using kolba::platform::TCheckedFile;

TCheckedFile* fileOf(fi_handle h)
{
    return static_cast<TCheckedFile*>(h);
}

unsigned DLL_CALLCONV checkedRead(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    if (size == 0)
        return 0;
    const ssize_t n = fileOf(h)->Read(buffer, size_t(size) * count);
    return n <= 0 ? 0 : unsigned(size_t(n) / size);
}

unsigned DLL_CALLCONV checkedWrite(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    return fileOf(h)->Write(buffer, size_t(size) * count) ? count : 0;
}

int DLL_CALLCONV checkedSeek(fi_handle h, long offset, int origin)
{
    TCheckedFile* f = fileOf(h);
    const off_t base = origin == SEEK_CUR ? f->Tell() : origin == SEEK_END ? off_t(f->Size()) : 0;
    return f->Seek(base + offset) ? 0 : -1;
}

long DLL_CALLCONV checkedTell(fi_handle h)
{
    return long(fileOf(h)->Tell());
}

// The source of a new document: one without pages, so that every page comes
// from AppendPage and the library keeps them in memory, not in a cache file.
unsigned DLL_CALLCONV emptyRead(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}
unsigned DLL_CALLCONV emptyWrite(void*, unsigned, unsigned, fi_handle)
{
    return 0;
}
int DLL_CALLCONV emptySeek(fi_handle, long, int)
{
    return 0;
}
long DLL_CALLCONV emptyTell(fi_handle)
{
    return 0;
}

FreeImageIO& emptyIO()
{
    static FreeImageIO io{emptyRead, emptyWrite, emptySeek, emptyTell};
    return io;
}

char g_emptySource = 0;  // only its address is used, as the handle of the empty source

// The libtiff functions the page copy uses, looked up in the libtiff that
// FreeImage loads rather than linked, so that the program does not load it at start.
struct TTiffCalls {
    decltype(&TIFFClientOpen) clientOpen = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFGetField) getField = nullptr;
    decltype(&TIFFSetField) setField = nullptr;
    decltype(&TIFFNumberOfStrips) numberOfStrips = nullptr;
    decltype(&TIFFGetStrileByteCount) strileByteCount = nullptr;
    decltype(&TIFFGetStrileOffset) strileOffset = nullptr;
    decltype(&TIFFWriteRawStrip) writeRawStrip = nullptr;
    decltype(&TIFFWriteEncodedStrip) writeEncodedStrip = nullptr;
    decltype(&TIFFScanlineSize64) scanlineSize = nullptr;
    decltype(&TIFFWriteDirectory) writeDirectory = nullptr;
};

template <class F> bool lookUp(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

const TTiffCalls* tiffCalls()
{
    static const std::unique_ptr<TTiffCalls> calls = []() -> std::unique_ptr<TTiffCalls> {
        void* h = nullptr;
        for (const char* name : {"libtiff.so.6", "libtiff.so.5"})
            if ((h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) != nullptr)
                break;
        if (!h)
            return nullptr;
        auto c = std::make_unique<TTiffCalls>();
        const bool all =
            lookUp(h, "TIFFClientOpen", c->clientOpen) && lookUp(h, "TIFFClose", c->close) &&
            lookUp(h, "TIFFGetField", c->getField) && lookUp(h, "TIFFSetField", c->setField) &&
            lookUp(h, "TIFFNumberOfStrips", c->numberOfStrips) &&
            lookUp(h, "TIFFGetStrileByteCount", c->strileByteCount) &&
            lookUp(h, "TIFFGetStrileOffset", c->strileOffset) && lookUp(h, "TIFFWriteRawStrip", c->writeRawStrip) &&
            lookUp(h, "TIFFWriteEncodedStrip", c->writeEncodedStrip) &&
            lookUp(h, "TIFFScanlineSize64", c->scanlineSize) && lookUp(h, "TIFFWriteDirectory", c->writeDirectory);
        return all ? std::move(c) : nullptr;
    }();
    return calls.get();
}

// libtiff's I/O over a checked file.
tmsize_t tiffRead(thandle_t h, void* data, tmsize_t size)
{
    return tmsize_t(static_cast<TCheckedFile*>(h)->Read(data, size_t(size)));
}
tmsize_t tiffWrite(thandle_t h, void* data, tmsize_t size)
{
    return static_cast<TCheckedFile*>(h)->Write(data, size_t(size)) ? size : tmsize_t(-1);
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence)
{
    TCheckedFile* f = static_cast<TCheckedFile*>(h);
    const off_t base = whence == SEEK_CUR ? f->Tell() : whence == SEEK_END ? off_t(f->Size()) : 0;
    return f->Seek(base + off_t(offset)) ? toff_t(f->Tell()) : toff_t(-1);
}
int tiffClose(thandle_t)
{
    return 0;
}
toff_t tiffSize(thandle_t h)
{
    return toff_t(static_cast<TCheckedFile*>(h)->Size());
}
int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

// One page's TIFF in memory: FreeImage writes it, libtiff reads it back.
struct TMemoryFile {
    std::vector<BYTE> bytes;
    size_t pos = 0;
};

unsigned DLL_CALLCONV memoryWrite(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    TMemoryFile& m = *static_cast<TMemoryFile*>(h);
    const size_t n = size_t(size) * count;
    const BYTE* p = static_cast<const BYTE*>(buffer);
    if (m.pos >= m.bytes.size()) {  // the common case: appended, nothing zeroed first
        m.bytes.resize(m.pos);
        m.bytes.insert(m.bytes.end(), p, p + n);
    } else {
        if (m.pos + n > m.bytes.size())
            m.bytes.resize(m.pos + n);
        std::memcpy(m.bytes.data() + m.pos, p, n);
    }
    m.pos += n;
    return count;
}
unsigned DLL_CALLCONV memoryReadFI(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    TMemoryFile& m = *static_cast<TMemoryFile*>(h);
    if (size == 0)
        return 0;
    const size_t n = std::min(size_t(size) * count, m.bytes.size() - std::min(m.pos, m.bytes.size()));
    std::memcpy(buffer, m.bytes.data() + m.pos, n);
    m.pos += n;
    return unsigned(n / size);
}
int DLL_CALLCONV memorySeekFI(fi_handle h, long offset, int origin)
{
    TMemoryFile& m = *static_cast<TMemoryFile*>(h);
    const long base = origin == SEEK_CUR ? long(m.pos) : origin == SEEK_END ? long(m.bytes.size()) : 0;
    if (base + offset < 0)
        return -1;
    m.pos = size_t(base + offset);
    return 0;
}
long DLL_CALLCONV memoryTellFI(fi_handle h)
{
    return long(static_cast<TMemoryFile*>(h)->pos);
}

tmsize_t memoryRead(thandle_t h, void* data, tmsize_t size)
{
    TMemoryFile& m = *static_cast<TMemoryFile*>(h);
    const size_t n = std::min(size_t(size), m.bytes.size() - std::min(m.pos, m.bytes.size()));
    std::memcpy(data, m.bytes.data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}
tmsize_t memoryNoWrite(thandle_t, void*, tmsize_t)
{
    return -1;
}
toff_t memorySeek(thandle_t h, toff_t offset, int whence)
{
    TMemoryFile& m = *static_cast<TMemoryFile*>(h);
    const toff_t base = whence == SEEK_CUR ? toff_t(m.pos) : whence == SEEK_END ? toff_t(m.bytes.size()) : 0;
    m.pos = size_t(base + offset);
    return toff_t(m.pos);
}
toff_t memorySize(thandle_t h)
{
    return toff_t(static_cast<TMemoryFile*>(h)->bytes.size());
}

// The tags of the page in `in` set on the directory being written to `out`.
void copyTags(const TTiffCalls& t, TIFF* in, TIFF* out)
{
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    float f = 0;
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP})
        if (t.getField(in, tag, &u32))
            t.setField(out, tag, u32);
    for (ttag_t tag :
         {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC, TIFFTAG_FILLORDER,
          TIFFTAG_ORIENTATION, TIFFTAG_PLANARCONFIG, TIFFTAG_RESOLUTIONUNIT, TIFFTAG_SAMPLEFORMAT,
          TIFFTAG_THRESHHOLDING, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE, TIFFTAG_INKSET})
        if (t.getField(in, tag, &u16))
            t.setField(out, tag, u16);
    for (ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        if (t.getField(in, tag, &f))
            t.setField(out, tag, double(f));
    uint16_t compression = COMPRESSION_NONE;
    t.getField(in, TIFFTAG_COMPRESSION, &compression);
    if ((compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE) &&
        t.getField(in, TIFFTAG_PREDICTOR, &u16))
        t.setField(out, TIFFTAG_PREDICTOR, u16);
    if (compression == COMPRESSION_CCITTFAX3 && t.getField(in, TIFFTAG_GROUP3OPTIONS, &u32))
        t.setField(out, TIFFTAG_GROUP3OPTIONS, u32);
    if (compression == COMPRESSION_CCITTFAX4 && t.getField(in, TIFFTAG_GROUP4OPTIONS, &u32))
        t.setField(out, TIFFTAG_GROUP4OPTIONS, u32);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (t.getField(in, TIFFTAG_COLORMAP, &red, &green, &blue))
        t.setField(out, TIFFTAG_COLORMAP, red, green, blue);
    uint16_t extra = 0;
    uint16_t* extraKinds = nullptr;
    if (t.getField(in, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds))
        t.setField(out, TIFFTAG_EXTRASAMPLES, extra, extraKinds);
    uint32_t count = 0;
    void* data = nullptr;
    for (ttag_t tag : {TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP})
        if (t.getField(in, tag, &count, &data))
            t.setField(out, tag, count, data);
    if (t.getField(in, TIFFTAG_RICHTIFFIPTC, &count, &data))
        t.setField(out, TIFFTAG_RICHTIFFIPTC, count, data);
    if (compression == COMPRESSION_JPEG && t.getField(in, TIFFTAG_JPEGTABLES, &count, &data))
        t.setField(out, TIFFTAG_JPEGTABLES, count, data);
    char* text = nullptr;
    for (ttag_t tag : {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_SOFTWARE,
                       TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT})
        if (t.getField(in, tag, &text) && text)
            t.setField(out, tag, text);
}

// Uncompressed bytes of an LZW strip: the image library writes strips of about
// 8 KB, a single row of a wide page, which costs time and file size (every strip
// starts a new code table); the pages are compressed in strips of about this size
// instead.
constexpr uint64_t kLzwStripBytes = 64 * 1024;

}  // namespace

struct TTiffPageStream::State {
    explicit State(const QString& path) : file(QFile::encodeName(path).toStdString()) {}
    TCheckedFile file;
    TIFF* tiff = nullptr;
    TMemoryFile page;   // the page being copied; its buffer serves the next page
    TMemoryFile probe;  // a pixel of the page as the library compresses it
    std::vector<BYTE> strip;
};

namespace {

// Fills `n` rows from row `first` (top-down) into `out`; false when they cannot be had.
using TRowSource = std::function<bool(uint32_t first, uint32_t n, BYTE* out)>;

tmsize_t memoryWriteTiff(thandle_t h, void* data, tmsize_t size)
{
    return memoryWrite(data, 1, unsigned(size), h) == unsigned(size) ? size : tmsize_t(-1);
}

// Strips [first, first + count) of step `step` compressed by an encoder of their
// own, on one thread: each strip's bytes are what libtiff's encoder gives for it
// (every strip starts afresh), so the file is the same as when `out` encodes them.
struct TStripCoder {
    TMemoryFile file;
    std::vector<std::pair<size_t, size_t>> strips;  // each strip's place in file.bytes
    std::vector<BYTE> rows;
    bool ok = false;
};

void encodeStripsOnce(const TTiffCalls& t, TIFF* out, uint32_t length, uint32_t perStrip, uint64_t row,
                      const TRowSource& rows, uint32_t first, uint32_t step, TStripCoder& c)
{
    c = TStripCoder{};
    TIFF* tif = t.clientOpen("strips", "wm", &c.file, memoryRead, memoryWriteTiff, memorySeek, tiffClose, memorySize,
                             tiffMap, tiffUnmap);
    if (!tif)
        return;
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH})
        if (t.getField(out, tag, &u32))
            t.setField(tif, tag, u32);
    for (ttag_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_PLANARCONFIG,
                       TIFFTAG_COMPRESSION, TIFFTAG_PREDICTOR, TIFFTAG_SAMPLEFORMAT})
        if (t.getField(out, tag, &u16))
            t.setField(tif, tag, u16);
    t.setField(tif, TIFFTAG_ROWSPERSTRIP, perStrip);
    c.rows.resize(size_t(row) * perStrip);
    c.ok = true;
    for (uint32_t s = first; c.ok && uint64_t(s) * perStrip < length; s += step) {
        const uint32_t from = s * perStrip, n = std::min(perStrip, length - from);
        const size_t before = c.file.bytes.size();
        c.ok = rows(from, n, c.rows.data()) && t.writeEncodedStrip(tif, s, c.rows.data(), tmsize_t(row * n)) >= 0;
        c.strips.emplace_back(before, c.file.bytes.size() - before);
    }
    t.close(tif);
}

void encodeStrips(const TTiffCalls& t, TIFF* out, uint32_t length, uint32_t perStrip, uint64_t row,
                  const TRowSource& rows, uint32_t first, uint32_t step, TStripCoder& c) noexcept
{
    try {
        encodeStripsOnce(t, out, length, perStrip, row, rows, first, step, c);
    } catch (const std::bad_alloc&) {
        c = TStripCoder{};  // not ok: the calling thread tries again
    }
}

// Threads for the strips of a page of `pageBytes`: one per core, fewer where the
// memory the process may still take (an address-space limit, its control group)
// does not hold, twice over, each thread's stack and allocator arena and its share
// of the page's strips.
unsigned stripThreads(uint64_t pageBytes)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const long long available = kolba::workspace::AvailableMemory();
    if (available <= 0)
        return cores;
    constexpr long long kThreadBytes = 72LL << 20;  // a new arena's 64 MB and an 8 MB stack
    const long long each = kThreadBytes + (long long)(pageBytes / cores);
    return unsigned(std::clamp<long long>(available / 2 / each, 1, cores));
}

// The strips of a page compressed on up to `threads` threads, then written to
// `out` in order as they came. false when one cannot be had or written.
bool writeStripsOnThreads(const TTiffCalls& t, TIFF* out, uint32_t length, uint32_t perStrip, uint64_t row,
                          const TRowSource& rows, unsigned threads)
{
    const uint32_t strips = (length + perStrip - 1) / perStrip;
    std::vector<TStripCoder> coders(std::min<size_t>(threads, strips));
    std::vector<std::thread> running;
    try {
        for (size_t k = 1; k < coders.size(); ++k)
            running.emplace_back(encodeStrips, std::cref(t), out, length, perStrip, row, std::cref(rows), uint32_t(k),
                                 uint32_t(coders.size()), std::ref(coders[k]));
    } catch (const std::system_error&) {
        // Fewer threads than asked: the strips of the ones not started are left for below.
    }
    const uint32_t step = uint32_t(coders.size());
    encodeStrips(t, out, length, perStrip, row, rows, 0, step, coders[0]);
    for (std::thread& th : running)
        th.join();
    // The strips of a thread that did not start or ran short of memory are made here, one part at a time.
    for (size_t k = 1; k < coders.size(); ++k) {
        if (!coders[k].ok)
            encodeStrips(t, out, length, perStrip, row, rows, uint32_t(k), step, coders[k]);
        if (!coders[k].ok)
            return false;
    }
    if (!coders[0].ok)
        return false;
    for (uint32_t s = 0; s < strips; ++s) {
        TStripCoder& c = coders[s % step];
        const auto [at, size] = c.strips[s / step];
        if (t.writeRawStrip(out, s, c.file.bytes.data() + at, tmsize_t(size)) != tmsize_t(size))
            return false;
    }
    return true;
}

// `length` rows of `row` bytes from `rows` written to `out` compressed as the pixel
// `probe` is, in strips of about kLzwStripBytes; with `threads` above 1 the strips
// are compressed on as many threads (`rows` is then called on each). false when a
// strip cannot be had or written.
bool writeRestriped(const TTiffCalls& t, TIFF* probe, TIFF* out, uint32_t length, uint64_t row, const TRowSource& rows,
                    std::vector<BYTE>& strip, unsigned threads = 1)
{
    uint16_t compression = COMPRESSION_NONE, predictor = 0;
    t.getField(probe, TIFFTAG_COMPRESSION, &compression);
    t.setField(out, TIFFTAG_COMPRESSION, compression);
    if (t.getField(probe, TIFFTAG_PREDICTOR, &predictor))
        t.setField(out, TIFFTAG_PREDICTOR, predictor);
    if (row == 0 || length == 0)
        return false;
    const uint32_t perStrip = uint32_t(std::clamp<uint64_t>(kLzwStripBytes / row, 1, length));
    t.setField(out, TIFFTAG_ROWSPERSTRIP, perStrip);
    if (threads > 1 && length > perStrip)
        return writeStripsOnThreads(t, out, length, perStrip, row, rows, threads);
    strip.resize(size_t(row) * perStrip);
    for (uint32_t first = 0, s = 0; first < length; first += perStrip, ++s) {
        const uint32_t n = std::min(perStrip, length - first);
        if (!rows(first, n, strip.data()) || t.writeEncodedStrip(out, s, strip.data(), tmsize_t(row * n)) < 0)
            return false;
    }
    return true;
}

// The rows of the uncompressed page `in`: its strips, one after the other.
TRowSource plainPageRows(const TTiffCalls& t, TIFF* in, const TMemoryFile& page, uint64_t row)
{
    struct Cursor {
        uint32_t strip = 0;
        uint64_t offset = 0, left = 0;
    };
    auto at = std::make_shared<Cursor>();
    return [&t, in, &page, row, at](uint32_t, uint32_t n, BYTE* out) {
        const uint64_t want = row * n;
        for (uint64_t have = 0; have < want;) {
            if (at->left == 0) {
                if (at->strip >= t.numberOfStrips(in))
                    return false;
                at->offset = t.strileOffset(in, at->strip);
                at->left = t.strileByteCount(in, at->strip++);
                if (at->offset > page.bytes.size() || at->left > page.bytes.size() - at->offset)
                    return false;
                continue;
            }
            const uint64_t k = std::min(at->left, want - have);
            std::memcpy(out + have, page.bytes.data() + at->offset, size_t(k));
            have += k;
            at->offset += k;
            at->left -= k;
        }
        return true;
    };
}

// The rows of a 24- or 32-bit bitmap as the library writes them: RGB(A), top row first.
TRowSource bitmapRows(FIBITMAP* dib)
{
    return [dib](uint32_t first, uint32_t n, BYTE* out) {
        const unsigned width = FreeImage_GetWidth(dib), height = FreeImage_GetHeight(dib);
        const unsigned bytes = FreeImage_GetBPP(dib) / 8;
        for (uint32_t r = first; r < first + n; ++r) {
            const BYTE* in = FreeImage_GetScanLine(dib, int(height - 1 - r));
            for (unsigned x = 0; x < width; ++x, in += bytes, out += bytes) {
                out[0] = in[FI_RGBA_RED];
                out[1] = in[FI_RGBA_GREEN];
                out[2] = in[FI_RGBA_BLUE];
                if (bytes == 4)
                    out[3] = in[FI_RGBA_ALPHA];
            }
        }
        return true;
    };
}

}  // namespace

TTiffPageStream::TTiffPageStream() = default;

TTiffPageStream::~TTiffPageStream()
{
    Discard();
}

bool TTiffPageStream::fail(const QString& reason)
{
    if (m_error.isEmpty())
        m_error = m_state && m_state->file.Error() ? QString::fromLocal8Bit(m_state->file.Reason().c_str()) : reason;
    return false;
}

bool TTiffPageStream::Open(const QString& path, int flags)
{
    Discard();
    m_error.clear();
    m_flags = flags;
    m_pages = 0;
    if (FreeImage_GetFIFFromFilename(QFile::encodeName(path).constData()) != FIF_TIFF)
        return fail(QStringLiteral("the file type of %1 holds no pages").arg(path));
    const TTiffCalls* t = tiffCalls();
    if (!t)
        return fail(QStringLiteral("libtiff cannot be loaded"));
    m_state = std::make_unique<State>(path);
    if (!m_state->file.Open())
        return fail(QString());
    m_state->tiff = t->clientOpen(QFile::encodeName(path).constData(), "w", &m_state->file, tiffRead, tiffWrite,
                                  tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (!m_state->tiff)
        return fail(QStringLiteral("the image library could not encode the pages"));
    return true;
}

bool TTiffPageStream::AppendPage(FIBITMAP* dib)
{
    const TTiffCalls* t = tiffCalls();
    if (!m_state || !m_state->tiff || !dib || !t)
        return fail(QStringLiteral("the page could not be kept"));
    const QString cannot = QStringLiteral("the image library could not encode the pages");
    FreeImageIO io{memoryReadFI, memoryWrite, memorySeekFI, memoryTellFI};
    auto encode = [&](FIBITMAP* bitmap, int flags, TMemoryFile& into) -> TIFF* {
        into.bytes.clear();
        into.pos = 0;
        if (!FreeImage_SaveToHandle(FIF_TIFF, bitmap, &io, &into, flags))
            return nullptr;
        into.pos = 0;
        return t->clientOpen("page", "rm", &into, memoryRead, memoryNoWrite, memorySeek, tiffClose, memorySize, tiffMap,
                             tiffUnmap);
    };
    // LZW pages: the library encodes one pixel of the page with LZW (for the tags)
    // and the page without compression; the page is then compressed here in larger
    // strips.
    TIFF* probe = nullptr;
    if ((m_flags & TIFF_LZW) == TIFF_LZW && FreeImage_GetWidth(dib) > 0 && FreeImage_GetHeight(dib) > 0) {
        if (FIBITMAP* pixel = FreeImage_Copy(dib, 0, 0, 1, 1)) {
            probe = encode(pixel, m_flags, m_state->probe);
            FreeImage_Unload(pixel);
        }
    }
    // 24- and 32-bit pages: their rows need no encoding by the library at all; the
    // tags are the pixel's.
    uint16_t bits = 0, samples = 0;
    const unsigned bpp = FreeImage_GetBPP(dib);
    const bool direct = probe && FreeImage_GetImageType(dib) == FIT_BITMAP && (bpp == 24 || bpp == 32) &&
                        t->getField(probe, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 8 &&
                        t->getField(probe, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples == bpp / 8;
    TIFF* in = direct ? nullptr : encode(dib, probe ? (m_flags & ~TIFF_LZW) | TIFF_NONE : m_flags, m_state->page);
    if (!direct && !in) {
        if (probe)
            t->close(probe);
        return fail(cannot);
    }
    TIFF* out = m_state->tiff;
    // The tags FreeImage gives each page of a multi-page document.
    t->setField(out, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
    copyTags(*t, direct ? probe : in, out);
    const std::string name = "Page " + std::to_string(m_pages);
    t->setField(out, TIFFTAG_PAGENAME, name.c_str());
    t->setField(out, TIFFTAG_PAGENUMBER, uint16_t(m_pages), uint16_t(0));
    TMemoryFile& page = m_state->page;
    bool ok = true;
    if (direct) {
        const uint32_t width = FreeImage_GetWidth(dib), length = FreeImage_GetHeight(dib);
        t->setField(out, TIFFTAG_IMAGEWIDTH, width);
        t->setField(out, TIFFTAG_IMAGELENGTH, length);
        // The bitmap's rows can be read on any thread: its strips are compressed on every core.
        ok = writeRestriped(*t, probe, out, length, uint64_t(width) * (bpp / 8), bitmapRows(dib), m_state->strip,
                            stripThreads(uint64_t(width) * (bpp / 8) * length));
    } else if (probe) {
        uint32_t length = 0;
        t->getField(in, TIFFTAG_IMAGELENGTH, &length);
        const uint64_t row = t->scanlineSize(in);
        ok = writeRestriped(*t, probe, out, length, row, plainPageRows(*t, in, page, row), m_state->strip);
    } else {
        // The strips go from the page's bytes to the file as they are.
        const uint32_t strips = t->numberOfStrips(in);
        for (uint32_t s = 0; ok && s < strips; ++s) {
            const uint64_t offset = t->strileOffset(in, s), count = t->strileByteCount(in, s);
            ok = offset <= page.bytes.size() && count <= page.bytes.size() - offset &&
                 t->writeRawStrip(out, s, page.bytes.data() + offset, tmsize_t(count)) == tmsize_t(count);
        }
    }
    if (probe)
        t->close(probe);
    if (in)
        t->close(in);
    if (!ok || !t->writeDirectory(out))
        return fail(cannot);
    m_state->file.StartWriteBack();
    ++m_pages;
    return true;
}

bool TTiffPageStream::Close()
{
    if (!m_state)
        return m_error.isEmpty();
    const TTiffCalls* t = tiffCalls();
    bool ok = m_error.isEmpty() && m_pages > 0;
    if (m_state->tiff && t)
        t->close(std::exchange(m_state->tiff, nullptr));
    if (ok && !m_state->file.Commit())
        ok = fail(QString());
    if (!ok && m_pages == 0)
        fail(QStringLiteral("the document has no pages"));
    m_state.reset();
    return ok;
}

void TTiffPageStream::Discard()
{
    if (!m_state)
        return;
    if (m_state->tiff)
        if (const TTiffCalls* t = tiffCalls())
            t->close(std::exchange(m_state->tiff, nullptr));
    m_state->file.Cancel();
    m_state.reset();
}

FreeImageIO CheckedFileIO()
{
    return FreeImageIO{checkedRead, checkedWrite, checkedSeek, checkedTell};
}

bool TFreeMultiBitmap::OpenNew(const QString& path, int closeFlags)
{
    Close();
    m_error.clear();
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(QFile::encodeName(path).constData());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) {
        m_error = QStringLiteral("the file type of %1 is not known").arg(path);
        return false;
    }
    m_bitmap = FreeImage_OpenMultiBitmapFromHandle(fif, &emptyIO(), &g_emptySource, 0);
    if (!m_bitmap || FreeImage_GetPageCount(m_bitmap) != 0) {
        if (m_bitmap)
            FreeImage_CloseMultiBitmap(std::exchange(m_bitmap, nullptr), 0);
        m_error = QStringLiteral("the file type of %1 holds no pages").arg(path);
        return false;
    }
    m_fif = fif;
    m_path = path;
    m_closeFlags = closeFlags;
    return true;
}

bool TFreeMultiBitmap::OpenRead(const QString& path, FREE_IMAGE_FORMAT fif)
{
    Close();
    m_error.clear();
    m_bitmap = FreeImage_OpenMultiBitmap(fif, QFile::encodeName(path).constData(), FALSE, TRUE, FALSE, 0);
    return m_bitmap != nullptr;
}

bool TFreeMultiBitmap::AppendPage(FIBITMAP* dib)
{
    if (!m_bitmap || !dib)
        return false;
    // The library answers nothing: a page it could not keep does not count.
    const int before = FreeImage_GetPageCount(m_bitmap);
    FreeImage_AppendPage(m_bitmap, dib);
    if (FreeImage_GetPageCount(m_bitmap) == before + 1)
        return true;
    m_error = QStringLiteral("the page could not be kept (out of memory)");
    return false;
}

bool TFreeMultiBitmap::Close()
{
    m_written = false;
    if (!m_bitmap)
        return true;
    FIMULTIBITMAP* bitmap = std::exchange(m_bitmap, nullptr);
    const QString path = std::exchange(m_path, QString());
    bool ok = true;
    if (!path.isEmpty() && FreeImage_GetPageCount(bitmap) > 0) {
        TCheckedFile file(QFile::encodeName(path).toStdString());
        FreeImageIO io = CheckedFileIO();
        const bool encoded =
            file.Open() && FreeImage_SaveMultiBitmapToHandle(m_fif, bitmap, &io, &file, m_closeFlags) != FALSE;
        if (encoded && file.Commit()) {
            m_written = true;
        } else {
            ok = false;
            m_error = file.Error() ? QString::fromLocal8Bit(file.Reason().c_str())
                                   : QStringLiteral("the image library could not encode the pages");
            file.Cancel();
        }
    }
    FreeImage_CloseMultiBitmap(bitmap, 0);
    return ok;
}

void TFreeMultiBitmap::Discard()
{
    m_path.clear();
    if (m_bitmap)
        FreeImage_CloseMultiBitmap(std::exchange(m_bitmap, nullptr), 0);
}

}  // namespace kolba::output
