// Reduction of an 8-bit grey page by area sampling, with the fixed-point weights
// of Qt's smooth scaling: the levels are those that Qt's smooth scaling gives the
// page's 32-bit copy, without making the copy.
#pragma once

#include <QImage>

namespace kolba::workspace {

// The grey page (Format_Grayscale8) reduced to w x h, both smaller than its
// sides; a null image for any other page or size (the caller scales it with Qt).
// The resolution is the page's.
QImage ReduceGrey(const QImage& grey, int w, int h);

}  // namespace kolba::workspace
