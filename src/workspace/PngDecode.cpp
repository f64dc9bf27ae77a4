// Grey PNG pages through libpng (kept apart from FreeImage.h, which defines some of
// png.h's names too).
#include "workspace/PngDecode.h"

#include "platform/Failure.h"

#include <QFile>

#include <png.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

namespace kolba::workspace {

namespace {

enum class TStep { Done, NotHandled, NoMemory };

void Quiet(png_structp, png_const_charp) {}

[[noreturn]] void Stop(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

bool Allocate(QImage& into, int w, int h)
{
    if (into.width() != w || into.height() != h || into.format() != QImage::Format_Grayscale8 || !into.isDetached()) {
        into = QImage();
        into = QImage(w, h, QImage::Format_Grayscale8);
    }
    return !into.isNull();
}

// Between setjmp and the calls that may jump back: nothing with a destructor.
TStep Run(png_structp png, png_infop info, std::FILE* file, int64_t maxPixels, QImage* into)
{
    if (setjmp(png_jmpbuf(png)))
        return TStep::NotHandled;
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (colour != PNG_COLOR_TYPE_GRAY || depth != 8 || interlace != PNG_INTERLACE_NONE ||
        png_get_valid(png, info, PNG_INFO_tRNS) || w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu ||
        int64_t(w) * h > maxPixels)
        return TStep::NotHandled;
    if (png_get_valid(png, info, PNG_INFO_gAMA)) {
        double gamma = 0;
        // FreeImage corrects against 2.2, which changes nothing near 1/2.2.
        if (!png_get_gAMA(png, info, &gamma) || gamma < 0.45 || gamma > 0.46)
            return TStep::NotHandled;
    }
    png_set_benign_errors(png, 1);
    if (!Allocate(*into, int(w), int(h)))
        return TStep::NoMemory;
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(png, into->scanLine(int(y)), nullptr);
    png_read_end(png, nullptr);
    return TStep::Done;
}

// The header checks of a PNG whose levels FreeImage leaves as stored: 8 bits, not
// interlaced, no transparency, no gamma that changes them; grey (and RGB when rgb).
bool Plain(png_structp png, png_infop info, int64_t maxPixels, bool rgb, png_uint_32& w, png_uint_32& h, int& colour)
{
    int depth = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    if (!(colour == PNG_COLOR_TYPE_GRAY || (rgb && colour == PNG_COLOR_TYPE_RGB)) || depth != 8 ||
        interlace != PNG_INTERLACE_NONE || png_get_valid(png, info, PNG_INFO_tRNS) || w == 0 || h == 0 ||
        w > 0x7FFFFFFFu || h > 0x7FFFFFFFu || int64_t(w) * h > maxPixels)
        return false;
    if (png_get_valid(png, info, PNG_INFO_gAMA)) {
        double gamma = 0;
        if (!png_get_gAMA(png, info, &gamma) || gamma < 0.45 || gamma > 0.46)
            return false;
    }
    return true;
}

// As Run, handing the rows on through `row` (room for the widest row).
TStep RunRows(png_structp png, png_infop info, std::FILE* file, int64_t maxPixels,
              const std::function<bool(int, int, int)>* start,
              const std::function<void(const unsigned char*, int)>* onRow, std::vector<unsigned char>* row)
{
    if (setjmp(png_jmpbuf(png)))
        return TStep::NotHandled;
#ifdef PNG_IGNORE_ADLER32
    // The CRC of every IDAT chunk still guards the stored bytes; zlib's own sum of
    // the inflated rows (a quarter of the decoding) is left out.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int colour = 0;
    if (!Plain(png, info, maxPixels, true, w, h, colour))
        return TStep::NotHandled;
    const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    if (channels == 3)
        png_set_bgr(png);
    png_set_benign_errors(png, 1);
    if (!(*start)(int(w), int(h), channels))
        return TStep::NotHandled;
    if (row->size() < size_t(w) * size_t(channels))
        return TStep::NoMemory;
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row->data(), nullptr);
        (*onRow)(row->data(), int(y));
    }
    png_read_end(png, nullptr);
    return TStep::Done;
}

}  // namespace

bool ReadPngRows(const QString& path, int64_t maxPixels, const std::function<bool(int, int, int)>& start,
                 const std::function<void(const unsigned char*, int)>& onRow)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Stop, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    TStep step = TStep::NotHandled;
    std::vector<unsigned char> row;
    bool noRoom = false;
    const std::function<bool(int, int, int)> sized = [&](int w, int h, int channels) {
        try {
            row.resize(size_t(w) * size_t(channels));
        } catch (const std::bad_alloc&) {
            noRoom = true;
            return false;
        }
        return start(w, h, channels);
    };
    if (png && info)
        step = RunRows(png, info, file, maxPixels, &sized, &onRow, &row);
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (step == TStep::NoMemory || noRoom)
        kolba::ThrowNoMemory();
    return step == TStep::Done;
}

bool DecodeGreyPng(const QString& path, int64_t maxPixels, QImage& into)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Stop, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    TStep step = TStep::NotHandled;
    QImage image = into;  // its buffer is reused; `into` is left alone when this fails
    if (png && info) {
        into = QImage();
        step = Run(png, info, file, maxPixels, &image);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (step == TStep::NoMemory)
        kolba::ThrowNoMemory();
    into = std::move(image);
    return step == TStep::Done;
}

}  // namespace kolba::workspace
