// TIFF pages read through libtiff itself.
#include "workspace/TiffPages.h"

#include <tiffio.h>

#include <QFile>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>
#include <string>

#ifndef KOLBA_LIBTIFF_SONAME
#define KOLBA_LIBTIFF_SONAME "libtiff.so.6"
#endif

namespace kolba::workspace {

namespace {

// The libtiff functions used here, looked up rather than linked.
struct TLibtiff {
    decltype(&TIFFOpen) open = nullptr;
    decltype(&TIFFClose) close = nullptr;
    decltype(&TIFFSetDirectory) setDirectory = nullptr;
    decltype(&TIFFNumberOfDirectories) numberOfDirectories = nullptr;
    decltype(&TIFFGetField) getField = nullptr;
    decltype(&TIFFGetFieldDefaulted) getFieldDefaulted = nullptr;
    decltype(&TIFFRGBAImageOK) rgbaImageOk = nullptr;
    decltype(&TIFFReadRGBAImageOriented) readRgbaImageOriented = nullptr;
};

template <class F> bool Find(void* library, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(library, name));
    return f != nullptr;
}

const TLibtiff* Libtiff()
{
    static const std::unique_ptr<TLibtiff> lib = []() -> std::unique_ptr<TLibtiff> {
        void* h = nullptr;
        for (const char* name : {KOLBA_LIBTIFF_SONAME, "libtiff.so.6", "libtiff.so.5"})
            if ((h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) != nullptr) break;
        if (!h) return nullptr;
        auto l = std::make_unique<TLibtiff>();
        const bool all = Find(h, "TIFFOpen", l->open) && Find(h, "TIFFClose", l->close) &&
                         Find(h, "TIFFSetDirectory", l->setDirectory) &&
                         Find(h, "TIFFNumberOfDirectories", l->numberOfDirectories) &&
                         Find(h, "TIFFGetField", l->getField) &&
                         Find(h, "TIFFGetFieldDefaulted", l->getFieldDefaulted) &&
                         Find(h, "TIFFRGBAImageOK", l->rgbaImageOk) &&
                         Find(h, "TIFFReadRGBAImageOriented", l->readRgbaImageOriented);
        return all ? std::move(l) : nullptr;
    }();
    return lib.get();
}

// An open TIFF at directory `page`.
class TTiffFile {
public:
    TTiffFile(const TLibtiff& lib, const QString& path, int page, QString& reason) : m_lib(lib)
    {
        m_tif = lib.open(QFile::encodeName(path).constData(), "r");
        if (!m_tif) {
            reason = QStringLiteral("libtiff cannot open the file");
            return;
        }
        m_pages = int(lib.numberOfDirectories(m_tif));
        if (page < 0 || page >= m_pages || !lib.setDirectory(m_tif, tdir_t(page))) {
            reason = QStringLiteral("the file has no page %1").arg(page + 1);
            lib.close(m_tif);
            m_tif = nullptr;
        }
    }
    ~TTiffFile()
    {
        if (m_tif) m_lib.close(m_tif);
    }
    TTiffFile(const TTiffFile&) = delete;
    TTiffFile& operator=(const TTiffFile&) = delete;

    TIFF* get() const { return m_tif; }
    int pages() const { return m_pages; }

private:
    const TLibtiff& m_lib;
    TIFF* m_tif = nullptr;
    int m_pages = 0;
};

// FreeImage's reading of the resolution tags: no unit counts as inches.
unsigned DotsPerMeter(float resolution, uint16_t unit)
{
    if (!(resolution > 0) || resolution > 1e7f) return 0;
    const double perMetre = unit == RESUNIT_CENTIMETER ? resolution * 100.0 : resolution / 0.0254;
    return unsigned(perMetre + 0.5);
}

void ReadTags(const TLibtiff& lib, const TTiffFile& file, TiffPageTags& tags)
{
    TIFF* tif = file.get();
    tags = TiffPageTags{};
    tags.pageCount = file.pages();
    lib.getField(tif, TIFFTAG_IMAGEWIDTH, &tags.width);
    lib.getField(tif, TIFFTAG_IMAGELENGTH, &tags.height);
    lib.getFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags.bitsPerSample);
    lib.getFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.samplesPerPixel);
    lib.getFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &tags.planarConfig);
    lib.getFieldDefaulted(tif, TIFFTAG_COMPRESSION, &tags.compression);
    lib.getField(tif, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    if (lib.getField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra)
        for (uint16_t i = 0; i < extraCount; ++i)
            tags.alpha = tags.alpha || extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA;
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    tags.hasResolution = lib.getField(tif, TIFFTAG_XRESOLUTION, &x) != 0;
    lib.getField(tif, TIFFTAG_YRESOLUTION, &y);
    lib.getFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    tags.dotsPerMeterX = DotsPerMeter(x, unit);
    tags.dotsPerMeterY = DotsPerMeter(y, unit);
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
    if (reason) *reason = why;
    return false;
}

bool NeedsLibtiffDecoder(const TiffPageTags& tags)
{
    return tags.planarConfig == PLANARCONFIG_SEPARATE && tags.bitsPerSample < 8;
}

void DecodeTiffPage(const QString& path, int page, int64_t maxPixels, bool rgb32, QImage& into)
{
    into = QImage();
    const std::string name = path.toStdString();
    const TLibtiff* lib = Libtiff();
    if (!lib) throw std::runtime_error("Cannot read the image: " + name + ": libtiff is not installed");
    QString why;
    TTiffFile file(*lib, path, page, why);
    if (!file.get()) throw std::runtime_error("Cannot read the image: " + name + ": " + why.toStdString());
    TiffPageTags tags;
    ReadTags(*lib, file, tags);
    if (tags.width == 0 || tags.height == 0 || tags.width > 0x7FFFFFFFu || tags.height > 0x7FFFFFFFu ||
        int64_t(tags.width) * tags.height > maxPixels)
        throw std::runtime_error("Image size not supported: " + name);
    char message[1024] = "";
    if (!lib->rgbaImageOk(file.get(), message))
        throw std::runtime_error("Cannot read the image: " + name + ": " + message);
    // libtiff's pixels are R, G, B, A bytes with the alpha applied to the colours.
    QImage rgba(int(tags.width), int(tags.height), QImage::Format_RGBA8888_Premultiplied);
    if (rgba.isNull()) throw std::runtime_error("Out of memory");
    rgba.fill(Qt::white);
    if (!lib->readRgbaImageOriented(file.get(), tags.width, tags.height, reinterpret_cast<uint32_t*>(rgba.bits()),
                                    ORIENTATION_TOPLEFT, 1))
        throw std::runtime_error("Cannot read the image: " + name + ": the page's pixels cannot be decoded");
    rgba.convertTo(tags.alpha ? QImage::Format_ARGB32 : rgb32 ? QImage::Format_RGB32 : QImage::Format_BGR888);
    into = rgba;
}

}  // namespace kolba::workspace
