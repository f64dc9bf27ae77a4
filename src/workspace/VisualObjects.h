// Editable shapes on a visual container's page, in millimetres, and the
// numbered command protocol between container and objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QString>

#include "shell/CustomTypes.h"
#include "workspace/CoordConvert.h"

class TLogicalCanvas;
class QObject;

// Index outside a list; the message names the index.
class EListError : public std::out_of_range {
public:
    explicit EListError(int index);
};

// Command numbers of the protocol.
enum : uint32_t {
    VO_BEGINDRAG = 1,
    VO_ENDDRAG = 2,
    VO_DRAG = 3,
    VO_SETVERTEX = 4,
    VO_MOVEEDGE = 5,
    VO_OFFSET = 6,
    VO_HITTEST = 7,
    VO_GETCURSOR = 8,
    VO_CONSTRUCTPOINT = 9,
    VO_CONSTRUCTMOVE = 10,
    VO_CONSTRUCTEND = 11,
    VO_DBLCLICK = 12,
    VO_SETPOINT0 = 14,
};

// Hit codes: the kind in the upper 16 bits, the vertex or edge index in the lower 16.
constexpr uint32_t HT_BODY = 0x80000000u;
constexpr uint32_t HT_VERTEX = 0x40000000u;
constexpr uint32_t HT_EDGE = 0x20000000u;
constexpr uint32_t HitKind(uint32_t code)
{
    return code & 0xFFFF0000u;
}
constexpr int HitIndex(uint32_t code)
{
    return static_cast<int>(code & 0xFFFFu);
}

// Cursor kinds answered to VO_GETCURSOR.
enum : int {
    crkNone = 0,
    crkBody = 1,      // move
    crkSizeWE = 2,    // left and right edges
    crkSizeNS = 3,    // top and bottom edges
    crkSizeNWSE = 4,  // top-left and bottom-right vertices
    crkSizeNESW = 5,  // top-right and bottom-left vertices
};

// Arguments of one command. Which fields a command reads is listed with it:
//   BEGINDRAG: Code (hit code), P.   DRAG, CONSTRUCTPOINT, CONSTRUCTMOVE, SETPOINT0: P.
//   SETVERTEX: Code (vertex index), P.   MOVEEDGE: Code (edge index), P (nothing when empty).
//   OFFSET: Offset (dX, dY in mm).   HITTEST: Convert, X, Y (client pixels), Tolerance.
//   GETCURSOR, DBLCLICK: Code (hit code); DBLCLICK also P.
struct TVOParams {
    uint32_t Code = 0;
    std::optional<TFloatPoint> P;
    TFloatPoint Offset;
    const ICoordConvert* Convert = nullptr;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Tolerance = 0;

    static TVOParams Point(const TFloatPoint& p)
    {
        TVOParams a;
        a.P = p;
        return a;
    }
    static TVOParams CodePoint(uint32_t code, const TFloatPoint& p)
    {
        TVOParams a;
        a.Code = code;
        a.P = p;
        return a;
    }
    static TVOParams OfCode(uint32_t code)
    {
        TVOParams a;
        a.Code = code;
        return a;
    }
    static TVOParams Delta(long double dX, long double dY)
    {
        TVOParams a;
        a.Offset = {dX, dY};
        return a;
    }
    static TVOParams Hit(const ICoordConvert& c, int x, int y, int tolerance)
    {
        TVOParams a;
        a.Convert = &c;
        a.X = x;
        a.Y = y;
        a.Tolerance = tolerance;
        return a;
    }
};

// A shape on a page. Owned by its container, never a widget of its own.
class TBaseVisualObject {
public:
    using TNotifyEvent = std::function<void(TBaseVisualObject* Sender)>;

    explicit TBaseVisualObject(QObject* AOwner = nullptr);
    virtual ~TBaseVisualObject();
    TBaseVisualObject(const TBaseVisualObject&) = delete;
    TBaseVisualObject& operator=(const TBaseVisualObject&) = delete;

    QObject* Owner() const { return m_owner; }

    virtual int GetVertexesCount() const = 0;
    int VertexesCount() const { return GetVertexesCount(); }
    virtual void GetVertex(int Index, TFloatPoint& Point) const = 0;
    TFloatPoint Vertex(int Index) const
    {
        TFloatPoint p;
        GetVertex(Index, p);
        return p;
    }
    virtual void SetVertex(int Index, const TFloatPoint& Point) = 0;
    // Vertex markers at every vertex when VertexEnabled.
    virtual void Draw(TLogicalCanvas& Canvas, bool VertexEnabled);

    // Dispatches a numbered command; numbers the class does not handle answer 0.
    uint32_t SendCommand(uint32_t ID, const TVOParams& Params = {});

    void BeginUpdate();
    void EndUpdate();

    void AddBasePoint(const TFloatPoint& P);
    TFloatPoint GetBasePoint(int i) const;
    void SetBasePoint(int i, const TFloatPoint& P);
    int BasePointCount() const { return static_cast<int>(m_basePoints.size()); }

    TNotifyEvent OnChange;
    bool Constructing() const { return m_constructing; }
    void SetConstructing(bool v) { m_constructing = v; }
    bool Dragging() const { return m_dragging; }

protected:
    // Handles one command; the base answers the commands common to every shape.
    virtual uint32_t HandleCommand(uint32_t ID, const TVOParams& Params);
    void DoChange();

private:
    QObject* m_owner;
    std::vector<std::unique_ptr<TFloatPoint>> m_basePoints;
    int32_t m_lockCount = 0;
    bool m_dragging = false;
    uint32_t m_dragHitCode = 0;
    TFloatPoint m_dragStart;
    bool m_constructing = false;
};

// Class reference of a visual object: makes a new object with the given owner.
using TVisualObjectClass = std::unique_ptr<TBaseVisualObject> (*)(QObject* AOwner);

template <class T> constexpr TVisualObjectClass VisualObjectClassOf()
{
    return [](QObject* owner) -> std::unique_ptr<TBaseVisualObject> { return std::make_unique<T>(owner); };
}

// A rectangle by two base points: 0 top-left, 1 bottom-right, in mm.
// Vertices 0..3: top-left, top-right, bottom-right, bottom-left.
// Edges 0..3: left, top, right, bottom. The bottom-right corner stays at least
// FZero_Point mm right of and below the top-left one.
class TRectVisualObject : public TBaseVisualObject {
public:
    explicit TRectVisualObject(QObject* AOwner = nullptr);

    int GetVertexesCount() const override { return 4; }
    void GetVertex(int Index, TFloatPoint& Point) const override;
    void SetVertex(int Index, const TFloatPoint& Point) override;

    QString Text() const { return m_text; }
    void SetText(const QString& value);
    int CurrentPoint() const { return m_currentPoint; }
    int Zero_Point() const { return FZero_Point; }

protected:
    uint32_t HandleCommand(uint32_t ID, const TVOParams& Params) override;

private:
    uint32_t hitTest(const TVOParams& Params) const;
    static int cursorKind(uint32_t hitCode);

    bool m_rectConstructing = false;
    int32_t m_currentPoint = 0;
    QString m_text;
    const int32_t FZero_Point = 10;
};
