// The backend's words to CUPS: status lines on standard error, one prefix per line.
#include "app/backend/StatusLines.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kolba::backend {

namespace {

std::mutex g_errMutex;

}  // namespace

void statusLines(const char* prefix, const std::string& text)
{
    // Held for the whole text, so the lines of one call stay together when several threads report
    // at once.
    std::lock_guard lock(g_errMutex);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines are dropped, except that an empty text still gives one bare prefix line: ""
        // prints "ERROR: " once, and "a\n\nb\n" prints only the lines of a and b.
        if (!line.empty() || start == 0)
            std::fprintf(stderr, "%s %s\n", prefix, line.c_str());
        start = end + 1;
    }
}

std::string envOr(const char* name, const std::string& def)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : def;
}

}  // namespace kolba::backend
