// libjpeg loads with the first JPEG the program reads or writes itself, not with the
// program: these definitions of the libjpeg functions the program calls open the
// library on first use and forward to it. The program links with --as-needed, so a
// libjpeg function missing here binds to the library directly and loads it at start again.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

void* jpegLibrary()
{
    static void* const handle = [] {
        void* h = ::dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!h)
            throw std::runtime_error(std::string("Cannot load libjpeg: ") + ::dlerror());
        return h;
    }();
    return handle;
}

template <class F> F real(F, const char* name)
{
    void* f = ::dlsym(jpegLibrary(), name);
    if (!f)
        throw std::runtime_error(std::string("libjpeg has no ") + name);
    return reinterpret_cast<F>(f);
}

}  // namespace

#define KOLBA_FORWARD(ret, name, params, args)    \
    ret name params                               \
    {                                             \
        static const auto f = real(&name, #name); \
        return f args;                            \
    }

extern "C" {
KOLBA_FORWARD(struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * err), (err))
KOLBA_FORWARD(void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize),
              (cinfo, version, structsize))
KOLBA_FORWARD(void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize),
              (cinfo, version, structsize))
KOLBA_FORWARD(void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
KOLBA_FORWARD(void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
KOLBA_FORWARD(void, jpeg_mem_dest, (j_compress_ptr cinfo, unsigned char** outbuffer, unsigned long* outsize),
              (cinfo, outbuffer, outsize))
KOLBA_FORWARD(void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize),
              (cinfo, inbuffer, insize))
KOLBA_FORWARD(void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
KOLBA_FORWARD(void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline),
              (cinfo, quality, force_baseline))
KOLBA_FORWARD(void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
KOLBA_FORWARD(JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines),
              (cinfo, scanlines, num_lines))
KOLBA_FORWARD(void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
KOLBA_FORWARD(int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
KOLBA_FORWARD(boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
KOLBA_FORWARD(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines),
              (cinfo, scanlines, max_lines))
KOLBA_FORWARD(boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
}
