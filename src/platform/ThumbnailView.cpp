// The thumbnail view: items, selection, moving, the grid layout of equal
// cells and quarter turns of the pictures.
#include "platform/ThumbnailView.h"
#include "platform/ThumbnailViewMetrics.h"

#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace kolba::platform {

using namespace thumbnailview;

// Mouse tracking on the viewport delivers moves with no button held, so mouseMoveEvent can emit
// MouseMoved for every move; StrongFocus lets the arrow keys reach keyPressEvent.
TThumbnailView::TThumbnailView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The grid wraps to the viewport width (see columns()), so only a vertical scroll bar is ever
    // needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

TThumbnailView::~TThumbnailView() = default;

// ---- items

QImage TThumbnailView::fitted(const QImage& picture) const
{
    // The stored picture must fit a square whose side is the largest of the thumbnail width, the
    // thumbnail height and kMinStoredSide. A picture already inside that square is kept as is; a
    // larger one is scaled down with its aspect ratio kept, e.g. side 200 turns 800x400 into
    // 200x100. SetThumbSize does not refit pictures stored earlier.
    const int side = std::max({m_thumbW, m_thumbH, kMinStoredSide});
    if (picture.isNull() || (picture.width() <= side && picture.height() <= side))
        return picture;
    return picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

int TThumbnailView::AppendImage(const QImage& picture, const QRect& part)
{
    return InsertImage(ImageCount(), picture, part);
}

int TThumbnailView::InsertImage(int index, const QImage& picture, const QRect& part)
{
    // Out-of-range indices insert at an end: -5 becomes 0, and 99 with three items becomes 3.
    index = std::clamp(index, 0, ImageCount());
    Item item;
    // Keys come from a counter that only grows, so the selection, which holds keys, keeps pointing
    // at the same thumbnails across inserts, moves and deletes.
    item.key = m_nextKey++;
    // The part is clipped to the picture bounds before it is used.
    const QRect shown = part & picture.rect();
    const int side = std::max({m_thumbW, m_thumbH, kMinStoredSide});
    // Three cases. No part, or a part covering the whole picture, stores the fitted picture. A
    // part that already fits the square shares the caller's picture and remembers the rectangle. A
    // larger part is copied out and fitted. With side 200, a 150x100 part of a 4000x3000 picture
    // is shared; a 1000x800 part becomes a 200x160 copy.
    if (part.isNull() || shown == picture.rect()) {
        item.picture = fitted(picture);
    } else if (shown.width() <= side && shown.height() <= side) {
        item.picture = picture;  // shared
        item.part = shown;
    } else {
        item.picture = fitted(picture.copy(shown));
    }
    m_items.insert(m_items.begin() + index, std::move(item));
    // A mark after the insertion point moves up one, so it stays before the same thumbnail. A mark
    // equal to index stays put, so it now sits before the new thumbnail.
    if (m_insertMark > index)
        ++m_insertMark;
    relayout();
    // The signal comes after relayout, so listeners already see the new scroll range and geometry.
    emit ImageAdded(index);
    return index;
}

void TThumbnailView::DeleteImage(int index)
{
    if (!validIndex(index))
        return;
    // The key leaves the selection before the item goes, so no key is left without an item. The
    // other selected keys keep their order.
    const uint64_t key = m_items[size_t(index)].key;
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), key), m_selection.end());
    m_items.erase(m_items.begin() + index);
    // A mark past the new end is pulled back to the end; a hidden mark (-1) is unaffected.
    if (m_insertMark > ImageCount())
        m_insertMark = ImageCount();
    relayout();
}

void TThumbnailView::Clear()
{
    // The storage goes too: a gallery of thousands leaves nothing behind.
    std::vector<Item>().swap(m_items);
    std::vector<uint64_t>().swap(m_selection);
    // Drag state is reset without emitting EndDrag, unlike CancelDrag.
    m_insertMark = -1;
    m_dragging = false;
    m_pressed = false;
    relayout();
}

QImage TThumbnailView::Image(int index) const
{
    if (!validIndex(index))
        return {};
    const Item& item = m_items[size_t(index)];
    // With a part, only that rectangle is copied out. Without one, the stored picture is returned,
    // which may be smaller than the one added because of fitted().
    return item.part.isNull() ? item.picture : item.picture.copy(item.part);
}

void TThumbnailView::SetImage(int index, const QImage& picture)
{
    if (!validIndex(index))
        return;
    // A new picture drops any part. No relayout is needed because the cell size does not depend on
    // the picture.
    m_items[size_t(index)].picture = fitted(picture);
    m_items[size_t(index)].part = QRect();
    viewport()->update();
}

int TThumbnailView::ImageID(int index) const
{
    return validIndex(index) ? m_items[size_t(index)].id : -1;
}

