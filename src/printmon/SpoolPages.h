// Counting a job's pages in its spool data as the data goes by: every end-raster
// command (ESC * r C or ESC * r B) directly followed by a form feed, the data's
// first byte skipped. A byte that ends a failed match is not looked at again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kolba::printmon {

class SpoolPageCounter {
public:
    void feed(const std::uint8_t* p, std::size_t n)
    {
        const std::uint8_t* const end = p + n;
        if (m_first && p < end) {
            ++p;
            m_first = false;
        }
        while (p < end) {
            if (m_state == 0) {
                p = static_cast<const std::uint8_t*>(std::memchr(p, 'r', std::size_t(end - p)));
                if (!p)
                    break;
                ++p;
                m_state = 1;
            } else if (m_state == 1) {
                const std::uint8_t c = *p++;
                m_state = (c == 'C' || c == 'B') ? 2 : 0;
            } else {
                if (*p++ == 0x0C && m_pages < std::numeric_limits<int>::max())
                    ++m_pages;
                m_state = 0;
            }
        }
    }
    int pages() const { return m_pages; }

private:
    bool m_first = true;
    int m_state = 0;  // 0: looking for 'r'; 1: after 'r'; 2: after "rC" or "rB"
    int m_pages = 0;
};

}  // namespace kolba::printmon
