// Joins single-page TIFF files into one multi-page TIFF, copying every
// directory's tags and image data.
#pragma once

#include <string>

#include <tiffio.h>

namespace kolba::printmon {

// Joins base + n + ".tif" for n in [first, end) into base + first + ".tiff" and
// deletes each page once copied. 0 when done; -2 when the joined file cannot be
// created; -3 when a page file cannot be opened; 1 when copying a directory fails.
int split(int first, int end, const std::string& base);

// The copy engine of one join: settings are reset before every directory.
class TTiffCopier {
public:
    explicit TTiffCopier(bool singlePage) : m_singlePage(singlePage) {}
    // Copies the current directory of `in` into the current one of `out`.
    bool tiffcp(TIFF* in, TIFF* out);

private:
    void cpTag(TIFF* in, TIFF* out, ttag_t tag, int count, TIFFDataType type);
    bool copyStrips(TIFF* in, TIFF* out, uint32_t length, tsize_t stripSize);
    bool copyRows(TIFF* in, TIFF* out, uint32_t length);

    bool m_singlePage;
    bool m_outTiled = false;
    bool m_layoutChosen = false;
    unsigned m_pageNum = 0;
};

}  // namespace kolba::printmon