void TThumbnailView::SetImageID(int index, int id)
{
    // Invalid indices are ignored. There is no repaint because identifiers are not drawn.
    if (validIndex(index))
        m_items[size_t(index)].id = id;
}

int TThumbnailView::ImageTag(int index) const
{
    return validIndex(index) ? m_items[size_t(index)].tag : -1;
}

void TThumbnailView::SetImageTag(int index, int tag)
{
    if (validIndex(index))
        m_items[size_t(index)].tag = tag;
}

QString TThumbnailView::ImageTopText(int index) const
{
    return validIndex(index) ? m_items[size_t(index)].top : QString();
}

void TThumbnailView::SetImageTopText(int index, const QString& text)
{
    if (!validIndex(index))
        return;
    m_items[size_t(index)].top = text;
    viewport()->update();
}

QString TThumbnailView::ImageBottomText(int index) const
{
    return validIndex(index) ? m_items[size_t(index)].bottom : QString();
}

void TThumbnailView::SetImageBottomText(int index, const QString& text)
{
    if (!validIndex(index))
        return;
    m_items[size_t(index)].bottom = text;
    viewport()->update();
}

bool TThumbnailView::Checked(int index) const
{
    return validIndex(index) && m_items[size_t(index)].checked;
}

void TThumbnailView::SetChecked(int index, bool checked)
{
    if (!validIndex(index))
        return;
    // SetChecked emits nothing; CheckboxClick comes only from a mouse press on the box.
    m_items[size_t(index)].checked = checked;
    viewport()->update();
}

void TThumbnailView::SetAllChecked(bool checked)
{
    for (Item& item : m_items)
        item.checked = checked;
    viewport()->update();
}

int TThumbnailView::IndexOfID(int id) const
{
    // A linear scan in view order, so the first match wins when identifiers repeat.
    for (int i = 0; i < ImageCount(); ++i)
        if (m_items[size_t(i)].id == id)
            return i;
    return -1;
}

QString TThumbnailView::DisplayedTopText(int index) const
{
    // Elided to drawnThumbWidth, which is narrower than the thumbnail width when the view is
    // narrower than one cell. paintItem draws the text in that same width.
    return fontMetrics().elidedText(ImageTopText(index), Qt::ElideRight, drawnThumbWidth());
}

QString TThumbnailView::DisplayedBottomText(int index) const
{
    return fontMetrics().elidedText(ImageBottomText(index), Qt::ElideRight, drawnThumbWidth());
}

int TThumbnailView::indexOfKey(uint64_t key) const
{
    // Maps a selection key back to its current position after moves; this is a linear scan.
    for (int i = 0; i < ImageCount(); ++i)
        if (m_items[size_t(i)].key == key)
            return i;
    return -1;
}

// ---- look

void TThumbnailView::SetThumbSize(int width, int height)
{
    // Each side is at least 16 pixels. An unchanged size returns early and skips relayout.
    width = std::max(width, 16);
    height = std::max(height, 16);
    if (width == m_thumbW && height == m_thumbH)
        return;
    m_thumbW = width;
    m_thumbH = height;
    relayout();
}

void TThumbnailView::SetCheckboxesVisible(bool visible)
{
    m_checkboxes = visible;
    viewport()->update();
}

// ---- selection

int TThumbnailView::SelectedIndex() const
{
    // The back of m_selection is the most recently selected key; -1 also comes back if that key
    // has no item.
    return m_selection.empty() ? -1 : indexOfKey(m_selection.back());
}

void TThumbnailView::SetSelectedIndex(int index)
{
    // Clearing first makes this thumbnail the only selected one; an invalid index leaves the
    // selection empty.
    m_selection.clear();
    if (validIndex(index)) {
        m_selection.push_back(m_items[size_t(index)].key);
        EnsureVisible(index);
    }
    viewport()->update();
}

void TThumbnailView::SetSelected(int index, bool selected)
{
    if (!validIndex(index))
        return;
    const uint64_t key = m_items[size_t(index)].key;
    // Removing before adding moves an already selected key to the end, making it SelectedIndex.
    // Selection [A, B] with SetSelected(A, true) becomes [B, A].
    m_selection.erase(std::remove(m_selection.begin(), m_selection.end(), key), m_selection.end());
    if (selected)
        m_selection.push_back(key);
    viewport()->update();
}

bool TThumbnailView::IsSelected(int index) const
{
    return validIndex(index) &&
           std::find(m_selection.begin(), m_selection.end(), m_items[size_t(index)].key) != m_selection.end();
}

QList<int> TThumbnailView::SelectedIndices() const
{
    // The result follows selection order, not view order, and keys without an item are skipped.
    QList<int> out;
    for (uint64_t key : m_selection) {
        const int i = indexOfKey(key);
        if (i >= 0)
            out.push_back(i);
    }
    return out;
}

// ---- moving

