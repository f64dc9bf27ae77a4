// Mouse, wheel and keyboard handling of the visual container.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>

#include "platform/Rounding.h"
#include "workspace/ContainerGeometry.h"
#include "workspace/VisualContainer.h"

namespace {

// Rounds through kolba::RoundHalfEven and truncates the result to int; the wheel handler uses it
// to turn millimetres into whole rows.
int roundInt(long double v)
{
    return static_cast<int>(kolba::RoundHalfEven(v));
}

}  // namespace

// The left button either feeds a construction point to the object being built, when an object type
// is chosen, or hit-tests and starts a drag. The right button ends a construction.
void TVisualContainer::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // Object commands take logical coordinates, while hit testing below keeps the pixel position.
    const TFloatPoint P = ScreenToLogPt(pos.x(), pos.y());
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        // A set object type means construction mode, where clicks place points instead of
        // selecting.
        if (m_objectType) {
            if (!m_constructing) {
                // The container owns the new object in m_objects and keeps a raw pointer as the
                // current object.
                std::unique_ptr<TBaseVisualObject> owned = m_objectType(this);
                TBaseVisualObject* obj = owned.get();
                // Any change to the object repaints the viewport.
                obj->OnChange = [this](TBaseVisualObject*) { viewport()->update(); };
                m_objects.push_back(std::move(owned));
                m_currentObject = obj;
                // The new object is last in the list, so selecting ObjectCount() - 1 selects it.
                SetSelected(ObjectCount() - 1);
                m_constructing = true;
                if (OnBeginConstruct)
                    OnBeginConstruct(this, m_selected);
            }
            // An answer of 0 means the object wants no more points; nonzero keeps construction
            // open for the next click. A rectangle answers 1 to its first click and 0 to its
            // second.
            if (m_currentObject && m_currentObject->SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point(P)) == 0) {
                m_constructing = false;
                if (OnEndConstruct)
                    OnEndConstruct(this, m_selected);
            }
            // Returning here keeps construction clicks from also selecting or dragging.
            return;
        }
        // HitTestAt fills hit with the hit code (kind in the upper 16 bits, index in the lower)
        // and returns the object index, or a negative index on a miss.
        uint32_t hit = 0;
        const int index = HitTestAt(pos.x(), pos.y(), hit);
        // A click on empty space passes a negative index, which clears the selection.
        SetSelected(index);
        if (index >= 0) {
            m_dragging = true;
            m_currentObject = Object(index);
            // The start point and hit code are kept so dragTo can clamp each move and pick a
            // command by what was grabbed.
            m_startDrag = P;
            m_startHitState = hit;
            m_currentObject->SendCommand(VO_BEGINDRAG, TVOParams::CodePoint(hit, P));
        }
    } else if (event->button() == Qt::RightButton) {
        // If VO_CONSTRUCTEND answers 0, the unfinished object is deleted; construction ends either
        // way.
        if (m_constructing && m_currentObject) {
            if (m_currentObject->SendCommand(VO_CONSTRUCTEND) == 0) {
                DeleteObject(m_currentObject);
                SetSelected(-1);
            }
            m_constructing = false;
            viewport()->update();
        }
    }
}

// Needs at least four vertices because ClampDragPoint reads a four-corner array, together with the
// logical page size.
void TVisualContainer::dragTo(const TFloatPoint& mouse)
{
    TBaseVisualObject* obj = m_currentObject;
    if (!obj || obj->VertexesCount() < 4)
        return;
    const TFloatPoint v[4] = {obj->Vertex(0), obj->Vertex(1), obj->Vertex(2), obj->Vertex(3)};
    const TFloatPoint P =
        kolba::geometry::ClampDragPoint(m_startHitState, mouse, m_startDrag, v, m_logicalWidth, m_logicalHeight);
    // The grabbed part decides the command: the body moves, an edge moves along one axis, and a
    // vertex is set.
    const uint32_t kind = HitKind(m_startHitState);
    const uint32_t index = static_cast<uint32_t>(HitIndex(m_startHitState));
    if (kind == HT_BODY)
        obj->SendCommand(VO_DRAG, TVOParams::Point(P));
    else if (kind == HT_EDGE)
        obj->SendCommand(VO_MOVEEDGE, TVOParams::CodePoint(index, P));
    else if (kind == HT_VERTEX)
        obj->SendCommand(VO_SETVERTEX, TVOParams::CodePoint(index, P));
    // The next move is measured from the clamped point, not from the raw mouse position.
    m_startDrag = P;
    viewport()->update();
}

void TVisualContainer::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const TFloatPoint P = ScreenToLogPt(pos.x(), pos.y());
    setFocus(Qt::MouseFocusReason);
    // Cursor feedback is given only outside construction mode. The object's VO_GETCURSOR answer is
    // mapped to a cursor shape, and empty space shows the arrow.
    if (!m_objectType) {
        uint32_t hit = 0;
        const int index = HitTestAt(pos.x(), pos.y(), hit);
        Qt::CursorShape shape = Qt::ArrowCursor;
        if (index >= 0)
            shape = GetHitCursor(static_cast<int>(Object(index)->SendCommand(VO_GETCURSOR, TVOParams::OfCode(hit))));
        viewport()->setCursor(shape);
    }
    // A construction in progress takes mouse moves before any drag does.
    if (m_constructing && m_currentObject) {
        m_currentObject->SendCommand(VO_CONSTRUCTMOVE, TVOParams::Point(P));
        viewport()->update();
    } else if (m_dragging) {
        dragTo(P);
    }
}

