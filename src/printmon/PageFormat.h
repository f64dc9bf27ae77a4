// The page file formats a job can ask for: their codes and file extensions.
#pragma once

namespace kolba::printmon {

enum FormatCode : int {
    kFormatJpeg = 0,
    kFormatTiff = 1,
    kFormatPng = 2,
    kFormatBmp = 3,
    kFormatPdf = 4,
    kFormatRaw = 5
};
// Extension of a page file of format code `formatCode` (".jpg" for JPEG and raw).
const char* PageExtension(int formatCode);

}  // namespace kolba::printmon
