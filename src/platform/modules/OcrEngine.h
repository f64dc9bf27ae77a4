// The Tesseract side of the OCR component, in the module "ocrengine".
#pragma once

#include <atomic>
#include <string>

namespace kolba::platform {

class TOcrEngine {
public:
    // Recognizes the picture with the "+"-joined languages from dataPath; percent
    // follows the engine's progress. Runs on any thread. Throws std::runtime_error.
    virtual std::string Recognize(const std::string& dataPath, const std::string& languages,
                                  const std::string& picture, std::atomic<int>& percent) = 0;

protected:
    ~TOcrEngine() = default;
};

inline constexpr char kOcrEngineModule[] = "ocrengine";
inline constexpr char kOcrEngineEntry[] = "kolba_ocr_engine";

}  // namespace kolba::platform
