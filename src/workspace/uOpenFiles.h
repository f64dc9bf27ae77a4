// The display-free steps of opening files into the gallery, in their stages under
// opening/, and the resolution and conversion helpers of the output side.
#pragma once

#include "workspace/opening/PageOrder.h"
#include "workspace/opening/PdfPages.h"
#include "workspace/opening/PdfRows.h"
#include "workspace/opening/PrintedPages.h"
#include "workspace/opening/Thumbnails.h"

#include <QImage>
#include <QString>

struct FIBITMAP;

namespace kolba::workspace {

// Dots per metre for dpi with the 2.540365 centimetre inch: trunc(dpi / 2.540365 * 100 + 0.5).
int DotsPerMeterOfDpi(int dpi);
// Stores dpi as both resolutions of the bitmap; false without a bitmap.
bool SetBitmapResolution(FIBITMAP* bitmap, int dpi);
// Page MultiIndex (TIFF) or the image of path into a 32-bit bitmap at ppi.
// False, bitmap untouched, when the content is not BMP, JPEG, PNG or TIFF.
// Decoding errors throw std::runtime_error.
bool ConvertPageToBitmap(const QString& path, int multiIndex, int ppi, QImage& bitmap);

}  // namespace kolba::workspace
