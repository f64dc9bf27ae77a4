// The logical canvas: vertices, rectangles, lines, polygons, text and the edit tools, in
// millimetres on a QPainter.
#include "workspace/LogicalCanvas.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <algorithm>

namespace {

// Vertex markers and the blue dashes of the crop frame use this colour; the page border uses the
// silver below, and the edit-tool outlines use the grey.
const QColor kVertexBlue(49, 106, 197);
const QColor kBorderSilver(192, 192, 192);
const QColor kToolGrey(116, 116, 116);

// Drawing whose integer coordinates name pixel centres, so a one-pixel line
// at x covers exactly column x. Curves are smoothed; straight frames stay
// crisp so that dashes do not blur into their gaps.
class SmoothScope {
public:
    // The painter state is saved before the hints, brush and half-pixel shift are changed, so the
    // destructor's restore undoes all of them, along with any pen set inside the scope. Nesting
    // one scope inside another is fine because save and restore form a stack.
    explicit SmoothScope(QPainter* p, bool smooth = true) : m_p(p)
    {
        m_p->save();
        m_p->setRenderHint(QPainter::Antialiasing, smooth);
        m_p->setBrush(Qt::NoBrush);
        // With the half-pixel shift, a 1-pixel pen drawn at integer x runs down the middle of
        // column x instead of straddling two columns.
        m_p->translate(0.5, 0.5);
    }
    ~SmoothScope() { m_p->restore(); }
    SmoothScope(const SmoothScope&) = delete;
    SmoothScope& operator=(const SmoothScope&) = delete;

private:
    QPainter* m_p;
};

// Flat caps end a line exactly at its end points, and mitre joins keep rectangle corners square,
// so frames built from these pens are not longer than their coordinates.
QPen solidPen(const QColor& c, qreal width)
{
    QPen pen(c);
    pen.setWidthF(width);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

// Dashes of three widths with gaps of one.
QPen dashPen(const QColor& c, qreal width)
{
    // Qt measures dash patterns in pen widths, so at width 2 this gives 6-pixel dashes with
    // 2-pixel gaps.
    QPen pen = solidPen(c, width);
    pen.setDashPattern({3, 1});
    return pen;
}

// A rectangle given by GDI's exclusive right and bottom.
QRect gdiRect(int l, int t, int r, int b)
{
    // For example, gdiRect(10, 20, 30, 40) runs from (10, 20) to (29, 39): a 20 x 20 rectangle
    // whose right column 30 and bottom row 40 are left out.
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

// The painter keeps the new width after the call, with the pen's colour and style unchanged.
void setPenWidth(QPainter* p, int width)
{
    QPen pen = p->pen();
    pen.setWidth(width);
    p->setPen(pen);
}

}  // namespace

TLogicalCanvas::TLogicalCanvas(QPainter* Canvas, const ICoordConvert& ConvertIntf)
    : m_canvas(Canvas), m_convert(ConvertIntf)
{
}

// The point form of the conversion is used here, while widths go through the one-argument length
// form.
TCellPoint TLogicalCanvas::toScreen(long double x, long double y) const
{
    TCellPoint p;
    m_convert.LogToScreen(x, y, p.X, p.Y);
    return p;
}

void TLogicalCanvas::DrawVertex(long double X, long double Y)
{
    const TCellPoint s = toScreen(X, Y);
    // Each X and Y below is already a screen pixel, so a 6-pixel box from s - 3 to s + 3 centres
    // the ellipse on the vertex.
    SmoothScope scope(m_canvas);
    m_canvas->setPen(solidPen(kVertexBlue, 1.0));
    m_canvas->drawEllipse(QRectF(s.X - 3, s.Y - 3, 6, 6));
}

void TLogicalCanvas::DrawRectGDI(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    const QRectF r(a.X, a.Y, b.X - a.X, b.Y - a.Y);
    // Antialiasing is off so the dashes keep hard edges. The white pass underneath shows through
    // the dash gaps, which keeps the frame visible on both dark and light pages.
    SmoothScope scope(m_canvas, false);
    m_canvas->setPen(solidPen(Qt::white, static_cast<qreal>(LineWidth)));
    m_canvas->drawRect(r);
    m_canvas->setPen(dashPen(kVertexBlue, static_cast<qreal>(LineWidth)));
    m_canvas->drawRect(r);
}

void TLogicalCanvas::DrawRectGDIRamka(long double X1, long double Y1, long double X2, long double Y2,
                                      long double LineWidth)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    SmoothScope scope(m_canvas, false);
    m_canvas->setPen(solidPen(kBorderSilver, static_cast<qreal>(LineWidth)));
    m_canvas->drawRect(QRectF(a.X, a.Y, b.X - a.X, b.Y - a.Y));
}

void TLogicalCanvas::DrawRect(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    // Unlike the framed variants, this pen width is a length in millimetres turned into pixels,
    // and the pen stays changed after the call.
    setPenWidth(m_canvas, m_convert.LogToScreen(LineWidth));
    // The outer pass covers columns a.X - 1 through b.X, one pixel outside the inner rectangle on
    // each side.
    m_canvas->drawRect(gdiRect(a.X - 1, a.Y - 1, b.X + 1, b.Y + 1));
    setPenWidth(m_canvas, 2);
    m_canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The inner rectangle covers a.X through b.X - 1, following the exclusive right and bottom
    // edges.
    m_canvas->drawRect(gdiRect(a.X, a.Y, b.X, b.Y));
}

void TLogicalCanvas::DrawLine(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    setPenWidth(m_canvas, m_convert.LogToScreen(LineWidth));
    m_canvas->drawLine(a.X, a.Y, b.X, b.Y);
}

void TLogicalCanvas::DrawRoundRect(long double X1, long double Y1, long double X2, long double Y2,
                                   long double LineWidth)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    setPenWidth(m_canvas, m_convert.LogToScreen(LineWidth));
    // Only the brush style is forced to solid, so the fill keeps the colour the caller set; the
    // painter keeps this brush afterwards.
    QBrush brush = m_canvas->brush();
    brush.setStyle(Qt::SolidPattern);
    m_canvas->setBrush(brush);
    // Corner ellipses of 8 x 8 pixels: radius 4.
    m_canvas->drawRoundedRect(gdiRect(a.X, a.Y, b.X, b.Y), 4, 4);
}

