// The image drawing object: file checks, sizes and resolutions of image files,
// initial crop frames in millimetres, drawing a page of a file, and in-place
// edits of bitmaps (quarter turns, brightness/contrast, greying outside the
// frame, cutting, watermark) plus fitting an image to an output resolution.
//
// Bitmaps are QImage. "24-bit" means QImage::Format_BGR888 (bytes blue, green,
// red); operations that say "the bitmap becomes 24-bit" convert to it.
// Rectangles in bitmap pixels are x0, x1, y0, y1 = left, right, top, bottom,
// right and bottom exclusive unless an operation says otherwise.
// Angles are 0/90/180/270 degrees counter-clockwise (90 = a quarter turn left).
// Millimetres = pixels / dpi * 25.4. A resolution that a file does not store,
// or one below 10 dpi, reads as 96 dpi.
//
// Only FitToSize with OrgAdd (text) needs a QGuiApplication; everything else
// works without one.
#pragma once

#include "shell/CustomTypes.h"
#include "workspace/ImageFile.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QPaintDevice;
class TPageBands;

class IDrawCurrentImage {
public:
    virtual ~IDrawCurrentImage() = default;

    // Draws page MultiPageIndex (0-based; TIFF only, ignored otherwise) of
    // image_path scaled into (0, 0, SWidth, SHeight) of handle. When CheckFile
    // rejects the file: only CheckImage = false, nothing drawn. Otherwise
    // Width/Height/DPI of the decoded page and CheckImage = true; FileSize is
    // not filled. Decoding errors of an accepted file throw std::runtime_error.
    virtual TCurImgParamsPoint GetCurrentImage(int SWidth, int SHeight, QPaintDevice& handle, const QString& image_path,
                                               int MultiPageIndex) = 0;
    // True when the file decodes as a raster image (BMP, GIF, ICO, JPEG, PNG,
    // TIFF, judged by content) whose width is not 0.
    virtual bool CheckCurrentImage(const QString& image_path) = 0;
    // Width, Height, DPI (horizontal, rounded) and CheckImage = true when
    // CheckFile accepts the file (first page); else only CheckImage = false.
    virtual TCurImgParamsPoint GetCurrentImageDPI(const QString& image_path) = 0;
    // Page size in millimetres; the horizontal resolution serves both axes.
    // Returns `previous` unchanged when the file is no readable image.
    virtual TFloatPoint GetCurrentLogSize(const QString& image_path, TFloatPoint previous = {}) = 0;
    // Initial crop frame: the page less `border` image pixels (taken at the
    // horizontal resolution) on all four sides, in millimetres. p0/p1 are
    // filled; `previous.dpi` is kept; `previous` is returned unchanged when
    // the file is no readable image.
    virtual TBorderPoint GetCurrentLogIniBorder(const QString& image_path, int border, TBorderPoint previous = {}) = 0;
    // The same frame from the given size and resolutions (dpi below 10 -> 96).
    virtual TBorderPoint GetCurrentLogIniBorderNoPath(int width, int height, int dpi_h, int dpi_v, int border,
                                                      TBorderPoint previous = {}) = 0;
    // Replaces BitmapGG by its sub-rectangle (x0, y0)-(x1, y1), right/bottom
    // exclusive, in its own pixel format. The rectangle is clipped to the
    // bitmap; an empty result gives a null image. Other parameters unused.
    virtual void GetOnlyRealImage(QImage& BitmapGG, int Value, int x0, int x1, int y0, int y1, int SWidth, int SHeight,
                                  bool Local, int var_12, long double Scale) = 0;
    // Greys (ShowOnlyImage: whitens) the area outside the frame x0..x1, y0..y1.
    // Nothing when Value == 0 or var_12 == 1. The bitmap becomes 24-bit.
    // SWidth, SHeight, Local and Scale do not enter.
    virtual void CutFieldExtImage(QImage& BitmapGG, int Value, int x0, int x1, int y0, int y1, int SWidth, int SHeight,
                                  bool Local, int var_12, long double Scale, bool ShowOnlyImage) = 0;
    // Makes Image one white 24-bit watermark tile of side
    // Round(WaterMarkSize * 10 * Scale / 100) with the style's lines in
    // WaterMarkColor (a colour number 0x00BBGGRR; red is 0x0000FF).
    virtual void CreateWaterMark(QImage& Image, int WaterMarkSize, int WaterMarkColor, TWaterMarkStyle WaterMarkStyle,
                                 long double Scale) = 0;
    // Blends Watermark onto Src with its top-left corner at (X, Y): each
    // channel becomes w + floor(Alpha * (s - w) / 256). When
    // WatermarkTransparent, watermark pixels equal to its bottom-left pixel
    // leave Src alone. False when the rectangles do not overlap. Both must be
    // Format_BGR888, else std::runtime_error("Bitmaps must be 24 bit").
    virtual bool Alpha_Blend(QImage& Src, const QImage& Watermark, int X, int Y, int Alpha,
                             bool WatermarkTransparent = false) = 0;
    // Tiled watermark over the rectangle (none on its outer 3 pixels) when
    // WaterMarkShow; nothing otherwise. BitmapGG keeps its pixel format.
    virtual void WaterMark(QImage& BitmapGG, int x0, int x1, int y0, int y1, long double Scale, int WaterMarkSize,
                           int WaterMarkColor, TWaterMarkStyle WaterMarkStyle, bool WaterMarkShow,
                           int WaterMarkTransponent) = 0;
    // Contrast Value and Brightness (-100..100) inside the rectangle; Local:
    // pivot 128, else the channel means of the rectangle; var_12: 1 off,
    // 2 right part, 3 left part, 4 whole rectangle. The bitmap becomes 24-bit
    // (unless nothing is to be done).
    virtual void ImageBrightContrast(QImage& BitmapGG, int x0, int x1, int y0, int y1, int Value, int Brightness,
                                     bool Local, int var_12) = 0;
    // Turns BitmapGG counter-clockwise by var_rotate (0, 90, 180, 270; any
    // other angle leaves it unturned), keeping its pixel format and resolution.
    virtual void ImageRotate(QImage& BitmapGG, int var_rotate) = 0;
    // Redraws Image (resolution cur_DPI) into FBmpRes for the output resolution
    // s_dpi, at most s_width pixels wide, proportions kept; with OrgAdd a
    // 15-pixel strip at the bottom carries OrgName (Times New Roman, 12 px,
    // black). FBmpRes becomes a new white image of the fitted size in its own
    // format (Format_RGB32 when it is null). d_proporc does not enter.
    virtual void FitToSize(const QImage& Image, QImage& FBmpRes, bool d_proporc, int s_dpi, int cur_DPI, int s_width,
                           bool OrgAdd, const QString& OrgName) = 0;
    // True when the file's content is BMP, JPEG, PNG or TIFF.
    virtual bool CheckFile(const QString& f) = 0;
};

