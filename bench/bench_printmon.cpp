// A 10-page 300 dpi A4 job with text-like content through the interpreter to
// every page format (TIFF G4 and LZW, JPEG, BMP, PDF, PNG), and the same page
// bitmaps encoded by the plain encoders alone (libtiff, libjpeg, libpng, a BMP
// written from memory). Reports ms per page, pages per second and the process's
// peak resident memory. The jobs run as the monitor runs them: progress on, the
// pages counted while the job was spooled. For ratios run interleaved and repeated:
//   bench_printmon --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "printmon/SpoolPages.h"
#include "printmon/bmpf.h"
#include "printmon/rpcl.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// kW x kH is A4 at 300 dpi, 2480 by 3507 pixels; every job and every plain encoder writes kPages
// pages per iteration.
constexpr int kPages = 10;
constexpr int kW = 2480, kH = 3507;

// Every callback is a no-op: nothing is ever cancelled and StartProgram reports success without
// starting anything, so the timing covers conversion alone.
class NullHost final : public kolba::printmon::IConvertHost {
public:
    void ProgressBegin(int) override {}
    void ProgressStep(int, int) override {}
    void ProgressEnd() override {}
    bool IsCancelled() override { return false; }
    void MessageBox(const std::string&, const std::string&) override {}
    void Inform(const std::string&, const std::string&) override {}
    void PagesDone(int) override {}
    bool StartProgram(const std::string&, const std::vector<std::string>&) override { return true; }
};

// One text line: 30 rows of dark glyph-like runs over white, lines 50 rows apart,
// 2 cm margins. `dark[x]` says which pixels of a glyph row are ink.
struct Layout {
    std::vector<std::vector<bool>> glyphRows;  // 30 rows of kW pixels
};

// Fills the 30 glyph rows with words 20 to 99 pixels wide and 24 pixels apart, inside 236-pixel
// margins (2 cm at 300 dpi: 0.02 / 0.0254 * 300 = 236.2); each word holds glyphs every 14 pixels,
// each a vertical stem a few pixels wide plus one 9-pixel bar at a random row between its top and
// bottom.
Layout MakeLayout(unsigned seed)
{
    std::mt19937 rng(seed);
    Layout l;
    l.glyphRows.assign(30, std::vector<bool>(kW, false));
    for (int x = 236; x < kW - 236;) {
        const int word = 20 + int(rng() % 80);
        // Glyphs start only before the right margin, but one starting near it can run past it up
        // to the page edge.
        for (int g = x; g < std::min(x + word, kW - 236); g += 14) {
            const int top = 4 + int(rng() % 8), bottom = 22 + int(rng() % 6);
            for (int r = top; r < bottom; ++r)
                for (int c = g + 2; c < g + 4 + int(rng() % 6) && c < kW; ++c)
                    l.glyphRows[std::size_t(r)][std::size_t(c)] = true;
            const int bar = top + int(rng() % (bottom - top));
            for (int c = g + 2; c < g + 11 && c < kW; ++c)
                l.glyphRows[std::size_t(bar)][std::size_t(c)] = true;
        }
        x += word + 24;
    }
    return l;
}

const Layout& TheLayout()
{
    // Built once on first use from seed 7, so every run and every benchmark sees the same page.
    static const Layout l = MakeLayout(7);
    return l;
}

bool IsInk(int x, int y)
{
    const int line = (y - 236) / 50, r = (y - 236) % 50;
    if (y < 236 || y >= kH - 236 || r >= 30 || line % 17 == 16)
        return false;
    return TheLayout().glyphRows[std::size_t(r)][std::size_t(x)];
}

// Writes the job page by page, so building it leaves no trace in the peak memory;
// counts its pages as the monitor does while it spools a job.
void WriteJob(std::FILE* f, kolba::printmon::SpoolPageCounter& counter)
{
    std::string pcl = "\x1b*t300R\x1b*c0000000000";
    // One row of kW - 1 pixels, three bytes each: 2479 * 3 = 7437 bytes, 0 for ink and 0xFF for
    // paper.
    std::string rgb(std::size_t(kW - 1) * 3, '\0');
    for (int p = 0; p < kPages; ++p) {
        for (int y = 0; y < kH; ++y) {
            bool any = false;
            for (int x = 0; x < kW - 1; ++x) {
                const bool ink = IsInk(x, y);
                any |= ink;
                const char v = ink ? '\0' : char(0xFF);
                rgb[std::size_t(x) * 3] = rgb[std::size_t(x) * 3 + 1] = rgb[std::size_t(x) * 3 + 2] = v;
            }
            // Rows without ink are left out of the job, so the spool holds only the text rows.
            if (!any)
                continue;
            // Each kept row is preceded by its vertical position, computed as y * 2, and its byte
            // count.
            pcl += "\x1b*p" + std::to_string(y * 2) + "Y\x1b*b" + std::to_string(rgb.size()) + "W";
            pcl += rgb;
        }
        // A fixed closing sequence and a form feed end each page.
        pcl += "\x1b*rC\f";
        std::fwrite(pcl.data(), 1, pcl.size(), f);
        // The counter is fed the same bytes, page by page, as the file receives.
        counter.feed(reinterpret_cast<const std::uint8_t*>(pcl.data()), pcl.size());
        pcl.clear();
    }
}

