// The visual objects: drawing, the command protocol, updates and the rectangle object.
#include "workspace/VisualObjects.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "workspace/LogicalCanvas.h"

// For example, EListError(5) carries the message "List index out of bounds (5)".
EListError::EListError(int index) : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")") {}

// ---- TBaseVisualObject ----

TBaseVisualObject::TBaseVisualObject(QObject* AOwner) : m_owner(AOwner) {}

TBaseVisualObject::~TBaseVisualObject() = default;

// The base draws only vertex markers, reading each position through the subclass's GetVertex.
void TBaseVisualObject::Draw(TLogicalCanvas& Canvas, bool VertexEnabled)
{
    if (!VertexEnabled)
        return;
    for (int i = 0; i < VertexesCount(); ++i) {
        const TFloatPoint p = Vertex(i);
        Canvas.DrawVertex(p.X, p.Y);
    }
}

// A non-virtual entry point to the virtual HandleCommand, so subclasses override HandleCommand and
// pass unknown IDs back to the base.
uint32_t TBaseVisualObject::SendCommand(uint32_t ID, const TVOParams& Params)
{
    return HandleCommand(ID, Params);
}

uint32_t TBaseVisualObject::HandleCommand(uint32_t ID, const TVOParams& Params)
{
    switch (ID) {
    // Keeps the hit code and start point for later VO_DRAG commands; without P, the earlier start
    // point stays.
    case VO_BEGINDRAG:
        m_dragging = true;
        m_dragHitCode = Params.Code;
        if (Params.P)
            m_dragStart = *Params.P;
        return 0;
    case VO_ENDDRAG: m_dragging = false; return 0;
    case VO_DRAG: {
        // VO_DRAG does nothing unless VO_BEGINDRAG came first.
        if (!m_dragging || !Params.P)
            return 0;
        const TFloatPoint p = *Params.P;
        switch (HitKind(m_dragHitCode)) {
        case HT_BODY: {
            // A body drag moves by the difference from the last point. For example, start (10,10)
            // and p (13,8) give an offset of (3,-2), and p becomes the new start.
            const TFloatPoint d{p.X - m_dragStart.X, p.Y - m_dragStart.Y};
            m_dragStart = p;
            // Goes through SendCommand so a subclass's handling of VO_OFFSET, VO_MOVEEDGE or
            // VO_SETVERTEX applies.
            SendCommand(VO_OFFSET, TVOParams::Delta(d.X, d.Y));
            break;
        }
        case HT_EDGE:
            SendCommand(VO_MOVEEDGE, TVOParams::CodePoint(static_cast<uint32_t>(HitIndex(m_dragHitCode)), p));
            break;
        case HT_VERTEX:
            SendCommand(VO_SETVERTEX, TVOParams::CodePoint(static_cast<uint32_t>(HitIndex(m_dragHitCode)), p));
            break;
        default: break;
        }
        return 0;
    }
    case VO_SETVERTEX:
        if (Params.P)
            SetVertex(static_cast<int>(Params.Code), *Params.P);
        return 0;
    case VO_OFFSET: {
        // BeginUpdate and EndUpdate around the loop make OnChange fire once after all base points
        // have moved, instead of once for each point.
        BeginUpdate();
        for (int i = 0; i < BasePointCount(); ++i) {
            TFloatPoint p = GetBasePoint(i);
            p.X += Params.Offset.X;
            p.Y += Params.Offset.Y;
            SetBasePoint(i, p);
        }
        EndUpdate();
        return 0;
    }
    case VO_SETPOINT0:
        if (Params.P)
            SetBasePoint(0, *Params.P);
        return 0;
    default: return 0;
    }
}

void TBaseVisualObject::BeginUpdate()
{
    // Updates nest; while the count is above 0, DoChange stays silent.
    ++m_lockCount;
}

void TBaseVisualObject::EndUpdate()
{
    // The count never drops below 0, and every EndUpdate that leaves it at 0 notifies, even an
    // unmatched one.
    if (m_lockCount > 0)
        --m_lockCount;
    if (m_lockCount == 0)
        DoChange();
}

