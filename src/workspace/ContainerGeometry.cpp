// The visual container's scroll ranges and the clamping of a dragged point to the page.
#include "workspace/ContainerGeometry.h"

#include <cmath>

#include "platform/Rounding.h"

namespace {

int truncInt(long double v)
{
    return static_cast<int>(std::trunc(v));
}

int roundInt(long double v)
{
    return static_cast<int>(kolba::RoundHalfEven(v));
}

}  // namespace

namespace kolba::geometry {

TScrollAxis ComputeScrollAxis(long double logical, int clientPixels, int pos, const ICoordConvert& conv)
{
    TScrollAxis a;
    // The visible length is the client width in millimetres, rounded to whole millimetres.
    const int visible = roundInt(conv.ScreenToLog(clientPixels));
    if (logical > visible) {
        // Max is truncated, and a position below 1 becomes 0. Origin shifts the page left by the
        // pixels of that position.
        a.Max = truncInt(logical);
        a.Page = visible;
        a.Pos = pos >= 1 ? pos : 0;
        a.Origin = -conv.LogToScreen(static_cast<long double>(a.Pos));
    } else {
        // The page is centred when it fits, and Max, Page and Pos stay 0. A 300 px page in a 500
        // px client gets origin 100.
        a.Origin = (clientPixels - conv.LogToScreen(logical)) / 2;
    }
    return a;
}

TFloatPoint ClampDragPoint(uint32_t hit, TFloatPoint P, const TFloatPoint& start, const TFloatPoint v[4], long double W,
                           long double H)
{
    const long double dX = P.X - start.X;
    const long double dY = P.Y - start.Y;
    // An edge or vertex coordinate c moving by d stops at the bound.
    auto lowX = [&](long double c) {
        // The point is also clamped when it is off the page itself, whatever the coordinate's
        // move.
        if (c + dX < 0 || P.X < 0)
            P.X = 0;
    };
    auto highX = [&](long double c) {
        if (c + dX > W || P.X > W)
            P.X = W;
    };
    auto lowY = [&](long double c) {
        if (c + dY < 0 || P.Y < 0)
            P.Y = 0;
    };
    auto highY = [&](long double c) {
        if (c + dY > H || P.Y > H)
            P.Y = H;
    };

    const uint32_t kind = HitKind(hit);
    const int index = HitIndex(hit);
    // A body moves only as far as its extreme vertex can go. With v[0].X at 2 and dX at -5, P.X
    // becomes start.X - 2, so the left edge lands on 0.
    if (kind == HT_BODY) {
        if (v[0].X + dX < 0)
            P.X = start.X - v[0].X;
        if (v[1].X + dX > W)
            P.X = start.X + (W - v[1].X);
        if (v[0].Y + dY < 0)
            P.Y = start.Y - v[0].Y;
        if (v[2].Y + dY > H)
            P.Y = start.Y + (H - v[2].Y);
    } else if (kind == HT_EDGE) {
        // Edges 0 and 2 move only in X, through v[0] and v[1]; edges 1 and 3 move only in Y,
        // through v[0] and v[2].
        switch (index) {
        case 0:
            lowX(v[0].X);
            highX(v[0].X);
            break;
        case 1:
            lowY(v[0].Y);
            highY(v[0].Y);
            break;
        case 2:
            lowX(v[1].X);
            highX(v[1].X);
            break;
        case 3:
            lowY(v[2].Y);
            highY(v[2].Y);
            break;
        default: break;
        }
    } else if (kind == HT_VERTEX) {
        // Each vertex is checked only against the two page edges it can cross. Vertex 0 is checked
        // against left and top, and vertex 2 against right and bottom.
        switch (index) {
        case 0:
            lowX(v[0].X);
            lowY(v[0].Y);
            break;
        case 1:
            highX(v[1].X);
            lowY(v[0].Y);
            break;
        case 2:
            highX(v[2].X);
            highY(v[2].Y);
            break;
        case 3:
            lowX(v[0].X);
            highY(v[3].Y);
            break;
        default: break;
        }
    }
    return P;
}

}  // namespace kolba::geometry
