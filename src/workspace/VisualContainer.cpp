// The visual container: conversions, page, scrolling, grid, objects, painting.
#include "workspace/VisualContainer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "workspace/LogicalCanvas.h"

namespace {

// Truncates toward zero, not toward minus infinity, so 2.7 gives 2 and -2.7 gives -2; the scroll
// limits below rely on this when their terms are negative.
int truncInt(long double v)
{
    return static_cast<int>(std::trunc(v));
}

}  // namespace

TVisualContainer::TVisualContainer(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameStyle(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    resize(200, 200);
    // The cell sizes in millimetres are worked out once here from the 150-pixel defaults at the
    // starting scale of 100; later calls to SetScale or SetCellWidth do not recompute them.
    m_cellLogWidth = ScreenToLog(m_cellWidth);
    m_cellLogHeight = ScreenToLog(m_cellHeight);
    // Bar changes made by RecalcScrollRanges itself are filtered out through m_updatingBars in the
    // handlers, so these connections do not loop back.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TVisualContainer::onVerticalBar);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &TVisualContainer::onHorizontalBar);
    RecalcScrollRanges();
}

TVisualContainer::~TVisualContainer() = default;

// ---- conversions ----

int TVisualContainer::PixelsPerInch() const
{
    return logicalDpiX();
}

// The length is converted first and the pixel origin from the last RecalcScrollRanges is added
// afterwards; ScreenToLog below reverses this order.
void TVisualContainer::LogToScreen(long double lX, long double lY, int& sX, int& sY) const
{
    sX = LogToScreen(lX) + m_originX;
    sY = LogToScreen(lY) + m_originY;
}

void TVisualContainer::ScreenToLog(int sX, int sY, long double& lX, long double& lY) const
{
    lX = ScreenToLog(sX - m_originX);
    lY = ScreenToLog(sY - m_originY);
}

int TVisualContainer::LogToScreen(long double Value) const
{
    return kolba::geometry::LogToScreenLength(Value, PixelsPerInch(), m_scale);
}

long double TVisualContainer::ScreenToLog(int Value) const
{
    return kolba::geometry::ScreenToLogLength(Value, PixelsPerInch(), m_scale);
}

// ---- page, zoom, scrolling ----

void TVisualContainer::SetLogicalWidth(long double v)
{
    m_logicalWidth = v;
    RecalcScrollRanges();
    viewport()->update();
}

void TVisualContainer::SetLogicalHeight(long double v)
{
    m_logicalHeight = v;
    RecalcScrollRanges();
    viewport()->update();
}

void TVisualContainer::SetScale(long double percent)
{
    m_scale = percent;
    RecalcScrollRanges();
    viewport()->update();
}

// The top row is clamped to [0, limit], where limit is both margins in millimetres plus the page
// height, less the viewport height. For example, a 300 mm page with 5 mm margins and a 100 mm
// viewport gives 210. When the page is shorter than the viewport, limit is negative and std::max
// yields 0.
void TVisualContainer::SetTopRow(int v)
{
    const int limit =
        truncInt(truncInt(ScreenToLog(2 * m_otstup)) + m_logicalHeight - truncInt(ScreenToLog(viewport()->height())));
    m_topRow = std::max(0, std::min(v, limit));
    RecalcScrollRanges();
    viewport()->update();
}

void TVisualContainer::SetLeftCol(int v)
{
    // Unlike the vertical limit, the horizontal limit has no margin term.
    const int limit = truncInt(m_logicalWidth - truncInt(ScreenToLog(viewport()->width())));
    m_leftCol = std::max(0, std::min(v, limit));
    RecalcScrollRanges();
    viewport()->update();
}

// For example, Max 299 and Page 100 give the range 0..200. Max 0 gives 0..0, and the page step is
// never below 1.
void TVisualContainer::updateBar(QScrollBar* bar, const kolba::geometry::TScrollAxis& axis)
{
    // The bar's last position is Max - Page + 1, as the range includes both ends.
    const int maxPos = axis.Max > 0 ? std::max(0, axis.Max - axis.Page + 1) : 0;
    bar->setRange(0, maxPos);
    bar->setPageStep(std::max(1, axis.Page));
    bar->setSingleStep(1);
    bar->setValue(axis.Pos);
}

void TVisualContainer::RecalcScrollRanges()
{
    using kolba::geometry::ComputeScrollAxis;
    // When Max comes back as 0, the page fits in the view, so the scroll position is reset to 0
    // before the bars are set.
    m_vert = ComputeScrollAxis(m_logicalHeight, viewport()->height(), m_topRow, *this);
    if (m_vert.Max == 0)
        m_topRow = 0;
    m_originY = m_vert.Origin;
    m_horz = ComputeScrollAxis(m_logicalWidth, viewport()->width(), m_leftCol, *this);
    if (m_horz.Max == 0)
        m_leftCol = 0;
    m_originX = m_horz.Origin;

    // setValue emits valueChanged. The flag makes the handlers ignore that signal. The previous
    // value is restored rather than cleared, so a nested call leaves an outer call's guard in
    // place.
    const bool wasUpdating = m_updatingBars;
    m_updatingBars = true;
    updateBar(verticalScrollBar(), m_vert);
    updateBar(horizontalScrollBar(), m_horz);
    m_updatingBars = wasUpdating;
}

void TVisualContainer::onVerticalBar(int value)
{
    if (!m_updatingBars)
        SetTopRow(value);
}

void TVisualContainer::onHorizontalBar(int value)
{
    if (!m_updatingBars)
        SetLeftCol(value);
}

// ---- grid ----

TCellPoint TVisualContainer::GetCellPos(int /*ACellWidth*/, int index) const
{
    const int cols = std::max(1, m_cellWidth > 0 ? width() / m_cellWidth : 1);
    const int row = static_cast<int>(std::ceil(static_cast<double>(index) / cols)) - 1;
    const int column = index - cols * row - 1;
    return {column * m_cellWidth, row * m_cellHeight};
}

void TVisualContainer::FitToCells()
{
    // next is the top of the cell after the last object. Adding one cell height and two margins
    // makes the page reach the bottom of that row. The width is the whole cells that fit in the
    // widget, plus two margins.
    const TCellPoint next = GetCellPos(m_cellWidth, ObjectCount() + 1);
    SetLogicalHeight(truncInt(ScreenToLog(next.Y) + m_cellLogHeight + 2 * ScreenToLog(m_otstup)));
    SetLogicalWidth(
        truncInt(truncInt(ScreenToLog(width()) / m_cellLogWidth) * m_cellLogWidth + 2 * ScreenToLog(m_otstup)));
}

// Vertex 0 and 2 are taken as the top-left and bottom-right corners. An object above the view is
// brought to the top with one margin above it. An object below the view has its bottom placed one
// margin clear of the bottom edge. Otherwise nothing changes and nothing is repainted.
void TVisualContainer::SetupSelectedObject(int SelectedIndex)
{
    TBaseVisualObject* obj = Object(SelectedIndex);
    if (!obj)
        return;
    const int m = truncInt(ScreenToLog(m_otstup));
    const TFloatPoint tl = obj->Vertex(0);
    const TFloatPoint br = obj->Vertex(2);
    const int visible = truncInt(ScreenToLog(height()));
    if (m_topRow > m + tl.Y) {
        m_topRow = truncInt(tl.Y) - m;
    } else if (truncInt(ScreenToLog(height()) + m_topRow) < m + br.Y) {
        m_topRow = truncInt(br.Y) + truncInt(ScreenToLog(2 * m_otstup)) - visible;
    } else {
        return;
    }
    RecalcScrollRanges();
    viewport()->update();
}

// ---- objects ----

TBaseVisualObject* TVisualContainer::Object(int i) const
{
    // Any out-of-range index, including -1 for no selection, gives nullptr; SelectedObject relies
    // on this.
    if (i < 0 || i >= ObjectCount())
        return nullptr;
    return m_objects[static_cast<size_t>(i)].get();
}

TBaseVisualObject* TVisualContainer::AddRectObject(TVisualObjectClass AObjectType)
{
    if (!AObjectType)
        return nullptr;
    // The object is placed in cell number ObjectCount() after the push, which is its own index
    // plus one. Its pixel cell position is scaled to millimetres by the ratio of the cell's
    // logical size to its pixel size. For example, with 3 columns the second object lands one cell
    // width right of the margin. The two construct points are opposite corners one cell apart.
    std::unique_ptr<TBaseVisualObject> owned = AObjectType(this);
    TBaseVisualObject* obj = owned.get();
    obj->OnChange = [this](TBaseVisualObject*) { viewport()->update(); };
    m_objects.push_back(std::move(owned));
    obj->SetConstructing(true);
    const TCellPoint cell = GetCellPos(m_cellWidth, ObjectCount());
    const long double margin = ScreenToLog(m_otstup);
    const TFloatPoint p{margin + static_cast<long double>(cell.X) / m_cellWidth * m_cellLogWidth,
                        static_cast<long double>(cell.Y) / m_cellHeight * m_cellLogHeight + margin};
    obj->SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point(p));
    obj->SendCommand(VO_CONSTRUCTPOINT, TVOParams::Point({p.X + m_cellLogWidth, p.Y + m_cellLogHeight}));
    obj->SetConstructing(false);
    m_currentObject = obj;
    return obj;
}

