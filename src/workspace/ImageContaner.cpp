// The page views: the gallery page with its crop frame, previews and tiles, the
// assembled page; the viewer benchmark's exit once a page is shown.
#include "workspace/ImageContaner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <new>
#include <utility>

#include "platform/Failure.h"
#include "platform/Rounding.h"
#include "shell/uLocalization.h"
#include "workspace/Bitmap24.h"
#include "workspace/GreyReduce.h"
#include "workspace/LogicalCanvas.h"
#include "workspace/uPageJobs.h"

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

namespace {

// Pages at the zoom up to this many pixels are kept whole; larger ones are
// painted from tiles of what the viewport shows.
constexpr long long kWholePageLimit = 1LL << 22;

// A page of this many pixels or more is held in compressed bands where its file
// hands its rows (8-bit grey or RGB PNG and TIFF), else a grey one a byte a
// pixel. Smaller pages are read as they were.
constexpr qint64 kGreySourceFrom = TPageBands::kHeldFrom;

// Page pixels around the viewport that a tile also holds, so that previews
// are right at its edges and small scrolls reuse it.
constexpr int kTileMargin = 4;

// The rectangle r of a page turned `turns` quarters left, on the unturned
// page of size (sw, sh).
QRect Unturned(const QRect& r, int turns, int sw, int sh)
{
    switch (turns & 3) {
    case 1: return QRect(sw - (r.y() + r.height()), r.x(), r.height(), r.width());
    case 2: return QRect(sw - (r.x() + r.width()), sh - (r.y() + r.height()), r.width(), r.height());
    case 3: return QRect(r.y(), sh - (r.x() + r.width()), r.height(), r.width());
    default: return r;
    }
}

// The rectangle of the unturned page u (pixels of a page of size sw x sh)
// in pixels of the page as read.
QRectF OnSource(const QRect& u, QSize source, int sw, int sh)
{
    const qreal fx = qreal(source.width()) / sw;
    const qreal fy = qreal(source.height()) / sh;
    return QRectF(u.x() * fx, u.y() * fy, u.width() * fx, u.height() * fy);
}

// Viewer benchmark (bench/peer-viewer-big.sh): with KOLBA_EXIT_AFTER_PAGE_SHOWN set to
// the exec time in nanoseconds (CLOCK_REALTIME), the program prints the milliseconds
// from its exec to the first paint of a page's pixels and ends. Answers whether it
// ended the program.
bool ExitAfterPageShownIfAsked()
{
    const char* const asked = std::getenv("KOLBA_EXIT_AFTER_PAGE_SHOWN");
    if (!asked)
        return false;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long ns = now.tv_sec * 1000000000LL + now.tv_nsec;
    std::printf("page-shown-ms %.1f\n", (ns - std::atoll(asked)) / 1e6);
    std::fflush(stdout);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    return true;
}

}  // namespace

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
    pageChanged();
}

TViewImageContaner::~TViewImageContaner() = default;

void TViewImageContaner::sizeImageToPage()
{
    m_screenSize = QSize(std::max(0, LogToScreen(LogicalWidth())), std::max(0, LogToScreen(LogicalHeight())));
}

QSize TViewImageContaner::turnedSize() const
{
    return (m_turns & 1) ? m_screenSize.transposed() : m_screenSize;
}

bool TViewImageContaner::keepsWholePage() const
{
    return (long long)m_screenSize.width() * m_screenSize.height() <= kWholePageLimit;
}

void TViewImageContaner::pageChanged()
{
    ++m_pageGeneration;
    ++m_previewGeneration;
    m_etalon = QImage();
    m_image = QImage();
    m_etalonValid = false;
    m_imageValid = false;
    m_etalonTile = TTile{};
    m_shownTile = TTile{};
}

const QImage& TViewImageContaner::Etalon() const
{
    if (!m_etalonValid) {
        m_etalon = etalonPart(QRect(QPoint(0, 0), turnedSize()));
        m_etalonValid = true;
    }
    return m_etalon;
}

const QImage& TViewImageContaner::Image() const
{
    if (!m_imageValid) {
        const QImage& e = Etalon();
        if (e.isNull() || m_shown == TShown::Etalon) {
            m_image = e;
        } else if (m_shown == TShown::Blank) {
            m_image = whitePage(e.width(), e.height());
        } else {
            m_image = e.copy();
            applyPreviews(m_image, 0, 0);
        }
        m_imageValid = true;
    }
    return m_image;
}

