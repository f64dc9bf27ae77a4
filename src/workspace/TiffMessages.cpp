// The libtiff message filter installed into FreeImage, and the per-thread error log.
#include "workspace/TiffMessages.h"

#include <tiffio.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kolba::workspace {

#ifndef KOLBA_LIBTIFF_SONAME
#define KOLBA_LIBTIFF_SONAME "libtiff.so.6"
#endif

namespace {

thread_local TTiffErrorLog* t_log = nullptr;

void dropWarning(const char*, const char*, va_list) {}

// libtiff's readers of directories and tags: their errors are the directory's, which
// the page's tags tell, not the page data's.
bool DirectoryReader(const char* module)
{
    if (!module)
        return false;
    for (const char* start :
         {"TIFFReadDir", "TIFFFetch", "TIFFAdvanceDirectory", "TIFFNumberOfDirectories", "TIFFSetDirectory",
          "TIFFReadCustomDirectory", "TIFFReadEXIFDirectory", "TIFFReadGPSDirectory", "_TIFFVSetField",
          "_TIFFVGetField", "_TIFFCheckDirNumberAndOffset", "TIFFClientOpen", "MissingRequired",
          "EstimateStripByteCounts", "CheckDirCount", "TIFFFieldWithTag"})
        if (std::strncmp(module, start, std::strlen(start)) == 0)
            return true;
    return false;
}

void reportError(const char* module, const char* fmt, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    // FreeImage looks up every tag it knows, also those the file's library lacks.
    if (std::strstr(text, "unknown tag") != nullptr)
        return;
    if (t_log && !DirectoryReader(module)) {
        t_log->Add(std::string(module ? module : "") + (module ? ": " : "") + text);
        return;
    }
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

TTiffErrorLog::TTiffErrorLog() : m_outer(t_log)
{
    // The libtiff FreeImage and the page readers load (one library, one set of handlers).
    static const bool installed = [] {
        void* h = ::dlopen(KOLBA_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return InstallTiffMessageFilter(h);
    }();
    (void)installed;
    t_log = this;
}

TTiffErrorLog::~TTiffErrorLog()
{
    t_log = m_outer;
}

void TTiffErrorLog::Add(const std::string& error)
{
    if (m_first.empty())
        m_first = error.empty() ? std::string("libtiff error") : error;
}

}  // namespace kolba::workspace
