// Modules of the program load on first use and name what is missing.
#include "platform/LazyModule.h"
#include "platform/modules/OcrEngine.h"
#include "platform/modules/PdfRender.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace kolba::platform;

namespace {

// Checks that program modules are found by module and symbol name on first use, that a repeated
// lookup returns the same pointer or object, and that a failed lookup throws std::runtime_error
// whose message names what is missing; failure() turns that exception into its message text for
// searching, and returns an empty string when the lookup succeeds.
std::string failure(const char* module, const char* symbol)
{
    try {
        ModuleSymbol(module, symbol);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // An empty result makes the find() checks below fail, so a lookup that succeeds where it
    // should not is still caught.
    return {};
}

TEST(LazyModule, EntriesOfTheBuildsModulesAreFoundOnceAndStay)
{
    void* ocr = ModuleSymbol(kOcrEngineModule, kOcrEngineEntry);
    ASSERT_NE(ocr, nullptr);
    EXPECT_EQ(ModuleSymbol(kOcrEngineModule, kOcrEngineEntry), ocr);
    EXPECT_EQ(&ModuleEntry<TOcrEngine>(kOcrEngineModule, kOcrEngineEntry),
              &ModuleEntry<TOcrEngine>(kOcrEngineModule, kOcrEngineEntry));
    EXPECT_NE(ModuleSymbol(kPdfRenderModule, kPdfRenderEntry), nullptr);
}

TEST(LazyModule, MissingModuleOrEntryIsAnErrorNamingIt)
{
    const std::string noModule = failure("nosuchmodule", "entry");
    EXPECT_NE(noModule.find("nosuchmodule"), std::string::npos) << noModule;
    const std::string noEntry = failure(kOcrEngineModule, "no_such_entry");
    EXPECT_NE(noEntry.find("no_such_entry"), std::string::npos) << noEntry;
    EXPECT_NE(noEntry.find(kOcrEngineModule), std::string::npos) << noEntry;
}

// A damaged PDF is reported by the renderer module as before.
TEST(LazyModule, RendererModuleReportsADamagedDocument)
{
    TPdfRenderEngine& engine = ModuleEntry<TPdfRenderEngine>(kPdfRenderModule, kPdfRenderEntry);
    // The text opens like a PDF header but has nothing behind it, so Load must throw
    // std::runtime_error.
    EXPECT_THROW(engine.Load(QByteArray("%PDF-1.4 not really")), std::runtime_error);
}

}  // namespace
