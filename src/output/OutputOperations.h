// The output subsystem's document operations, as the start-up plugs them in.
#pragma once

#include "shell/DocumentOperations.h"

class TmdKolbaWorkValue;

namespace kolba::output {

class TOutputOperations final : public IOutputOperations {
public:
    explicit TOutputOperations(TmdKolbaWorkValue& wv) : m_wv(wv) {}

    void Assembly(bool OnlyOneRec) override;
    TResizeResult ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1, const QString& ImgPath,
                              int ImgMultiIndex, int img_dpi, int assembly_count) override;
    TResizeResult ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1, const QString& ImgPath,
                                 int ImgMultiIndex, int img_dpi, int assembly_count) override;
    // The recognition run's pages and records, without recognizing them.
    void OCR(bool OnlyOneRec) override;
    void GoToPDF2() override;
    void GoFastReport(int prisnak) override;
    void CopyToClipBoardQvl(const QString& bitmap_path) override;
    void SaveFileQuillmark(bool SaveOneFile, const QString& SavePath) override;

private:
    TmdKolbaWorkValue& m_wv;
};

// Registers the output subsystem's modal forms with the main data module
// ("frmSaveAssembly", "frmQuickFolders").
void RegisterOutputForms();

}  // namespace kolba::output
