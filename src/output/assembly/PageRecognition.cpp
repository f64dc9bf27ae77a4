// Loading the recognition engine per worker and recognizing one page file.
#include "output/assembly/PageRecognition.h"

#include "output/uOcrPageText.h"
#include "platform/LazyModule.h"
#include "platform/Ocr.h"
#include "shell/InstallDir.h"
#include "shell/mdKolbaValue.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <stdexcept>
#include <system_error>

namespace kolba::output {

namespace {

// The engine of this thread runs one thread: the pages are the parallel work.
// The engine names its team sizes in its parallel regions, which overrides a
// thread count; no active parallel level (set per thread) runs each region on
// the calling thread alone, as OMP_THREAD_LIMIT=1 does for a whole process.
void oneEngineThread()
{
    using SetLevels = void (*)(int);
    void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!runtime)
        return;
    if (auto set = reinterpret_cast<SetLevels>(dlsym(runtime, "omp_set_max_active_levels")))
        set(0);
    dlclose(runtime);
}

// The first of the languages' data files that is missing; empty when all are there.
QString missingLanguageFile(const QString& dataPath, const QStringList& codes)
{
    for (const QString& code : codes) {
        const QString file = dataPath + QLatin1Char('/') + code + QStringLiteral(".traineddata");
        if (!QFileInfo(file).isFile())
            return file;
    }
    return {};
}

}  // namespace

TRecognition PrepareRecognition(const TmdKolbaWorkValue& wv, platform::TOcr* ocr, bool wanted)
{
    TRecognition r;
    if (!wanted)
        return r;
    if (!ocr)
        throw std::runtime_error("The OCR component is not available");
    ocr->DataPath = OcrDataFolder(wv.AppDir);
    ocr->DataPath.chop(1);
    ocr->SetLanguage(wv.OCRLanguage);
    r.dataPath = ocr->DataPath;
    r.codes = platform::OcrEngineLanguages(ocr->LanguageCode() + QStringLiteral("+eng"));
    r.engine = &platform::ModuleEntry<platform::TOcrEngine>(platform::kOcrEngineModule, platform::kOcrEngineEntry);
    return r;
}

TEngineLoading::TEngineLoading(const TRecognition& recognition, std::unique_ptr<platform::TOcrSession>& slot)
    : m_slot(slot)
{
    platform::TOcrEngine* engine = recognition.engine;
    const QString& dataPath = recognition.dataPath;
    const QStringList& codes = recognition.codes;
    // A missing language file is the recognition's to report.
    if (!engine || slot || codes.isEmpty() || !missingLanguageFile(dataPath, codes).isEmpty())
        return;
    try {
        m_future = std::async(std::launch::async, [engine, path = dataPath.toStdString(),
                                                   languages = codes.join(QLatin1Char('+')).toStdString()] {
            return engine->Open(path, languages);
        });
    } catch (const std::system_error&) {
        // No thread to load it on: the page's recognition loads it.
    }
}

TEngineLoading::~TEngineLoading()
{
    try {
        Join();
    } catch (...) {
        // The recognition of a later page loads it again and reports why it cannot.
    }
}

void TEngineLoading::Join()
{
    if (!m_future.valid())
        return;
    std::unique_ptr<platform::TOcrSession> session = m_future.get();
    if (!m_slot)
        m_slot = std::move(session);
}

QString RecognizePage(const TRecognition& recognition, std::unique_ptr<platform::TOcrSession>& session,
                      TEngineLoading& loading, const QString& picture, std::atomic<int>& percent)
{
    const QString& dataPath = recognition.dataPath;
    const QStringList& codes = recognition.codes;
    if (codes.isEmpty())
        throw std::runtime_error("No OCR language is set");
    if (const QString file = missingLanguageFile(dataPath, codes); !file.isEmpty())
        throw std::runtime_error("The OCR language data file " + file.toStdString() + " is missing");
    oneEngineThread();
    loading.Join();
    if (!session)
        session = recognition.engine->Open(dataPath.toStdString(), codes.join(QLatin1Char('+')).toStdString());
    const std::string text = session->Recognize(picture.toStdString(), percent);
    percent.store(100, std::memory_order_relaxed);
    return OcrPageText(QString::fromStdString(text));
}

}  // namespace kolba::output
