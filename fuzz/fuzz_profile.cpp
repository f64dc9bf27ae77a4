// Any bytes as an INI profile and as the registry file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/TextUtil.h"

namespace {

// Creates an empty, uniquely named file under TMPDIR (or /tmp if it is unset or empty) through
// mkstemp, closes the descriptor and returns the path, so the caller can reopen it by name; a
// failed mkstemp still returns a path and leaves writeFile to fail.
std::string tempFile(const char* name)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + name + ".XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd >= 0)
        ::close(fd);
    return path;
}

bool writeFile(const std::string& path, const std::string& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kolba::platform;
    // Both files are made once per process and overwritten for each input.
    static const std::string ini = tempFile("fuzz_profile");
    static const std::string copy = tempFile("fuzz_profile_copy");
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The same bytes go into two files so that the reader and the writer each load their own copy;
    // if either write fails, the input is skipped.
    if (!writeFile(ini, text) || !writeFile(copy, text))
        return 0;

    // The empty key is among these, and each lookup falls back to "def".
    for (const char* key : {"ext_app", "format", "q_jpg", "ShowProgress", ""})
        (void)GetPrivateProfileString("kolbaoption", key, "def", ini);

    // The keys are parsed from the bytes in memory while the reader loads the same bytes from the
    // file, so every key the parser sees must open and every value the reader lists must read as a
    // string.
    const auto keys = detail::ParseRegistry(text);
    RegistryReader reader(ini);
    for (const auto& k : keys) {
        if (!reader.OpenKey(k.path))
            std::abort();  // every parsed key opens
        for (const auto& name : reader.ValueNames()) {
            std::string v;
            if (!reader.ReadString(name, v))
                std::abort();
        }
    }

    // A rewrite keeps every key and value.
    const auto again = detail::ParseRegistry(detail::SerialiseRegistry(keys));
    // The round trip is compared index by index, so serialising must keep the keys in their order
    // as well as their paths and values.
    if (again.size() != keys.size())
        std::abort();
    for (size_t i = 0; i < keys.size(); ++i)
        if (again[i].path != keys[i].path || again[i].values != keys[i].values)
            std::abort();

    // The writer loads the same file and opens what the reader opens.
    RegistryWriter writer(copy);
    // Keys with an empty path are skipped.
    for (const auto& k : keys)
        if (!k.path.empty() && !writer.OpenKey(k.path, false))
            std::abort();
    return 0;
}