struct Work {
    std::string dir;
    // spooledPages stays -1 until the counter has seen the whole job.
    std::uintmax_t spoolBytes = 0;
    int spooledPages = -1;
    Work()
    {
        std::string t = (std::filesystem::temp_directory_path() / "bench_printmon-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer;
        // failing to make the folder ends the program.
        if (!::mkdtemp(t.data()))
            std::abort();
        dir = t + "/";
        std::FILE* f = std::fopen((dir + "spool").c_str(), "wb");
        kolba::printmon::SpoolPageCounter counter;
        WriteJob(f, counter);
        std::fclose(f);
        spooledPages = counter.pages();
        spoolBytes = std::filesystem::file_size(dir + "spool");
    }
    // Removes the folder with the spool and every output file the benchmarks wrote into it.
    ~Work() { std::filesystem::remove_all(dir); }
};

// The spool is written on the first call, which each benchmark makes before its timed loop, and
// removed at program exit.
Work& TheWork()
{
    static Work w;
    return w;
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB; it is the process's peak
// since start, not this benchmark's.
double PeakMiB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

void PerPage(benchmark::State& state)
{
    // Rate counters divide by the elapsed time: 10 pages in 2 s give pages_per_s 5, and the page
    // count over 1000 is 0.01, which as a rate is 0.005 and inverted 200 ms per page, that is 2000
    // ms / 10.
    state.counters["pages_per_s"] =
        benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
    // wall time per page in ms: (pages / 1000) per second, inverted
    state.counters["ms_per_page"] = benchmark::Counter(double(kPages) * double(state.iterations()) / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_MiB"] = PeakMiB();
}

void RunJob(benchmark::State& state, int format, int compression)
{
    Work& w = TheWork();
    NullHost host;
    // One interpreter serves every iteration; each iteration gets a fresh job reading the shared
    // spool, with its print file name set to image in the work folder.
    kolba::printmon::TRasterInterpreter interp;
    for (auto _ : state) {
        kolba::printmon::TConvertJob job;
        job.NameTempFile = w.dir + "spool";
        job.NamePrintFile = w.dir + "image";
        // Quality 75, the same as the plain libjpeg encoder uses.
        job.qjpg = 75;
        // as the monitor runs it by default: progress on, the pages counted while spooling
        job.spooledPages = w.spooledPages;
        const int done = interp.start_convert(job, host, format, compression, "none", true);
        // The result is compared with kPages; any other value marks the benchmark as failed.
        if (done != kPages)
            state.SkipWithError("pages missing");
    }
    PerPage(state);
    state.counters["spool_MiB"] = double(w.spoolBytes) / (1 << 20);
}

void BM_JobToTiffG4(benchmark::State& state)
{
    // The format and compression codes go to start_convert unchanged; only the two TIFF runs vary
    // the compression.
    RunJob(state, 1, 4);
}
void BM_JobToTiffLzw(benchmark::State& state)
{
    RunJob(state, 1, 5);
}
void BM_JobToJpeg(benchmark::State& state)
{
    RunJob(state, 0, 5);
}
void BM_JobToBmp(benchmark::State& state)
{
    RunJob(state, 3, 5);
}
void BM_JobToPdf(benchmark::State& state)
{
    RunJob(state, 4, 5);
}
void BM_JobToPng(benchmark::State& state)
{
    RunJob(state, 2, 5);
}

// The same page as a top-down BGR buffer.
std::vector<std::uint8_t> PageBgr()
{
    // Starts all white and blackens the ink pixels; column kW - 1 is never inked, as the job's
    // rows are kW - 1 pixels wide.
    std::vector<std::uint8_t> page(std::size_t(kW) * kH * 3, 0xFF);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW - 1; ++x)
            if (IsInk(x, y)) {
                std::uint8_t* p = page.data() + (std::size_t(y) * kW + std::size_t(x)) * 3;
                p[0] = p[1] = p[2] = 0;
            }
    return page;
}

void png_err(png_structp png, png_const_charp)
{
    // Jumps back to the setjmp in BM_LibpngAlone, which then destroys the write structs and closes
    // the file.
    png_longjmp(png, 1);
}

void BM_LibpngAlone(benchmark::State& state)
{
    // The page and its row pointers are built before the timed loop, so only encoding and writing
    // are measured.
    const std::vector<std::uint8_t> page = PageBgr();
    std::vector<png_bytep> rows(kH);
    for (int y = 0; y < kH; ++y)
        rows[std::size_t(y)] = const_cast<png_bytep>(page.data()) + std::size_t(y) * kW * 3;
    const std::string name = TheWork().dir + "alone.png";
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p) {
            std::FILE* f = std::fopen(name.c_str(), "wb");
            png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_err, nullptr);
            png_infop info = png_create_info_struct(png);
            // setjmp returns 0 on the direct call; after an error jump it returns 1 and the
            // writing steps are skipped.
            if (setjmp(png_jmpbuf(png)) == 0) {
                png_init_io(png, f);
                png_set_compression_level(png, 9);
                png_set_compression_mem_level(png, 9);
                png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                             PNG_FILTER_TYPE_DEFAULT);
                png_write_info(png, info);
                // The buffer is BGR, so libpng is told to swap each pixel to RGB while writing.
                png_set_bgr(png);
                png_write_image(png, rows.data());
                png_write_end(png, info);
            }
            png_destroy_write_struct(&png, &info);
            std::fclose(f);
        }
    }
    PerPage(state);
}

