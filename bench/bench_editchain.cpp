// The edit chain of one output page at A4 300 dpi (2480 x 3508, 24-bit):
// load, quarter turn, cut the crop frame, brightness/contrast, fit to 200 dpi,
// as the assembly runs it (one chain kept from page to page), and the whole
// assembled page written as PNG; libvips does the same in this process.
// The page file is KOLBA_BENCH_PAGE when set, else one written here.
// Ours and the peer interleaved, several rounds:
//   bench_editchain --benchmark_filter=Chain --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// and the same under `taskset -c N` for one core.
#ifdef KOLBA_BENCH_VIPS
#include <vips/vips.h>  // before Qt: glib uses the name `signals`
#endif

#include "workspace/DrawCurrentImage.h"
#include "workspace/ImageFile.h"
#ifdef KOLBA_BENCH_OUTPUT
#include "output/uAssembly.h"
#include "shell/ProjectWorkValue.h"
#endif

#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDpi = 300;
constexpr int kInset = 118;  // 1 cm crop margin at 300 dpi

// A page with some structure (text-like bars on a light ground) so the
// encoder and the scaler see realistic data.
QString WritePage(const QString& folder)
{
    FIBITMAP* dib = FreeImage_Allocate(kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib, y);
        for (int x = 0; x < kWidth; ++x) {
            const bool ink = ((y / 40) % 2 == 0) && ((x * 7 + y * 3) % 23 < 9) && x > 200 && x < 2280;
            const BYTE v = ink ? BYTE(20 + (x % 17)) : BYTE(235 + ((x ^ y) & 15));
            row[3 * x] = v;
            row[3 * x + 1] = v;
            row[3 * x + 2] = BYTE(ink ? v : v - 10);
        }
    }
    FreeImage_SetDotsPerMeterX(dib, 11811);
    FreeImage_SetDotsPerMeterY(dib, 11811);
    const QString path = folder + "/page.png";
    FreeImage_Save(FIF_PNG, dib, QFile::encodeName(path).constData(), PNG_Z_DEFAULT_COMPRESSION);
    FreeImage_Unload(dib);
    return path;
}

QString PagePath()
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    if (path.isEmpty()) {
        if (const char* env = std::getenv("KOLBA_BENCH_PAGE"); env && *env) {
            path = QString::fromLocal8Bit(env);
        } else {
            dir = std::make_unique<QTemporaryDir>();
            path = WritePage(dir->path());
        }
    }
    return path;
}

void BM_EditChain(benchmark::State& state)
{
    const QString path = PagePath();
    TDrawCurrentImage d;
    TPageChain chain;  // kept from page to page, as the assembly keeps it
    QImage fitted;
    for (auto _ : state) {
        chain.Load(path, 0);
        chain.TurnAndCut(90, kInset, kInset, kHeight - 2 * kInset, kWidth - 2 * kInset);
        chain.Adjust(15, 10);
        fitted = QImage(1, 1, QImage::Format_RGB32);
        d.FitToSize(chain.FitSource(), fitted, true, 200, kDpi, 100000, false, QString());
        chain.Release();
        benchmark::DoNotOptimize(fitted.constBits());
    }
    state.SetLabel("ms per page");
}
BENCHMARK(BM_EditChain)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

#ifdef KOLBA_BENCH_OUTPUT
// The whole assembled page: the chain above, the thumbnail, and the page
// written as a 32-bit PNG by the page writer (the assembly's ResizeImage).
void BM_EditChainPng(benchmark::State& state)
{
    const QString path = PagePath();
    QTemporaryDir out;
    TKolbaWorkValue wv;
    wv.Path_Assembly = out.path() + "/";
    wv.s_dpi = 200;
    wv.s_width = 100000;
    wv.AssemblyParams.ImgFormat = 0;
    wv.SetRotateImage(90);
    wv.Setvar_Bright(10);
    wv.Setvar_Contrast(15);
    const long double mm = 25.4L / kDpi;
    const TFloatPoint p0{kInset * mm, kInset * mm};
    const TFloatPoint p1{(kHeight - kInset) * mm, (kWidth - kInset) * mm};  // in the turned page
    kolba::output::TAssemblyBuffers buffers;
    for (auto _ : state) {
        const TResizeResult r = kolba::output::ResizeImage(wv, p0, p1, path, 0, kDpi, 1, buffers);
        if (r.name_file.isEmpty()) {
            state.SkipWithError("no page written");
            break;
        }
        benchmark::DoNotOptimize(r.width);
    }
    state.SetLabel("ms per page, PNG written");
}
BENCHMARK(BM_EditChainPng)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
#endif

// The steps one by one, on a page decoded once.
void BM_Step(benchmark::State& state)
{
    static const QImage loaded = kolba::workspace::LoadImagePage(PagePath());
    TDrawCurrentImage d;
    const int step = int(state.range(0));
    for (auto _ : state) {
        QImage page = loaded;
        QImage fitted;
        switch (step) {
        case 0: page = kolba::workspace::LoadImagePage(PagePath()); break;
        case 1:
            d.GetOnlyRealImage(page, 0, kInset, kWidth - kInset, kInset, kHeight - kInset, 0, 0, false, 0, 100);
            break;
        case 2: d.ImageRotate(page, 90); break;
        case 3: d.ImageBrightContrast(page, 0, page.width(), 0, page.height(), 15, 10, false, 4); break;
        case 4: d.FitToSize(page, fitted, true, 200, kDpi, 100000, false, QString()); break;
        }
        benchmark::DoNotOptimize(page.constBits());
        benchmark::DoNotOptimize(fitted.constBits());
    }
    static const char* names[] = {"load", "cut", "turn", "brightness/contrast", "fit to 200 dpi"};
    state.SetLabel(names[step]);
}
BENCHMARK(BM_Step)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

