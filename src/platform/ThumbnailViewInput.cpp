// The thumbnail view: painting, mouse selection, check boxes, buttons,
// keys, hints and drag reordering.
#include "platform/ThumbnailView.h"
#include "platform/ThumbnailViewMetrics.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace kolba::platform {

using namespace thumbnailview;

// ---- painting

void TThumbnailView::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const QRect area = event->rect();
    // Only the rows the area meets: a gallery of thousands paints a screenful.
    const int cols = columns();
    const int ch = cellHeight();
    // Rows meeting the dirty area are found in content coordinates. With ch 240, scroll 1000 and
    // an area from 0 to 599, rows 4 to 6 are painted, from item 4*cols up to 7*cols-1.
    const int top = std::max(0, (area.top() + verticalScrollBar()->value()) / ch);
    const int bottom = (area.bottom() + verticalScrollBar()->value()) / ch;
    const int last = std::min(ImageCount(), (bottom + 1) * cols);
    for (int i = top * cols; i < last; ++i) {
        const QRect cell = ItemRect(i);
        // This skips cells in those rows that lie outside the area horizontally.
        if (cell.intersects(area))
            paintItem(p, i);
    }
    // The mark is drawn last, so it lies over the thumbnails.
    paintInsertionMark(p);
}

void TThumbnailView::paintItem(QPainter& p, int index) const
{
    const Item& item = m_items[size_t(index)];
    const QRect cell = ItemRect(index);
    const QRect thumb = ThumbRect(index);
    // This equals drawnThumbWidth, because ItemRect adds 2*kSide to it.
    const int textW = cell.width() - 2 * kSide;

    p.setPen(palette().color(QPalette::Text));
    const QRect topRect(cell.x() + kSide, cell.y() + kPad, textW, textHeight());
    p.drawText(topRect, Qt::AlignHCenter | Qt::AlignVCenter, DisplayedTopText(index));
    const QRect bottomRect(cell.x() + kSide, thumb.bottom() + 1 + kTextGap, textW, textHeight());
    p.drawText(bottomRect, Qt::AlignHCenter | Qt::AlignVCenter, DisplayedBottomText(index));

    if (!item.picture.isNull()) {
        // Only the part of a shared picture is drawn, scaled to fit and centred. A 400x300 source
        // in a 200x200 area becomes 200x150, offset 25 pixels down.
        const QRect source = item.part.isNull() ? item.picture.rect() : item.part;
        const QSize s = source.size().scaled(thumb.size(), Qt::KeepAspectRatio);
        const QRect target(thumb.x() + (thumb.width() - s.width()) / 2, thumb.y() + (thumb.height() - s.height()) / 2,
                           s.width(), s.height());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, item.picture, source);
    } else {
        // A thumbnail with no picture gets a plain placeholder fill.
        p.fillRect(thumb, palette().color(QPalette::AlternateBase));
    }

    if (IsSelected(index)) {
        // kSelectionWidth pixels just outside the picture area.
        const QColor c = QColor::fromRgb(kSelectionColor);
        const int w = kSelectionWidth;
        const QRect o = thumb.adjusted(-w, -w, w, w);
        // Top and bottom strips span the full outer width while the side strips cover only the
        // picture height, so no corner is filled twice.
        p.fillRect(QRect(o.left(), o.top(), o.width(), w), c);
        p.fillRect(QRect(o.left(), thumb.bottom() + 1, o.width(), w), c);
        p.fillRect(QRect(o.left(), thumb.top(), w, thumb.height()), c);
        p.fillRect(QRect(thumb.right() + 1, thumb.top(), w, thumb.height()), c);
    }

    if (m_checkboxes) {
        QStyleOptionButton opt;
        opt.rect = CheckboxRect(index);
        opt.state = QStyle::State_Enabled | (item.checked ? QStyle::State_On : QStyle::State_Off);
        // A white fill under the style's indicator keeps the box readable over the picture.
        p.fillRect(opt.rect, Qt::white);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
    }

    for (int b = 0; b < m_buttons.count; ++b) {
        const QRect r = ButtonRect(index, b);
        p.fillRect(r, palette().color(QPalette::Button));
        p.setPen(palette().color(QPalette::Mid));
        // The frame is inset by one pixel so that drawRect stays inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        if (GetThumbButton) {
            const QIcon icon = GetThumbButton(b);
            if (!icon.isNull())
                icon.paint(&p, r.adjusted(1, 1, -1, -1));
        }
    }
}

void TThumbnailView::paintInsertionMark(QPainter& p) const
{
    if (m_insertMark < 0)
        return;
    QRect anchor;
    bool after = false;
    if (m_insertMark < ImageCount()) {
        anchor = ItemRect(m_insertMark);
    } else if (ImageCount() > 0) {
        anchor = ItemRect(ImageCount() - 1);
        after = true;
    } else {
        return;
    }
    QPen pen(QColor::fromRgb(kSelectionColor));
    pen.setWidth(2);
    p.setPen(pen);
    if (columns() == 1) {
        const int y = after ? anchor.bottom() : anchor.top() + 1;
        p.drawLine(anchor.left() + kSide, y, anchor.right() - kSide, y);
    } else {
        const int x = after ? anchor.right() : anchor.left() + 1;
        p.drawLine(x, anchor.top() + kPad, x, anchor.bottom() - kPad);
    }
}