// kPages pages written by libtiff alone, each from `rows` of `stride` bytes; the rows
// are copied first, as tiffcp does (a predictor works in place on the caller's row).
void LibtiffAlone(benchmark::State& state, const std::vector<std::uint8_t>& rows, std::size_t stride, int bits,
                  int samples, int photometric, int compression)
{
    std::vector<std::uint8_t> row(stride);
    const std::string name = TheWork().dir + "alone.tif";
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p) {
            TIFF* t = TIFFOpen(name.c_str(), "w");
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
            if (samples > 1)
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
            TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
            if (compression == COMPRESSION_LZW)
                TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
            for (int y = 0; y < kH; ++y) {
                std::memcpy(row.data(), rows.data() + std::size_t(y) * stride, stride);
                TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
            }
            TIFFClose(t);
        }
    }
    PerPage(state);
}

void BM_LibtiffG4Alone(benchmark::State& state)
{
    // (2480 + 7) / 8 = 310 bytes a row; with min-is-white a set bit is ink, most significant bit
    // first, so x = 10 sets 0x20 in byte 1.
    const std::size_t stride = (kW + 7) / 8;
    std::vector<std::uint8_t> bits(stride * kH, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (IsInk(x, y))
                bits[std::size_t(y) * stride + std::size_t(x >> 3)] |= std::uint8_t(0x80 >> (x & 7));
    LibtiffAlone(state, bits, stride, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
}

// The page in RGB order, top-down.
std::vector<std::uint8_t> PageRgb()
{
    std::vector<std::uint8_t> page = PageBgr();
    // Swaps the first and third byte of each pixel, turning BGR into RGB.
    for (std::size_t i = 0; i < page.size(); i += 3)
        std::swap(page[i], page[i + 2]);
    return page;
}

void BM_LibtiffLzwAlone(benchmark::State& state)
{
    LibtiffAlone(state, PageRgb(), std::size_t(kW) * 3, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
}

void JpegAlone(benchmark::State& state, const std::string& name)
{
    const std::vector<std::uint8_t> page = PageRgb();
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p) {
            std::FILE* f = std::fopen(name.c_str(), "wb");
            jpeg_compress_struct cinfo;
            jpeg_error_mgr err;
            cinfo.err = jpeg_std_error(&err);
            jpeg_create_compress(&cinfo);
            cinfo.image_width = kW;
            cinfo.image_height = kH;
            cinfo.input_components = 3;
            cinfo.in_color_space = JCS_RGB;
            jpeg_set_defaults(&cinfo);
            jpeg_set_quality(&cinfo, 75, TRUE);
            jpeg_stdio_dest(&cinfo, f);
            jpeg_start_compress(&cinfo, TRUE);
            // jpeg_write_scanlines advances next_scanline by the rows written, one here, which
            // ends the loop after kH rows.
            while (cinfo.next_scanline < cinfo.image_height) {
                JSAMPROW r = const_cast<JSAMPROW>(page.data() + std::size_t(cinfo.next_scanline) * kW * 3);
                jpeg_write_scanlines(&cinfo, &r, 1);
            }
            jpeg_finish_compress(&cinfo);
            jpeg_destroy_compress(&cinfo);
            std::fclose(f);
        }
    }
    PerPage(state);
}

void BM_LibjpegAlone(benchmark::State& state)
{
    JpegAlone(state, TheWork().dir + "alone.jpg");
}

// A BMP page is its pixels: the floor is writing 26 MB from memory.
void BM_BmpWriteAlone(benchmark::State& state)
{
    const std::vector<std::uint8_t> page = PageBgr();
    const std::string name = TheWork().dir + "alone.bmp";
    for (auto _ : state) {
        for (int p = 0; p < kPages; ++p) {
            std::FILE* f = std::fopen(name.c_str(), "wb");
            // Bytes after 'BM' stay zero; the pixel buffer follows unchanged.
            std::uint8_t hdr[62] = {'B', 'M'};
            std::fwrite(hdr, 1, sizeof hdr, f);
            std::fwrite(page.data(), 1, page.size(), f);
            std::fclose(f);
        }
    }
    PerPage(state);
}

}  // namespace

// Peak memory is the process's high-water mark, so the job benchmarks run first.
BENCHMARK(BM_JobToTiffG4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// Each benchmark runs one iteration of kPages pages, timed by wall clock.
BENCHMARK(BM_JobToTiffLzw)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JobToJpeg)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JobToBmp)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JobToPdf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JobToPng)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibtiffG4Alone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibtiffLzwAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibjpegAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BmpWriteAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LibpngAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Supplies main, which parses the benchmark flags and runs the registrations in the order above.
BENCHMARK_MAIN();