#ifdef KOLBA_BENCH_VIPS
// The peer: the same chain in libvips, in this process, evaluated into memory
// or written as PNG. Brightness/contrast is one linear map about the frame's
// mean. range(0): worker threads (0: one per core).
void VipsChain(benchmark::State& state, const char* pngPath)
{
    const QByteArray path = QFile::encodeName(PagePath());
    const int threads = state.range(0) > 0 ? int(state.range(0)) : int(std::thread::hardware_concurrency());
    vips_concurrency_set(threads);
    vips_cache_set_max(0);
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_file(path.constData(), nullptr);
        VipsImage *cut = nullptr, *turned = nullptr, *adjusted = nullptr, *bytes = nullptr, *fitted = nullptr,
                  *out = nullptr;
        double mean = 128;
        bool ok = in &&
                  !vips_extract_area(in, &cut, kInset, kInset, kWidth - 2 * kInset, kHeight - 2 * kInset, nullptr) &&
                  !vips_rot(cut, &turned, VIPS_ANGLE_D270, nullptr);
        VipsImage* turnedMem = ok ? vips_image_copy_memory(turned) : nullptr;
        ok = turnedMem && !vips_avg(turnedMem, &mean, nullptr);
        const double k = 15 / 10.0 + 1;
        ok = ok && !vips_linear1(turnedMem, &adjusted, k, mean * (1 - k) + 10, nullptr) &&
             !vips_cast(adjusted, &bytes, VIPS_FORMAT_UCHAR, nullptr) &&
             !vips_resize(bytes, &fitted, 200.0 / kDpi, "kernel", VIPS_KERNEL_LINEAR, nullptr);
        if (ok && pngPath) {
            // The same page file as ours (FreeImage writes an opaque 32-bit page as
            // 8-bit RGB): deflate level 6, adaptive filters.
            ok = !vips_pngsave(fitted, pngPath, "compression", 6, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
        } else if (ok) {
            out = vips_image_copy_memory(fitted);
            ok = out != nullptr;
        }
        if (!ok) {
            state.SkipWithError(vips_error_buffer());
            vips_error_clear();
        }
        for (VipsImage* im : {in, cut, turned, turnedMem, adjusted, bytes, fitted, out})
            if (im)
                g_object_unref(im);
        if (!ok)
            break;
    }
}

void BM_VipsEditChain(benchmark::State& state)
{
    VipsChain(state, nullptr);
    state.SetLabel("libvips, ms per page");
}
BENCHMARK(BM_VipsEditChain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_VipsEditChainPng(benchmark::State& state)
{
    QTemporaryDir out;
    const QByteArray png = QFile::encodeName(out.path() + "/page.png");
    VipsChain(state, png.constData());
    state.SetLabel("libvips, ms per page, PNG written");
}
BENCHMARK(BM_VipsEditChainPng)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// One page of the assembly's chain as one process: IN cut by the inset, turned a
// quarter left when `turn`, brightness 10 / contrast 15, 200 dpi, PNG to OUT.
int VipsPageProcess(const char* inPath, const char* outPath, bool turn)
{
    VipsImage* in = vips_image_new_from_file(inPath, nullptr);
    VipsImage *cut = nullptr, *turned = nullptr, *adjusted = nullptr, *bytes = nullptr, *fitted = nullptr;
    double mean = 128;
    bool ok = in && !vips_extract_area(in, &cut, kInset, kInset, kWidth - 2 * kInset, kHeight - 2 * kInset, nullptr);
    if (ok && turn)
        ok = !vips_rot(cut, &turned, VIPS_ANGLE_D270, nullptr);
    else if (ok)
        turned = vips_image_copy_memory(cut);
    VipsImage* turnedMem =
        ok && turned ? (turn ? vips_image_copy_memory(turned) : (g_object_ref(turned), turned)) : nullptr;
    ok = turnedMem && !vips_avg(turnedMem, &mean, nullptr);
    const double k = 15 / 10.0 + 1;
    ok = ok && !vips_linear1(turnedMem, &adjusted, k, mean * (1 - k) + 10, nullptr) &&
         !vips_cast(adjusted, &bytes, VIPS_FORMAT_UCHAR, nullptr) &&
         !vips_resize(bytes, &fitted, 200.0 / kDpi, "kernel", VIPS_KERNEL_LINEAR, nullptr) &&
         !vips_pngsave(fitted, outPath, "compression", 6, "filter", VIPS_FOREIGN_PNG_FILTER_ALL, nullptr);
    if (!ok)
        std::fprintf(stderr, "%s\n", vips_error_buffer());
    for (VipsImage* im : {in, cut, turned, turnedMem, adjusted, bytes, fitted})
        if (im)
            g_object_unref(im);
    return ok ? 0 : 1;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
#ifdef KOLBA_BENCH_VIPS
    if (VIPS_INIT(argv[0]))
        return 1;
    // --vips-page IN OUT TURN(0|1): one page of the chain, for one process per page.
    if (argc == 5 && std::strcmp(argv[1], "--vips-page") == 0) {
        const int rc = VipsPageProcess(argv[2], argv[3], std::strcmp(argv[4], "1") == 0);
        vips_shutdown();
        return rc;
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef KOLBA_BENCH_VIPS
    vips_shutdown();
#endif
    return 0;
}
