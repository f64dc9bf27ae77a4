// JPEG pages decoded through libjpeg itself, with the settings FreeImage's JPEG
// loader uses by default (fast integer DCT, no fancy upsampling, reduction by 2, 4
// or 8 for a size hint), so the pixels are FreeImage's; and a file that ends early
// is known as such (libjpeg's warning), where FreeImage keeps quiet about it.
#pragma once

#include <QImage>

#include <cstddef>

namespace kolba::workspace {

// Decodes the JPEG bytes into `into`: Format_Grayscale8 for a grey JPEG, else
// Format_RGB32 (rgb32) or Format_BGR888. sizeHint > 0: reduced by the largest of 2,
// 4 and 8 that the longer side divided by sizeHint reaches (FreeImage's rule).
// `cut` tells that the data ended before the image did (the rest is left as libjpeg
// fills it). False, `into` untouched, for JPEGs of four colour channels (CMYK, YCCK)
// and others with no RGB or grey output. Throws kolba::TFailure of kind NotImage
// with libjpeg's reason when it stops, of kind NoMemory when the image does not fit.
bool DecodeJpeg(const unsigned char* bytes, size_t size, int sizeHint, bool rgb32, QImage& into, bool& cut);

}  // namespace kolba::workspace