QSize TViewImageContaner::sourceSize() const
{
    return m_bands.isNull() ? m_source.size() : m_bands.size();
}

void TViewImageContaner::cannotShow(const QString& reasonText) const
{
    if (m_cannotShow.isEmpty())
        m_cannotShow =
            TextOf(QStringLiteral("msgFileNotOpened")).arg(QDir::toNativeSeparators(m_currentImagePath), reasonText);
}

void TViewImageContaner::cannotShow(const std::exception& e) const
{
    qCWarning(lcImageViews) << "cannot show" << m_currentImagePath << ":" << e.what();
    cannotShow(FailureText(e, m_currentImagePath));
}

QImage TViewImageContaner::sourcePiece(const QRect& cut) const
{
    QImage piece;
    try {
        piece = m_bands.isNull() ? m_source.copy(cut) : m_bands.Copy(cut);
    } catch (const std::exception& e) {
        cannotShow(e);
        return QImage();
    }
    if (piece.format() == QImage::Format_Grayscale8)
        piece.convertTo(QImage::Format_BGR888);
    return piece;
}

void TViewImageContaner::sourceMeans(const QRect& s, int mean[3]) const
{
    const int x0 = s.left(), x1 = s.left() + std::max(1, s.width());
    const int y0 = s.top(), y1 = s.top() + std::max(1, s.height());
    if (m_bands.isNull()) {
        kolba::workspace::ChannelMeans(m_source, x0, x1, y0, y1, mean);
        return;
    }
    try {
        m_bands.Means(x0, x1, y0, y1, mean);
    } catch (const std::exception& e) {
        // The page is still drawn; only the preview's pivot is neutral.
        qCWarning(lcImageViews) << "cannot show" << m_currentImagePath << ":" << e.what();
        mean[0] = mean[1] = mean[2] = 128;
    }
}

QImage TViewImageContaner::etalonPart(const QRect& r) const
{
    const int sw = m_screenSize.width();
    const int sh = m_screenSize.height();
    const QRect u = Unturned(r, m_turns, sw, sh);
    QImage part = whitePage(u.width(), u.height());
    const QSize source = sourceSize();
    if (part.isNull() || source.isEmpty())
        return m_turns & 3 ? kolba::workspace::RotateCounterClockwise(part, (m_turns & 3) * 90) : part;
    if (u == QRect(0, 0, sw, sh)) {
        // A grey page is reduced to the levels Qt's smooth scaling gives its 32-bit
        // copy, without the copy; one not reduced on both sides is scaled through it.
        const bool grey = m_bands.isNull() ? m_source.format() == QImage::Format_Grayscale8 : !m_bands.isColour();
        QImage scaled;
        if (m_bands.isColour()) {
            // Qt's smooth scaling of the 24-bit page, from the bands.
            try {
                scaled = m_bands.Reduce(sw, sh);
                if (scaled.isNull())
                    scaled =
                        m_bands.Copy(m_bands.rect()).scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            } catch (const std::exception& e) {
                cannotShow(e);
            }
        } else if (!grey) {
            scaled = m_source.scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (scaled.isNull() && !m_source.isNull())  // Qt's 32-bit copy of the page could not be made
                cannotShow(std::bad_alloc());
        } else {
            try {
                scaled = m_bands.isNull() ? kolba::workspace::ReduceGrey(m_source, sw, sh) : m_bands.Reduce(sw, sh);
                if (!scaled.isNull())
                    scaled.convertTo(QImage::Format_RGB32);
                else
                    scaled = (m_bands.isNull() ? m_source : m_bands.Copy(m_bands.rect()))
                                 .convertToFormat(QImage::Format_RGB32)
                                 .scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            } catch (const std::exception& e) {
                cannotShow(e);
            }
        }
        QPainter p(&part);
        p.drawImage(QPoint(0, 0), scaled);
    } else {
        // Only the pixels under the part, with one around for the filter.
        const QRectF want = OnSource(u, source, sw, sh);
        const QRect cut = want.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(QPoint(0, 0), source));
        const QImage piece = sourcePiece(cut);
        QPainter p(&part);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, u.width(), u.height()), piece, want.translated(-cut.topLeft()));
    }
    if (m_turns & 3)
        part = kolba::workspace::RotateCounterClockwise(part, (m_turns & 3) * 90);
    return part;
}

