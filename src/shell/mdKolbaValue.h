// TmdKolbaWorkValue: the work value bound to the main data module's datasets.
// Its current-image accessors read and write the current record of mdImages,
// whichever dataset dsImages shows.
#pragma once

#include "platform/vcl/TStringList.h"
#include "shell/ProjectWorkValue.h"

#include <QSet>
#include <QString>

#include <functional>

class TMemData;
class TDataSource;

class TmdKolbaWorkValue : public TKolbaWorkValue {
public:
    TmdKolbaWorkValue() = default;
    ~TmdKolbaWorkValue() override = default;

    // The data module hands over its datasets after creating them (not owned).
    void AttachDataModule(TMemData* mdImages, TMemData* mdAssembly, TDataSource* dsImages);
    TMemData* mdImages() const { return m_mdImages; }
    TMemData* mdAssembly() const { return m_mdAssembly; }
    TDataSource* dsImages() const { return m_dsImages; }

    // Getters read the current mdImages record (pos_x/pos_y, pos1_x/pos1_y,
    // no_otstup, Rotate, brightness, contrast). Setters store into the own
    // field, then write the record when mdImages holds at least one record.
    TFloatPoint posVertex() const override;
    TFloatPoint posVertex_() const override;
    void SetposVertex(const TFloatPoint& v) override;
    void SetposVertex_(const TFloatPoint& v) override;
    bool no_otstup() const override;
    void Setno_otstup(bool v) override;  // writes true: the flag is only ever set
    int RotateImage() const override;
    int var_Bright() const override;
    int var_Contrast() const override;
    void SetRotateImage(int v) override;
    void Setvar_Bright(int v) override;
    void Setvar_Contrast(int v) override;
    int Brightness() const { return var_Bright(); }
    int Contrast() const { return var_Contrast(); }
    void SetBrightness(int v) { Setvar_Bright(v); }
    void SetContrast(int v) { Setvar_Contrast(v); }

    // img_dpi, img_width, img_height, image_path, MultiIndex of the current record.
    int CurImg_DPI() const override;
    int CurImg_width() const override;
    int CurImg_height() const override;
    QString GetCurrentImagePath() const override;
    int GetCurrentImageMultiPageIndex() const override;

    // Empties the gallery and every working folder; with showmessage, asks
    // "msgClearImageGallerey" (Yes/No) first.
    void ClearWorkFolder(bool showmessage);
    // The working files a closed gallery leaves: those of scandocs, the assembly and
    // the temporary folder (the pages that wait in indocs stay, and the files of
    // scandocs that KeptGalleryFiles names, kept for a later start).
    void DeleteGalleryWorkFiles();
    std::function<QSet<QString>()> KeptGalleryFiles;

    // ---- further state
    bool FirstRunScannerSelect = false;
    TScanProfile ScanProfile;
    QString OpenOneFileName;
    QString OpenOneFilePath;
    QString OpenOneFileExt;
    QString OpenOneTIFFFileName;
    int OpenOneTIFFFileNameMultiIndex = 0;
    bool UnSaveShow = false;
    bool KolbaStartEndGoScanning = false;
    bool KolbaAutoScanTimer = false;
    int ModeCropForAll = 0;
    TBorderPoint Default_Border{};
    int AssemblyOCRMode = 0;  // 0 assembly, 1 recognition
    int OCRLanguage = 0;
    int OCRProgressBar = 0;
    TStringList OCRFullText;       // the recognized text of all pages
    int cur_record_pos_image = 0;  // id of the gallery record last shown
    QWidget* ImageGaleryImageenHanlde = nullptr;
    QWidget* ImageViewHanlde = nullptr;

    // ---- document operations (forwarded; nothing happens while none is set)
    bool OpenFiles(int open_mode);
    void GoToScanning(bool Hide);
    void Assembly(bool OnlyOneRec);
    void OCR(bool OnlyOneRec);
    void GoToPDF2();
    void GoFastReport(int prisnak);
    void CopyToClipBoardQvl(const QString& bitmap_path);
    void SaveFileQuillmark(bool SaveOneFile, const QString& SavePath);
    void GoToWord();
    void GoToWordOCR();
    void GoToOpenOffice();
    void GoToOpenOfficeOCR();

private:
    template <class F> void writeRecord(F&& write);

    TMemData* m_mdImages = nullptr;
    TMemData* m_mdAssembly = nullptr;
    TDataSource* m_dsImages = nullptr;
};
