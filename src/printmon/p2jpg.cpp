// JPEG page writer (libjpeg with a BMP input in the manner of cjpeg) and the
// one-page PDF around a JPEG.
#include "printmon/p2jpg.h"

#include "platform/Rounding.h"
#include "printmon/bmpf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace kolba::printmon {

namespace {

// pub comes first, so the pointer libjpeg keeps in cinfo->err also points to the whole ErrorMgr
// and can be cast back to reach the jump buffer.
struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Replaces libjpeg's exit on a fatal error. It never returns into libjpeg. Control goes back to
// the setjmp in compress, which formats the message and destroys the compressor.
void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}
void outputMessage(j_common_ptr) {}  // the monitor has no console

// Rows for the compressor, top-down, in the colour order `space` names.
struct JpegRows {
    std::uint32_t width = 0, height = 0;
    J_COLOR_SPACE space = JCS_RGB;
    // The returned row may point into a buffer that the next call overwrites, so compress hands
    // each row to libjpeg before it asks for the next one.
    virtual const std::uint8_t* row(std::uint32_t r) = 0;  // null: the input ended early
    virtual ~JpegRows() = default;
};

// The BMP side: rows handed out top-down in RGB order, read in large blocks.
struct BmpSource final : JpegRows {
    // Rows per block come from this size. For example, a 2480-pixel 24-bit row is 7440 bytes, so
    // 4194304 / 7440 gives 563 rows per read, capped at the image height.
    static constexpr std::uint64_t kBlockBytes = 4u << 20;
    std::FILE* f = nullptr;
    BmpHeader h;
    // Palette entries are stored here in RGB order, reversed from the file's blue-green-red order.
    // Entries beyond colorsUsed stay zero, that is black.
    std::uint8_t cmap[256][3] = {};
    std::vector<std::uint8_t> block;  // rows first .. first + count - 1 (top-down numbering)
    // count starts at 0, so the first call to row() always loads a block.
    std::uint32_t first = 0, count = 0, blockRows = 1;
    std::vector<std::uint8_t> rgbRow;

    // Accepts only uncompressed one-plane BMPs with a 12-, 40- or 64-byte info header at 8 or 24
    // bits. The palette of an 8-bit file is read right after the 14-byte file header and the info
    // header: 3 bytes per entry for the 12-byte header, 4 otherwise.
    bool open(std::FILE* file)
    {
        f = file;
        struct stat st {};
        if (::fstat(::fileno(f), &st) != 0)
            return false;
        if (!ReadBmpHeader(f, h, std::uint64_t(st.st_size)))
            return false;
        if (h.headerSize != 12 && h.headerSize != 40 && h.headerSize != 64)
            return false;
        if (h.bitCount != 8 && h.bitCount != 24)
            return false;
        if (h.planes != 1 || h.compression != 0)
            return false;
        if (h.bitCount == 8) {
            // A colorsUsed of 0 means the full 256-entry table.
            const std::uint32_t entries = h.colorsUsed ? h.colorsUsed : 256;
            if (entries > 256)
                return false;
            const int entrySize = h.headerSize == 12 ? 3 : 4;
            if (std::fseek(f, long(14 + h.headerSize), SEEK_SET) != 0)
                return false;
            for (std::uint32_t i = 0; i < entries; ++i) {
                std::uint8_t e[4];
                if (std::fread(e, 1, std::size_t(entrySize), f) != std::size_t(entrySize))
                    return false;
                cmap[i][0] = e[2];
                cmap[i][1] = e[1];
                cmap[i][2] = e[0];
            }
        }
        width = std::uint32_t(h.width);
        height = h.rows();
        blockRows =
            std::uint32_t(std::min<std::uint64_t>(std::max<std::uint64_t>(1, kBlockBytes / h.rowBytes), height));
        // One converted row of 3 bytes per pixel, used for both depths.
        rgbRow.resize(std::size_t(h.width) * 3);
        return true;
    }

