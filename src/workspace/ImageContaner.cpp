#include "workspace/ImageContaner.h"

#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "platform/Rounding.h"
#include "workspace/LogicalCanvas.h"

Q_LOGGING_CATEGORY(lcImageViews, "kolba.workspace.views")

namespace {

// Paints a shown page white, page border included (both views' ClearImage).
void BlankPage(QImage& image, const ICoordConvert& conv, long double width, long double height)
{
    if (image.isNull())
        return;
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white));
    painter.setBrush(Qt::white);
    TLogicalCanvas canvas(&painter, conv);
    canvas.DrawRect(0, 0, width, height, 1);
}

constexpr QImage::Format kPageFormat = QImage::Format_BGR888;

// A white page bitmap; null when a side is not positive.
QImage whitePage(int w, int h)
{
    if (w <= 0 || h <= 0)
        return QImage();
    QImage img(w, h, kPageFormat);
    img.fill(Qt::white);
    return img;
}

// Draws a page of the file into `img`; a file that fails to decode leaves it white.
TCurImgParamsPoint drawFilePage(TDrawCurrentImage& draw, QImage& img, const QString& path, int page)
{
    TCurImgParamsPoint r;
    if (img.isNull())
        return r;
    try {
        r = draw.GetCurrentImage(img.width(), img.height(), img, path, page);
    } catch (const std::exception& e) {
        qCWarning(lcImageViews) << "cannot draw" << path << "page" << page << ":" << e.what();
        img.fill(Qt::white);
        r = TCurImgParamsPoint{};
    }
    return r;
}

}  // namespace

// ---- TImageCell ----

void TImageCell::Draw(TLogicalCanvas& Canvas, bool VertexEnabled)
{
    const TFloatPoint a = GetBasePoint(0);
    const TFloatPoint b = GetBasePoint(1);
    Canvas.DrawRectGDI(a.X, a.Y, b.X, b.Y, 1);
    TRectVisualObject::Draw(Canvas, VertexEnabled);
}

void TImageCell::AddCellObject(TVisualObjectClass /*AObjectType*/) {}

// ---- TViewImageContaner ----

TViewImageContaner::TViewImageContaner(QWidget* parent) : TVisualContainer(parent)
{
    SetBorderStyle(TBorderStyle::bsSingle);
    resize(200, 200);
    SetLogicalWidthOnly(210);
    SetLogicalHeightOnly(297);
    SetOtstup(0);
    SetCellLogWidth(210);
    SetCellLogHeight(297);
    SetVertexEnabled(true);
    RecalcScrollRanges();
    AddRectObject(VisualObjectClassOf<TImageCell>());
    m_etalonWidth = LogicalWidth();
    m_etalonHeight = LogicalHeight();
    sizeImageToPage();
    m_etalon = m_image.copy();
}

TViewImageContaner::~TViewImageContaner() = default;

void TViewImageContaner::sizeImageToPage()
{
    m_image = whitePage(LogToScreen(LogicalWidth()), LogToScreen(LogicalHeight()));
}

bool TViewImageContaner::ShowNewImage(const TCurImgParamsPoint& params)
{
    if (params.DPI == 0)
        return false;
    const long double w = static_cast<long double>(params.Width) / params.DPI * 25.4L;
    const long double h = static_cast<long double>(params.Height) / params.DPI * 25.4L;
    SetLogicalWidth(w);
    SetLogicalHeight(h);
    m_etalonWidth = w;
    m_etalonHeight = h;

    sizeImageToPage();
    m_curImageParams = drawFilePage(m_draw, m_image, m_currentImagePath, m_multiPageIndex);
    m_etalon = m_image.copy();

    SetCellLogWidth(LogicalWidth() - Otstup());
    SetCellLogHeight(LogicalHeight() - Otstup());

    if (m_pos1.X == 0 && m_pos1.Y == 0) {
        m_pos0 = {0, 0};
        m_pos1 = {ScreenToLog(m_image.width()), ScreenToLog(m_image.height())};
    }

    CurrentObjectMovi();
    ImageRotate(m_rotateImage);
    ImageRefreshExt();
    SetCurrentObjectVisible(m_currentObjectVisible);
    return true;
}