void TVisualContainer::DeleteObject(TBaseVisualObject* obj)
{
    // A pointer that is not in the list is ignored. Erasing an object before the selected index
    // leaves m_selected pointing at the object that followed it; m_selected is only reset when it
    // falls past the end.
    auto it = std::find_if(m_objects.begin(), m_objects.end(), [obj](const auto& o) { return o.get() == obj; });
    if (it == m_objects.end())
        return;
    if (m_currentObject == obj) {
        m_currentObject = nullptr;
        m_dragging = false;
        m_constructing = false;
    }
    m_objects.erase(it);
    if (m_selected >= ObjectCount())
        m_selected = -1;
    viewport()->update();
}

void TVisualContainer::SetSelected(int v)
{
    // The handler is not called when the value is unchanged. No range check is made, and -1 means
    // no selection.
    if (v == m_selected)
        return;
    m_selected = v;
    if (OnObjectSelect)
        OnObjectSelect(this, v);
    viewport()->update();
}

TBaseVisualObject* TVisualContainer::SelectedObject() const
{
    return Object(m_selected);
}

void TVisualContainer::SetVertexEnabled(bool v)
{
    m_vertexEnabled = v;
    viewport()->update();
}

void TVisualContainer::SetBorderColor(const QColor& c)
{
    m_borderColor = c;
    viewport()->update();
}

