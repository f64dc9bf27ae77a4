// TIFF pages read through libtiff itself.
#include "workspace/TiffPages.h"

#include "platform/Failure.h"

#include <tiffio.h>

#include <QFile>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifndef KOLBA_LIBTIFF_SONAME
// This is the default library name when the build gives none; Libtiff tries it, then libtiff.so.6,
// then libtiff.so.5.
#define KOLBA_LIBTIFF_SONAME "libtiff.so.6"
#endif

namespace kolba::workspace {

namespace {

// A page that libtiff cannot read, in the reader's words.
TFailure NotImage(const std::string& words)
{
    // The failure has kind NotImage and carries the given words as its text.
    return TFailure(TFailureKind::NotImage, words);
}

// The libtiff functions used here, looked up rather than linked.
struct TLibtiff {
    // Each pointer has the type of the tiffio.h function of the same name, so calls through it are
    // checked against libtiff's declarations.
    decltype(&TIFFOpen) open = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFSetDirectory) setDirectory = nullptr;
    decltype(&TIFFNumberOfDirectories) numberOfDirectories = nullptr;
    decltype(&TIFFGetField) getField = nullptr;
    decltype(&TIFFGetFieldDefaulted) getFieldDefaulted = nullptr;
    decltype(&TIFFRGBAImageOK) rgbaImageOk = nullptr;
    decltype(&TIFFReadRGBAImageOriented) readRgbaImageOriented = nullptr;
    decltype(&TIFFIsTiled) isTiled = nullptr;
    decltype(&TIFFStripSize) stripSize = nullptr;
    decltype(&TIFFTileSize) tileSize = nullptr;
    decltype(&TIFFComputeStrip) computeStrip = nullptr;
    decltype(&TIFFComputeTile) computeTile = nullptr;
    decltype(&TIFFReadEncodedStrip) readEncodedStrip = nullptr;
    decltype(&TIFFReadEncodedTile) readEncodedTile = nullptr;
    decltype(&TIFFReadScanline) readScanline = nullptr;
    decltype(&TIFFScanlineSize) scanlineSize = nullptr;
};

template <class F> bool Find(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

const TLibtiff* Libtiff()
{
    // The lookup runs once, in a thread-safe static initialiser. A missing library or any missing
    // symbol leaves null for good, and later calls do not retry.
    static const std::unique_ptr<TLibtiff> lib = []() -> std::unique_ptr<TLibtiff> {
        void* h = nullptr;
        // The first name that opens wins. RTLD_NODELETE keeps the library loaded, and the handle
        // is never closed.
        for (const char* name : {KOLBA_LIBTIFF_SONAME, "libtiff.so.6", "libtiff.so.5"})
            if ((h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) != nullptr)
                break;
        if (!h)
            return nullptr;
        auto l = std::make_unique<TLibtiff>();
        const bool all =
            Find(h, "TIFFOpen", l->open) && Find(h, "TIFFClose", l->close) &&
            Find(h, "TIFFSetDirectory", l->setDirectory) &&
            Find(h, "TIFFNumberOfDirectories", l->numberOfDirectories) && Find(h, "TIFFGetField", l->getField) &&
            Find(h, "TIFFGetFieldDefaulted", l->getFieldDefaulted) && Find(h, "TIFFRGBAImageOK", l->rgbaImageOk) &&
            Find(h, "TIFFReadRGBAImageOriented", l->readRgbaImageOriented) && Find(h, "TIFFIsTiled", l->isTiled) &&
            Find(h, "TIFFStripSize", l->stripSize) && Find(h, "TIFFTileSize", l->tileSize) &&
            Find(h, "TIFFComputeStrip", l->computeStrip) && Find(h, "TIFFComputeTile", l->computeTile) &&
            Find(h, "TIFFReadEncodedStrip", l->readEncodedStrip) &&
            Find(h, "TIFFReadEncodedTile", l->readEncodedTile) && Find(h, "TIFFReadScanline", l->readScanline) &&
            Find(h, "TIFFScanlineSize", l->scanlineSize);
        // A partial set of functions gives null, so no caller ever meets a null function pointer.
        return all ? std::move(l) : nullptr;
    }();
    return lib.get();
}

// An open TIFF at directory `page`.
class TTiffFile {
public:
    TTiffFile(const TLibtiff& lib, const QString& path, int page, QString& reason) : m_lib(lib)
    {
        // Read, not mapped: a mapped file of a huge page stays in the process's memory as it is read.
        m_tif = lib.open(QFile::encodeName(path).constData(), "rm");
        if (!m_tif) {
            reason = QStringLiteral("libtiff cannot open the file");
            return;
        }
        // The directory count is taken before a directory is selected and bounds the page index.
        m_pages = int(lib.numberOfDirectories(m_tif));
        // A negative or too-large page, or a directory that cannot be selected, closes the file
        // and leaves get() null. The reason numbers pages from 1: page 3 of a two-page file gives
        // "the file has no page 4".
        if (page < 0 || page >= m_pages || !lib.setDirectory(m_tif, tdir_t(page))) {
            reason = QStringLiteral("the file has no page %1").arg(page + 1);
            lib.close(m_tif);
            m_tif = nullptr;
        }
    }
    ~TTiffFile()
    {
        if (m_tif)
            m_lib.close(m_tif);
    }
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;

    TIFF* get() const { return m_tif; }
    int pages() const { return m_pages; }

private:
    // This refers to the TLibtiff that Libtiff keeps for the whole run.
    const TLibtiff& m_lib;
    TIFF* m_tif = nullptr;
    int m_pages = 0;
};

// FreeImage's reading of the resolution tags: no unit counts as inches.
unsigned DotsPerMeter(float resolution, uint16_t unit)
{
    // A value that is not positive, including NaN (which fails the > 0 test), or one above 1e7
    // gives 0.
    if (!(resolution > 0) || resolution > 1e7f)
        return 0;
    // For example, 300 per inch gives 300 / 0.0254 = 11811.02, which rounds to 11811; 118 per
    // centimetre gives 11800.
    const double perMetre = unit == RESUNIT_CENTIMETER ? resolution * 100.0 : resolution / 0.0254;
    return unsigned(perMetre + 0.5);
}

void ReadTags(const TLibtiff& lib, const TTiffFile& file, TiffPageTags& tags)
{
    TIFF* tif = file.get();
    // The tags are reset first, so tags the page lacks keep TiffPageTags' defaults.
    tags = TiffPageTags{};
    tags.pageCount = file.pages();
    // Width, height and photometric are read without defaults, so a page that lacks them keeps the
    // reset values; DecodeTiffPage refuses a width or height of 0.
    lib.getField(tif, TIFFTAG_IMAGEWIDTH, &tags.width);
    lib.getField(tif, TIFFTAG_IMAGELENGTH, &tags.height);
    lib.getFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags.bitsPerSample);
    lib.getFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.samplesPerPixel);
    lib.getFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &tags.planarConfig);
    lib.getFieldDefaulted(tif, TIFFTAG_COMPRESSION, &tags.compression);
    lib.getField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (lib.getField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra) {
        tags.extraSamples = extraCount;
        // The loop stops at the first alpha sample, so associatedAlpha describes that same sample.
        for (uint16_t i = 0; i < extraCount && !tags.alpha; ++i) {
            tags.alpha = extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA;
            tags.associatedAlpha = extra[i] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    lib.getFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &tags.sampleFormat);
    // A missing orientation, or one outside 1..8, counts as top-left.
    if (!lib.getField(tif, TIFFTAG_ORIENTATION, &tags.orientation) || tags.orientation < 1 || tags.orientation > 8)
        tags.orientation = ORIENTATION_TOPLEFT;
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    // hasResolution follows the X tag only; a missing Y tag leaves y at 0, which gives 0 dots per
    // metre.
    tags.hasResolution = lib.getField(tif, TIFFTAG_XRESOLUTION, &x) != 0;
    lib.getField(tif, TIFFTAG_YRESOLUTION, &y);
    lib.getFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    tags.dotsPerMeterX = DotsPerMeter(x, unit);
    tags.dotsPerMeterY = DotsPerMeter(y, unit);
}