void TThumbnailView::MoveImage(int from, int to)
{
    if (!validIndex(from))
        return;
    // The target is clamped to the last valid index: with five items, MoveImage(0, 10) makes to 4,
    // so the item ends last. Erasing before inserting keeps the insert position within range. Keys
    // travel with the item, so the selection follows it; the insertion mark is not adjusted.
    to = std::clamp(to, 0, ImageCount() - 1);
    if (from == to)
        return;
    Item item = std::move(m_items[size_t(from)]);
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + to, std::move(item));
    viewport()->update();
}

void TThumbnailView::MoveSelected(int insertBefore)
{
    insertBefore = std::clamp(insertBefore, 0, ImageCount());
    std::vector<Item> moving;
    std::vector<Item> staying;
    // Removing each selected item ahead of the insertion point shifts that point down by one.
    int before = 0;  // selected thumbnails ahead of the insertion point
    for (int i = 0; i < ImageCount(); ++i) {
        if (IsSelected(i)) {
            if (i < insertBefore)
                ++before;
            moving.push_back(std::move(m_items[size_t(i)]));
        } else {
            staying.push_back(std::move(m_items[size_t(i)]));
        }
    }
    // Six items with 1 and 4 selected and insertBefore 3: before is 1 and staying is [0,2,3,5]. at
    // is 2, giving [0,2,1,4,3,5]. Keys are untouched, so both stay selected.
    const int at = insertBefore - before;
    staying.insert(staying.begin() + at, std::make_move_iterator(moving.begin()),
                   std::make_move_iterator(moving.end()));
    m_items = std::move(staying);
    viewport()->update();
}

// ---- drag reordering

int TThumbnailView::InsertionPointAt(const QPoint& pos) const
{
    const int n = ImageCount();
    if (n == 0)
        return 0;
    const int cols = columns();
    const int cw = cellWidth();
    const int ch = cellHeight();
    // y is in content coordinates; a point above the content inserts at 0.
    const int y = pos.y() + verticalScrollBar()->value();
    if (y < 0)
        return 0;
    // In one column the point rounds to the nearest row boundary: with ch 240, y 130 gives
    // (130+120)/240 = 1, so the drop goes before item 1.
    if (cols == 1)
        return std::clamp((y + ch / 2) / ch, 0, n);
    // The row is found by rounding down and the column by the nearest cell boundary, clamped
    // inside that row's items. With cols 4, cw 220 and n 10, a point in row 1 at x 500 gives
    // column 2 and so index 6. A row below the last item gives n.
    const int row = y / ch;
    const int first = row * cols;
    if (first >= n)
        return n;
    const int col = std::clamp((pos.x() + cw / 2) / cw, 0, cols);
    return std::clamp(first + col, first, std::min(first + cols, n));
}

void TThumbnailView::SetInsertionMark(int index)
{
    // Any negative index hides the mark; an index past the end is clamped to ImageCount(), which
    // means after the last thumbnail.
    m_insertMark = index < 0 ? -1 : std::min(index, ImageCount());
    viewport()->update();
}

void TThumbnailView::CancelDrag()
{
    // This does nothing unless a drag is running, so EndDrag is emitted once per drag.
    if (!m_dragging)
        return;
    m_dragging = false;
    m_pressed = false;
    SetInsertionMark(-1);
    emit EndDrag();
}

// ---- buttons

void TThumbnailView::SetThumbButtons(const ButtonLayout& layout)
{
    m_buttons = layout;
    // A negative count is stored as 0, meaning no buttons.
    m_buttons.count = std::max(layout.count, 0);
    viewport()->update();
}

// ---- geometry

int TThumbnailView::textHeight() const
{
    return fontMetrics().height();
}

int TThumbnailView::cellWidth() const
{
    return m_thumbW + 2 * kSide;
}

int TThumbnailView::cellHeight() const
{
    // Top text, picture and bottom text are stacked, with kTextGap on both sides of the picture
    // and kPad at the top and bottom of the cell.
    return kPad + textHeight() + kTextGap + m_thumbH + kTextGap + textHeight() + kPad;
}

int TThumbnailView::columns() const
{
    // There is at least one column, even when the viewport is narrower than a cell.
    return std::max(1, viewport()->width() / cellWidth());
}

void TThumbnailView::relayout()
{
    // The row count rounds up: 10 items in 4 columns take 3 rows. The scroll range is the content
    // height minus the viewport height, and 0 when everything fits.
    const int rows = (ImageCount() + columns() - 1) / columns();
    const int total = rows * cellHeight();
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(std::max(1, viewport()->height()));
    // One arrow step of the scroll bar moves a quarter of a cell.
    bar->setSingleStep(std::max(1, cellHeight() / 4));
    viewport()->update();
}

