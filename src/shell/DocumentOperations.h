// The document operations that the work value starts on behalf of the actions.
// The subsystems above the shell implement them; the start-up hands one
// implementation to the work value (TKolbaWorkValue::SetDocumentOperations).
// Every default body does nothing and answers false / empty.
#pragma once

#include "shell/CustomTypes.h"

#include <QImage>
#include <QString>

struct FIBITMAP;

// The result of preparing one image as an output page.
struct TResizeResult {
    int width = 0;       // pixel size of the page as written
    int height = 0;
    QString name_file;   // the page file written
    QImage BitMap;       // the page's 200 x 200 thumbnail; the caller keeps it
};

class IDocumentOperations {
public:
    virtual ~IDocumentOperations() = default;

    // Opening and scanning (image workspace).
    // open_mode: 0 the indocs folder's "image*" files, 1 the open dialog,
    // 2 and 3 the single file OpenOneFileName.
    virtual bool OpenFiles(int open_mode) { (void)open_mode; return false; }
    virtual void GoToScanning(bool Hide) { (void)Hide; }
    // One page of an image file into a 32-bit bitmap at the screen's resolution.
    virtual bool ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap)
    {
        (void)ImagePath; (void)MultiIndex; (void)BitMap; return false;
    }
    // Stores dpi as the resolution of a FreeImage bitmap.
    virtual bool SetResolution(FIBITMAP* FBitmap, int dpi) { (void)FBitmap; (void)dpi; return false; }

    // Assembly and output.
    virtual void Assembly(bool OnlyOneRec) { (void)OnlyOneRec; }
    // Frame imgPoint0 (top-left) to imgPoint1 (bottom-right) in millimetres at img_dpi.
    virtual TResizeResult ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                      const QString& ImgPath, int ImgMultiIndex, int img_dpi,
                                      int assembly_count)
    {
        (void)imgPoint0; (void)imgPoint1; (void)ImgPath; (void)ImgMultiIndex; (void)img_dpi;
        (void)assembly_count; return {};
    }
    virtual TResizeResult ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                         const QString& ImgPath, int ImgMultiIndex, int img_dpi,
                                         int assembly_count)
    {
        (void)imgPoint0; (void)imgPoint1; (void)ImgPath; (void)ImgMultiIndex; (void)img_dpi;
        (void)assembly_count; return {};
    }
    virtual void OCR(bool OnlyOneRec) { (void)OnlyOneRec; }
    virtual void GoToPDF2() {}
    virtual void GoFastReport(int prisnak) { (void)prisnak; }
    virtual void CopyToClipBoardQvl(const QString& bitmap_path) { (void)bitmap_path; }
    virtual void SaveFileQuillmark(bool SaveOneFile, const QString& SavePath)
    {
        (void)SaveOneFile; (void)SavePath;
    }

    // Office export.
    virtual void GoToWord() {}
    virtual void GoToWordOCR() {}
    virtual void GoToOpenOffice() {}
    virtual void GoToOpenOfficeOCR() {}

    // Version check and first-run report. CheckNewVersion runs on the worker thread.
    virtual QString CheckNewVersion() { return {}; }
    virtual bool DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile)
    {
        (void)ADPXMLBLOG; (void)ADPLocalFile; return false;
    }
    virtual void FirstRunCounter() {}
    virtual QString PostDataFirstRunCounter() { return {}; }

    // Localization of the standard dialog texts.
    virtual void ChangeStandartMessage() {}
};