void TVisualContainer::mouseReleaseEvent(QMouseEvent* event)
{
    // Only a left release ends a drag; VO_ENDDRAG also clears the object's own drag flag.
    if (event->button() == Qt::LeftButton && m_dragging) {
        if (m_currentObject)
            m_currentObject->SendCommand(VO_ENDDRAG);
        m_dragging = false;
    }
}

void TVisualContainer::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double clicks are ignored in construction mode.
    if (event->button() != Qt::LeftButton || m_objectType)
        return;
    const QPoint pos = event->position().toPoint();
    uint32_t hit = 0;
    const int index = HitTestAt(pos.x(), pos.y(), hit);
    if (index >= 0) {
        Object(index)->SendCommand(VO_DBLCLICK, TVOParams::CodePoint(hit, ScreenToLogPt(pos.x(), pos.y())));
        viewport()->update();
    }
}

void TVisualContainer::wheelEvent(QWheelEvent* event)
{
    // Only a wheel turned over this view scrolls it.
    if (!viewport()->rect().contains(event->position().toPoint())) {
        // An ignored event is passed on to the parent widget.
        event->ignore();
        return;
    }
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        const double mm = ScreenToLog(delta);
        // If a delta converts to 3.2 mm, it rounds to 3, and the view moves 3 rows with the
        // remainder cleared. If it converts to 0.3 mm, it rounds to 0 and is saved; after two such
        // steps 0.6 rounds to 1, and the remainder becomes -0.4.
        if (roundInt(mm) != 0) {
            // A wheel notch: its own length, as before.
            m_wheelRemainder = 0;
            // A positive delta, from turning the wheel away from the user, lowers the top row and
            // scrolls up.
            SetTopRow(m_topRow - roundInt(mm));
        } else {
            // A touchpad's small steps add up until they make a millimetre.
            m_wheelRemainder += mm;
            const int step = roundInt(m_wheelRemainder);
            if (step != 0) {
                m_wheelRemainder -= step;
                SetTopRow(m_topRow - step);
            }
        }
    }
    event->accept();
}

void TVisualContainer::selectByKey(int key)
{
    const int count = ObjectCount();
    if (count == 0)
        return;
    // Columns are how many cells fit the width, never fewer than 1. For example, a width of 500
    // with 120-wide cells gives 4 columns.
    const int cols = std::max(1, m_cellWidth > 0 ? width() / m_cellWidth : 1);
    const int cur = m_selected;
    int next = cur;
    switch (key) {
    // With no selection (cur is -1), both Right and Left select item 0.
    case Qt::Key_Right: next = std::min(cur + 1, count - 1); break;
    case Qt::Key_Left: next = std::max(cur - 1, 0); break;
    // With count 10 and 4 columns: from item 5, Down goes to 9. From item 7, 11 does not exist, so
    // it goes to 8, the start of the shorter last row. From item 9, nothing changes.
    case Qt::Key_Down:
        if (cur < 0)
            next = 0;
        else if (cur + cols < count)
            next = cur + cols;
        else if ((cur / cols + 1) * cols < count)
            next = (cur / cols + 1) * cols;  // the row below is shorter
        break;
    case Qt::Key_Up:
        // With no selection, Up leaves it unset.
        if (cur - cols >= 0)
            next = cur - cols;
        break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
        // Rows per page come from the viewport height, at least 1.
        const int rows = std::max(1, m_cellHeight > 0 ? viewport()->height() / m_cellHeight : 1);
        const int row = std::max(0, cur) / cols;
        if (key == Qt::Key_PageDown) {
            // With 4 columns, 3 rows and 30 items, from item 5 (row 1) PageDown goes to 16. A
            // target past the end selects the last item.
            const int target = (row + rows) * cols;
            next = target < count ? target : cur;
            if (next == cur)
                next = count - 1;
        } else {
            // PageUp goes to the first item of the row a page above, stopping at row 0.
            next = std::max(0, row - rows) * cols;
        }
        break;
    }
    default: return;
    }
    SetSelected(next);
    SetupSelectedObject(m_selected);
    setFocus(Qt::OtherFocusReason);
}

// Navigation keys are accepted here so the scroll area does not also scroll on them; other keys go
// to QAbstractScrollArea.
void TVisualContainer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Delete:
        if (m_selected >= 0) {
            TBaseVisualObject* obj = SelectedObject();
            SetSelected(-1);
            // Deletes the current object when there is one, else the selected one; the selection
            // is cleared before either.
            DeleteObject(m_currentObject ? m_currentObject : obj);
            viewport()->update();
        }
        event->accept();
        return;
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_PageDown:
    case Qt::Key_PageUp:
        selectByKey(event->key());
        event->accept();
        return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}