// The previews on `image`, a part of the etalon whose top-left corner is page
// pixel (dx, dy). The whole page gets exactly the drawing object's previews.
// The outside of the frame is greyed last: the greying also takes the frame's
// left column and bottom row (and its right column at the page's right edge),
// which lie inside the adjusted rectangle, and contrast about the channels'
// own pivots would colour those grey pixels (magenta on a greenish page).
void TViewImageContaner::applyPreviews(QImage& image, int dx, int dy) const
{
    using namespace kolba::workspace;
    const TPreview& p = m_preview;
    TDrawCurrentImage draw;
    const QSize page = turnedSize();
    if (dx == 0 && dy == 0 && image.size() == page) {
        draw.WaterMark(image, p.x0, p.x1, p.y0, p.y1, p.scale, p.waterMarkSize, p.waterMarkColor, p.waterMarkStyle,
                       p.waterMarkShow, p.waterMarkTransponent);
        draw.ImageBrightContrast(image, p.x0, p.x1, p.y0, p.y1, p.contrast, p.brightnes, false, p.mode);
        draw.CutFieldExtImage(image, 10, p.x0, p.x1, p.y0, p.y1, page.width(), page.height(), true, 200, p.scale,
                              p.showOnly);
        return;
    }
    const int x0 = p.x0 - dx, x1 = p.x1 - dx, y0 = p.y0 - dy, y1 = p.y1 - dy;
    MakeBgr888(image);
    adjustPart(image, dx, dy);
    GreyOutside24(image, x0, x1, y0, y1, p.showOnly);
}

// The watermark and the adjustment of applyPreviews on a part of the etalon.
void TViewImageContaner::adjustPart(QImage& image, int dx, int dy) const
{
    using namespace kolba::workspace;
    const TPreview& p = m_preview;
    TDrawCurrentImage draw;
    const QSize page = turnedSize();
    const int x0 = p.x0 - dx, x1 = p.x1 - dx, y0 = p.y0 - dy, y1 = p.y1 - dy;

    // The watermark pattern starts at the frame's corner and leaves its outer
    // 3 pixels alone; its white pixels leave the page alone.
    if (p.waterMarkShow && x1 > x0 && y1 > y0) {
        QImage cell;
        draw.CreateWaterMark(cell, p.waterMarkSize, p.waterMarkColor, p.waterMarkStyle, p.scale);
        if (!cell.isNull()) {
            const int alpha = p.waterMarkTransponent;
            const int cw = cell.width(), ch = cell.height();
            const int left = std::max(x0 + 3, 0), right = std::min(x1 - 3, image.width());
            const int top = std::max(y0 + 3, 0), bottom = std::min(y1 - 3, image.height());
            for (int y = top; y < bottom; ++y) {
                const uchar* c = cell.constScanLine((y - y0) % ch);
                uchar* s = image.scanLine(y) + size_t(left) * 3;
                for (int x = left; x < right; ++x, s += 3) {
                    const uchar* w = c + size_t((x - x0) % cw) * 3;
                    if (w[0] == 255 && w[1] == 255 && w[2] == 255)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        s[k] = uint8_t(w[k] + ((alpha * (s[k] - w[k])) >> 8));
                }
            }
        }
    }

    if ((p.contrast == 0 && p.brightnes == 0) || (p.mode != 2 && p.mode != 3 && p.mode != 4))
        return;
    const int X0 = std::max(p.x0, 0), X1 = std::min(p.x1, page.width());
    const int Y0 = std::max(p.y0, 0), Y1 = std::min(p.y1, page.height());
    if (X1 <= X0 || Y1 <= Y0)
        return;
    // The pivots are the frame's channel means, taken from the page as read.
    const QRect frame(X0, Y0, X1 - X0, Y1 - Y0);
    if (m_meanKey != m_pageGeneration || m_meanRect != frame) {
        if (sourceSize().isEmpty()) {
            m_meanPivot[0] = m_meanPivot[1] = m_meanPivot[2] = 255;
        } else {
            const QRect u = Unturned(frame, m_turns, m_screenSize.width(), m_screenSize.height());
            sourceMeans(OnSource(u, sourceSize(), m_screenSize.width(), m_screenSize.height()).toRect(), m_meanPivot);
        }
        m_meanKey = m_pageGeneration;
        m_meanRect = frame;
    }
    const int m = int(kolba::RoundHalfEven((X1 - X0 - 1) / 2.0L)) + X0;
    int first = X0, last = X1 - 1;
    if (p.mode == 2)
        first = m;
    if (p.mode == 3)
        last = m;
    ApplyBrightContrast24(image, first - dx, last - dx, Y0 - dy, Y1 - dy, p.contrast, p.brightnes, m_meanPivot);
}