    // Loads the block that starts at top-down row r, limited to the rows left. In a bottom-up file
    // the rows r..r+count-1 are stored lowest-first. For example, with height 100, 30 rows per
    // block and r = 90, count is 10 and lowStored is 0, so the read takes the first 10 stored
    // rows.
    bool load(std::uint32_t r)
    {
        first = r;
        count = std::min(blockRows, height - r);
        const bool bottomUp = h.height > 0;
        const std::uint64_t lowStored = bottomUp ? height - (r + count) : r;
        block.resize(std::size_t(count * h.rowBytes));
        const off_t off = off_t(h.pixelOffset + lowStored * h.rowBytes);
        std::size_t got = 0;
        while (got < block.size()) {
            // pread leaves the stdio stream position alone and is retried on EINTR. An error or
            // early end of file empties the cache (count 0) and reports failure.
            ssize_t n = ::pread(::fileno(f), block.data() + got, block.size() - got, off + off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                count = 0;
                return false;
            }
            got += std::size_t(n);
        }
        return true;
    }

    // Row `r` counted from the top of the image.
    const std::uint8_t* row(std::uint32_t r) override
    {
        // compress asks for rows in order, so each block is read from the file once.
        if ((r < first || r >= first + count) && !load(r))
            return nullptr;
        const std::uint32_t i = r - first;
        // In a bottom-up block, top-down row i sits at stored index count-1-i. With count 10, row
        // 0 of the block is the last stored row.
        const std::uint8_t* in = block.data() + std::size_t(h.height > 0 ? count - 1 - i : i) * h.rowBytes;
        std::uint8_t* o = rgbRow.data();
        // 24-bit pixels are swapped into RGB. 8-bit pixels are looked up in the palette, which is
        // already in RGB.
        if (h.bitCount == 24) {
            for (std::int32_t x = 0; x < h.width; ++x, o += 3) {
                const std::uint8_t* p = in + 3 * x;
                o[0] = p[2];
                o[1] = p[1];
                o[2] = p[0];
            }
        } else {
            for (std::int32_t x = 0; x < h.width; ++x, o += 3)
                std::memcpy(o, cmap[in[std::size_t(x)]], 3);
        }
        return rgbRow.data();
    }
};

// A page image: its own rows, blue-green-red, which libjpeg takes as they are.
struct PageRows final : JpegRows {
    // Only a reference is held: the page must outlive this object.
    const BMPINFO& page;
    std::vector<std::uint8_t> rgbRow;
    // With the libjpeg-turbo colour extensions, libjpeg reads the page's blue-green-red rows
    // directly and rgbRow stays empty. Without them, rgbRow is sized and every row is swapped.
    // row() tells the two cases apart by whether rgbRow is empty.
    explicit PageRows(const BMPINFO& p) : page(p)
    {
        width = std::uint32_t(p.width);
        height = std::uint32_t(p.height);
#ifdef JCS_EXTENSIONS
        space = JCS_EXT_BGR;
#else
        rgbRow.resize(std::size_t(width) * 3);
#endif
    }
    const std::uint8_t* row(std::uint32_t r) override
    {
        // Page rows are exactly 3 * width bytes with no padding, so the offset is r * width * 3.
        const std::uint8_t* in = page.data + std::size_t(r) * width * 3;
        if (rgbRow.empty())
            return in;
        for (std::uint32_t x = 0; x < width; ++x) {
            rgbRow[3 * x] = in[3 * x + 2];
            rgbRow[3 * x + 1] = in[3 * x + 1];
            rgbRow[3 * x + 2] = in[3 * x];
        }
        return rgbRow.data();
    }
};

// A libjpeg destination that fills a byte vector, grown by doubling; its size is
// the JPEG's when compression ends.
struct VectorDest {
    // pub comes first, so cinfo->dest can be cast back to the whole VectorDest.
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* bytes;