void TLogicalCanvas::DrawPolygon(const TPointsArray& Pts, long double LineWidth)
{
    // Vertices are converted one at a time and rounded to integer pixels. An empty array gives an
    // empty polygon.
    QPolygon poly;
    poly.reserve(static_cast<int>(Pts.size()));
    for (const TFloatPoint& p : Pts) {
        const TCellPoint s = toScreen(p.X, p.Y);
        poly << QPoint(s.X, s.Y);
    }
    setPenWidth(m_canvas, m_convert.LogToScreen(LineWidth));
    QBrush brush = m_canvas->brush();
    brush.setStyle(Qt::SolidPattern);
    m_canvas->setBrush(brush);
    m_canvas->drawPolygon(poly);
}

void TLogicalCanvas::DrawText(long double X1, long double Y1, long double X2, long double Y2, long double TextHeight,
                              const QString& Text)
{
    const TCellPoint a = toScreen(X1, Y1);
    const TCellPoint b = toScreen(X2, Y2);
    // The brush is cleared and the font size changed on the painter itself, so both carry over to
    // any drawing after this call.
    m_canvas->setBrush(Qt::NoBrush);
    QFont font = m_canvas->font();
    // The height is clamped to at least 1 pixel, because a very small TextHeight can convert to 0.
    font.setPixelSize(std::max(1, m_convert.LogToScreen(TextHeight)));
    m_canvas->setFont(font);
    const int flags = Qt::TextWordWrap | Qt::AlignHCenter;
    QRect r(QPoint(a.X, a.Y), QPoint(b.X - 1, b.Y - 1));
    const QRect measured = m_canvas->boundingRect(r, flags, Text);
    // This centres the text vertically. For example, with a box 100 pixels high and measured
    // wrapped text 40 high, the rectangle moves down (100 - 40) / 2 = 30 pixels.
    r.translate(0, ((b.Y - a.Y) - measured.height()) / 2);
    r.setLeft(a.X);
    r.setRight(b.X - 1);
    m_canvas->drawText(r, flags, Text);
}

void TLogicalCanvas::DrawEditToolCircle(int X, int Y, long double /*Radius*/, long double LineWidth)
{
    // The Radius argument is ignored; the outline is always 10 mm converted to pixels. If that
    // comes to 38, the box is 76 x 76 centred on (X, Y).
    const int r = m_convert.LogToScreen(10.0L);
    QPen pen = m_canvas->pen();
    pen.setWidth(1);
    pen.setStyle(Qt::DotLine);
    m_canvas->setPen(pen);
    // The dotted 1-pixel pen and this raster operation are set before the scope saves the painter
    // state, so they are still in effect on the painter after the call returns.
    m_canvas->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    {
        // Inside the scope, normal compositing draws the white and dashed outlines, the same way
        // the crop frame is drawn.
        SmoothScope scope(m_canvas);
        m_canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF box(X - r, Y - r, 2 * r, 2 * r);
        m_canvas->setPen(solidPen(Qt::white, static_cast<qreal>(LineWidth)));
        m_canvas->drawEllipse(box);
        m_canvas->setPen(dashPen(kToolGrey, static_cast<qreal>(LineWidth)));
        m_canvas->drawEllipse(box);
    }
}

void TLogicalCanvas::DrawEditToolRectanlge(long double /*Radius*/, int LineWidth, int X, int Y)
{
    const int r = m_convert.LogToScreen(10.0L);
    QPen pen = m_canvas->pen();
    pen.setWidth(1);
    pen.setStyle(Qt::DotLine);
    m_canvas->setPen(pen);
    m_canvas->setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
    {
        // The rectangle tool is drawn without antialiasing so its straight dashes stay crisp, as
        // in the other frames.
        SmoothScope scope(m_canvas, false);
        m_canvas->setCompositionMode(QPainter::CompositionMode_SourceOver);
        const QRectF box(X - r, Y - r, 2 * r, 2 * r);
        m_canvas->setPen(solidPen(Qt::white, LineWidth));
        m_canvas->drawRect(box);
        m_canvas->setPen(dashPen(kToolGrey, LineWidth));
        m_canvas->drawRect(box);
    }
}
