// The assembly: every ticked gallery image becomes one output page (a page file
// "Assembly_<n>.<ext>" in the assembly folder and one record of mdAssembly).
#pragma once

#include "shell/CustomTypes.h"
#include "shell/DocumentOperations.h"
#include "workspace/DrawCurrentImage.h"
#include "workspace/FreeBitmap.h"

#include <QImage>
#include <QString>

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
TCropRect CropPixels(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int otstup, int imageW,
                     int imageH);
// The same without inset, as one image at its own resolution is cut.
TCropRect CropPixelsQvl(const TFloatPoint& p0, const TFloatPoint& p1, int img_dpi, int imageW, int imageH);

// The side x side thumbnail of a page: the crop drawn proportionally on white,
// a portrait crop centred horizontally, any other crop at the top.
QImage AssemblyThumbnail(const QImage& crop, int side);

// Number of ticked gallery records; with none, points dsImages at mdImages and
// shows "msgNoChoiceObject". The current gallery record does not change.
int AssemblyCountOfImage(TmdKolbaWorkValue& wv);

// Runs the assembly over the ticked gallery records (OnlyOneRec: the current
// record into the assembly record the cursor of mdAssembly is on). In recognition
// mode (AssemblyOCRMode 1) the pages are recognized; recognize false makes the
// recognition pages and records in any mode and recognizes nothing.
void RunAssembly(TmdKolbaWorkValue& wv, bool OnlyOneRec, bool recognize = true);

// The page buffers an assembly run keeps from page to page: the edit chain's
// pages and the fitted page handed to the page writer.
struct TAssemblyBuffers {
    TPageChain chain;
    kolba::workspace::TFreeWinBitmap page;
};

// Prepares and writes assembled page n. An empty name_file: no page was written
// (a message has said why).
TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n);
// The same in the given buffers (what the assembly run keeps from page to page).
TResizeResult ResizeImage(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                          int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers);
// The recognition input page: 8-bit grey TIFF at 200 dpi, "Assembly_<n>.tiff".
TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1,
                             const QString& ImgPath, int ImgMultiIndex, int img_dpi, int n);
TResizeResult ResizeImageOCR(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1,
                             const QString& ImgPath, int ImgMultiIndex, int img_dpi, int n, TAssemblyBuffers& buffers);
// One image cut at its own resolution with brightness and contrast applied,
// 24-bit, not fitted: what the clipboard copy and saving one image write.
// A null image when nothing could be prepared (a message has said why).
QImage ResizeImageQvl(TKolbaWorkValue& wv, const TFloatPoint& p0, const TFloatPoint& p1, const QString& ImgPath,
                      int ImgMultiIndex, int img_dpi);

// Copies a 32- or 24-bit image into a new FreeImage bitmap (nullptr on failure).
FIBITMAP* ToFreeImage(const QImage& image);

}  // namespace kolba::output