// The colour channels of a page the sample reader below takes.
enum class TModel { None, Grey, GreyInverted, Rgb, Cmyk };

int ColourChannels(TModel m)
{
    // Grey, GreyInverted and None all count as 1 channel.
    return m == TModel::Rgb ? 3 : m == TModel::Cmyk ? 4 : 1;
}

// Pages with alpha of 8 or 16 bits per unsigned sample in grey, RGB or CMYK,
// whose alpha is the first extra sample: libtiff's RGBA reader drops the alpha
// of grey pages of 16 bits and of CMYK pages, and reads no CMYK of 16 bits.
TModel SampleModel(const TLibtiff& lib, TIFF* tif, const TiffPageTags& t)
{
    if (!t.alpha || (t.bitsPerSample != 8 && t.bitsPerSample != 16) || t.sampleFormat != SAMPLEFORMAT_UINT)
        return TModel::None;
    TModel m = TModel::None;
    switch (t.photometric) {
    case PHOTOMETRIC_MINISBLACK: m = TModel::Grey; break;
    case PHOTOMETRIC_MINISWHITE: m = TModel::GreyInverted; break;
    case PHOTOMETRIC_RGB: m = TModel::Rgb; break;
    case PHOTOMETRIC_SEPARATED: {
        uint16_t inkset = INKSET_CMYK;
        // InkSet defaults to CMYK; any other ink set leaves the model None.
        lib.getFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
        if (inkset == INKSET_CMYK)
            m = TModel::Cmyk;
        break;
    }
    default: return TModel::None;
    }
    uint16_t count = 0;
    uint16_t* extra = nullptr;
    if (m == TModel::None || !lib.getField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra) || !extra || count == 0)
        return TModel::None;
    if (extra[0] != EXTRASAMPLE_ASSOCALPHA && extra[0] != EXTRASAMPLE_UNASSALPHA)
        return TModel::None;
    // The samples must be exactly the colours plus the extras: RGB with one alpha needs 4, and
    // CMYK with two extras needs 6.
    if (int(t.samplesPerPixel) != ColourChannels(m) + int(count))
        return TModel::None;
    return m;
}

