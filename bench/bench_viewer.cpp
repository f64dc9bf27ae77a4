// The viewer's page view on a 300 dpi A4 photo-like page (2480 x 3508, 24-bit):
// showing it at each zoom, releasing the crop frame, and the memory the view
// holds, against decoding the page alone (the floor of any viewer) in the same
// run. The page file is KOLBA_BENCH_PAGE when set, else one written here.
#include "workspace/ImageContaner.h"
#include "workspace/ImageFile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdlib>
#include <malloc.h>
#include <memory>

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDpi = 300;

QString PagePath()
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString path;
    if (path.isEmpty()) {
        if (const char* env = std::getenv("KOLBA_BENCH_PAGE"); env && *env) {
            path = QString::fromLocal8Bit(env);
        } else {
            dir = std::make_unique<QTemporaryDir>();
            QImage page(kWidth, kHeight, QImage::Format_BGR888);
            for (int y = 0; y < kHeight; ++y) {
                uchar* row = page.scanLine(y);
                for (int x = 0; x < kWidth; ++x) {
                    row[3 * x] = uchar((x * 7 + y * 3) & 255);
                    row[3 * x + 1] = uchar((x ^ y) & 255);
                    row[3 * x + 2] = uchar(((x / 9) * (y / 13)) & 255);
                }
            }
            page.setDotsPerMeterX(11811);
            page.setDotsPerMeterY(11811);
            path = dir->path() + "/page.png";
            page.save(path, "PNG", 90);
        }
    }
    return path;
}

// Heap bytes in use (allocated and not freed), mapped blocks included.
long HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return long(m.uordblks + m.hblkhd);
}

TCurImgParamsPoint PageParams()
{
    TCurImgParamsPoint p;
    p.Width = kWidth;
    p.Height = kHeight;
    p.DPI = kDpi;
    return p;
}

// A view as the viewer has it: 1000 x 700 pixels, frame 1 cm inside, previews on.
std::unique_ptr<TViewImageContaner> NewView(long double zoom)
{
    auto view = std::make_unique<TViewImageContaner>();
    view->resize(1000, 700);
    view->SetWaterMarkShow(false);
    view->SetScale(zoom);
    view->SetCurrentImagePath(PagePath());
    view->SetPos0({10, 10});
    view->SetPos1({200, 287});
    return view;
}

// Paints the viewport as the screen would.
void Paint(TViewImageContaner& view)
{
    QImage target(view.viewport()->size(), QImage::Format_RGB32);
    view.viewport()->render(&target);
    benchmark::DoNotOptimize(target.constBits());
}

void BM_DecodePage(benchmark::State& state)
{
    const QString path = PagePath();  // written once, outside the timing
    for (auto _ : state) {
        const QImage page = kolba::workspace::LoadImagePage(path);
        benchmark::DoNotOptimize(page.constBits());
    }
}
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMillisecond);

// Load and first paint at a zoom; `pages` is the heap the view then holds,
// in pages of 24-bit pixels.
void BM_Show(benchmark::State& state)
{
    const long double zoom = state.range(0);
    long held = 0;
    for (auto _ : state) {
        const long before = HeapInUse();
        auto view = NewView(zoom);
        view->ShowNewImage(PageParams());
        Paint(*view);
        held = std::max(held, HeapInUse() - before);
    }
    state.counters["pages"] = double(held) / (double(kWidth) * kHeight * 3);
}
BENCHMARK(BM_Show)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

// The frame moved by a millimetre and released, then painted.
void BM_FrameRelease(benchmark::State& state)
{
    auto view = NewView(state.range(0));
    view->ShowNewImage(PageParams());
    Paint(*view);
    int step = 0;
    for (auto _ : state) {
        TBaseVisualObject* frame = view->Frame();
        const TFloatPoint p = frame->Vertex(0);
        frame->SetVertex(0, {p.X + ((++step & 1) ? 1 : -1), p.Y});
        view->ImageRefreshExt();
        Paint(*view);
    }
}
BENCHMARK(BM_FrameRelease)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
