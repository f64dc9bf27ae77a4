// The output subsystem's document operations.
#include "output/OutputOperations.h"

#include "output/PrintClipboard.h"
#include "output/QuickFoldersF.h"
#include "output/SaveAssemblyDialog.h"
#include "output/SaveOneImage.h"
#include "output/uAssembly.h"
#include "output/uPdfDocuments.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "workspace/DpiF.h"

namespace kolba::output {

// Assembly and OCR both hand the work to RunAssembly with the work value given at construction;
// they differ only in the last flag, true here and false in OCR.
void TOutputOperations::Assembly(bool OnlyOneRec)
{
    RunAssembly(m_wv, OnlyOneRec, true);
}

// Forwards to the free function of the same name with the stored work value, answering its result
// unchanged.
TResizeResult TOutputOperations::ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                             const QString& ImgPath, int ImgMultiIndex, int img_dpi, int assembly_count)
{
    return kolba::output::ResizeImage(m_wv, imgPoint0, imgPoint1, ImgPath, ImgMultiIndex, img_dpi, assembly_count);
}

// The same forwarding as ResizeImage, to the OCR variant of the free function.
TResizeResult TOutputOperations::ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1,
                                                const QString& ImgPath, int ImgMultiIndex, int img_dpi,
                                                int assembly_count)
{
    return kolba::output::ResizeImageOCR(m_wv, imgPoint0, imgPoint1, ImgPath, ImgMultiIndex, img_dpi, assembly_count);
}

void TOutputOperations::OCR(bool OnlyOneRec)
{
    RunAssembly(m_wv, OnlyOneRec, false);
}

void TOutputOperations::GoToPDF2()
{
    kolba::output::GoToPDF2(m_wv);
}

void TOutputOperations::GoFastReport(int)
{
    kolba::output::GoFastReport(m_wv);
}

void TOutputOperations::CopyToClipBoardQvl(const QString&)
{
    kolba::output::CopyToClipBoardQvl(m_wv);
}

void TOutputOperations::SaveFileQuillmark(bool SaveOneFile, const QString& SavePath)
{
    kolba::output::SaveFileQuillmark(m_wv, SaveOneFile, SavePath);
}

// Gives the main data module an opener for each of five form names; with no data module it does
// nothing, so it has to run after that module exists.
void RegisterOutputForms()
{
    if (!DataModHead)
        return;
    // Each opener captures nothing and checks the data module and its work value again when the
    // form is opened, which happens later than registration.
    DataModHead->SetFormOpener(QStringLiteral("frmSaveAssembly"), [] {
        if (DataModHead && DataModHead->KolbaWorkValue)
            ExecSaveAssemblyDialog(*DataModHead->KolbaWorkValue);
    });
    DataModHead->SetFormOpener(QStringLiteral("frmQuickFolders"), [] {
        if (DataModHead && DataModHead->KolbaWorkValue)
            ExecQuickFoldersDialog(*DataModHead->KolbaWorkValue);
    });
    DataModHead->SetFormOpener(QStringLiteral("frmDPI"), [] {
        if (DataModHead && DataModHead->KolbaWorkValue)
            ExecResolutionDialog(*DataModHead->KolbaWorkValue);
    });
    DataModHead->SetFormOpener(QStringLiteral("frmSaveOneImage"), [] {
        if (DataModHead && DataModHead->KolbaWorkValue)
            ExecSaveOneImageOptions(*DataModHead->KolbaWorkValue);
    });
    // The save-one-file dialog gets the FileSavePath value read at opening time, so it follows any
    // later change to that setting.
    DataModHead->SetFormOpener(QStringLiteral("SaveOneFileDialog"), [] {
        if (DataModHead && DataModHead->KolbaWorkValue)
            ShowSaveOneFileDialog(*DataModHead->KolbaWorkValue,
                                  DataModHead->KolbaWorkValue->Prefix.Values(QStringLiteral("FileSavePath")));
    });
}

}  // namespace kolba::output