// One pixel's samples, widened to 16 bits, as an opaque-or-not ARGB32 pixel
// with straight alpha; associated alpha is taken out of the colours first.
QRgb PixelOf(TModel m, const uint32_t* v, int colours, bool associated)
{
    // The alpha is the sample right after the colours, as SampleModel required.
    const uint32_t a = v[colours];
    uint32_t c[4] = {0, 0, 0, 0};
    for (int i = 0; i < colours; ++i) {
        uint32_t x = v[i];
        if (associated)
            x = a == 0 ? 0 : std::min<uint32_t>(65535u, (x * 65535u + a / 2) / a);
        c[i] = x;
    }
    uint32_t r, g, b;
    switch (m) {
    case TModel::Grey: r = g = b = c[0]; break;
    case TModel::GreyInverted: r = g = b = 65535u - c[0]; break;
    case TModel::Rgb: r = c[0], g = c[1], b = c[2]; break;
    default: {
        // Each channel is (1 - ink) times (1 - black), scaled to 16 bits: C = 0 with K = 32768
        // gives k = 32767 and r = 32767.
        const uint64_t k = 65535u - c[3];
        r = uint32_t((65535u - c[0]) * k / 65535u);
        g = uint32_t((65535u - c[1]) * k / 65535u);
        b = uint32_t((65535u - c[2]) * k / 65535u);
        break;
    }
    }
    // 16 bits become 8 with rounding: 65535 gives 65663 / 257 = 255, and 25700 gives 25828 / 257 =
    // 100.
    auto to8 = [](uint32_t x) { return int((x + 128u) / 257u); };
    return qRgba(to8(r), to8(g), to8(b), to8(a));
}

