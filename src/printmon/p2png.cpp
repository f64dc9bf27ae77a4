// PNG page writer.
#include "printmon/p2png.h"

#include "printmon/bmpf.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>

namespace kolba::printmon {

namespace {

// libpng must not get control back from an error handler, so this jumps to the setjmp in encode
// with value 1; the message is dropped.
void png_my_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
// Warnings are ignored and never stop the encoding.
void png_my_warning(png_structp, png_const_charp) {}

// Where the encoder's bytes go: the file, unless the page was abandoned meanwhile.
struct PngOutput {
    std::FILE* file;
    const std::atomic<bool>* abandon;
};

// Runs for each chunk libpng emits. A set abandon flag or a short fwrite raises png_error, which
// ends at encode's setjmp, so the page stops before its next bytes reach the file.
void png_my_write(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out->abandon && out->abandon->load(std::memory_order_relaxed))
        png_error(png, "abandoned");
    if (std::fwrite(data, 1, length, out->file) != length)
        png_error(png, "Write Error");
}

void png_my_flush(png_structp png)
{
    std::fflush(static_cast<PngOutput*>(png_get_io_ptr(png))->file);
}

// Only plain data lives in this frame, so the error jump skips no destructor.
bool encode(std::FILE* f, const tagIMAGE& img, png_bytepp rows, const std::atomic<bool>* abandon = nullptr)
{
    PngOutput out{f, abandon};
    // The custom handlers replace libpng's defaults, so no message is printed and no default
    // handler ends the encoding.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_my_error, png_my_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Every later libpng error lands here: both structs are freed and false returned, leaving a
    // partial file for the caller to remove.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_my_write, png_my_flush);
    // Level 9 with the largest zlib memory level: the smallest file at the slowest speed.
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    // An 8-bit RGB header, so each row handed over must hold width * 3 bytes.
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // pHYs is written only when both resolutions are positive; otherwise the PNG carries no
    // physical size.
    if (img.ppmX > 0 && img.ppmY > 0)
        png_set_pHYs(png, info, png_uint_32(img.ppmX), png_uint_32(img.ppmY), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // Set after png_write_info: rows are stored blue-green-red and libpng swaps each pixel as it
    // writes.
    png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool read_bmp(const std::string& name, tagIMAGE& img)
{
    // On every false return the image is empty: it is cleared here and again on each failure after
    // fields are filled.
    img = tagIMAGE{};
    FilePtr f(std::fopen(name.c_str(), "rb"));
    if (!f)
        return false;
    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) != 0)
        return false;
    BmpHeader h;
    if (!ReadBmpHeader(f.get(), h, std::uint64_t(st.st_size)))
        return false;
    // Only 24-bit, uncompressed, single-plane bitmaps are accepted.
    if (h.bitCount != 24 || h.compression != 0 || h.planes != 1)
        return false;
    img.width = std::uint32_t(h.width);
    img.height = h.rows();
    img.pixdepth = 24;
    // A negative BMP height marks rows stored top-down.
    img.topdown = h.height < 0;
    img.rowbytes = h.rowBytes;
    img.ppmX = h.ppmX;
    img.ppmY = h.ppmY;
    // For example, rowBytes 2484 and 1170 rows need 2906280 bytes.
    const std::uint64_t total = h.rowBytes * img.height;
    img.bits.resize(total);
    if (std::fseek(f.get(), long(h.pixelOffset), SEEK_SET) != 0) {
        img = tagIMAGE{};
        return false;
    }
    // Read in 16 MiB pieces; any short read rejects the whole image.
    constexpr std::uint64_t kPiece = 16u << 20;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t n = std::size_t(std::min(kPiece, total - done));
        if (std::fread(img.bits.data() + done, 1, n, f.get()) != n) {
            img = tagIMAGE{};
            return false;
        }
        done += n;
    }
    img.rowptr.resize(img.height);
    for (std::uint32_t r = 0; r < img.height; ++r) {
        // rowptr[0] is always the top row. For a bottom-up file with 3 rows, r = 0 takes stored
        // row 2.
        const std::uint32_t stored = img.topdown ? r : img.height - 1 - r;
        img.rowptr[r] = img.bits.data() + std::uint64_t(stored) * h.rowBytes;
    }
    return true;
}

bool write_png(const std::string& name, tagIMAGE& img)
{
    bool ok = false;
    // Needs one row pointer per row. img is cleared on every return, so its buffers are freed
    // either way.
    if (img.width > 0 && img.height > 0 && img.rowptr.size() == img.height) {
        FilePtr f = OpenPageFile(name);
        if (f) {
            ok = encode(f.get(), img, img.rowptr.data());
            // A failed close counts as a failed write, because buffered bytes may not have reached
            // the disk.
            if (std::fclose(f.release()) != 0)
                ok = false;
            if (!ok)
                ::unlink(name.c_str());
        }
    }
    img = tagIMAGE{};
    return ok;
}

bool WritePagePng(const std::string& pngName, const BMPINFO& page, int dpi, const std::atomic<bool>* abandon)
{
    if (!PageFitsBmp(page))
        return false;
    tagIMAGE img;
    img.width = std::uint32_t(page.width);
    img.height = std::uint32_t(page.height);
    img.pixdepth = 24;
    img.ppmX = img.ppmY = DpiToPixelsPerMetre(dpi);
    // the page's own rows, top-down: libpng reorders a copy of each row
    std::vector<png_bytep> rows(img.height);
    // Page rows are unpadded and top-down. The pointers reference page.data in place.
    const std::size_t stride = std::size_t(img.width) * 3;
    for (std::uint32_t r = 0; r < img.height; ++r)
        rows[r] = page.data + std::size_t(r) * stride;
    FilePtr f = OpenPageFile(pngName);
    if (!f)
        return false;
    bool ok = encode(f.get(), img, rows.data(), abandon);
    if (std::fclose(f.release()) != 0)
        ok = false;
    if (!ok)
        ::unlink(pngName.c_str());
    return ok;
}

bool start_toPNG(const std::string& name)
{
    tagIMAGE img;
    if (!read_bmp(name, img))
        return false;
    // The source BMP is left where it is.
    return write_png(name + ".png", img);
}

}  // namespace kolba::printmon