void TVisualContainer::SetBorderShow(bool v)
{
    m_borderShow = v;
    viewport()->update();
}

void TVisualContainer::SetBorderStyle(TBorderStyle s)
{
    m_borderStyle = s;
    if (s == TBorderStyle::bsSingle)
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    else
        setFrameStyle(QFrame::NoFrame);
}

Qt::CursorShape TVisualContainer::GetHitCursor(int kind) const
{
    switch (kind) {
    case crkBody: return Qt::SizeAllCursor;
    case crkSizeWE: return Qt::SizeHorCursor;
    case crkSizeNS: return Qt::SizeVerCursor;
    case crkSizeNWSE: return Qt::SizeFDiagCursor;
    case crkSizeNESW: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}

int TVisualContainer::HitTestAt(int x, int y, uint32_t& hitCode) const
{
    hitCode = 0;
    // The scan runs from last to first because later objects are painted over earlier ones. The
    // first nonzero code wins.
    for (int i = ObjectCount() - 1; i >= 0; --i) {
        const uint32_t code =
            m_objects[static_cast<size_t>(i)]->SendCommand(VO_HITTEST, TVOParams::Hit(*this, x, y, 3));
        if (code != 0) {
            hitCode = code;
            return i;
        }
    }
    return -1;
}

// ---- painting and events ----

void TVisualContainer::ClientFillWhite(QPainter& painter)
{
    painter.fillRect(viewport()->rect(), Qt::white);
}

void TVisualContainer::PaintObjects(QPainter& painter, bool vertexEnabled)
{
    TLogicalCanvas canvas(&painter, *this);
    for (int i = 0; i < ObjectCount(); ++i) {
        // The painter's current pen is copied so its other attributes are kept, and only the
        // colour is replaced for each object.
        QPen pen = painter.pen();
        pen.setColor(i == m_selected ? palette().color(QPalette::Highlight) : QColor(0xE2, 0xE2, 0xE2));
        painter.setPen(pen);
        m_objects[static_cast<size_t>(i)]->Draw(canvas, vertexEnabled);
    }
}

void TVisualContainer::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    ClientFillWhite(painter);
    PaintObjects(painter, m_vertexEnabled);
}

void TVisualContainer::resizeEvent(QResizeEvent* event)
{
    // The viewport's size feeds ComputeScrollAxis, so the ranges and origins are recomputed after
    // each resize.
    QAbstractScrollArea::resizeEvent(event);
    RecalcScrollRanges();
}
