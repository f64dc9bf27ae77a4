// The page file writer: assembled pages and single images in the output
// formats, and the photometric patch of 1-bit TIFF pages.
#include "output/uPageWriter.h"

#include "output/FreeMultiBitmap.h"
#include "output/PdfPages.h"
#include "platform/CheckedFile.h"
#include "platform/DialogService.h"
#include "platform/pdf/PdfDocumentGDI.h"
#include "shell/ProjectWorkValue.h"
#include "shell/uLocalization.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace kolba::output {
namespace {

using kolba::workspace::TFreeWinBitmap;

QString textOf(const TKolbaWorkValue& wv, const QString& key)
{
    const QString t = wv.Text(key);
    return t.isEmpty() ? TextOf(key) : t;
}

// Replaces the handle's bitmap by a conversion of it; a failed conversion keeps it.
void convert(TFreeWinBitmap& bmp, FIBITMAP* converted)
{
    if (converted && converted != bmp.get())
        bmp.reset(converted);
}

void toGrey(TFreeWinBitmap& b)
{
    convert(b, FreeImage_ConvertToGreyscale(b.get()));
}
void to4(TFreeWinBitmap& b)
{
    convert(b, FreeImage_ConvertTo4Bits(b.get()));
}
void to8(TFreeWinBitmap& b)
{
    convert(b, FreeImage_ConvertTo8Bits(b.get()));
}
void to24(TFreeWinBitmap& b)
{
    convert(b, FreeImage_ConvertTo24Bits(b.get()));
}
void to32(TFreeWinBitmap& b)
{
    convert(b, FreeImage_ConvertTo32Bits(b.get()));
}
// 1 bit: grey levels below the threshold become 0 (black).
void toBlackWhite(TFreeWinBitmap& b, int threshold)
{
    convert(b, FreeImage_Threshold(b.get(), static_cast<BYTE>(threshold & 0xFF)));
}

// Converts by a depth code 0..4 (1, 4, 8, 24, 32 bits); other codes keep the bitmap.
void toDepth(TFreeWinBitmap& b, int code, int threshold)
{
    switch (code) {
    case 0: toBlackWhite(b, threshold); break;
    case 1: to4(b); break;
    case 2: to8(b); break;
    case 3: to24(b); break;
    case 4: to32(b); break;
    default: break;
    }
}

// Bytes of a memory block as a stream the TIFF patch reads and writes in place.
class TArrayBuf : public std::streambuf {
public:
    TArrayBuf(char* data, size_t size)
    {
        setg(data, data, data + size);
        setp(data, data + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        char* const base = eback();
        const off_type size = egptr() - base;
        const auto from = [&](off_type current) {
            return dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? current + off : size + off;
        };
        off_type at = -1;
        if (which & std::ios_base::in) {
            at = from(gptr() - base);
            if (at < 0 || at > size)
                return pos_type(off_type(-1));
            setg(base, base + at, base + size);
        }
        if (which & std::ios_base::out) {
            at = from(pptr() - pbase());
            if (at < 0 || at > size)
                return pos_type(off_type(-1));
            setp(base, base + size);
            pbump(int(at));
        }
        return pos_type(at);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

// An encoder's output in memory. Bytes a writer skips over (TIFF pads its
// directories to a word) read as zero, so the same page gives the same file.
struct TMemoryOut {
    std::vector<char> bytes;
    size_t at = 0;
};

TMemoryOut* memoryOf(fi_handle h)
{
    return static_cast<TMemoryOut*>(h);
}

unsigned DLL_CALLCONV memoryRead(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    TMemoryOut* m = memoryOf(h);
    if (size == 0 || m->at >= m->bytes.size())
        return 0;
    const size_t n = std::min(size_t(size) * count, m->bytes.size() - m->at) / size * size;
    std::memcpy(buffer, m->bytes.data() + m->at, n);
    m->at += n;
    return unsigned(n / size);
}

unsigned DLL_CALLCONV memoryWrite(void* buffer, unsigned size, unsigned count, fi_handle h)
{
    TMemoryOut* m = memoryOf(h);
    const size_t n = size_t(size) * count;
    if (m->at + n > m->bytes.size())
        m->bytes.resize(m->at + n);  // zeros in any gap
    std::memcpy(m->bytes.data() + m->at, buffer, n);
    m->at += n;
    return count;
}

int DLL_CALLCONV memorySeek(fi_handle h, long offset, int origin)
{
    TMemoryOut* m = memoryOf(h);
    const long base = origin == SEEK_CUR ? long(m->at) : origin == SEEK_END ? long(m->bytes.size()) : 0;
    if (base + offset < 0)
        return -1;
    m->at = size_t(base + offset);
    return 0;
}

long DLL_CALLCONV memoryTell(fi_handle h)
{
    return long(memoryOf(h)->at);
}

// Writes the bitmap in the type of the file's extension; the reason of a failure.
QString save(FIBITMAP* dib, const QString& path, int flag)
{
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(QFile::encodeName(path).constData());
    if (fif == FIF_UNKNOWN || !dib)
        return QStringLiteral("the file type is not known");
    return WriteImageFile(dib, fif, path, flag);
}

QString notWrittenText(const QString& path, const QString& reason)
{
    return TextOf(QStringLiteral("msgPageFileNotWritten")).arg(path + QStringLiteral(" (") + reason + QLatin1Char(')'));
}

}  // namespace

int JpegSaveFlag(int level)
{
    switch (level) {
    case 0: return JPEG_QUALITYSUPERB;   // $0080, 100
    case 1: return JPEG_QUALITYGOOD;     // $0100, 75
    case 2: return JPEG_QUALITYNORMAL;   // $0200, 50 ("Normal quality")
    case 3: return JPEG_QUALITYAVERAGE;  // $0400, 25 ("Medium quality")
    case 4: return JPEG_QUALITYBAD;      // $0800, 10
    default: return 0;
    }
}

int TiffSaveFlag(int press)
{
    switch (press) {
    case 0: return TIFF_NONE;       // $0800
    case 1: return TIFF_CCITTFAX3;  // $1000
    case 2: return TIFF_CCITTFAX4;  // $2000
    case 3: return TIFF_LZW;        // $4000
    case 4: return TIFF_JPEG;       // $8000
    default: return 0;
    }
}

void StoreResolution(FIBITMAP* dib, int dpi)
{
    if (!dib)
        return;
    const double perCm = dpi / 2.540365;
    const auto perMetre = static_cast<unsigned>(std::trunc(perCm * 100 + 0.5));
    FreeImage_SetDotsPerMeterX(dib, perMetre);
    FreeImage_SetDotsPerMeterY(dib, perMetre);
}

QString WriteImageFile(FIBITMAP* dib, FREE_IMAGE_FORMAT fif, const QString& path, int flags, bool patchPhotometric,
                       TiffPatchResult* patched)
{
    if (!dib)
        return QStringLiteral("no image");
    // The TIFF writer complains about metadata tags it does not know.
    if (fif == FIF_TIFF)
        for (int model = FIMD_COMMENTS; model <= FIMD_CUSTOM; ++model)
            FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), dib, nullptr, nullptr);
    TMemoryOut memory;
    FreeImageIO io{memoryRead, memoryWrite, memorySeek, memoryTell};
    if (!FreeImage_SaveToHandle(fif, dib, &io, &memory, flags) || memory.bytes.empty())
        return QStringLiteral("the image library could not encode the image");
    char* const data = memory.bytes.data();
    const size_t size = memory.bytes.size();
    if (patchPhotometric) {
        TArrayBuf buffer(data, size);
        std::iostream stream(&buffer);
        const TiffPatchResult r = PatchTiffEntry(stream);
        if (patched)
            *patched = r;
    }
    if (const int error = kolba::platform::WriteWholeFile(QFile::encodeName(path).toStdString(), data, size))
        return QString::fromLocal8Bit(kolba::platform::SystemReason(error).c_str());
    return {};
}

TPageWrite WriteAssembledPage(const TAssemblyParams& ap, int s_dpi, const QString& folder, const TPageTexts& texts,
                              TFreeWinBitmap& FbitMap, int f, int ass_count)
{
    TPageWrite out;
    if (!FbitMap || ap.ImgFormat < 0 || ap.ImgFormat > 3)
        return out;
    const QString stem = f == 2 ? QStringLiteral("ScanTemp") : QStringLiteral("Assembly_") + QString::number(ass_count);
    QString ext;
    QString filter;
    QString defaultExt;
    int flag = 0;
    switch (ap.ImgFormat) {
    case 0:
        ext = defaultExt = QStringLiteral("png");
        filter = QStringLiteral("*.png|*.png");
        break;
    case 1:
        if (ap.ImgFormatJpgOutFormat == 0)
            toGrey(FbitMap);
        else
            to24(FbitMap);
        flag = JpegSaveFlag(ap.ImgFormatJpgQuality);
        if (ap.ImgFormatJpgExtensoin == 0)
            defaultExt = QStringLiteral("jpeg");
        else if (ap.ImgFormatJpgExtensoin == 1)
            defaultExt = QStringLiteral("jpg");
        else if (ap.SaveImgDefaultExt.compare(QStringLiteral("jpg"), Qt::CaseInsensitive) == 0 ||
                 ap.SaveImgDefaultExt.compare(QStringLiteral("jpeg"), Qt::CaseInsensitive) == 0)
            defaultExt = ap.SaveImgDefaultExt;
        else
            defaultExt = QStringLiteral("jpeg");  // no JPEG extension to keep
        ext = defaultExt;
        filter = QStringLiteral("JPEG Image File (*.jpg)|*.jpg;JPEG Image File (*.jpeg)|*.jpeg");
        break;
    case 2:
        flag = TiffSaveFlag(ap.ImgFormatTiffPress);
        if (flag == TIFF_JPEG && (ap.ImgFormatTiffOutFormat == 2 || ap.ImgFormatTiffOutFormat == 3)) {
            out.message = texts.refused;
            return out;
        }
        toDepth(FbitMap, ap.ImgFormatTiffOutFormat, ap.ImgFormatTiffThreshold);
        if (ap.ImgFormatTiffOutFormat == 0)
            FreeImage_Invert(FbitMap.get());
        ext = defaultExt = QStringLiteral("tiff");
        filter = QStringLiteral("TIFF(*.tiff)|*.tiff");
        break;
    case 3:
        toDepth(FbitMap, ap.ImgFormatBMPOutFormat, ap.ImgFormatBMPThreshold);
        ext = defaultExt = QStringLiteral("bmp");
        filter = QStringLiteral("Bitmaps (*.bmp)|*.bmp");
        break;
    }
    StoreResolution(FbitMap.get(), s_dpi);
    const QString name = stem + QLatin1Char('.') + ext;
    const QString path = folder + name;
    // The 1-bit page is patched before its bytes are written, so what is on disk is the page whole.
    const bool patch = f == 1 && ap.ImgFormat == 2 && ap.ImgFormatTiffOutFormat == 0;
    TiffPatchResult patched = TiffPatchResult::NoTag;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(QFile::encodeName(path).constData());
    if (const QString reason = WriteImageFile(FbitMap.get(), fif, path, flag, patch, &patched); !reason.isEmpty()) {
        out.message = texts.notWritten.arg(path + QStringLiteral(" (") + reason + QLatin1Char(')'));
        return out;
    }
    out.written = true;
    out.ImgRESULT = name;
    out.SaveImgFilter = filter;
    out.SaveImgDefaultExt = defaultExt;
    if (patch && patched == TiffPatchResult::NotTiff)
        out.message = QStringLiteral("File is not a TIFF");
    return out;
}

bool FormatSkleyka1(TKolbaWorkValue& wv, TFreeWinBitmap& FbitMap, int f, int ass_count)
{
    TAssemblyParams& ap = wv.AssemblyParams;
    const TPageWrite w = WriteAssembledPage(
        ap, wv.s_dpi, wv.Path_Assembly,
        {textOf(wv, QStringLiteral("msgFormatNotSupported")), textOf(wv, QStringLiteral("msgPageFileNotWritten"))},
        FbitMap, f, ass_count);
    if (!w.message.isEmpty())
        kolba::platform::Dialogs().ShowMessage(w.message);
    if (!w.written)
        return false;
    ap.ImgRESULT = w.ImgRESULT;
    ap.SaveImgFilter = w.SaveImgFilter;
    ap.SaveImgDefaultExt = w.SaveImgDefaultExt;
    return true;
}

bool FormatSkleykaQvl(TKolbaWorkValue& wv, TFreeWinBitmap& FbitMap, int /*f*/, const QString& filename,
                      TFreeMultiBitmap* MBitMap, kolba::platform::TPdfDocumentGDI* PDFDoc, QString& message)
{
    message.clear();
    if (!FbitMap)
        return false;
    const QString ext = QStringLiteral(".") + QFileInfo(filename).suffix().toUpper();
    const QString bits = wv.Prefix_Currrent.Values(QStringLiteral("ScanSettingsBitsPixel"));
    const int dpi = wv.Prefix_Currrent.Values(QStringLiteral("ScanSettingsDPI")).trimmed().toInt();
    constexpr int kThreshold = 160;
    if (ext == QLatin1String(".PNG")) {
        StoreResolution(FbitMap.get(), dpi);
        if (const QString reason = save(FbitMap.get(), filename, 0); !reason.isEmpty()) {
            message = notWrittenText(filename, reason);
            return false;
        }
        return true;
    }
    if (ext == QLatin1String(".JPEG") || ext == QLatin1String(".JPG")) {
        if (bits == QLatin1String("0"))
            toGrey(FbitMap);
        else
            to24(FbitMap);
        StoreResolution(FbitMap.get(), dpi);
        bool ok = false;
        const int level = wv.Prefix_Currrent.Values(QStringLiteral("JPEGQuality")).toInt(&ok);
        if (const QString reason = save(FbitMap.get(), filename, ok ? JpegSaveFlag(level) : 0); !reason.isEmpty()) {
            message = notWrittenText(filename, reason);
            return false;
        }
        return true;
    }
    if (ext == QLatin1String(".TIFF")) {
        if (bits == QLatin1String("0"))
            toBlackWhite(FbitMap, kThreshold);
        else if (bits == QLatin1String("1"))
            to8(FbitMap);
        else if (bits == QLatin1String("2"))
            to24(FbitMap);
        StoreResolution(FbitMap.get(), dpi);
        return MBitMap && MBitMap->AppendPage(FbitMap.get());
    }
    if (ext == QLatin1String(".BMP")) {
        if (bits == QLatin1String("0"))
            toBlackWhite(FbitMap, kThreshold);
        else if (bits == QLatin1String("1"))
            to4(FbitMap);  // grey for every source depth
        else if (bits == QLatin1String("2"))
            toGrey(FbitMap);
        else if (bits == QLatin1String("3"))
            to24(FbitMap);
        else if (bits == QLatin1String("4"))
            to32(FbitMap);
        StoreResolution(FbitMap.get(), dpi);
        if (const QString reason = save(FbitMap.get(), filename, 0); !reason.isEmpty()) {
            message = notWrittenText(filename, reason);
            return false;
        }
        return true;
    }
    if (ext == QLatin1String(".PDF")) {
        if (!PDFDoc)
            return false;
        const QString q = wv.Prefix.Values(QStringLiteral("PDFQuality")).trimmed();
        const int quality = q == QLatin1String("1")   ? 25
                            : q == QLatin1String("2") ? 50
                            : q == QLatin1String("3") ? 75
                            : q == QLatin1String("4") ? 100
                                                      : 0;
        const int d = wv.Prefix.Values(QStringLiteral("ScanSettingsDPI")).trimmed().toInt();
        AddPdfPage(*PDFDoc, FbitMap.get(), d, quality);
        return true;
    }
    return false;
}

TiffPatchResult PatchTiffEntry(std::iostream& file)
{
    file.exceptions(std::ios::failbit | std::ios::badbit);
    bool little = true;
    auto readBytes = [&](unsigned char* b, int n) { file.read(reinterpret_cast<char*>(b), n); };
    auto readWord = [&]() {
        unsigned char b[2];
        readBytes(b, 2);
        return little ? unsigned(b[0] | (b[1] << 8)) : unsigned((b[0] << 8) | b[1]);
    };
    auto readLong = [&]() {
        unsigned char b[4];
        readBytes(b, 4);
        return little ? (uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24)
                      : (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
    };
    try {
        unsigned char order[2];
        readBytes(order, 2);
        if (order[0] == 'I' && order[1] == 'I')
            little = true;
        else if (order[0] == 'M' && order[1] == 'M')
            little = false;
        else
            return TiffPatchResult::NotTiff;
        readWord();  // version, 42
        const uint32_t ifd = readLong();
        file.seekg(std::streamoff(ifd));
        const unsigned count = readWord();
        for (unsigned i = 0; i < count; ++i) {
            const unsigned tag = readWord();
            readWord();  // type
            readLong();  // count
            if (tag == 262) {
                // The value field must be there: a cut directory is not extended.
                const std::streamoff at = file.tellg();
                readLong();
                file.seekp(at);
                const char zeros[4] = {0, 0, 0, 0};
                file.write(zeros, 4);
                file.flush();
                return TiffPatchResult::Patched;
            }
            readLong();  // value field
        }
        return TiffPatchResult::NoTag;
    } catch (const std::ios_base::failure&) {
        throw std::runtime_error("TIFF patch: the file cannot be read or written");
    }
}

bool PatchTiffPhotometric(const QString& path)
{
    std::fstream file(QFile::encodeName(path).toStdString(), std::ios::in | std::ios::out | std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error("TIFF patch: cannot open " + path.toStdString());
    const TiffPatchResult r = PatchTiffEntry(file);
    file.close();
    if (r == TiffPatchResult::NotTiff)
        kolba::platform::Dialogs().ShowMessage(QStringLiteral("File is not a TIFF"));
    return r == TiffPatchResult::Patched;
}

}  // namespace kolba::output
