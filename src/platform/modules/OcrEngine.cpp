// The OCR engine over Tesseract.
#include "platform/modules/OcrEngine.h"
#include "platform/LazyModule.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <dlfcn.h>

#include <memory>
#include <stdexcept>

namespace kolba::platform {
namespace {

// The engine's monitor, handing its percentage to the waiting thread.
struct TMonitor : tesseract::ETEXT_DESC {
    std::atomic<int>& percent;
    explicit TMonitor(std::atomic<int>& p) : percent(p) { progress_callback2 = &onProgress; }
    static bool onProgress(tesseract::ETEXT_DESC* self, int, int, int, int)
    {
        auto* m = static_cast<TMonitor*>(self);
        m->percent.store(m->progress, std::memory_order_relaxed);
        return true;
    }
};

struct TPixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

// The engine asks for fixed OpenMP teams; on a busy machine spinning teams slow a
// page down many times over. Dynamic teams let the runtime size them by the load.
// The call only affects parallel regions started from the calling thread.
void useDynamicEngineThreads()
{
    using SetDynamic = void (*)(int);
    void* runtime = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!runtime)
        return;
    if (auto set = reinterpret_cast<SetDynamic>(dlsym(runtime, "omp_set_dynamic")))
        set(1);
    dlclose(runtime);
}

class TTesseractSession final : public TOcrSession {
public:
    TTesseractSession(const std::string& dataPath, const std::string& languages)
    {
        useDynamicEngineThreads();
        if (m_api.Init(dataPath.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
            throw std::runtime_error("The OCR engine cannot load the language data \"" + languages + "\" from " +
                                     dataPath);
    }
    ~TTesseractSession() override { m_api.End(); }

    std::string Recognize(const std::string& picture, std::atomic<int>& percent) override
    {
        useDynamicEngineThreads();
        TMonitor monitor(percent);
        std::unique_ptr<Pix, TPixDeleter> pix(pixRead(picture.c_str()));
        if (!pix)
            throw std::runtime_error("The OCR engine cannot read the picture " + picture);
        // The whole page with its layout, as the engine's command line reads it.
        m_api.SetPageSegMode(tesseract::PSM_AUTO);
        m_api.SetImage(pix.get());
        if (pixGetXRes(pix.get()) < 10)
            m_api.SetSourceResolution(96);
        // What one page taught the engine's shape classifier stays out of the next.
        const struct TNextPage {
            tesseract::TessBaseAPI& api;
            ~TNextPage()
            {
                api.Clear();
                api.ClearAdaptiveClassifier();
            }
        } next{m_api};
        if (m_api.Recognize(&monitor) != 0)
            throw std::runtime_error("The OCR engine could not recognize " + picture);
        std::unique_ptr<char[]> text(m_api.GetUTF8Text());
        return text ? std::string(text.get()) : std::string();
    }

private:
    tesseract::TessBaseAPI m_api;
};

class TTesseractEngine final : public TOcrEngine {
public:
    std::string Recognize(const std::string& dataPath, const std::string& languages, const std::string& picture,
                          std::atomic<int>& percent) override
    {
        return TTesseractSession(dataPath, languages).Recognize(picture, percent);
    }
    std::unique_ptr<TOcrSession> Open(const std::string& dataPath, const std::string& languages) override
    {
        return std::make_unique<TTesseractSession>(dataPath, languages);
    }
};

}  // namespace
}  // namespace kolba::platform

KOLBA_MODULE_ENTRY kolba::platform::TOcrEngine* kolba_ocr_engine()
{
    static kolba::platform::TTesseractEngine engine;
    return &engine;
}
