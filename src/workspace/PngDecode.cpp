// Grey PNG pages through libpng (kept apart from FreeImage.h, which defines some of
// png.h's names too).
#include "workspace/PngDecode.h"

#include <QFile>

#include <png.h>

#include <cstdio>
#include <stdexcept>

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
    if (setjmp(png_jmpbuf(png))) return TStep::NotHandled;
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
        if (!png_get_gAMA(png, info, &gamma) || gamma < 0.45 || gamma > 0.46) return TStep::NotHandled;
    }
    png_set_benign_errors(png, 1);
    if (!Allocate(*into, int(w), int(h))) return TStep::NoMemory;
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, into->scanLine(int(y)), nullptr);
    png_read_end(png, nullptr);
    return TStep::Done;
}

}  // namespace

bool DecodeGreyPng(const QString& path, int64_t maxPixels, QImage& into)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Stop, Quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    TStep step = TStep::NotHandled;
    QImage image = into;   // its buffer is reused; `into` is left alone when this fails
    if (png && info) {
        into = QImage();
        step = Run(png, info, file, maxPixels, &image);
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (step == TStep::NoMemory) throw std::runtime_error("Out of memory");
    into = std::move(image);
    return step == TStep::Done;
}

}  // namespace kolba::workspace
