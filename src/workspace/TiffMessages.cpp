#include "workspace/TiffMessages.h"

#include <tiffio.h>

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

void InstallTiffMessageFilter()
{
    TIFFSetWarningHandler(dropWarning);
    TIFFSetErrorHandler(reportError);
}

}  // namespace kolba::workspace
