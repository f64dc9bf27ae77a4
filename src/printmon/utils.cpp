// Small text helpers of the print monitor.
#include "printmon/utils.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kolba::printmon {

std::string BoundedText(const std::string& s, std::size_t max)
{
    if (s.size() <= max)
        return s;
    // The cut starts at byte `max`, which exists because the text is longer than `max`. Example:
    // bytes 61 62 63 C3 A9 with max 4 give s[4] = A9, a continuation byte, so n becomes 3; s[3] =
    // C3 is a lead byte, so the result is "abc".
    std::size_t n = max;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

std::string NormalizeFileName(const std::string& name)
{
    // Everything from the first NUL on is dropped (the whole name when there is none), and the
    // length is bounded before any characters are replaced.
    std::string out = BoundedText(name.substr(0, name.find('\0')));
    for (char& c : out) {
        // strchr also finds the string's terminator when asked for '\0', so that case is excluded
        // explicitly.
        if (c != '\0' && std::strchr(":\\|/><?", c))
            c = '_';
    }
    return out;
}

int NextPageNumber(const std::string& base)
{
    const std::size_t slash = base.rfind('/');
    // The folder part keeps its trailing slash; a base without a slash is looked up in the current
    // folder.
    const std::string folder = slash == std::string::npos ? std::string(".") : base.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened counts as holding no pages.
    if (!dir)
        return 1;
    // Nine digits at most: the numbers that follow stay far from the int range's end.
    constexpr std::size_t kMaxDigits = 9;
    long highest = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry.size() <= name.size() || entry.compare(0, name.size(), name) != 0)
            continue;
        std::size_t end = name.size();
        while (end < entry.size() && std::isdigit(static_cast<unsigned char>(entry[end])))
            ++end;
        const std::size_t digits = end - name.size();
        if (digits == 0 || digits > kMaxDigits)
            continue;
        // The rest after the digits must be exactly one page extension. For base "out/image",
        // "image12.PNG" counts as page 12, so 13 is returned; "image12a.png" is ignored.
        const char* ext = entry.c_str() + end;
        bool page = false;
        for (const char* known : {".bmp", ".png", ".jpg", ".tif", ".tiff", ".pdf"})
            page = page || strcasecmp(ext, known) == 0;
        if (page)
            highest = std::max(highest, std::stol(entry.substr(name.size(), digits)));
    }
    ::closedir(dir);
    return static_cast<int>(highest + 1);
}

}  // namespace kolba::printmon
