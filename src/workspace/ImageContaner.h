// The page views: the current gallery image with its editable crop frame and
// live previews, and the read-only view of an assembled page.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QString>
#include <exception>
#include <memory>

#include "shell/CustomTypes.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/VisualContainer.h"
#include "workspace/VisualObjects.h"

// The crop frame: a blue dashed line on white from base point 0 to base point 1,
// one pixel wide at every zoom, then the vertex markers.
class TImageCell : public TRectVisualObject {
public:
    using TRectVisualObject::TRectVisualObject;
    void Draw(TLogicalCanvas& Canvas, bool VertexEnabled) override;
    void AddCellObject(TVisualObjectClass AObjectType);
};

// A huge page read into bands as it came into the gallery, for the view to show
// without reading the file again: page is the record's MultiIndex, bytes and
// modified the file's when it was read, dpi as the record has it.
struct TReadPage {
    QString path;
    int page = 0;
    qint64 bytes = -1;
    QDateTime modified;
    int dpi = 96;
    TPageBands bands;
};

// The current gallery image on a page of its own size (mm) with one crop frame.
// The etalon is the page at the current zoom as read and turned; the shown
// image is the etalon with the previews (outside greyed or white, watermark,
// brightness and contrast) applied, so previews never accumulate.
// The page is read once and kept as read; both bitmaps are made from it when
// asked for. While the page at the zoom is small they are kept and painted;
// a larger one is painted only where the viewport shows it, from tiles made
// at screen resolution and kept until the page, turn, zoom or previews change.
class TViewImageContaner : public TVisualContainer {
    Q_OBJECT
public:
    explicit TViewImageContaner(QWidget* parent = nullptr);
    ~TViewImageContaner() override;

    // Loads page CurrentImageMultiPageIndex of CurrentImagePath, sized by the
    // given Width, Height and DPI. False, with nothing changed, when DPI is 0.
    bool ShowNewImage(const TCurImgParamsPoint& CurImageParams);
    // Places the frame from Pos0/Pos1, Otstup (screen pixels) inside, at least 10 mm.
    void CurrentObjectMovi();
    // Rebuilds the shown image from the etalon with the previews and repaints.
    void ImageRefreshExt();
    // Turns the etalon counter-clockwise by var_rotate; the frame is not turned.
    void ImageRotate(int var_rotate);
    // A quarter turn left (right for ImageRotate270) of etalon and frame.
    void ImageRotate();
    void ImageRotate270();
    // Turns the frame by Round(var_rotate / 90) quarter turns left on the current page.
    void VertexRotate(int var_rotate);
    // A quarter turn of the shown image and of the crop frame with it.
    void TurnImageAndFrame(int var_rotate);
    void ClearImage();
    // Holds `page` (the last one offered only) until a ShowNewImage of that page
    // of that file takes it (read again instead when the file changed since), or
    // ClearImage. `page` is the record's MultiIndex.
    void OfferReadPage(std::shared_ptr<TReadPage> page);

    const QImage& Image() const;
    const QImage& Etalon() const;
    long double EtalonWidth() const { return m_etalonWidth; }
    long double EtalonHeight() const { return m_etalonHeight; }
    // The crop frame, or null when there is none.
    TBaseVisualObject* Frame() const { return CurrentObject(); }

    QString CurrentImagePath() const { return m_currentImagePath; }
    void SetCurrentImagePath(const QString& p) { m_currentImagePath = p; }
    int CurrentImageMultiPageIndex() const { return m_multiPageIndex; }
    void SetCurrentImageMultiPageIndex(int i) { m_multiPageIndex = i; }

    int WaterMarkSize() const { return m_waterMarkSize; }
    void SetWaterMarkSize(int v) { m_waterMarkSize = v; }
    // A colour number 0x00BBGGRR.
    int WaterMarkColor() const { return m_waterMarkColor; }
    void SetWaterMarkColor(int v) { m_waterMarkColor = v; }
    TWaterMarkStyle WaterMarkStyle() const { return m_waterMarkStyle; }
    void SetWaterMarkStyle(TWaterMarkStyle v) { m_waterMarkStyle = v; }
    bool WaterMarkShow() const { return m_waterMarkShow; }
    void SetWaterMarkShow(bool v) { m_waterMarkShow = v; }
    int WaterMarkTransponent() const { return m_waterMarkTransponent; }
    void SetWaterMarkTransponent(int v) { m_waterMarkTransponent = v; }

    int Brightnes() const { return m_brightnes; }
    void SetBrightnes(int v) { m_brightnes = v; }
    int Contrast() const { return m_contrast; }
    void SetContrast(int v) { m_contrast = v; }
    // 1 unadjusted, 2 right part, 3 left part, 4 whole frame.
    int BrgCntrViewMode() const { return m_brgCntrViewMode; }
    void SetBrgCntrViewMode(int v) { m_brgCntrViewMode = v; }
    // Degrees counter-clockwise: 0, 90, 180, 270.
    int RotateImage() const { return m_rotateImage; }
    void SetRotateImage(int v) { m_rotateImage = v; }

    // The frame to show, millimetres.
    TFloatPoint Pos0() const { return m_pos0; }
    TFloatPoint Pos1() const { return m_pos1; }
    void SetPos0(const TFloatPoint& p) { m_pos0 = p; }
    void SetPos1(const TFloatPoint& p) { m_pos1 = p; }

