// JPEG pages through libjpeg.
#include "workspace/JpegDecode.h"

#include "platform/Failure.h"

#include <cstdio>  // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <stdexcept>
#include <string>

namespace kolba::workspace {

namespace {

struct TJpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool cut;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr c)
{
    auto* e = reinterpret_cast<TJpegErrors*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr c, int level)
{
    if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<TJpegErrors*>(c->err)->cut = true;
}

void Silent(j_common_ptr) {}

enum class TStep { Done, Error, NotHandled, NoMemory };

// `into` as a w x h image of format fmt, its buffer kept when it fits; false when
// there is no memory for it.
bool Allocate(QImage& into, int w, int h, QImage::Format fmt)
{
    if (into.width() != w || into.height() != h || into.format() != fmt || !into.isDetached()) {
        into = QImage();
        into = QImage(w, h, fmt);
    }
    return !into.isNull();
}

// The decoding between setjmp and the calls that may jump back: nothing here has a
// destructor, so a jump leaves nothing undone.
TStep Run(jpeg_decompress_struct* ci, TJpegErrors* err, const unsigned char* bytes, size_t size, int sizeHint,
          bool rgb32, QImage* into)
{
    if (setjmp(err->jump))
        return TStep::Error;
    jpeg_create_decompress(ci);
    jpeg_mem_src(ci, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(ci, TRUE);
    unsigned denom = 1;
    if (sizeHint > 0) {
        const double scale = double(ci->image_width > ci->image_height ? ci->image_width : ci->image_height) / sizeHint;
        denom = scale >= 8 ? 8 : scale >= 4 ? 4 : scale >= 2 ? 2 : 1;
    }
    ci->scale_num = 1;
    ci->scale_denom = denom;
    ci->dct_method = JDCT_IFAST;
    ci->do_fancy_upsampling = FALSE;
    QImage::Format format;
    if (ci->out_color_space == JCS_GRAYSCALE) {
        format = QImage::Format_Grayscale8;
    } else if (ci->out_color_space == JCS_RGB && ci->num_components == 3) {
        // The same conversion, written in the byte order of the image.
        ci->out_color_space = rgb32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
        format = rgb32 ? QImage::Format_RGB32 : QImage::Format_BGR888;
    } else {
        return TStep::NotHandled;
    }
    jpeg_start_decompress(ci);
    if (ci->output_width > 0x7FFFFFFFu || ci->output_height > 0x7FFFFFFFu ||
        !Allocate(*into, int(ci->output_width), int(ci->output_height), format))
        return TStep::NoMemory;
    while (ci->output_scanline < ci->output_height) {
        JSAMPROW rows[8];
        JDIMENSION n = 0;
        for (; n < 8 && ci->output_scanline + n < ci->output_height; ++n)
            rows[n] = into->scanLine(int(ci->output_scanline + n));
        if (jpeg_read_scanlines(ci, rows, n) == 0)
            break;
    }
    jpeg_finish_decompress(ci);
    return TStep::Done;
}

}  // namespace

bool DecodeJpeg(const unsigned char* bytes, size_t size, int sizeHint, bool rgb32, QImage& into, bool& cut)
{
    jpeg_decompress_struct ci{};
    TJpegErrors err{};
    ci.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = OnMessage;
    err.pub.output_message = Silent;
    QImage image = into;  // its buffer is reused when it fits and `into` is left alone on failure
    into = QImage();
    const TStep step = Run(&ci, &err, bytes, size, sizeHint, rgb32, &image);
    jpeg_destroy_decompress(&ci);
    switch (step) {
    case TStep::Done:
        into = std::move(image);
        cut = err.cut;
        return true;
    case TStep::NotHandled: into = std::move(image); return false;
    case TStep::NoMemory: kolba::ThrowNoMemory();
    case TStep::Error: break;
    }
    throw TFailure(TFailureKind::NotImage, std::string("Cannot read the image: ") + err.message);
}

}  // namespace kolba::workspace