int TThumbnailView::drawnThumbWidth() const
{
    // A single column narrower than one cell shrinks the picture area to fit.
    if (viewport()->width() < cellWidth())
        return std::max(16, viewport()->width() - 2 * kSide);
    return m_thumbW;
}

QRect TThumbnailView::ItemRect(int index) const
{
    if (!validIndex(index))
        return {};
    const int cols = columns();
    // Cells are laid out row by row. y subtracts the scroll value so the rectangle is in viewport
    // coordinates. The width uses drawnThumbWidth, so a narrow single column fits the viewport.
    const int x = (index % cols) * cellWidth();
    const int y = (index / cols) * cellHeight() - verticalScrollBar()->value();
    return {x, y, drawnThumbWidth() + 2 * kSide, cellHeight()};
}

QRect TThumbnailView::ThumbRect(int index) const
{
    const QRect cell = ItemRect(index);
    if (cell.isNull())
        return {};
    // The picture area starts below the top text line and its gap.
    return {cell.x() + kSide, cell.y() + kPad + textHeight() + kTextGap, drawnThumbWidth(), m_thumbH};
}

QRect TThumbnailView::CheckboxRect(int index) const
{
    const QRect t = ThumbRect(index);
    if (t.isNull() || !m_checkboxes)
        return {};
    // The check box sits at a fixed offset from the top left of the picture area.
    return {t.x() + kCheckOffset, t.y() + kCheckOffset, kCheckSize, kCheckSize};
}

QRect TThumbnailView::ButtonRect(int index, int button) const
{
    const QRect t = ThumbRect(index);
    if (t.isNull() || button < 0 || button >= m_buttons.count)
        return {};
    const int s = m_buttons.size;
    // Buttons are right-aligned inside the picture area and stacked downward. With size 16,
    // spacing 3 and margin 3, button 1 starts at top + 3 + 19.
    const int x = t.right() + 1 - m_buttons.margin - s;
    const int y = t.y() + m_buttons.margin + button * (s + m_buttons.spacing);
    return {x, y, s, s};
}

int TThumbnailView::IndexAt(const QPoint& pos) const
{
    // Negative coordinates are rejected before dividing, because integer division rounds toward
    // zero: -5/220 would otherwise land in column 0.
    if (pos.x() < 0 || pos.y() + verticalScrollBar()->value() < 0)
        return -1;
    const int cols = columns();
    const int col = pos.x() / cellWidth();
    // A point right of the last full column lies in no cell.
    if (col >= cols)
        return -1;
    const int row = (pos.y() + verticalScrollBar()->value()) / cellHeight();
    const int index = row * cols + col;
    return validIndex(index) ? index : -1;
}

QString TThumbnailView::HintAt(const QPoint& pos) const
{
    const int index = IndexAt(pos);
    if (index < 0)
        return {};
    // A button's hint takes precedence. Over a button with no GetButtonHint set, the hint is
    // empty, not the top text.
    for (int b = 0; b < m_buttons.count; ++b)
        if (ButtonRect(index, b).contains(pos))
            return GetButtonHint ? GetButtonHint(b) : QString();
    return ImageTopText(index);
}

void TThumbnailView::EnsureVisible(int index)
{
    const QRect r = ItemRect(index);
    if (r.isNull())
        return;
    QScrollBar* bar = verticalScrollBar();
    // Scrolls by the least amount: up to align the cell's top, or down to align its bottom. The
    // top wins when the cell is taller than the viewport.
    if (r.top() < 0)
        bar->setValue(bar->value() + r.top());
    else if (r.bottom() >= viewport()->height())
        bar->setValue(bar->value() + r.bottom() - viewport()->height() + 1);
}

// ---- rotation

QImage TThumbnailView::RotateQuarter(const QImage& picture, bool clockwise)
{
    if (picture.isNull())
        return picture;
    QTransform turn;
    turn.rotate(clockwise ? 90 : -90);
    // Converting to ARGB32 keeps transparency through the turn. Drawing the result onto a white
    // RGB32 image then turns transparent pixels white.
    const QImage turned = picture.convertToFormat(QImage::Format_ARGB32).transformed(turn);
    QImage out(turned.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    // The resolutions are swapped because a quarter turn swaps the axes.
    out.setDotsPerMeterX(picture.dotsPerMeterY());
    out.setDotsPerMeterY(picture.dotsPerMeterX());
    QPainter p(&out);
    p.drawImage(0, 0, turned);
    return out;
}

void TThumbnailView::RotateImage(int index, bool clockwise)
{
    if (!validIndex(index))
        return;
    Item& item = m_items[size_t(index)];
    // Image gives only the shown part, so the turn bakes the part into the stored picture, and the
    // part is cleared afterwards.
    item.picture = RotateQuarter(Image(index), clockwise);
    item.part = QRect();
    viewport()->update();
}

}  // namespace kolba::platform
