#include "workspace/TiffMessages.h"

#include <tiffio.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kolba::workspace {

namespace {

void dropWarning(const char*, const char*, va_list) {}

void reportError(const char* module, const char* fmt, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // FreeImage looks up every tag it knows, also those the file's library lacks.
    if (std::strstr(text, "unknown tag") != nullptr)
        return;
    std::fprintf(stderr, "TIFF error: %s%s%s\n", module ? module : "", module ? ": " : "", text);
}

}  // namespace

bool InstallTiffMessageFilter(void* library)
{
    // Looked up rather than linked: libtiff then loads with FreeImage, not with the program.
    using TSetHandler = TIFFErrorHandler (*)(TIFFErrorHandler);
    void* scope = library ? library : RTLD_DEFAULT;
    const auto setWarning = reinterpret_cast<TSetHandler>(::dlsym(scope, "TIFFSetWarningHandler"));
    const auto setError = reinterpret_cast<TSetHandler>(::dlsym(scope, "TIFFSetErrorHandler"));
    if (!setWarning || !setError)
        return false;
    setWarning(dropWarning);
    setError(reportError);
    return true;
}

}  // namespace kolba::workspace
