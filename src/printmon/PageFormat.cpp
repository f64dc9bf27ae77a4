// File extensions of the page formats.
#include "printmon/PageFormat.h"

namespace kolba::printmon {

const char* PageExtension(int formatCode)
{
    switch (formatCode) {
    case kFormatBmp: return ".bmp";
    case kFormatTiff: return ".tif";
    case kFormatPng: return ".png";
    case kFormatPdf: return ".pdf";
    default: return ".jpg";
    }
}

}  // namespace kolba::printmon