// Reads the strips or tiles of a page the sample reader takes into `out` (ARGB32).
void DecodeSamples(const TLibtiff& lib, TIFF* tif, const TiffPageTags& t, TModel m, QImage& out,
                   const std::string& name)
{
    const bool tiled = lib.isTiled(tif) != 0;
    // A strip spans the full page width; its rows-per-strip tag is clamped to 1..height, so the
    // default of 2^32-1 becomes the page height.
    uint32_t bw = t.width, bh = t.height;
    if (tiled) {
        lib.getField(tif, TIFFTAG_TILEWIDTH, &bw);
        lib.getField(tif, TIFFTAG_TILELENGTH, &bh);
    } else {
        uint32_t rows = t.height;
        lib.getFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        bh = std::clamp<uint32_t>(rows, 1, t.height);
    }
    if (bw == 0 || bh == 0)
        throw NotImage("Cannot read the image: " + name + ": bad tile size");
    const int spp = t.samplesPerPixel, colours = ColourChannels(m);
    const bool separate = t.planarConfig == PLANARCONFIG_SEPARATE;
    // With separate planes there is one block per sample and one sample per pixel in each block;
    // contiguous pages have one block holding spp samples per pixel.
    const int planes = separate ? spp : 1, perPixel = separate ? 1 : spp;
    const int bytes = t.bitsPerSample / 8;
    const tmsize_t blockSize = tiled ? lib.tileSize(tif) : lib.stripSize(tif);
    // These are the bytes a full block needs. A smaller size from libtiff means the layout is not
    // the one assumed, and the page is refused before any read. For example, a contiguous 16-bit
    // RGBA tile of 256 x 256 needs 524288 bytes.
    const uint64_t needed = uint64_t(bw) * bh * uint64_t(perPixel) * uint64_t(bytes);
    if (blockSize <= 0 || uint64_t(blockSize) < needed)
        throw NotImage("Cannot read the image: " + name + ": bad strip size");
    std::vector<std::vector<unsigned char>> block(static_cast<size_t>(planes),
                                                  std::vector<unsigned char>(static_cast<size_t>(blockSize)));
    out = QImage(int(t.width), int(t.height), QImage::Format_ARGB32);
    if (out.isNull())
        kolba::ThrowNoMemory();
    std::vector<uint32_t> v(static_cast<size_t>(spp));
    for (uint32_t y0 = 0; y0 < t.height; y0 += bh)
        for (uint32_t x0 = 0; x0 < t.width; x0 += bw) {
            for (int p = 0; p < planes; ++p) {
                auto& b = block[size_t(p)];
                // Each block is zeroed, so a short decode leaves zeros rather than the previous
                // block's samples.
                std::fill(b.begin(), b.end(), 0);
                const tmsize_t got =
                    tiled ? lib.readEncodedTile(tif, lib.computeTile(tif, x0, y0, 0, uint16_t(p)), b.data(), blockSize)
                          : lib.readEncodedStrip(tif, lib.computeStrip(tif, y0, uint16_t(p)), b.data(), blockSize);
                // libtiff returns a negative count when a strip or tile cannot be read or decoded.
                if (got < 0)
                    throw NotImage("Cannot read the image: " + name + ": the page's pixels cannot be decoded");
            }
            // Blocks at the right and bottom edges are clipped to the page: a width of 1000 with
            // 256-pixel tiles gives a last x0 of 768 and 232 columns.
            const uint32_t rows = std::min(bh, t.height - y0), cols = std::min(bw, t.width - x0);
            for (uint32_t r = 0; r < rows; ++r) {
                auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y0 + r))) + x0;
                for (uint32_t c = 0; c < cols; ++c) {
                    // Rows inside a block are bw pixels apart, even in an edge block whose visible
                    // part is narrower.
                    const size_t at = (size_t(r) * bw + c) * size_t(perPixel);
                    for (int s = 0; s < spp; ++s) {
                        // With separate planes, sample s comes from plane s at the same pixel
                        // position; otherwise the samples sit side by side.
                        const unsigned char* src = separate ? block[size_t(s)].data() + at * size_t(bytes)
                                                            : block[0].data() + (at + size_t(s)) * size_t(bytes);
                        uint16_t x16;
                        if (bytes == 2)
                            std::memcpy(&x16, src, 2);  // libtiff gives the machine's byte order
                        else
                            x16 = uint16_t(*src * 257u);
                        v[size_t(s)] = x16;
                    }
                    line[c] = PixelOf(m, v.data(), colours, t.associatedAlpha);
                }
            }
        }
}

}  // namespace

