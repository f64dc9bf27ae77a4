// Fuzzes the photometric patch on an in-memory file: any bytes are patched,
// refused as not a TIFF, or raise; nothing is written outside the entry.
#include "output/uPageWriter.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::stringstream file(before, std::ios::in | std::ios::out | std::ios::binary);
    try {
        const auto r = kolba::output::PatchTiffEntry(file);
        const std::string after = file.str();
        if (after.size() != before.size())
            std::abort();
        if (r != kolba::output::TiffPatchResult::Patched && after != before)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