void TViewImageContaner::CurrentObjectMovi()
{
    TBaseVisualObject* frame = Frame();
    if (!frame)
        return;
    const long double m = ScreenToLog(Otstup());
    const long double zero = 10;
    const TFloatPoint tl{m_pos0.X + m, m_pos0.Y + m};
    TFloatPoint br{m_pos1.X - m, m_pos1.Y - m};
    br.X = std::max(br.X, tl.X + zero);
    br.Y = std::max(br.Y, tl.Y + zero);
    // Base points are set directly: going through the vertex rules would
    // measure the new corner against the previous frame.
    frame->BeginUpdate();
    frame->SetBasePoint(0, tl);
    frame->SetBasePoint(1, br);
    frame->EndUpdate();
}

void TViewImageContaner::ImageRefreshExt()
{
    m_image = m_etalon.copy();
    if (!m_image.isNull()) {
        int x0, x1, y0, y1;
        if (TBaseVisualObject* frame = Frame()) {
            const TFloatPoint a = frame->Vertex(0);
            const TFloatPoint b = frame->Vertex(2);
            x0 = LogToScreen(a.X);
            x1 = LogToScreen(b.X);
            y0 = LogToScreen(a.Y);
            y1 = LogToScreen(b.Y);
        } else {
            x0 = 0;
            x1 = LogToScreen(LogicalWidth());
            y0 = 0;
            y1 = LogToScreen(LogicalHeight());
        }
        const int pw = LogToScreen(LogicalWidth());
        const int ph = LogToScreen(LogicalHeight());
        m_draw.CutFieldExtImage(m_image, 10, x0, x1, y0, y1, pw, ph, true, 200, Scale(), m_showOnlyRealImage);
        m_draw.WaterMark(m_image, x0, x1, y0, y1, Scale(), m_waterMarkSize, m_waterMarkColor, m_waterMarkStyle,
                         m_waterMarkShow, m_waterMarkTransponent);
        m_draw.ImageBrightContrast(m_image, x0, x1, y0, y1, m_contrast, m_brightnes, false, m_brgCntrViewMode);
    }
    viewport()->update();
}

void TViewImageContaner::ImageRotate(int var_rotate)
{
    if (!m_etalon.isNull())
        m_draw.ImageRotate(m_etalon, var_rotate);
    if (var_rotate == 90 || var_rotate == 270)
        std::swap(m_etalonWidth, m_etalonHeight);
    SetLogicalWidth(m_etalonWidth);
    SetLogicalHeight(m_etalonHeight);
    ImageRefreshExt();
}

void TViewImageContaner::ImageRotate()
{
    TurnImageAndFrame(90);
}

void TViewImageContaner::ImageRotate270()
{
    TurnImageAndFrame(270);
}

void TViewImageContaner::TurnImageAndFrame(int var_rotate)
{
    if (!m_etalon.isNull())
        m_draw.ImageRotate(m_etalon, var_rotate);
    VertexRotate(var_rotate);
    std::swap(m_etalonWidth, m_etalonHeight);
    SetLogicalWidth(m_etalonWidth);
    SetLogicalHeight(m_etalonHeight);
    ImageRefreshExt();
}

void TViewImageContaner::VertexRotate(int var_rotate)
{
    TBaseVisualObject* frame = Frame();
    if (!frame)
        return;
    const long long turns = kolba::RoundHalfEven(static_cast<long double>(var_rotate) / 90.0L);
    for (long long k = 1; k <= turns; ++k) {
        const long double S = (k % 2 == 1) ? LogicalWidth() : LogicalHeight();
        const TFloatPoint a = frame->Vertex(0);
        const TFloatPoint b = frame->Vertex(2);
        const long double nx0 = a.Y, ny0 = S - b.X, nx1 = b.Y, ny1 = S - a.X;
        frame->SetVertex(3, {nx0, ny1});
        frame->SetVertex(1, {nx1, ny0});
        frame->SetVertex(0, {nx0, ny0});
        frame->SetVertex(2, {nx1, ny1});
    }
}