void TBaseVisualObject::DoChange()
{
    if (OnChange && m_lockCount == 0)
        OnChange(this);
}

void TBaseVisualObject::AddBasePoint(const TFloatPoint& P)
{
    // Each base point is held in its own heap allocation, and adding one notifies.
    m_basePoints.push_back(std::make_unique<TFloatPoint>(P));
    DoChange();
}

TFloatPoint TBaseVisualObject::GetBasePoint(int i) const
{
    // An index outside 0..BasePointCount()-1 throws EListError with that index.
    if (i < 0 || i >= BasePointCount())
        throw EListError(i);
    return *m_basePoints[static_cast<size_t>(i)];
}

void TBaseVisualObject::SetBasePoint(int i, const TFloatPoint& P)
{
    if (i < 0 || i >= BasePointCount())
        throw EListError(i);
    *m_basePoints[static_cast<size_t>(i)] = P;
    DoChange();
}

// ---- TRectVisualObject ----

TRectVisualObject::TRectVisualObject(QObject* AOwner) : TBaseVisualObject(AOwner)
{
    // Both corners start at the origin, so vertex queries work before any point is placed.
    AddBasePoint({0, 0});
    AddBasePoint({0, 0});
}

void TRectVisualObject::SetText(const QString& value)
{
    // Setting the same text again sends no notification.
    if (value == m_text)
        return;
    m_text = value;
    DoChange();
}

// The four vertices come from two corners, a (top-left) and b (bottom-right): (a.X,a.Y),
// (b.X,a.Y), (b.X,b.Y) and (a.X,b.Y).
void TRectVisualObject::GetVertex(int Index, TFloatPoint& Point) const
{
    const TFloatPoint a = GetBasePoint(0);
    const TFloatPoint b = GetBasePoint(1);
    switch (Index) {
    case 0: Point = a; break;
    case 1: Point = {b.X, a.Y}; break;
    case 2: Point = b; break;
    case 3: Point = {a.X, b.Y}; break;
    default: throw EListError(Index);
    }
}

// The moved corner is clamped to stay at least FZero_Point from the other one on each axis. For
// example, with a=(0,0), b=(50,40) and z=10, setting vertex 0 to (45,5) gives a=(40,5).
void TRectVisualObject::SetVertex(int Index, const TFloatPoint& Point)
{
    const long double z = FZero_Point;
    TFloatPoint a = GetBasePoint(0);
    TFloatPoint b = GetBasePoint(1);
    switch (Index) {
    case 0:
        a.X = std::min(Point.X, b.X - z);
        a.Y = std::min(Point.Y, b.Y - z);
        SetBasePoint(0, a);
        break;
    // The mixed vertices 1 and 3 change both base points, one after the other, so OnChange can
    // fire twice.
    case 1:
        b.X = std::max(Point.X, a.X + z);
        SetBasePoint(1, b);
        a.Y = std::min(Point.Y, b.Y - z);
        SetBasePoint(0, a);
        break;
    case 2:
        b.X = std::max(Point.X, a.X + z);
        b.Y = std::max(Point.Y, a.Y + z);
        SetBasePoint(1, b);
        break;
    case 3:
        a.X = std::min(Point.X, b.X - z);
        SetBasePoint(0, a);
        b.Y = std::max(Point.Y, a.Y + z);
        SetBasePoint(1, b);
        break;
    default: throw EListError(Index);
    }
}

