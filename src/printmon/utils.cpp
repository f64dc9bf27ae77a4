// Small text helpers of the print monitor.
#include "printmon/utils.h"

#include <cstring>

namespace kolba::printmon {

std::string BoundedText(const std::string& s, std::size_t max)
{
    if (s.size() <= max)
        return s;
    std::size_t n = max;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

std::string NormalizeFileName(const std::string& name)
{
    std::string out = BoundedText(name.substr(0, name.find('\0')));
    for (char& c : out) {
        if (c != '\0' && std::strchr(":\\|/><?", c))
            c = '_';
    }
    return out;
}

}  // namespace kolba::printmon
