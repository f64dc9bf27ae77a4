// The recognition of assembled pages on the page workers: the engine as the
// OCR component is set for it, loaded once per worker and kept for its pages.
#pragma once

#include "platform/modules/OcrEngine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <future>
#include <memory>

class TmdKolbaWorkValue;

namespace kolba::platform {
class TOcr;
}

namespace kolba::output {

// The engine, its data folder and languages (English read besides). No engine: nothing is recognized.
struct TRecognition {
    platform::TOcrEngine* engine = nullptr;
    QString dataPath;
    QStringList codes;
};

// The recognition of a run, the component `ocr` set to the work value's data
// folder and language; none when `wanted` is false. Throws when it is wanted
// and there is no component.
TRecognition PrepareRecognition(const TmdKolbaWorkValue& wv, platform::TOcr* ocr, bool wanted);

// A worker's engine loading while the worker prepares its first page. Whatever
// happens to the page, a loaded engine is kept in the worker's slot.
class TEngineLoading {
public:
    TEngineLoading(const TRecognition& recognition, std::unique_ptr<platform::TOcrSession>& slot);
    ~TEngineLoading();
    TEngineLoading(const TEngineLoading&) = delete;
    TEngineLoading& operator=(const TEngineLoading&) = delete;

    // The loading's end: its engine in the slot, or its error thrown.
    void Join();

private:
    std::unique_ptr<platform::TOcrSession>& m_slot;
    std::future<std::unique_ptr<platform::TOcrSession>> m_future;
};

// The recognized text of one page file on a worker, as the OCR component gives
// it; the worker's engine (`session`) is loaded at its first page and kept.
// `percent` follows the engine's progress. Throws what the engine throws.
QString RecognizePage(const TRecognition& recognition, std::unique_ptr<platform::TOcrSession>& session,
                      TEngineLoading& loading, const QString& picture, std::atomic<int>& percent);

}  // namespace kolba::output