    bool CurrentObjectVisible() const { return m_currentObjectVisible; }
    void SetCurrentObjectVisible(bool v);
    bool ShowOnlyRealImage() const { return m_showOnlyRealImage; }
    void SetShowOnlyRealImage(bool v) { m_showOnlyRealImage = v; }
    TCurImgParamsPoint CurImageParams() const { return m_curImageParams; }
    // Why the page of the last ShowNewImage could not be drawn ("Cannot open <file>:
    // <reason>."), written on the view over its white page; empty when it was drawn.
    QString CannotShow() const { return m_cannotShow; }

    // Left-button release (every one, with or without a drag) and right-button release.
    TObjectEvent OnChangePosVertex;
    TObjectEvent OnRClickMouse;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What the shown image is made of: the etalon with the previews, the
    // etalon alone, or a white page.
    enum class TShown { Previews, Etalon, Blank };
    // The previews as the last refresh took them, in page pixels at the zoom.
    struct TPreview {
        int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        long double scale = 100;
        bool showOnly = false, waterMarkShow = false;
        int waterMarkSize = 0, waterMarkColor = 0, waterMarkTransponent = 0;
        TWaterMarkStyle waterMarkStyle = wmkQuatro;
        int contrast = 0, brightnes = 0, mode = 1;
    };
    struct TTile {
        QRect rect;       // page pixels at the zoom, turned
        quint64 key = 0;  // generation it was made for
        QImage image;
    };

    void sizeImageToPage();
    // Takes the offered page into m_bands when it is the one to show.
    bool takeReadPage();
    // The etalon's size as turned.
    QSize turnedSize() const;
    bool keepsWholePage() const;
    void pageChanged();
    void showAs(TShown shown);
    void applyPreviews(QImage& image, int dx, int dy) const;
    void adjustPart(QImage& image, int dx, int dy) const;
    QImage etalonPart(const QRect& r) const;
    void paintPart(QPainter& painter);

    // The page as read: its size (empty: none, a white page), a piece of it in
    // 24-bit, the channel means of a rectangle.
    QSize sourceSize() const;
    QImage sourcePiece(const QRect& cut) const;
    // Keeps the first reason the page cannot be drawn, to show; the exception's is logged.
    void cannotShow(const QString& reasonText) const;
    void cannotShow(const std::exception& e) const;
    void sourceMeans(const QRect& s, int mean[3]) const;

    TDrawCurrentImage m_draw;
    QImage m_source;                        // the page as read, unless held in m_bands
    TPageBands m_bands;                     // a huge grey or colour page as read
    std::shared_ptr<TReadPage> m_readPage;  // offered, not yet shown
    QSize m_screenSize;                     // the unturned etalon at the zoom of the last load
    int m_turns = 0;                        // quarter turns left of the etalon
    TShown m_shown = TShown::Etalon;
    TPreview m_preview;
    quint64 m_pageGeneration = 1;
    quint64 m_previewGeneration = 1;
    mutable QImage m_image;
    mutable QImage m_etalon;
    mutable bool m_imageValid = false;
    mutable bool m_etalonValid = false;
    mutable TTile m_etalonTile;
    mutable TTile m_shownTile;
    mutable int m_meanPivot[3] = {128, 128, 128};
    mutable QRect m_meanRect;
    mutable quint64 m_meanKey = 0;
    long double m_etalonWidth = 0;
    long double m_etalonHeight = 0;
    QString m_currentImagePath;
    int m_waterMarkSize = 2;
    int m_waterMarkColor = 0x0000FF;
    TWaterMarkStyle m_waterMarkStyle = wmkQuatro;
    bool m_waterMarkShow = true;
    int m_brightnes = 10;
    int m_contrast = 15;
    int m_brgCntrViewMode = 2;
    int m_rotateImage = 0;
    TFloatPoint m_pos0;
    TFloatPoint m_pos1;
    int m_multiPageIndex = 0;
    bool m_currentObjectVisible = true;
    TCurImgParamsPoint m_curImageParams;
    mutable QString m_cannotShow;  // set also while a part of the page is drawn
    int m_waterMarkTransponent = 190;
    bool m_showOnlyRealImage = false;
    bool m_pageShownTimed = false;  // the viewer benchmark's time taken
};

// An assembled page file, read-only, on a page of its own size.
class TViewAssemblyImageContaner : public TVisualContainer {
    Q_OBJECT
public:
    explicit TViewAssemblyImageContaner(QWidget* parent = nullptr);
    ~TViewAssemblyImageContaner() override;

    // False when the file is no readable image; otherwise the page takes the
    // file's size and page CurrentImageMultiPageIndex is drawn.
    bool ShowNewImage();
    // The zoom, then the held page redrawn at it.
    void SetScale(long double percent) override;
    void ClearImage();

    const QImage& Image() const;
    const QImage& Etalon() const { return m_etalon; }
    QString CurrentImagePath() const { return m_currentImagePath; }
    void SetCurrentImagePath(const QString& p) { m_currentImagePath = p; }
    int CurrentImageMultiPageIndex() const { return m_multiPageIndex; }
    void SetCurrentImageMultiPageIndex(int i) { m_multiPageIndex = i; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Scroll ranges and origin follow the next zoom or page change.
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawPage();
    // The blank page of the constructor is made when first needed.
    void makeFirstPage() const;

    TDrawCurrentImage m_draw;
    mutable QImage m_image;
    mutable QSize m_firstPageSize;  // valid until the first page is made
    QImage m_etalon;
    QString m_currentImagePath;
    int m_multiPageIndex = 0;
};