void TViewImageContaner::OfferReadPage(std::shared_ptr<TReadPage> page)
{
    m_readPage.reset();  // the older one goes first
    if (page && !page->bands.isNull())
        m_readPage = std::move(page);
}

bool TViewImageContaner::takeReadPage()
{
    if (!m_readPage || m_readPage->path != m_currentImagePath || m_readPage->page != m_multiPageIndex)
        return false;
    std::shared_ptr<TReadPage> page = std::move(m_readPage);
    // The same file still: not written since it was read.
    const QFileInfo file(m_currentImagePath);
    if (!file.isFile() || file.size() != page->bytes || file.lastModified() != page->modified)
        return false;
    m_bands = std::move(page->bands);
    m_curImageParams.Width = m_bands.size().width();
    m_curImageParams.Height = m_bands.size().height();
    m_curImageParams.DPI = page->dpi;
    m_curImageParams.CheckImage = true;
    return true;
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
    m_turns = 0;
    m_source = QImage();
    m_bands.Clear();
    m_curImageParams = TCurImgParamsPoint{};
    m_cannotShow.clear();
    if (!m_screenSize.isEmpty() && takeReadPage()) {
        // Read already, as the page came into the gallery.
    } else if (!m_screenSize.isEmpty()) {
        try {
            m_source = m_draw.LoadCurrentImageKeepingGrey(m_currentImagePath, m_multiPageIndex, m_curImageParams,
                                                          kGreySourceFrom, &m_bands);
        } catch (const std::exception& e) {
            m_source = QImage();
            m_bands.Clear();
            m_curImageParams = TCurImgParamsPoint{};
            cannotShow(e);
        }
        if (m_cannotShow.isEmpty() && m_source.isNull() && m_bands.isNull() && !m_currentImagePath.isEmpty()) {
            // Gone, emptied or overwritten since it entered the gallery.
            const QFileInfo file(m_currentImagePath);
            cannotShow(FailureText(!file.exists()                      ? kolba::TFailureKind::NoSuchFile
                                   : file.isFile() && file.size() == 0 ? kolba::TFailureKind::EmptyFile
                                                                       : kolba::TFailureKind::NotKolbaImage));
        }
    }
    pageChanged();
    m_shown = TShown::Etalon;

    SetCellLogWidth(LogicalWidth() - Otstup());
    SetCellLogHeight(LogicalHeight() - Otstup());

    if (m_pos1.X == 0 && m_pos1.Y == 0) {
        m_pos0 = {0, 0};
        m_pos1 = {ScreenToLog(m_screenSize.width()), ScreenToLog(m_screenSize.height())};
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
    TPreview p;
    if (TBaseVisualObject* frame = Frame()) {
        const TFloatPoint a = frame->Vertex(0);
        const TFloatPoint b = frame->Vertex(2);
        p.x0 = LogToScreen(a.X);
        p.x1 = LogToScreen(b.X);
        p.y0 = LogToScreen(a.Y);
        p.y1 = LogToScreen(b.Y);
    } else {
        p.x1 = LogToScreen(LogicalWidth());
        p.y1 = LogToScreen(LogicalHeight());
    }
    p.scale = Scale();
    p.showOnly = m_showOnlyRealImage;
    p.waterMarkShow = m_waterMarkShow;
    p.waterMarkSize = m_waterMarkSize;
    p.waterMarkColor = m_waterMarkColor;
    p.waterMarkStyle = m_waterMarkStyle;
    p.waterMarkTransponent = m_waterMarkTransponent;
    p.contrast = m_contrast;
    p.brightnes = m_brightnes;
    p.mode = m_brgCntrViewMode;
    m_preview = p;
    showAs(TShown::Previews);
}

void TViewImageContaner::showAs(TShown shown)
{
    m_shown = shown;
    ++m_previewGeneration;
    m_image = QImage();
    m_imageValid = false;
    m_shownTile = TTile{};
    viewport()->update();
}

void TViewImageContaner::ImageRotate(int var_rotate)
{
    if (!m_screenSize.isEmpty() && (var_rotate == 90 || var_rotate == 180 || var_rotate == 270)) {
        m_turns = (m_turns + var_rotate / 90) & 3;
        pageChanged();
    }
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
    if (!m_screenSize.isEmpty() && (var_rotate == 90 || var_rotate == 180 || var_rotate == 270)) {
        m_turns = (m_turns + var_rotate / 90) & 3;
        pageChanged();
    }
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
    // The page as read goes too: a cleared gallery keeps no page in memory.
    m_readPage.reset();
    m_source = QImage();
    m_bands.Clear();
    pageChanged();
    m_cannotShow.clear();
    showAs(TShown::Blank);
}

void TViewImageContaner::SetCurrentObjectVisible(bool v)
{
    m_currentObjectVisible = v;
    if (v) {
        if (!Frame()) {
            showAs(TShown::Etalon);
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
    if (Frame()) {
        if (keepsWholePage()) {
            const QImage& image = Image();
            if (!image.isNull())
                painter.drawImage(QPoint(OriginX(), OriginY()), image);
        } else {
            paintPart(painter);
        }
        if (!m_pageShownTimed && !sourceSize().isEmpty())
            m_pageShownTimed = ExitAfterPageShownIfAsked();
    }
    if (BorderShow()) {
        TLogicalCanvas canvas(&painter, *this);
        canvas.DrawRectGDIRamka(0, 0, LogicalWidth(), LogicalHeight(), 1);
    }
    PaintObjects(painter, true);
    if (!m_cannotShow.isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(viewport()->rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         m_cannotShow);
    }
}

void TViewImageContaner::paintPart(QPainter& painter)
{
    const QRect page(QPoint(0, 0), turnedSize());
    const QRect visible = QRect(-OriginX(), -OriginY(), viewport()->width(), viewport()->height()).intersected(page);
    if (visible.isEmpty() || m_shown == TShown::Blank)
        return;
    const QRect needed = visible.adjusted(-kTileMargin, -kTileMargin, kTileMargin, kTileMargin).intersected(page);
    if (m_etalonTile.key != m_pageGeneration || !m_etalonTile.rect.contains(needed)) {
        const int mx = visible.width() / 4 + kTileMargin, my = visible.height() / 4 + kTileMargin;
        const QRect r = visible.adjusted(-mx, -my, mx, my).intersected(page);
        m_etalonTile = TTile{r, m_pageGeneration, etalonPart(r)};
        m_shownTile = TTile{};
    }
    if (m_shownTile.key != m_previewGeneration || m_shownTile.rect != m_etalonTile.rect) {
        QImage shown = m_etalonTile.image;
        if (m_shown == TShown::Previews) {
            shown = shown.copy();
            applyPreviews(shown, m_etalonTile.rect.x(), m_etalonTile.rect.y());
        }
        m_shownTile = TTile{m_etalonTile.rect, m_previewGeneration, shown};
    }
    painter.drawImage(QPoint(OriginX() + visible.x(), OriginY() + visible.y()), m_shownTile.image,
                      visible.translated(-m_shownTile.rect.topLeft()));
}

void TViewImageContaner::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        TVisualContainer::mouseReleaseEvent(event);
        ImageRefreshExt();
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
    m_firstPageSize = QSize(LogToScreen(LogicalWidth()), LogToScreen(LogicalHeight()));
}

TViewAssemblyImageContaner::~TViewAssemblyImageContaner() = default;

void TViewAssemblyImageContaner::makeFirstPage() const
{
    if (!m_firstPageSize.isValid())
        return;
    m_image = whitePage(m_firstPageSize.width(), m_firstPageSize.height());
    m_firstPageSize = QSize();
}

const QImage& TViewAssemblyImageContaner::Image() const
{
    makeFirstPage();
    return m_image;
}

void TViewAssemblyImageContaner::drawPage()
{
    m_firstPageSize = QSize();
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
    makeFirstPage();
    BlankPage(m_image, *this, LogicalWidth(), LogicalHeight());
    viewport()->update();
}

void TViewAssemblyImageContaner::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    ClientFillWhite(painter);
    makeFirstPage();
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
