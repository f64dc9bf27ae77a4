// libjpeg for the PDF document: header and quantization tables of a JPEG, its quality
// check, and the encoding of pixel rows.
#include "platform/pdf/JpegCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kolba::platform {
namespace {

// libjpeg's own error manager ends the process; this one jumps back instead.
struct JumpError {
    // Must stay the first member: libjpeg keeps only a pointer to it, and jumpOnError casts that
    // pointer back to the whole JumpError.
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    // Filled with libjpeg's text of the error before the jump, so EncodeJpeg can put it in its
    // exception.
    char message[JMSG_LENGTH_MAX] = {};
};

// Replaces error_exit, which must not return: it formats the message, then longjmps to the setjmp
// of the function that installed it, and that function destroys the libjpeg object.
void jumpOnError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JumpError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Drops libjpeg's warnings and trace messages so a header read prints nothing.
void silent(j_common_ptr, int) {}

}  // namespace

bool ReadJpegHeader(const QByteArray& data, JpegHeader& header)
{
    // Data under four bytes is answered false without starting libjpeg.
    if (data.size() < 4)
        return false;
    jpeg_decompress_struct cinfo{};
    JumpError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    err.pub.emit_message = silent;
    // A libjpeg error comes back here with a nonzero value; the object is destroyed and the data
    // counts as unreadable.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from the array, so the data must outlive the decompressor.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JpegHeader h;
    h.Width = static_cast<int>(cinfo.image_width);
    h.Height = static_cast<int>(cinfo.image_height);
    h.Components = cinfo.num_components;
    h.Progressive = cinfo.progressive_mode != 0;
    h.Baseline8Bit = cinfo.data_precision == 8;
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE || cinfo.jpeg_color_space == JCS_YCbCr) {
        // Only slots 0 and 1 are kept. TableCount ends as the highest filled slot plus one, so a
        // missing slot 0 leaves zeros in Tables[0].
        for (int t = 0; t < 2; ++t) {
            if (!cinfo.quant_tbl_ptrs[t])
                continue;
            h.TableCount = t + 1;
            for (int i = 0; i < 64; ++i)
                h.Tables[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
        }
        // ComponentTable[c] is the slot that component c quantizes with, which JpegHasQuality
        // later matches against its own tables.
        for (int c = 0; c < cinfo.num_components && c < 3; ++c)
            h.ComponentTable[c] = cinfo.comp_info[c].quant_tbl_no;
    } else {
        h.Components = 0;  // CMYK and the rest are not handed on as they are
    }
    jpeg_destroy_decompress(&cinfo);
    header = h;
    // The header is handed back even when the answer is false because a size is zero.
    return header.Width > 0 && header.Height > 0;
}

bool JpegHasQuality(const JpegHeader& header, int quality)
{
    // A stream with no table read (CMYK, or nothing in slots 0 and 1) never matches.
    if (quality < 1 || quality > 100 || header.TableCount == 0)
        return false;
    jpeg_compress_struct cinfo{};
    JumpError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // The default setup follows the input colour space: grey gives one component on table 0, and
    // RGB gives YCbCr with luma on table 0 and both chroma on table 1.
    cinfo.in_color_space = header.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.input_components = header.Components == 1 ? 1 : 3;
    jpeg_set_defaults(&cinfo);
    // force_baseline TRUE clamps table entries to 255, as EncodeJpeg does, so these are the tables
    // EncodeJpeg would write.
    jpeg_set_quality(&cinfo, quality, TRUE);
    bool same = true;
    // Each file component's table must equal, entry for entry, the table this encoder gives that
    // component; the first difference ends the comparison.
    for (int c = 0; c < header.Components && same; ++c) {
        const int fileTable = header.ComponentTable[c];
        const int ownTable = cinfo.comp_info[c].quant_tbl_no;
        // A component naming a slot that was not read counts as a mismatch.
        if (fileTable < 0 || fileTable >= header.TableCount || !cinfo.quant_tbl_ptrs[ownTable]) {
            same = false;
            break;
        }
        for (int i = 0; i < 64; ++i)
            if (cinfo.quant_tbl_ptrs[ownTable]->quantval[i] != header.Tables[fileTable][i]) {
                same = false;
                break;
            }
    }
    jpeg_destroy_compress(&cinfo);
    return same;
}

QByteArray EncodeJpeg(const PixelRows& rows, int quality)
{
    if (rows.Width <= 0 || rows.Height <= 0 || !rows.First || (rows.Components != 1 && rows.Components != 3))
        throw std::runtime_error("JPEG encoder: no pixels");
    jpeg_compress_struct cinfo{};
    JumpError err;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jumpOnError;
    // On a libjpeg error the buffer made by jpeg_mem_dest is freed and libjpeg's message is
    // thrown.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        throw std::runtime_error(std::string("JPEG encoder: ") + err.message);
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(rows.Width);
    cinfo.image_height = static_cast<JDIMENSION>(rows.Height);
    cinfo.input_components = rows.Components;
    // BGR rows are read in place through libjpeg-turbo's extended colour space rather than swapped
    // here.
    cinfo.in_color_space = rows.Components == 1 ? JCS_GRAYSCALE : (rows.Bgr ? JCS_EXT_BGR : JCS_RGB);
    jpeg_set_defaults(&cinfo);
    // Quality is clamped to 1..100: 0 encodes at 1 and 150 at 100.
    jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is non-const, but the rows are only read. Each row is found through
        // Row, so a negative stride walks a bottom-up bitmap.
        JSAMPROW row = const_cast<JSAMPROW>(rows.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The result is copied out of libjpeg's malloc'd buffer, which is then released with free.
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(outSize));
    std::free(out);
    return result;
}

}  // namespace kolba::platform
