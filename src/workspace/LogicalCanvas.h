// Drawing in page millimetres on a QPainter through a view's conversion.
#pragma once

#include <QString>

#include "shell/CustomTypes.h"
#include "workspace/CoordConvert.h"

class QPainter;

// Made for one paint or clearing pass and dropped at its end. Points are
// millimetres converted with the point form (scroll origin applied), widths
// and heights with the length form, unless an operation says pixels.
// Neither the painter nor the conversion is owned.
class TLogicalCanvas {
public:
    TLogicalCanvas(QPainter* Canvas, const ICoordConvert& ConvertIntf);

    QPainter* Canvas() const { return m_canvas; }
    const ICoordConvert& Convert() const { return m_convert; }

    // Marker of a vertex: a 6 x 6 pixel ellipse around the point, solid blue pen of 1 pixel.
    void DrawVertex(long double X, long double Y);
    // Crop frame: a white line under a blue dashed one, LineWidth in pixels.
    void DrawRectGDI(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth);
    // Page border: a solid silver line, LineWidth in pixels.
    void DrawRectGDIRamka(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth);
    // With the painter's pen and brush: a rectangle one pixel outside with pen width
    // LogToScreen(LineWidth), then the rectangle itself with pen width 2. The pen keeps
    // width 2 and the normal composition mode afterwards.
    void DrawRect(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth);
    void DrawLine(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth);
    void DrawRoundRect(long double X1, long double Y1, long double X2, long double Y2, long double LineWidth);
    void DrawPolygon(const TPointsArray& Pts, long double LineWidth);
    // Word-wrapped text centred horizontally and vertically in the rectangle; TextHeight in mm.
    void DrawText(long double X1, long double Y1, long double X2, long double Y2, long double TextHeight,
                  const QString& Text);
    // Tool outlines around a point in client pixels, radius fixed at 10 mm; LineWidth in pixels.
    void DrawEditToolCircle(int X, int Y, long double Radius, long double LineWidth);
    void DrawEditToolRectanlge(long double Radius, int LineWidth, int X, int Y);

private:
    TCellPoint toScreen(long double x, long double y) const;

    QPainter* m_canvas;
    const ICoordConvert& m_convert;
};