bool ReadTiffPageTags(const QString& path, int page, TiffPageTags& tags, QString* reason)
{
    QString why;
    const TLibtiff* lib = Libtiff();
    if (!lib) {
        why = QStringLiteral("libtiff is not installed");
    } else {
        TTiffFile file(*lib, path, page, why);
        if (file.get()) {
            ReadTags(*lib, file, tags);
            return true;
        }
    }
    // tags is written only on success; on failure only the reason is set, and only when one is
    // asked for.
    if (reason)
        *reason = why;
    return false;
}

int TiffNamedPageCount(const QString& path, int* brokenAt)
{
    if (brokenAt)
        *brokenAt = -1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    unsigned char h[16];
    if (f.read(reinterpret_cast<char*>(h), 16) < 8)
        return 0;
    const bool little = h[0] == 'I' && h[1] == 'I';
    // Only the II (little-endian) and MM (big-endian) byte-order marks are taken; anything else
    // gives 0.
    if (!little && !(h[0] == 'M' && h[1] == 'M'))
        return 0;
    // This assembles n bytes in the file's byte order: II with bytes 2A 00 gives 42, and MM with
    // bytes 00 2A gives 42.
    const auto read = [little](const unsigned char* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    const uint64_t magic = read(h + 2, 2);
    if (magic != 42 && magic != 43)
        return 0;
    const bool big = magic == 43;
    // A classic TIFF has a 2-byte entry count, 12-byte entries and a 4-byte next offset; a BigTIFF
    // (43) uses 8, 20 and 8 bytes.
    const int countSize = big ? 8 : 2, entrySize = big ? 20 : 12, offsetSize = big ? 8 : 4;
    const uint64_t size = uint64_t(f.size());
    uint64_t offset = big ? read(h + 8, 8) : read(h + 4, 4);
    std::vector<uint64_t> seen;
    int named = 0;
    // The walk ends at a next offset of 0, at 65535 directories, or at an offset already visited.
    while (offset != 0 && named < 65535) {
        if (std::find(seen.begin(), seen.end(), offset) != seen.end())
            break;  // a loop
        seen.push_back(offset);
        // The directory is counted before its contents are checked, so a broken one is still
        // named.
        ++named;
        unsigned char c[8], next[8];
        bool readable =
            offset < size && f.seek(qint64(offset)) && f.read(reinterpret_cast<char*>(c), countSize) == countSize;
        const uint64_t count = readable ? read(c, countSize) : 0;
        // This is the position of the next-directory offset after the entries: a classic directory
        // at 8 with 10 entries has it at 8 + 2 + 120 = 130.
        const uint64_t at = offset + uint64_t(countSize) + count * uint64_t(entrySize);
        // A count of 0 or above 0xFFFF, entries running past the end of the file, or a failed read
        // all make the directory broken.
        readable = readable && count > 0 && count <= 0xFFFF && at + uint64_t(offsetSize) <= size &&
                   f.seek(qint64(at)) && f.read(reinterpret_cast<char*>(next), offsetSize) == offsetSize;
        if (!readable) {
            if (brokenAt)
                *brokenAt = named - 1;
            break;
        }
        offset = read(next, offsetSize);
    }
    if (const TLibtiff* lib = Libtiff()) {
        QString why;
        TTiffFile file(*lib, path, 0, why);
        // When libtiff counts more directories, its count wins and the broken mark is cleared.
        if (file.get() && file.pages() > named) {
            named = file.pages();
            if (brokenAt)
                *brokenAt = -1;
        }
    }
    return named;
}

bool NeedsLibtiffDecoder(const TiffPageTags& tags)
{
    // This is true for separate planes below 8 bits, for 2-bit samples, and for any page with
    // alpha.
    return (tags.planarConfig == PLANARCONFIG_SEPARATE && tags.bitsPerSample < 8) || tags.bitsPerSample == 2 ||
           tags.alpha;
}

void DecodeTiffPage(const QString& path, int page, int64_t maxPixels, bool rgb32, QImage& into)
{
    // into is emptied first, so any throw below leaves it empty.
    into = QImage();
    const std::string name = path.toStdString();
    const TLibtiff* lib = Libtiff();
    if (!lib)
        throw NotImage("Cannot read the image: " + name + ": libtiff is not installed");
    QString why;
    TTiffFile file(*lib, path, page, why);
    if (!file.get())
        throw NotImage("Cannot read the image: " + name + ": " + why.toStdString());
    TiffPageTags tags;
    ReadTags(*lib, file, tags);
    // A missing or zero size also lands here, as ImageTooLarge.
    if (tags.width == 0 || tags.height == 0 || tags.width > 0x7FFFFFFFu || tags.height > 0x7FFFFFFFu ||
        int64_t(tags.width) * tags.height > maxPixels)
        throw TFailure(TFailureKind::ImageTooLarge, "Image size not supported: " + name);
    // Pages with alpha of a model the sample reader takes go through DecodeSamples; every other
    // page goes through libtiff's RGBA reader.
    if (const TModel m = SampleModel(*lib, file.get(), tags); m != TModel::None) {
        DecodeSamples(*lib, file.get(), tags, m, into, name);
        return;
    }
    char message[1024] = "";
    // On a page the RGBA reader cannot take, libtiff writes its reason into message.
    if (!lib->rgbaImageOk(file.get(), message))
        throw NotImage("Cannot read the image: " + name + ": " + message);
    // libtiff's pixels are R, G, B, A bytes with the alpha applied to the colours. Asked
    // for the page's own orientation, the reader keeps the samples in the order stored.
    QImage rgba(int(tags.width), int(tags.height), QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull())
        kolba::ThrowNoMemory();
    // The buffer starts as opaque white rather than as uninitialised memory.
    rgba.fill(Qt::white);
    // The final argument 1 makes a decode error fail the whole read.
    if (!lib->readRgbaImageOriented(file.get(), tags.width, tags.height, reinterpret_cast<uint32_t*>(rgba.bits()),
                                    tags.orientation, 1))
        throw NotImage("Cannot read the image: " + name + ": the page's pixels cannot be decoded");
    // Pages with alpha become straight ARGB32; the others become RGB32 or packed BGR888, as rgb32
    // asks.
    rgba.convertTo(tags.alpha ? QImage::Format_ARGB32 : rgb32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    into = rgba;
}

bool DecodeGreyTiffPage(const QString& path, int page, int64_t maxPixels, QImage& into)
{
    const TLibtiff* lib = Libtiff();
    if (!lib)
        return false;
    QString why;
    TTiffFile file(*lib, path, page, why);
    TIFF* tif = file.get();
    if (!tif)
        return false;
    TiffPageTags t;
    ReadTags(*lib, file, t);
    // Only unsigned 8-bit grey pages with one sample, stored in strips and within maxPixels, are
    // taken; for every other page the caller reads another way.
    if (t.bitsPerSample != 8 || t.samplesPerPixel != 1 || t.sampleFormat != SAMPLEFORMAT_UINT ||
        (t.photometric != PHOTOMETRIC_MINISBLACK && t.photometric != PHOTOMETRIC_MINISWHITE) || lib->isTiled(tif) ||
        t.width == 0 || t.height == 0 || t.width > 0x7FFFFFFFu || t.height > 0x7FFFFFFFu ||
        int64_t(t.width) * t.height > maxPixels)
        return false;
    uint32_t rows = t.height;
    lib->getFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    rows = std::clamp<uint32_t>(rows, 1, t.height);
    const tmsize_t stripSize = lib->stripSize(tif);
    const int w = int(t.width), h = int(t.height);
    // A strip must hold its rows at w bytes each, because it is decoded straight into that many
    // bytes.
    if (stripSize < tmsize_t(rows) * w)
        return false;
    // The buffer is reused when it already has the page's size and format and is not shared.
    if (into.width() != w || into.height() != h || into.format() != QImage::Format_Grayscale8 || !into.isDetached()) {
        into = QImage();
        into = QImage(w, h, QImage::Format_Grayscale8);
        if (into.isNull())
            kolba::ThrowNoMemory();
    }
    // Rows without padding take the strips as they are decoded.
    const bool direct = into.bytesPerLine() == w;
    std::vector<unsigned char> strip(direct ? 0 : static_cast<size_t>(stripSize));
    for (uint32_t y0 = 0; y0 < t.height; y0 += rows) {
        // The last strip may be shorter: a height of 100 with 16 rows per strip ends at y0 96 with
        // 4 rows.
        const uint32_t n = std::min(rows, t.height - y0);
        const tmsize_t bytes = tmsize_t(n) * w;
        unsigned char* to = direct ? into.scanLine(int(y0)) : strip.data();
        // Exactly the strip's rows are asked for, and fewer bytes fail; into may then hold part of
        // the page.
        if (lib->readEncodedStrip(tif, lib->computeStrip(tif, y0, 0), to, bytes) < bytes)
            return false;
        if (!direct)
            for (uint32_t r = 0; r < n; ++r)
                std::memcpy(into.scanLine(int(y0 + r)), strip.data() + size_t(r) * size_t(w), size_t(w));
    }
    // MinIsWhite levels are inverted, so 0 is black as on MinIsBlack pages.
    if (t.photometric == PHOTOMETRIC_MINISWHITE)
        for (int y = 0; y < h; ++y) {
            uchar* line = into.scanLine(y);
            for (int x = 0; x < w; ++x)
                line[x] = uchar(255 - line[x]);
        }
    return true;
}

bool ReadTiffRows(const QString& path, int page, int64_t maxPixels, const std::function<bool(int, int, int)>& start,
                  const std::function<void(const unsigned char*, int)>& onRow)
{
    const TLibtiff* lib = Libtiff();
    if (!lib)
        return false;
    QString why;
    TTiffFile file(*lib, path, page, why);
    TIFF* tif = file.get();
    if (!tif)
        return false;
    TiffPageTags t;
    ReadTags(*lib, file, t);
    // The codecs whose samples FreeImage's loader copies as libtiff decodes them.
    const bool plainCodec = t.compression == COMPRESSION_NONE || t.compression == COMPRESSION_LZW ||
                            t.compression == COMPRESSION_ADOBE_DEFLATE || t.compression == COMPRESSION_DEFLATE ||
                            t.compression == COMPRESSION_PACKBITS;
    const bool grey =
        t.samplesPerPixel == 1 && (t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_MINISWHITE);
    const bool rgb =
        t.samplesPerPixel == 3 && t.photometric == PHOTOMETRIC_RGB && t.planarConfig == PLANARCONFIG_CONTIG;
    // Any page outside these kinds returns false before start is called, so no row has been handed
    // yet.
    if (!plainCodec || t.bitsPerSample != 8 || t.sampleFormat != SAMPLEFORMAT_UINT || (!grey && !rgb) ||
        t.extraSamples != 0 || t.orientation != ORIENTATION_TOPLEFT || NeedsLibtiffDecoder(t) || t.width == 0 ||
        t.height == 0 || t.width > 0x7FFFFFFFu || t.height > 0x7FFFFFFFu || int64_t(t.width) * t.height > maxPixels)
        return false;
    const int channels = grey ? 1 : 3, w = int(t.width), h = int(t.height);
    const size_t rowBytes = size_t(w) * size_t(channels);
    const bool tiled = lib->isTiled(tif) != 0;
    uint32_t tw = 0, th = 0;
    if (tiled) {
        lib->getField(tif, TIFFTAG_TILEWIDTH, &tw);
        lib->getField(tif, TIFFTAG_TILELENGTH, &th);
        // Tiles of a few rows only: a band of them is all that is held.
        if (tw == 0 || th == 0 || th > 4096 || lib->tileSize(tif) < tmsize_t(uint64_t(tw) * th * uint64_t(channels)) ||
            uint64_t(rowBytes) * th > (uint64_t(1) << 27))
            return false;
    } else if (lib->scanlineSize(tif) != tmsize_t(rowBytes)) {
        return false;
    }
    // When start refuses, false comes back before any row.
    if (!start(w, h, channels))
        return false;
    // The row is converted in place: MinIsWhite levels are inverted, and RGB becomes B, G, R.
    const auto hand = [&](unsigned char* row, int y) {
        if (t.photometric == PHOTOMETRIC_MINISWHITE)
            for (size_t x = 0; x < rowBytes; ++x)
                row[x] = uchar(255 - row[x]);
        else if (rgb)
            for (size_t x = 0; x < rowBytes; x += 3)
                std::swap(row[x], row[x + 2]);  // B, G, R as FreeImage's
        onRow(row, y);
    };
    if (!tiled) {
        // Row after row: the codec decodes each strip as far as it is read.
        std::vector<unsigned char> row(rowBytes);
        for (int y = 0; y < h; ++y) {
            // Rows are read in order from 0, the order libtiff needs to decode compressed strips
            // one scanline at a time.
            if (lib->readScanline(tif, row.data(), uint32_t(y), 0) < 0)
                return false;
            hand(row.data(), y);
        }
        return true;
    }
    // A row of tiles at a time, its rows then handed one after another.
    const size_t tileRow = size_t(tw) * size_t(channels);
    // One buffer of libtiff's tile size is reused for every tile.
    std::vector<unsigned char> tile(static_cast<size_t>(lib->tileSize(tif)));
    // The band holds th full-width rows, one row of tiles.
    std::vector<unsigned char> band(rowBytes * th);
    for (uint32_t y0 = 0; y0 < t.height; y0 += th) {
        const uint32_t rows = std::min(th, t.height - y0);
        for (uint32_t x0 = 0; x0 < t.width; x0 += tw) {
            if (lib->readEncodedTile(tif, lib->computeTile(tif, x0, y0, 0, 0), tile.data(), tmsize_t(tile.size())) < 0)
                return false;
            // Tiles at the right edge are copied only as far as the page width; rows within a tile
            // stay tileRow bytes apart.
            const size_t bytes = size_t(std::min(tw, t.width - x0)) * size_t(channels);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band.data() + size_t(r) * rowBytes + size_t(x0) * size_t(channels),
                            tile.data() + size_t(r) * tileRow, bytes);
        }
        // The last band hands only the rows that lie inside the page.
        for (uint32_t r = 0; r < rows; ++r)
            hand(band.data() + size_t(r) * rowBytes, int(y0 + r));
    }
    return true;
}

}  // namespace kolba::workspace
