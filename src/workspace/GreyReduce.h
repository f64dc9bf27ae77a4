// Reduction of an 8-bit grey or 24-bit colour page by area sampling, with the
// fixed-point weights of Qt's smooth scaling: the levels are those that Qt's
// smooth scaling gives the page's 32-bit copy, without making the copy.
#pragma once

#include <QImage>

#include <functional>

namespace kolba::workspace {

// The grey page (Format_Grayscale8) reduced to w x h, both smaller than its
// sides; a null image for any other page or size (the caller scales it with Qt).
// The resolution is the page's.
QImage ReduceGrey(const QImage& grey, int w, int h);

// The same reduction of a grey page of `size` whose rows row(y) hands, asked for
// in increasing order (a row may be asked for again just after); the result
// carries the given dots per metre. Null as ReduceGrey for sizes it does not take.
QImage ReduceGreyRows(QSize size, int w, int h, const std::function<const uchar*(int)>& row, int dpmX, int dpmY);

// A colour page of `size` whose rows of B, G, R bytes row(y) hands, as above,
// reduced to w x h: what Qt's smooth scaling gives its Format_BGR888 page
// (Format_BGR888). Null where a side is not reduced.
QImage ReduceBgrRows(QSize size, int w, int h, const std::function<const uchar*(int)>& row);

// Rows y0..y1 of what ReduceGreyRows (out Format_Grayscale8) or ReduceBgrRows
// (Format_BGR888) give at out's size, written into out; rows are asked for in
// increasing order from the first that y0 takes. For parts on several threads.
void ReduceRowsInto(QSize size, QImage& out, int y0, int y1, const std::function<const uchar*(int)>& row);

}  // namespace kolba::workspace