// Stateless; create one, call what you need, drop it.
class TDrawCurrentImage : public IDrawCurrentImage {
public:
    TCurImgParamsPoint GetCurrentImage(int SWidth, int SHeight, QPaintDevice& handle, const QString& image_path,
                                       int MultiPageIndex) override;
    bool CheckCurrentImage(const QString& image_path) override;
    TCurImgParamsPoint GetCurrentImageDPI(const QString& image_path) override;
    TFloatPoint GetCurrentLogSize(const QString& image_path, TFloatPoint previous = {}) override;
    TBorderPoint GetCurrentLogIniBorder(const QString& image_path, int border, TBorderPoint previous = {}) override;
    TBorderPoint GetCurrentLogIniBorderNoPath(int width, int height, int dpi_h, int dpi_v, int border,
                                              TBorderPoint previous = {}) override;
    void GetOnlyRealImage(QImage& BitmapGG, int Value, int x0, int x1, int y0, int y1, int SWidth, int SHeight,
                          bool Local, int var_12, long double Scale) override;
    void CutFieldExtImage(QImage& BitmapGG, int Value, int x0, int x1, int y0, int y1, int SWidth, int SHeight,
                          bool Local, int var_12, long double Scale, bool ShowOnlyImage) override;
    void CreateWaterMark(QImage& Image, int WaterMarkSize, int WaterMarkColor, TWaterMarkStyle WaterMarkStyle,
                         long double Scale) override;
    bool Alpha_Blend(QImage& Src, const QImage& Watermark, int X, int Y, int Alpha,
                     bool WatermarkTransparent = false) override;
    void WaterMark(QImage& BitmapGG, int x0, int x1, int y0, int y1, long double Scale, int WaterMarkSize,
                   int WaterMarkColor, TWaterMarkStyle WaterMarkStyle, bool WaterMarkShow,
                   int WaterMarkTransponent) override;
    void ImageBrightContrast(QImage& BitmapGG, int x0, int x1, int y0, int y1, int Value, int Brightness, bool Local,
                             int var_12) override;
    void ImageRotate(QImage& BitmapGG, int var_rotate) override;
    void FitToSize(const QImage& Image, QImage& FBmpRes, bool d_proporc, int s_dpi, int cur_DPI, int s_width,
                   bool OrgAdd, const QString& OrgName) override;
    bool CheckFile(const QString& f) override;