// Converts the corners to client pixels and tests in order: vertices first, then edges strictly
// between corners, then the interior. Distances up to Tolerance count as near, and 0 means a miss.
uint32_t TRectVisualObject::hitTest(const TVOParams& Params) const
{
    if (!Params.Convert)
        return 0;
    const TCellPoint tl = Params.Convert->LogToScreenPt(Vertex(0));
    const TCellPoint br = Params.Convert->LogToScreenPt(Vertex(2));
    const int x0 = tl.X, y0 = tl.Y, x2 = br.X, y2 = br.Y;
    const int X = Params.X, Y = Params.Y, T = Params.Tolerance;
    auto near = [T](int a, int b) { return std::abs(a - b) <= T; };
    if (near(X, x0) && near(Y, y0))
        return HT_VERTEX + 0;
    if (near(X, x2) && near(Y, y0))
        return HT_VERTEX + 1;
    if (near(X, x2) && near(Y, y2))
        return HT_VERTEX + 2;
    if (near(X, x0) && near(Y, y2))
        return HT_VERTEX + 3;
    // The strict comparisons keep corner pixels out of the edge and body tests.
    const bool insideY = y0 < Y && Y < y2;
    const bool insideX = x0 < X && X < x2;
    if (near(X, x0) && insideY)
        return HT_EDGE + 0;
    if (near(Y, y0) && insideX)
        return HT_EDGE + 1;
    if (near(X, x2) && insideY)
        return HT_EDGE + 2;
    if (near(Y, y2) && insideX)
        return HT_EDGE + 3;
    if (insideX && insideY)
        return HT_BODY;
    return 0;
}

// Left and right edges resize horizontally, and top and bottom edges vertically. The top-left and
// bottom-right vertices resize along one diagonal, and the other two along the other.
int TRectVisualObject::cursorKind(uint32_t hitCode)
{
    switch (HitKind(hitCode)) {
    case HT_BODY: return crkBody;
    case HT_EDGE: {
        const int i = HitIndex(hitCode);
        return (i == 0 || i == 2) ? crkSizeWE : crkSizeNS;
    }
    case HT_VERTEX: {
        const int i = HitIndex(hitCode);
        return (i == 0 || i == 2) ? crkSizeNWSE : crkSizeNESW;
    }
    default: return crkNone;
    }
}

uint32_t TRectVisualObject::HandleCommand(uint32_t ID, const TVOParams& Params)
{
    switch (ID) {
    // Moving an edge changes one coordinate of a corner through SetVertex, so the minimum size
    // still holds. For example, edge 1 (top) sets vertex 0's Y.
    case VO_MOVEEDGE: {
        if (!Params.P)
            return 0;
        const int edge = static_cast<int>(Params.Code);
        const TFloatPoint p = *Params.P;
        switch (edge) {
        case 0: {
            TFloatPoint v = Vertex(0);
            v.X = p.X;
            SetVertex(0, v);
            break;
        }
        case 1: {
            TFloatPoint v = Vertex(0);
            v.Y = p.Y;
            SetVertex(0, v);
            break;
        }
        case 2: {
            TFloatPoint v = Vertex(2);
            v.X = p.X;
            SetVertex(2, v);
            break;
        }
        case 3: {
            TFloatPoint v = Vertex(2);
            v.Y = p.Y;
            SetVertex(2, v);
            break;
        }
        default: throw EListError(edge);
        }
        return 0;
    }
    case VO_HITTEST: return hitTest(Params);
    case VO_GETCURSOR: return static_cast<uint32_t>(cursorKind(Params.Code));
    // The first point sets both corners to p and answers 1, asking for more points. The next one
    // sets base point m_currentPoint and answers 0, ending the construction.
    case VO_CONSTRUCTPOINT: {
        if (!Params.P)
            return 0;
        const TFloatPoint p = *Params.P;
        if (m_currentPoint == 0) {
            m_rectConstructing = true;
            SetBasePoint(0, p);
            SetBasePoint(1, p);
            m_currentPoint = 1;
            return 1;
        }
        // The second point completes the rectangle; a further one has no base point.
        SetBasePoint(m_currentPoint, p);
        ++m_currentPoint;
        m_rectConstructing = false;
        return 0;
    }
    case VO_CONSTRUCTMOVE:
        // While placing, moves reshape the rectangle through SetVertex.
        if (m_rectConstructing && Params.P) {
            if (m_currentPoint == 1)
                SetVertex(0, *Params.P);
            else if (m_currentPoint == 2)
                SetVertex(2, *Params.P);
        }
        return 0;
    case VO_CONSTRUCTEND:
        // Answers 0 while a construction is still open, which makes the container delete the
        // object, and 1 otherwise.
        if (m_rectConstructing) {
            m_rectConstructing = false;
            return 0;
        }
        return 1;
    // Commands not handled here go to the base handler.
    default: return TBaseVisualObject::HandleCommand(ID, Params);
    }
}