void TThumbnailView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// ---- mouse and keys

void TThumbnailView::mousePressEvent(QMouseEvent* event)
{
    // Any press takes focus, so the arrow keys work after a click.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const int index = IndexAt(pos);
    // A press on empty space changes nothing and keeps the selection.
    if (index < 0)
        return;
    // Buttons are tested before the check box and selection, so a button click leaves the
    // selection as it is.
    for (int b = 0; b < m_buttons.count; ++b) {
        if (ButtonRect(index, b).contains(pos)) {
            emit ThumbButtonClick(index, b);
            return;
        }
    }
    if (m_checkboxes && CheckboxRect(index).contains(pos)) {
        Item& item = m_items[size_t(index)];
        item.checked = !item.checked;
        viewport()->update();
        emit CheckboxClick(index, item.checked);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Ctrl toggles the thumbnail. When it was deselected, ImageSelect reports the most recent
    // thumbnail still selected, or nothing if none is left. The press is still recorded, so the
    // remaining selection can be dragged.
    if (m_multiSelect && (mods & Qt::ControlModifier)) {
        SetSelected(index, !IsSelected(index));
        if (!IsSelected(index)) {
            // Deselected: the current thumbnail is one that stays selected.
            m_pressed = true;
            m_pressPos = pos;
            if (SelectedIndex() >= 0)
                emit ImageSelect(SelectedIndex());
            return;
        }
    } else if (m_multiSelect && (mods & Qt::ShiftModifier) && SelectedIndex() >= 0) {
        const int anchor = SelectedIndex();
        const int lo = std::min(anchor, index), hi = std::max(anchor, index);
        for (int i = lo; i <= hi; ++i)
            if (i != index)
                SetSelected(i, true);
        SetSelected(index, true);
    } else if (IsSelected(index) && SelectedCount() > 1) {
        // A plain press on one of several selected thumbnails keeps the group
        // for a drag; the release without a drag selects that one alone.
        m_deferredSelect = index;
        m_pressed = true;
        m_pressPos = pos;
        return;
    } else {
        SetSelectedIndex(index);
    }
    // The press position is where the drag distance is measured from.
    m_pressed = true;
    m_pressPos = pos;
    emit ImageSelect(index);
}

void TThumbnailView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // This is emitted before any check, for every move, including moves with no button held.
    emit MouseMoved(event->buttons());
    // Without the left button, a pending press is forgotten, so a later move cannot start a drag
    // from it.
    if (!(event->buttons() & Qt::LeftButton)) {
        m_pressed = false;
        return;
    }
    // A drag starts only with a selection and after the pointer has moved at least the platform
    // drag distance, measured as Manhattan length.
    if (!m_dragging && m_pressed && m_dragEnabled && ImageCount() > 0 && SelectedCount() > 0 &&
        (pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
        emit DragStarted();
    }
    if (m_dragging) {
        // The mark and DragOver follow every move while dragging.
        const int at = InsertionPointAt(pos);
        SetInsertionMark(at);
        emit DragOver(at);
    }
}

void TThumbnailView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressed = false;
    // The deferred selection is taken on every release, so it never carries over to a later one.
    const int deferred = std::exchange(m_deferredSelect, -1);
    if (!m_dragging && deferred >= 0 && event->button() == Qt::LeftButton) {
        SetSelectedIndex(deferred);
        emit ImageSelect(deferred);
        return;
    }
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    // The drop point comes from the release position. The mark is hidden before the signals. The
    // view moves nothing itself here; a DragDrop listener can call MoveSelected.
    const int at = InsertionPointAt(event->position().toPoint());
    m_dragging = false;
    SetInsertionMark(-1);
    emit DragDrop(at);
    emit EndDrag();
}

void TThumbnailView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int index = IndexAt(event->position().toPoint());
    // A double click on empty space emits nothing.
    if (event->button() == Qt::LeftButton && index >= 0)
        emit ImageDblClick(index);
}

void TThumbnailView::keyPressEvent(QKeyEvent* event)
{
    // Escape cancels a running drag. Other non-arrow keys go to the base class.
    if (event->key() == Qt::Key_Escape && m_dragging) {
        CancelDrag();
        return;
    }
    // Arrow keys move the selection by one place or one row.
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    // Up and Down move by a whole row. Left and Right wrap between rows, so Left from the first
    // column of row 1 goes to the end of row 0.
    case Qt::Key_Up: step = -columns(); break;
    case Qt::Key_Down: step = columns(); break;
    default: break;
    }
    if (step == 0 || ImageCount() == 0) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    const int sel = SelectedIndex();
    // With nothing selected, any arrow selects the first thumbnail. A step past either end is
    // ignored: with 4 columns and index 2 selected, Up gives -2 and nothing happens.
    const int next = sel < 0 ? 0 : sel + step;
    if (validIndex(next) && next != sel) {
        SetSelectedIndex(next);
        emit ImageSelect(next);
    }
}

bool TThumbnailView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // An empty hint hides any tooltip. Returning true consumes the event so the base class
        // shows nothing of its own.
        const QString hint = HintAt(help->pos());
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace kolba::platform