    // The decoding half of GetCurrentImage: the page as read (null when
    // CheckFile rejects the file) with `params` filled as GetCurrentImage
    // fills them. Decoding errors throw std::runtime_error.
    QImage LoadCurrentImage(const QString& image_path, int MultiPageIndex, TCurImgParamsPoint& params);
    // The same, except that a grey page of greyFrom pixels or more comes as
    // Format_Grayscale8 (the level every channel of LoadCurrentImage's page
    // holds): a byte a pixel instead of three; with `bands` given, such a page
    // that is an 8-bit grey or RGB PNG or TIFF is read into them instead, and the
    // image returned is null (params filled). Smaller pages, and other pages
    // with colour or transparency, are LoadCurrentImage's.
    QImage LoadCurrentImageKeepingGrey(const QString& image_path, int MultiPageIndex, TCurImgParamsPoint& params,
                                       qint64 greyFrom, TPageBands* bands = nullptr);

    // Redraws Image at 200 dpi: Round(w * 200 / cur_DPI) x Round(h * 200 / cur_DPI),
    // no width limit, no organisation line. The other parameters do not enter.
    // A grey page reduced on both sides stays grey (the levels of its 32-bit copy).
    // The size FitToSizeOCR gives a page of `size` pixels at cur_DPI.
    static QSize SizeOCR(QSize size, int cur_DPI);
    void FitToSizeOCR(const QImage& Image, QImage& FBmpRes, bool d_proporc, int s_dpi, int cur_DPI, int s_width,
                      bool OrgAdd, const QString& OrgName);
};

// A huge page, 8-bit grey or 24-bit colour, held as bands of rows, each kept
// compressed (or as it is where that gains nothing), with the column sums of
// every band: pieces, frame means and the fit-size reductions from it, the page
// itself never whole in memory. Grey levels are those LoadImagePageNative gives
// the page, colour bytes those of LoadImagePage's Format_BGR888 page.
class TPageBands {
public:
    // Rows a band: 255 times this fits the 16-bit column sums.
    static constexpr int kBandRows = 256;
    // Pages of this many pixels or more are worth holding so: 16 million pixels
    // (A4 at about 400 dpi) took 7 bytes a pixel held as 24-bit and scaled
    // through Qt's 32-bit copy, over 110 MB.
    static constexpr qint64 kHeldFrom = qint64(1) << 24;
    // Reads page MultiPageIndex of an 8-bit grey or RGB PNG or TIFF (stored
    // top-left) as its rows are decoded, compressing bands on other threads
    // meanwhile; a colour page only when `colour`. False, holding nothing, for
    // another page, one whose size is not `size` (its pixels not square) and one
    // the decoder stops on: the caller reads it whole.
    bool Read(const QString& image_path, int MultiPageIndex, QSize size,
              int64_t maxPixels = kolba::workspace::kDefaultMaxPixels, bool colour = false);
    class TBuilder;
    bool isNull() const { return m_bands.empty(); }
    bool isColour() const { return m_channels == 3; }
    QSize size() const { return QSize(m_width, m_height); }
    QRect rect() const { return QRect(QPoint(0, 0), size()); }
    // The part r of the page (clipped to it) as Format_Grayscale8 or Format_BGR888.
    QImage Copy(const QRect& r) const;
    // ChannelMeans over x0..x1, y0..y1 of the page (three equal means when grey).
    void Means(int x0, int x1, int y0, int y1, int mean[3]) const;
    // A grey page: ReduceGrey of it to w x h. A colour page: what Qt's smooth
    // scaling gives its 24-bit page at w x h (Format_BGR888). Null where a side
    // is not reduced (for colour: not reduced below half).
    QImage Reduce(int w, int h) const;
    // The bytes the bands and their sums take.
    qint64 HeldBytes() const;
    void Clear();

private:
    struct TBand {
        QByteArray bytes;  // compressed, or the rows as they are
        bool compressed = false;
    };
    class TRows;
    friend class TBuilder;
    size_t rowBytes() const { return size_t(m_width) * size_t(m_channels); }

