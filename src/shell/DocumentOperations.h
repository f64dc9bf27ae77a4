// The document operations that the work value starts on behalf of the actions.
// Each owning subsystem implements its own interface; the program's start-up hands
// one implementation of every interface to the work value. The interfaces have no
// default bodies: an operation that is missing fails to build, not silently at run time.
#pragma once

#include "shell/CustomTypes.h"

#include <QImage>
#include <QString>

struct FIBITMAP;

// The result of preparing one image as an output page.
struct TResizeResult {
    int width = 0;  // pixel size of the page as written
    int height = 0;
    QString name_file;  // the page file written
    QImage BitMap;      // the page's 200 x 200 thumbnail; the caller keeps it
};

// Opening and scanning (image workspace).
class IWorkspaceOperations {
public:
    virtual ~IWorkspaceOperations() = default;
    // open_mode: 0 the indocs folder's "image*" files, 1 the open dialog,
    // 2 and 3 the single file OpenOneFileName.
    virtual bool OpenFiles(int open_mode) = 0;
    virtual void GoToScanning(bool Hide) = 0;
    // One page of an image file into a 32-bit bitmap at the screen's resolution.
    virtual bool ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap) = 0;
    // Stores dpi as the resolution of a FreeImage bitmap.
    virtual bool SetResolution(FIBITMAP* FBitmap, int dpi) = 0;
};

// Assembly, output and recognition.
class IOutputOperations {
public:
    virtual ~IOutputOperations() = default;
    virtual void Assembly(bool OnlyOneRec) = 0;
    // Frame imgPoint0 (top-left) to imgPoint1 (bottom-right) in millimetres at img_dpi.
    virtual TResizeResult ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                      const QString& ImgPath, int ImgMultiIndex, int img_dpi, int assembly_count) = 0;
    virtual TResizeResult ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                         const QString& ImgPath, int ImgMultiIndex, int img_dpi,
                                         int assembly_count) = 0;
    virtual void OCR(bool OnlyOneRec) = 0;
    virtual void GoToPDF2() = 0;
    virtual void GoFastReport(int prisnak) = 0;
    virtual void CopyToClipBoardQvl(const QString& bitmap_path) = 0;
    virtual void SaveFileQuillmark(bool SaveOneFile, const QString& SavePath) = 0;
};

// Word and Writer export.
class IOfficeOperations {
public:
    virtual ~IOfficeOperations() = default;
    virtual void GoToWord() = 0;
    virtual void GoToWordOCR() = 0;
    virtual void GoToOpenOffice() = 0;
    virtual void GoToOpenOfficeOCR() = 0;
};

// Version check and first-run report. CheckNewVersion runs on the worker thread.
class INetworkOperations {
public:
    virtual ~INetworkOperations() = default;
    virtual QString CheckNewVersion() = 0;
    virtual bool DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile) = 0;
    virtual void FirstRunCounter() = 0;
    virtual QString PostDataFirstRunCounter() = 0;
};