    // compress clears the vector before this runs. Growing to its old capacity then reuses a
    // scratch vector's memory, with at least 64 KiB.
    static void init(j_compress_ptr cinfo)
    {
        auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
        grow(cinfo, 0, std::max<std::size_t>(d->bytes->capacity(), std::size_t(1) << 16));
    }
    // libjpeg calls this only when free_in_buffer is 0, so size equals the bytes written. The
    // buffer doubles, for example 64 KiB to 128 KiB, and writing continues at offset used. TRUE
    // tells libjpeg it may go on.
    static boolean empty(j_compress_ptr cinfo)
    {
        auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
        const std::size_t used = d->bytes->size();  // the whole buffer is full
        grow(cinfo, used, 2 * used);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo)
    {
        auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
        // Drops the unused tail so that size is the JPEG's length.
        d->bytes->resize(d->bytes->size() - d->pub.free_in_buffer);
    }
    static void grow(j_compress_ptr cinfo, std::size_t used, std::size_t size)
    {
        auto* d = reinterpret_cast<VectorDest*>(cinfo->dest);
        try {
            // resize may move the data, so the write pointer is recomputed from data() + used.
            d->bytes->resize(size);
        } catch (const std::bad_alloc&) {
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);  // no exception crosses libjpeg
        }
        d->pub.next_output_byte = d->bytes->data() + used;
        d->pub.free_in_buffer = size - used;
    }
};