    int m_width = 0;
    int m_height = 0;
    int m_channels = 1;
    std::vector<TBand> m_bands;
    std::vector<quint16> m_columnSums;  // band by band, a sum a column and channel
};

// Fills bands from the rows a reader of the kind of ReadPngRows hands, in
// order: Start with the reader's start, Row with each row, then Finish. What
// Start refuses, or a reader that stops, leaves the bands empty.
class TPageBands::TBuilder {
public:
    // `size` the page's size as its header gives it; colour pages only when `colour`.
    TBuilder(TPageBands& into, QSize size, bool colour);
    ~TBuilder();
    TBuilder(const TBuilder&) = delete;
    TBuilder& operator=(const TBuilder&) = delete;
    bool Start(int w, int h, int channels);
    void Row(const unsigned char* row, int y);
    // `read`: the reader handed every row. True when the bands hold the page.
    bool Finish(bool read);

private:
    struct TState;
    TPageBands& m_page;
    std::unique_ptr<TState> m_state;
};

// The edit chain of output pages (load, turn, cut, brightness/contrast) with
// its page buffers kept from step to step and from page to page: an opaque
// page stays Format_RGB32 from the decoder to the fit, the cut of an unturned
// page is a view into the decoded page, a turned page is turned and cut in
// one pass into a second buffer. The pixels are those of LoadImagePage,
// ImageRotate, GetOnlyRealImage and ImageBrightContrast (Local False, mode 4)
// in that order. One chain serves one page at a time; Page() stays valid
// until the next Load, so a copy of it must not outlive that.
class TPageChain {
public:
    // Decodes page MultiPageIndex (TIFF; 0 otherwise) of image_path as
    // kolba::workspace::LoadImagePageInto does. Throws std::runtime_error.
    void Load(const QString& image_path, int MultiPageIndex, int64_t maxPixels = kolba::workspace::kDefaultMaxPixels);
    // The same, a grey page kept Format_Grayscale8 through the turn, cut and
    // adjustment (LoadImagePageIntoKeepingGrey): the grey of every channel of
    // the page Load gives.
    void LoadKeepingGrey(const QString& image_path, int MultiPageIndex,
                         int64_t maxPixels = kolba::workspace::kDefaultMaxPixels);
    // The loaded page's size after a turn by var_rotate degrees.
    QSize TurnedSize(int var_rotate) const;
    // Makes the page the rectangle (x0, y0, w, h) of the loaded page turned
    // counter-clockwise by var_rotate, the rectangle in the turned page's
    // pixels, clipped to it; an empty result gives a null page.
    void TurnAndCut(int var_rotate, int x0, int y0, int w, int h);
    // Contrast Value and Brightness over the whole page, pivot the channel
    // means: ImageBrightContrast(page, 0, width, 0, height, Value,
    // Brightness, false, 4). An RGB32 page stays RGB32.
    void Adjust(int Value, int Brightness);
    // The page as FitToSize and FitToSizeOCR are to take it. Qt's smooth
    // scaling resamples a 24-bit and a 32-bit page of below about a million
    // pixels differently (from there on alike), so a page of fewer than
    // kFitFrom32Bits pixels becomes 24-bit here and is fitted as the 24-bit
    // steps fit it; a larger one stays RGB32, which Qt scales much faster.
    static constexpr qint64 kFitFrom32Bits = qint64(1) << 21;
    const QImage& FitSource();
    const QImage& Page() const { return m_page; }
    // Drops the page (the buffers are kept).
    void Release() { m_page = QImage(); }

private:
    QImage m_loaded;  // the decoded page
    QImage m_turned;  // a turned cut of it
    QImage m_page;    // the current page: m_loaded, a view into it, m_turned or a copy
};