void TViewImageContaner::ClearImage()
{
    BlankPage(m_image, *this, LogicalWidth(), LogicalHeight());
    viewport()->update();
}

void TViewImageContaner::SetCurrentObjectVisible(bool v)
{
    m_currentObjectVisible = v;
    if (v) {
        if (!Frame()) {
            m_image = m_etalon.copy();
            SetCurrentObject(AddRectObject(VisualObjectClassOf<TImageCell>()));
        }
    } else if (TBaseVisualObject* frame = Frame()) {
        DeleteObject(frame);
        SetCurrentObject(nullptr);
    }
    viewport()->update();
}

void TViewImageContaner::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    ClientFillWhite(painter);
    if (Frame() && !m_image.isNull())
        painter.drawImage(QPoint(OriginX(), OriginY()), m_image);
    if (BorderShow()) {
        TLogicalCanvas canvas(&painter, *this);
        canvas.DrawRectGDIRamka(0, 0, LogicalWidth(), LogicalHeight(), 1);
    }
    PaintObjects(painter, true);
}

void TViewImageContaner::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        TVisualContainer::mouseReleaseEvent(event);
        m_image = m_etalon.copy();
        ImageRefreshExt();
        viewport()->update();
        if (OnChangePosVertex)
            OnChangePosVertex(this, Selected());
    } else if (event->button() == Qt::RightButton) {
        if (OnRClickMouse)
            OnRClickMouse(this, Selected());
    }
}

void TViewImageContaner::keyPressEvent(QKeyEvent* event)
{
    // The frame is neither deleted nor navigated from the keyboard.
    event->ignore();
}

// ---- TViewAssemblyImageContaner ----

TViewAssemblyImageContaner::TViewAssemblyImageContaner(QWidget* parent) : TVisualContainer(parent)
{
    SetBorderStyle(TBorderStyle::bsSingle);
    resize(200, 200);
    SetBorderShow(true);
    SetBorderColor(QColor(192, 192, 192));
    SetLogicalWidthOnly(210);
    SetLogicalHeightOnly(297);
    SetOtstup(2);
    SetCellLogWidth(208);
    SetCellLogHeight(295);
    SetVertexEnabled(false);
    TVisualContainer::RecalcScrollRanges();
    m_image = whitePage(LogToScreen(LogicalWidth()), LogToScreen(LogicalHeight()));
}

TViewAssemblyImageContaner::~TViewAssemblyImageContaner() = default;

void TViewAssemblyImageContaner::drawPage()
{
    m_image = whitePage(LogToScreen(LogicalWidth()), LogToScreen(LogicalHeight()));
    drawFilePage(m_draw, m_image, m_currentImagePath, m_multiPageIndex);
    m_etalon = m_image.copy();
}

bool TViewAssemblyImageContaner::ShowNewImage()
{
    if (!m_draw.CheckCurrentImage(m_currentImagePath))
        return false;
    const TFloatPoint size = m_draw.GetCurrentLogSize(m_currentImagePath, {LogicalWidth(), LogicalHeight()});
    SetLogicalWidth(size.X);
    SetLogicalHeight(size.Y);
    SetCellLogWidth(size.X);
    SetCellLogHeight(size.Y);
    drawPage();
    viewport()->update();
    return true;
}

void TViewAssemblyImageContaner::SetScale(long double percent)
{
    TVisualContainer::SetScale(percent);
    drawPage();
    viewport()->update();
}

void TViewAssemblyImageContaner::ClearImage()
{
    BlankPage(m_image, *this, LogicalWidth(), LogicalHeight());
    viewport()->update();
}

void TViewAssemblyImageContaner::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    ClientFillWhite(painter);
    if (!m_image.isNull())
        painter.drawImage(QPoint(OriginX(), OriginY()), m_image);
    if (BorderShow()) {
        TLogicalCanvas canvas(&painter, *this);
        canvas.DrawRectGDIRamka(0, 0, LogicalWidth(), LogicalHeight(), 1);
    }
}

void TViewAssemblyImageContaner::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
}