// Only plain data and pointers in this frame: the error jump skips no destructor.
// The JPEG goes to `out`, or with `out` null into `mem` (owned by the caller).
// `why`, when given, gets libjpeg's message on failure.
bool compress(JpegRows& src, std::FILE* out, std::vector<std::uint8_t>* mem, int quality, int dpi,
              std::string* why = nullptr)
{
    VectorDest dest;
    jpeg_compress_struct cinfo;
    ErrorMgr err;
    // Starts from libjpeg's standard handlers, then replaces the fatal exit and the message
    // output.
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = outputMessage;
    // Returns nonzero when errorExit jumps back. The message is formatted before the compressor is
    // destroyed, because destroying it frees the state the message depends on.
    if (setjmp(err.jump)) {
        if (why) {
            char text[JMSG_LENGTH_MAX] = {};
            (*cinfo.err->format_message)(reinterpret_cast<j_common_ptr>(&cinfo), text);
            *why = text;
        }
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // the defaults and the colour space chosen from them are those of RGB input;
    // only the order of the input bytes is the source's
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    cinfo.image_width = JDIMENSION(src.width);
    cinfo.image_height = JDIMENSION(src.height);
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The JFIF density fields are 16 bits wide, so only 1..65535 is stored, with unit 1 meaning
    // dots per inch. Other values keep libjpeg's default density.
    if (dpi > 0 && dpi <= 65535) {
        cinfo.density_unit = 1;
        cinfo.X_density = UINT16(dpi);
        cinfo.Y_density = UINT16(dpi);
    }
    jpeg_default_colorspace(&cinfo);
    cinfo.in_color_space = src.space;
    if (out) {
        jpeg_stdio_dest(&cinfo, out);
    } else {
        // Clearing keeps capacity, so VectorDest::init starts writing at byte 0 without a fresh
        // allocation.
        mem->clear();
        dest.bytes = mem;
        dest.pub.init_destination = VectorDest::init;
        dest.pub.empty_output_buffer = VectorDest::empty;
        dest.pub.term_destination = VectorDest::term;
        cinfo.dest = &dest.pub;
    }
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, so each row is asked for once, top-down.
    while (cinfo.next_scanline < cinfo.image_height) {
        const std::uint8_t* row = src.row(cinfo.next_scanline);
        // An input that ends early becomes a libjpeg error, which reaches the setjmp branch
        // through errorExit.
        if (!row)
            ERREXIT(&cinfo, JERR_INPUT_EOF);
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes the end of the stream and calls term_destination, which trims a memory destination to
    // the JPEG's size.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ok turns false on any failed write and is checked once at the end. pos() supplies the byte
// offsets for the cross-reference table.
struct Pdf {
    std::FILE* f;
    bool ok = true;
    void line(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        // Every line ends in a newline, and the recorded offsets include it.
        if (std::vfprintf(f, fmt, ap) < 0 || std::fputc('\n', f) == EOF)
            ok = false;
        va_end(ap);
    }
    long pos() { return std::ftell(f); }
};

// Pixels to points at the page resolution.
int points(int pixels, int dpi)
{
    // Without a resolution each pixel counts as one point.
    if (dpi <= 0)
        return pixels;
    // For example, 2480 pixels at 300 dpi give 2480 * 72 / 300 = 595.2, which becomes 595 points.
    return int(RoundHalfEven(static_cast<long double>(pixels) * 72 / dpi));
}

}  // namespace

int Bmp2Jpg(const std::string& bmp, const std::string& jpeg, int qjpg, JpegInfo* info)
{
    FilePtr in(std::fopen(bmp.c_str(), "rb"));
    if (!in)
        return -1;
    BmpSource src;
    if (!src.open(in.get()))
        return -2;
    // The output is opened only after the BMP is accepted, so a rejected BMP leaves no JPEG
    // behind.
    FilePtr out = OpenPageFile(jpeg);
    if (!out)
        return -1;
    // Only the horizontal resolution is used, for both JPEG densities.
    const int dpi = PixelsPerMetreToDpi(src.h.ppmX);
    bool ok = compress(src, out.get(), nullptr, qjpg, dpi);
    // release() before fclose keeps FileCloser from closing the stream again. A failed close
    // counts as a failed write, since buffered bytes may not have reached the file.
    if (std::fclose(out.release()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(jpeg.c_str());
        return -2;
    }
    if (info) {
        info->j_Width = src.h.width;
        info->j_Height = int(src.h.rows());
        info->dpi = dpi;
    }
    return 0;
}

long GetFileSize(std::FILE* f)
{
    const long here = std::ftell(f);
    // -1 when the position cannot be read or the seek to the end fails.
    if (here < 0 || std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size;
}

int JPGtoPDF(const std::string& jpeg, const std::string& pdf, const JpegInfo& info)
{
    std::vector<std::uint8_t> data;
    {
        // The JPEG file is closed when this block ends, before the PDF is written.
        FilePtr in(std::fopen(jpeg.c_str(), "rb"));
        if (!in)
            return -1;
        const long FileLength = GetFileSize(in.get());
        if (FileLength < 0)
            return -1;
        data.resize(std::size_t(FileLength));
        if (std::fread(data.data(), 1, data.size(), in.get()) != data.size())
            return -1;
    }
    return WritePdfAround(data.data(), data.size(), pdf, info);
}

// Writes six objects: catalog, page tree, page, image, content stream, and the content stream's
// length. offsets[i] records where object i starts for the xref table; slot 0 is the free entry.
int WritePdfAround(const std::uint8_t* jpeg, std::size_t jpegBytes, const std::string& pdf, const JpegInfo& info)
{
    FilePtr out = OpenPageFile(pdf);
    if (!out)
        return -2;
    Pdf p{out.get()};
    const int W = info.j_Width, H = info.j_Height;
    const int pw = points(W, info.dpi), ph = points(H, info.dpi);
    long offsets[7] = {};
    // In the format, %% prints one percent sign, so this writes %PDF-1.2 and the last line writes
    // %%EOF.
    p.line("%%PDF-1.2");
    offsets[1] = p.pos();
    p.line("%d 0 obj", 1);
    p.line("<<");
    p.line("/Type /Catalog");
    p.line("/Pages 2 0 R");
    p.line(">>");
    p.line("endobj");
    offsets[2] = p.pos();
    p.line("%d 0 obj", 2);
    p.line("<<");
    p.line("/Type /Pages");
    p.line("/Kids [ 3 0 R ]");
    p.line("/Count 1");
    p.line(">>");
    p.line("endobj");
    offsets[3] = p.pos();
    p.line("%d 0 obj", 3);
    p.line("<<");
    p.line("/Type /Page");
    p.line("/Parent 2 0 R");
    p.line("/Resources");
    p.line("<<");
    p.line("/XObject << /Im0 4 0 R >>");
    p.line("/ProcSet [ /PDF /ImageC ]");
    p.line(">>");
    p.line("/MediaBox [ 0 0 %d %d ]", pw, ph);
    p.line("/Contents 5 0 R");
    p.line(">>");
    p.line("endobj");
    offsets[4] = p.pos();
    p.line("%d 0 obj", 4);
    p.line("<<");
    p.line("/Type /XObject");
    p.line("/Subtype /Image");
    p.line("/Name /Im0");
    p.line("/Width %d", W);
    p.line("/Height %d", H);
    p.line("/BitsPerComponent 8");
    p.line("/Filter [/DCTDecode]");
    p.line("/ColorSpace /DeviceRGB");
    p.line("/Length %d >>", int(jpegBytes));
    p.line("stream");
    // An empty JPEG skips the write, leaving an empty stream.
    if (jpegBytes > 0 && std::fwrite(jpeg, 1, jpegBytes, out.get()) != jpegBytes)
        p.ok = false;
    p.line("endstream");
    p.line("endobj");
    offsets[5] = p.pos();
    p.line("%d 0 obj", 5);
    p.line("<< /Length %d 0 R >>", 6);
    p.line("stream");
    // N counts the bytes from after "stream" and its newline up to "endstream", including the
    // newline after Q. It is written as object 6 because it is known only after the content is
    // written.
    const long start = p.pos();
    p.line("q");
    // Scales the image's unit square to the full page of pw by ph points.
    p.line("%d 0 0 %d 0 0 cm", pw, ph);
    p.line("/Im0 Do");
    p.line("Q");
    const long N = p.pos() - start;
    p.line("endstream");
    p.line("endobj");
    offsets[6] = p.pos();
    p.line("%d 0 obj", 6);
    p.line("%ld", N);
    p.line("endobj");
    const long xref = p.pos();
    p.line("xref");
    p.line("0 %d", 7);
    p.line("0000000000 65535 f ");
    for (int i = 1; i <= 6; ++i)
        p.line("%010ld 00000 n ", offsets[i]);
    p.line("trailer");
    p.line("<<");
    p.line("/Size %d", 7);
    p.line("/Root 1 0 R");
    p.line(">>");
    p.line("startxref");
    p.line("%ld", xref);
    p.line("%%%%EOF");
    bool ok = p.ok;
    if (std::fclose(out.release()) != 0)
        ok = false;
    // A PDF that failed to write is removed.
    if (!ok) {
        ::unlink(pdf.c_str());
        return -2;
    }
    return 0;
}

int start_toJPG(const std::string& name, bool pdf, int qjpg)
{
    // With pdf, the JPEG goes to name + "_" and is removed once the PDF has been tried, whatever
    // the result. A failed Bmp2Jpg has already removed its own output.
    const std::string jpegName = name + (pdf ? "_" : ".jpg");
    JpegInfo info;
    int rc = Bmp2Jpg(name, jpegName, qjpg, &info);
    if (rc == 0 && pdf) {
        rc = JPGtoPDF(jpegName, name + ".pdf", info);
        ::unlink(jpegName.c_str());
    }
    return rc;
}

int WritePageJpg(const std::string& name, const BMPINFO& page, int dpi, bool pdf, int qjpg,
                 std::vector<std::uint8_t>* scratch, std::string* why)
{
    // The same size limit as the BMP path, so both paths accept the same pages.
    if (!PageFitsBmp(page)) {
        if (why)
            *why = "the page of " + std::to_string(page.width) + " x " + std::to_string(page.height) +
                   " pixels is too large for the format";
        return -2;
    }
    PageRows rows(page);
    // The density goes through pixels per metre, as it would through a BMP, so the files match
    // those made from a saved BMP.
    const int fileDpi = PageFileDpi(dpi);
    if (!pdf) {
        const std::string jpegName = name + ".jpg";
        FilePtr out = OpenPageFile(jpegName);
        if (!out)
            return -1;
        bool ok = compress(rows, out.get(), nullptr, qjpg, fileDpi, why);
        if (std::fclose(out.release()) != 0)
            ok = false;
        if (!ok) {
            ::unlink(jpegName.c_str());
            return -2;
        }
        return 0;
    }
    // The JPEG of a PDF page stays in memory.
    std::vector<std::uint8_t> own;
    // A reused scratch vector keeps its capacity from page to page.
    std::vector<std::uint8_t>& jpeg = scratch ? *scratch : own;
    if (!compress(rows, nullptr, &jpeg, qjpg, fileDpi, why))
        return -2;
    JpegInfo info;
    // Page width and height go into the PDF as the image size in pixels.
    info.j_Width = page.width;
    info.j_Height = page.height;
    info.dpi = fileDpi;
    return WritePdfAround(jpeg.data(), jpeg.size(), name + ".pdf", info);
}

}  // namespace kolba::printmon
