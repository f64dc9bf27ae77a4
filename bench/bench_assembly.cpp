// The assembly of 20 ticked 300 dpi A4 pages (2480 x 3508, 24-bit PNG) into
// 200 dpi PNG pages: wall time of the whole run and the peak memory it adds.
// The page file is KOLBA_BENCH_PAGE when set, else one written here.
// --recognize: the recognition run instead (200 dpi grey TIFF pages, English);
// --pages N: N pages (copies of the same page) instead of 20.
// --prepare-only with --recognize: the recognition pages without the recognition.
// --text FILE with --recognize: the recognized text of the run is written to FILE.
#include "output/OutputOperations.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "workspace/FreeBitmap.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <FreeImage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace {

// Default page count; `--pages N` replaces it, clamped to at least 1, so a non-numeric N, which
// atoi reads as 0, still gives one page.
constexpr int kPages = 20;
// 2480 x 3508 is A4 at 300 dpi: 210 mm / 25.4 * 300 ≈ 2480 and 297 mm / 25.4 * 300 ≈ 3508.
constexpr int kWidth = 2480;
constexpr int kHeight = 3508;

// ru_maxrss is the peak resident size so far in kilobytes on Linux. It never falls, so a
// difference of two readings is only how far the run raised the peak, and it is 0 if the run stays
// below an earlier peak.
long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

QString writePage(const QString& folder)
{
    kolba::workspace::TFreeWinBitmap dib(FreeImage_Allocate(kWidth, kHeight, 24));
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(dib.get(), y);
        for (int x = 0; x < kWidth; ++x) {
            // Ink lies only in alternating 40-row bands and between x 200 and 2280. For example,
            // y=0, x=201 gives 1407 % 23 = 4 < 9, so it is ink with value 20 + 201 % 17 = 34; the
            // background runs from 235 to 250.
            const bool ink = ((y / 40) % 2 == 0) && ((x * 7 + y * 3) % 23 < 9) && x > 200 && x < 2280;
            const BYTE v = ink ? BYTE(20 + (x % 17)) : BYTE(235 + ((x ^ y) & 15));
            // Equal channels keep the page grey though it is stored as 24-bit RGB.
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    const QString path = folder + "/page.png";
    FreeImage_Save(FIF_PNG, dib.get(), QFile::encodeName(path).constData(), 0);
    return path;
}

}  // namespace

int main(int argc, char** argv)
{
    bool recognize = false;
    bool prepareOnly = false;
    int pages = kPages;
    QString textFile;
    // Starts true so that a run without `--text` exits 0.
    bool textWritten = true;
    // Unknown arguments are skipped; `--pages` and `--text` take the next argument only when one
    // follows.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recognize") == 0)
            recognize = true;
        else if (std::strcmp(argv[i], "--prepare-only") == 0)
            prepareOnly = true;
        else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
            pages = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--text") == 0 && i + 1 < argc)
            textFile = QString::fromLocal8Bit(argv[++i]);
    }
    // Must be set before QApplication is built, so Qt runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (qEnvironmentVariableIsSet("KOLBA_BENCH_KEEP")) {  // the pages stay for a look
        dir.setAutoRemove(false);
        std::printf("bench_assembly: pages in %s/asm\n", qPrintable(dir.path()));
    }
    const char* env = std::getenv("KOLBA_BENCH_PAGE");
    // An empty KOLBA_BENCH_PAGE counts as unset and falls back to the written page.
    const QString page = env && *env ? QString::fromLocal8Bit(env) : writePage(dir.path());
    kolba::platform::ScriptedDialogService dialogs;
    // The inner block below destroys the data module before the dialog service is unset.
    kolba::platform::SetDialogs(&dialogs);
    {
        TDataModHead dm;
        TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
        kolba::output::TOutputOperations ops(wv);
        wv.SetOutputOperations(&ops);
        QDir().mkpath(dir.path() + "/asm");
        QDir().mkpath(dir.path() + "/tmp");
        wv.Path_Assembly = dir.path() + "/asm/";
        wv.Path_Tmp = dir.path() + "/tmp/";
        wv.s_dpi = 200;
        wv.s_width = 100000;
        TMemData& images = *dm.mdImages;
        images.Open();
        dm.mdAssembly->Open();
        if (recognize) {
            wv.AssemblyOCRMode = 1;
            wv.OCRLanguage = 25;  // English (eng+eng reaches the engine as eng)
            // The recognition data path is taken relative to the benchmark binary's own folder.
            wv.AppDir = QCoreApplication::applicationDirPath() + "/../src/app/";
        }
        for (int i = 0; i < pages; ++i) {
            images.Append();
            images.FieldByName("image_path").SetAsString(page);
            images.FieldByName("img_dpi").SetAsInteger(300);
            images.FieldByName("pos_x").SetAsFloat(10);
            images.FieldByName("pos_y").SetAsFloat(10);
            images.FieldByName("pos1_x").SetAsFloat(200);
            images.FieldByName("pos1_y").SetAsFloat(287);
            // In the assembly run the odd pages (1, 3, …) are turned 90; the recognition run keeps
            // every page upright.
            images.FieldByName("Rotate").SetAsInteger(!recognize && i % 2 ? 90 : 0);
            images.FieldByName("brightness").SetAsInteger(10);
            images.FieldByName("contrast").SetAsInteger(15);
            images.FieldByName("check_img").SetAsBoolean(true);
            images.FieldByName("sort_id").SetAsInteger(i);
            images.Post();
        }
        // Read after the records are posted, so their setup does not count toward the memory the
        // run adds.
        const long before = peakKb();
        QElapsedTimer t;
        t.start();
        if (recognize && prepareOnly)
            wv.OCR(false);
        else
            wv.Assembly(false);
        const qint64 ms = t.elapsed();
        // "written" is the record count of the assembly table after the run.
        std::printf("bench_assembly%s: %d pages in %lld ms (%.1f ms per page), %d written, peak memory +%ld MB "
                    "(process peak %ld MB)\n",
                    recognize ? " --recognize" : "", pages, (long long)ms, double(ms) / pages,
                    dm.mdAssembly->RecordCount(), (peakKb() - before) / 1024, peakKb() / 1024);
        if (!textFile.isEmpty()) {
            QFile out(textFile);
            const QByteArray text = wv.OCRFullText.Text().toUtf8();
            // Stays true only if the file opens, every byte is written and the flush succeeds;
            // otherwise the process exits 1.
            textWritten = out.open(QIODevice::WriteOnly) && out.write(text) == text.size() && out.flush();
        }
    }
    kolba::platform::SetDialogs(nullptr);
    return textWritten ? 0 : 1;
}
