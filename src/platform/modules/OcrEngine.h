// The Tesseract side of the OCR component, in the module "ocrengine".
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace kolba::platform {

// An engine with its language data loaded once, recognizing one picture after
// another on one thread at a time; each picture as a freshly loaded engine would.
class TOcrSession {
public:
    virtual ~TOcrSession() = default;
    // Throws std::runtime_error.
    virtual std::string Recognize(const std::string& picture, std::atomic<int>& percent) = 0;
};

class TOcrEngine {
public:
    // Recognizes the picture with the "+"-joined languages from dataPath; percent
    // follows the engine's progress. Runs on any thread. Throws std::runtime_error.
    virtual std::string Recognize(const std::string& dataPath, const std::string& languages, const std::string& picture,
                                  std::atomic<int>& percent) = 0;
    // The engine loaded with the "+"-joined languages from dataPath, for many
    // pictures. Throws std::runtime_error.
    virtual std::unique_ptr<TOcrSession> Open(const std::string& dataPath, const std::string& languages) = 0;

protected:
    ~TOcrEngine() = default;
};

inline constexpr char kOcrEngineModule[] = "ocrengine";
inline constexpr char kOcrEngineEntry[] = "kolba_ocr_engine";

}  // namespace kolba::platform
