// The assembly: every ticked gallery image becomes one output page (a page file
// "Assembly_<n>.<ext>" in the assembly folder and one record of mdAssembly).
#pragma once

#include "output/uPageWriter.h"
#include "shell/CustomTypes.h"
#include "shell/DocumentOperations.h"
#include "shell/ProjectWorkValue.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/FreeBitmap.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

class TKolbaWorkValue;
class TmdKolbaWorkValue;

namespace kolba::output {

// A crop in source pixels: origin and size, right and bottom exclusive.
struct TCropRect {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    bool operator==(const TCropRect&) const = default;
};

// The frame p0 (top-left) to p1 (bottom-right) in millimetres at img_dpi,
// less the inset c = otstup / 96 * 25.4 / 2 mm on every side, in pixels
// (halves to even), clamped to an image of imageW x imageH. An empty result
// (w or h <= 0) leaves nothing to cut.
TCropRect CropPixels(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int otstup, int imageW, int imageH);
// The same without inset, as one image at its own resolution is cut.
TCropRect CropPixelsQvl(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int imageW, int imageH);

// The side x side thumbnail of a page: the crop drawn proportionally on white,
// a portrait crop centred horizontally, any other crop at the top.
QImage AssemblyThumbnail(const QImage& crop, int side);
// The same of a grey crop's 32-bit copy, made in `wide` (its buffer reused when it
// has the crop's size): only the rows the drawing reads are widened.
QImage AssemblyThumbnailOfGrey(const QImage& grey, int side, QImage& wide);

// Number of ticked gallery records; with none, points dsImages at mdImages. The
// current gallery record does not change.
int AssemblyCountOfImage(TmdKolbaWorkValue& wv);
// Tells the user that no gallery record is ticked ("msgNoChoiceObject").
void ShowNoChoiceObject(const TKolbaWorkValue& wv);

// Runs the assembly over the ticked gallery records (OnlyOneRec: the current
// record into the assembly record the cursor of mdAssembly is on). In recognition
// mode (AssemblyOCRMode 1) the pages are recognized; recognize false makes the
// recognition pages and records in any mode and recognizes nothing.
// The pages are prepared, written and recognized on PageWorkerCount workers;
// records, numbers, progress, broadcasts and messages follow in page order on
// the calling thread. `cancelled`, asked before each page is recorded, stops the
// run when it answers true: the pages recorded so far stay, the rest are removed.
void RunAssembly(TmdKolbaWorkValue& wv, bool OnlyOneRec, bool recognize = true,
                 const std::function<bool()>& cancelled = {});

// One ticked gallery record as the page work needs it, read once on the GUI thread.
struct TPageJob {
    TFloatPoint p0, p1;  // crop frame, millimetres
    QString path;
    int multiIndex = 0;
    int imgDpi = 0;
    int width = 0;  // the page's size as the gallery recorded it (0: not known)
    int height = 0;
    int rotate = 0;
    int bright = 0;
    int contrast = 0;
    int galleryId = 0;
    QString imgOption;
    int n = 0;  // the number the page file is written under
};

// What the page work takes from the work value, the same for every page of a run.
struct TPageSettings {
    bool ocrPage = false;  // the recognition page (8-bit grey TIFF at 200 dpi)
    TAssemblyParams ap;
    int s_dpi = 0;
    int s_width = 0;
    bool d_proporc = false;
    bool OrgAdd = false;
    QString OrgName;
    bool WaterMarkShow = false;
    int WaterMarkSize = 0;
    int WaterMarkColor = 0;
    int WaterMarkTransponent = 0;
    TWaterMarkStyle WaterMarkStyle{};
    int frame_width = 200;
    QString Path_Assembly;
    TPageTexts texts;          // the page writer's messages
    QString imageNotReadText;  // msgAssemblyImageNotRead, %1 the file, %2 the reason
    QString nothingToCutText;  // msgAssemblyNothingToCut, %1 the file
    static TPageSettings Of(const TKolbaWorkValue& wv, bool ocrPage);
};

// The page buffers an assembly run keeps from page to page: the edit chain's
// pages, the fitted page handed to the page writer and the RGB32 copy of a grey
// page its thumbnail is drawn from.
struct TAssemblyBuffers {
    TPageChain chain;
    kolba::workspace::TFreeWinBitmap page;
    QImage wide;
};

// What one page job gave.
struct TPageOutcome {
    TResizeResult page;  // an empty name_file: no page was written
    TPageWrite write;    // the names the writer recorded
    QString message;     // to show, in page order
};

// Shows the page's message and records what was written in AssemblyParams.
void RecordPageWrite(TKolbaWorkValue& wv, const TPageOutcome& o);

// Prepares and writes the page of `job` in the buffers (on any thread: touches
// no work value, dataset or widget).
TPageOutcome MakePage(const TPageSettings& settings, const TPageJob& job, TAssemblyBuffers& buffers);

// Prepares and writes assembled page n. An empty name_file: no page was written
// (a message has said why).
TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n);
// The same in the given buffers (what the assembly run keeps from page to page).
TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers);
// The recognition input page: 8-bit grey TIFF at 200 dpi, "Assembly_<n>.tiff".
TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                             int ImgMultiIndex, int img_dpi, int n);
TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                             int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers);
// One image cut at its own resolution with brightness and contrast applied,
// 24-bit, not fitted: what the clipboard copy and saving one image write.
// A null image when nothing could be prepared; `message` then says why, for the
// caller to show (empty when there is nothing to say).
QImage ResizeImageQvl(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                      int ImgMultiIndex, int img_dpi, QString& message);

// Copies a 32- or 24-bit image into a new FreeImage bitmap (nullptr on failure).
FIBITMAP* ToFreeImage(const QImage& image);

}  // namespace kolba::output
