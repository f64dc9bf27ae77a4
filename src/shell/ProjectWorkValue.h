// TKolbaWorkValue: the main program's state object (folders, settings lists,
// output page, watermark, viewer state) with its settings files and working
// folders. TmdKolbaWorkValue (mdKolbaValue.h) binds it to the gallery dataset.
#pragma once

#include "platform/vcl/TStringList.h"
#include "shell/CustomTypes.h"
#include "shell/DocumentOperations.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class IMainWindowMessages;
class QWidget;
class QStatusBar;
class QProgressBar;

// Output settings of assembled pages and the result of the last assembly.
// Codes: ImgFormat 0 PNG, 1 JPEG, 2 TIFF, 3 BMP; JPEG out format 0 grey, 1 24-bit;
// JPEG quality level 0..4; JPEG extension 0 ".jpeg", 1 ".jpg"; TIFF out format
// 0 1-bit, 1 4-bit, 2 8-bit, 3 24-bit, 4 32-bit; TIFF compression 0 none,
// 1 CCITT G3, 2 CCITT G4, 3 LZW, 4 JPEG; BMP out format 0 1-bit .. 3 24-bit.
struct TAssemblyParams {
    int ImgFormat = 0;
    int ImgFormatJpgOutFormat = 1;
    int ImgFormatJpgQuality = 2;
    int ImgFormatJpgExtensoin = 0;
    int ImgFormatTiffOutFormat = 2;
    int ImgFormatTiffPress = 2;
    int ImgFormatTiffThreshold = 175;
    bool ImgFormatTiffMilti = false;
    int ImgFormatBMPOutFormat = 3;
    int ImgFormatBMPThreshold = 175;
    int ImgFormatPDFPress = 0;
    int ImgFormatJpgQualityPDF = 2;
    int CurDpi = 0;
    QString SaveImgFilter;  // empty until an assembly was made
    QString SaveImgDefaultExt;
    QString ImgRESULT;  // file name of the last assembled page
};

// A scan profile; created with the work value, used by nothing else yet.
struct TScanProfile {
    int ScannerOptAutoFeeder = 0;
    int ScannerOptShowScannerDialog = 0;
    int ScannerOptDuplex = 0;
    int ScanSettingsBitsPixel = 0;
    int ScanSettingsResolution = 0;
    int ScanSettingsThreshold = 0;
    int ScanSettingsFileFormat = 0;
    int ScanSettingsTiffCompression = 0;
    int ScanSettingsJpegQuality = 0;
    bool ScanSettingsTiffMultiPage = false;
    QString SaveFileName;
    bool SaveFileNameDateTime = false;
    int SaveGroupMulti = 0;
    QString SaveInFolder;
};

// True exactly when s in upper case is "TRUE".
bool StrToBoolean(const QString& s);

// Creates folder with its missing parents, each new one with mode 0700; a folder
// that exists is left as it is. Throws std::runtime_error "Cannot create folder
// <folder>: <reason>" (the reason names the part that failed) when it cannot.
void CreateFolderWithParents(const QString& folder);

// What went wrong with the settings files: the operations that load and save them
// hand these back, and the caller shows them once (ShowSettingsProblems).
struct TSettingsProblem {
    enum class TKind {
        NotSaved,       // `File` was not written (errno `Err`): msgSettingsNotSaved, or
                        // msgSettingsNotMade when no old file is kept
        NotSavedAgain,  // the same failure as one already told: only logged
        FolderGone,     // the settings folder `File` no longer exists: msgSettingsFolderGone
    };
    TKind Kind = TKind::NotSaved;
    QString File;
    int Err = 0;
};
using TSettingsProblems = std::vector<TSettingsProblem>;

// Words each problem, logs it and shows it through the dialog service, in order.
void ShowSettingsProblems(const TSettingsProblems& problems);

class TKolbaWorkValue {
public:
    TKolbaWorkValue();
    // Saves the settings (Save_Option) when the settings folder is known, unless
    // SaveOptionAtExit already did, and shows what went wrong.
    virtual ~TKolbaWorkValue();
    TKolbaWorkValue(const TKolbaWorkValue&) = delete;
    TKolbaWorkValue& operator=(const TKolbaWorkValue&) = delete;

    // ---- identity and folders (every folder ends with '/')
    QString AppName;   // "Kolba": names the settings folders and the registry key
    QString AppDir;    // program folder
    QString SavePath;  // default target of the save dialogs (the desktop at start)
    QString Path_INI;
    QString Path_InDocs;
    QString Path_Tmp;
    QString Path_ScanDocs;
    QString Path_Assembly;
    QString frmMainCaption;
    QString CurLang;  // language name, such as "english"
    QString LangApp;

    // ---- settings lists (name=value, names without regard to case)
    TStringList paramsINI;  // params.ini
    TStringList Prefix;     // scannerparams.ini
    TStringList QuickFolder;
    TStringList ParentFolder;
    TStringList CurPrefix;
    TStringList Prefix_Currrent;
    TStringList Prefix_TEMP;

    // ---- output page
    int s_width = 0;  // pixels
    int s_height = 0;
    int s_dpi = 0;
    int dpi_pos = 0;  // 1 for 72 dpi, 2 for 96 dpi, 4 otherwise
    bool d_proporc = false;
    bool OrgAdd = false;
    QString OrgName;
    QString PathDir;
    int Otstup_Default = 0;  // default crop inset of new images, millimetres
    int frame_width = 200;   // thumbnail size, pixels
    TAssemblyParams AssemblyParams;

    // ---- watermark
    bool WaterMarkShow = false;
    int WaterMarkSize = 0;
    int WaterMarkTransponent = 0;  // transparency, 0..255
    int WaterMarkColor = 0;        // colour number as stored: 0x00BBGGRR
    TWaterMarkStyle WaterMarkStyle{};

    // ---- viewer and current image
    int image_size() const { return Fimage_size; }  // zoom in percent
    // Stores the zoom; unless no_change is set, broadcasts TImageViewer_ShowCurImage.
    void SetZoomPercent(int percent);
    TImageScale ScreenScale{};
    int ScreenWidth = 0;
    int ScreenHeight = 0;
    long double Scale = 0;
    TFloatPoint ShowOnlyRealImageWithoutRamkaPos0{};
    TFloatPoint ShowOnlyRealImageWithoutRamkaPos1{};
    virtual int CurImg_DPI() const { return FCurImg_DPI; }
    virtual int CurImg_width() const { return FCurImg_width; }
    virtual int CurImg_height() const { return FCurImg_height; }
    void SetCurImg_DPI(int v) { FCurImg_DPI = v; }
    void SetCurImg_width(int v) { FCurImg_width = v; }
    void SetCurImg_height(int v) { FCurImg_height = v; }
    virtual QString GetCurrentImagePath() const { return FCurrentImagePath; }
    virtual int GetCurrentImageMultiPageIndex() const { return FCurrentImageMultiPageIndex; }
    void SetCurrentImagePath(const QString& v) { FCurrentImagePath = v; }
    void SetCurrentImageMultiPageIndex(int v) { FCurrentImageMultiPageIndex = v; }

    // ---- the twelve current-image accessors; here they work on the own fields.
    // Frame corners in millimetres; RotateImage in degrees counter-clockwise.
    virtual TFloatPoint posVertex() const;
    virtual TFloatPoint posVertex_() const;
    virtual void SetposVertex(const TFloatPoint& v);
    virtual void SetposVertex_(const TFloatPoint& v);
    virtual bool no_otstup() const;
    virtual void Setno_otstup(bool v);
    virtual int RotateImage() const;
    virtual int var_Bright() const;
    virtual int var_Contrast() const;
    virtual void SetRotateImage(int v);
    virtual void Setvar_Bright(int v);
    virtual void Setvar_Contrast(int v);

    // ---- defaults for new gallery records
    int var_Set_AS_Default = 0;
    int var_As_Default_Bright = 0;
    int var_As_Default_Contrast = 0;

    // ---- PDF saving
    bool PDF_SAVE = false;
    QString PDF_SAVE_PATH;
    QString PDF_SAVE_PATH_NUM_PAGE;
    bool PDF_SAVE_Multipage = false;

    // ---- opening and scanning
    bool OpenMultiFile = false;
    int OpenMultiFileIndex = 0;
    bool OpenOnePDFFile = false;
    bool OpenNoMultiPDFFile = false;
    int scan_count = 0;
    int ScanButtonOperation = 0;
    QString SelectScanerName;
    QString SetHandScanerName;
    QString PathProfileScan;
    QString NameProfileScan;

    // ---- crop template
    TFloatPoint CropPos{};
    TFloatPoint CropPos_{};
    bool CropEnable = false;
    QString CropImagePath;
    int CropWidth = 0;
    int CropHeight = 0;
    int CropDPI = 0;
    TCropUnits CropUnits{};

    // ---- saving one image
    QString SaveOneFilePath;
    QString SaveOneFileExt;

    // ---- footer (widgets are owned by the footer form)
    QStatusBar* FooterStb = nullptr;
    QProgressBar* FooterPb = nullptr;
    QString FooterNewVersion;
    bool FooterNewVersionVisible = false;
    QString pnlImageName;
    QString pnlImageSize;
    QString pnlImageFilesize;
    QString pnlImageDPI;

    // ---- windows (not owned)
    QWidget* Owner = nullptr;
    IMainWindowMessages* HandleMainWindow = nullptr;
    QWidget* HandleSetupWindow = nullptr;
    QWidget* AutoScanFRM = nullptr;
    // Asked when the main window is to close: false keeps it open. Set by the gallery.
    std::function<bool()> CanCloseMainWindow;

    // Texts of the user interface by key (the program's DefaultTextList);
    // set by the start-up, not owned. A missing list or key reads as "".
    const TStringList* TextList = nullptr;
    QString Text(const QString& key) const;

    // ---- flags
    bool no_change = false;  // set while a subsystem rewrites a dataset
    int cur_image_code = 0;
    bool Check_newVersion = false;
    bool StartAppCounterToOne = false;

    // ---- settings files and working folders
    // Sets and creates the folders with their missing parents; arguments are the
    // command line's folders (used as given when not blank). Throws
    // std::runtime_error naming the folder and the reason when one cannot be
    // created; the folder fields are then left as they were. Answers true.
    bool SetPathDefault(const QString& app_data_folder, const QString& loc_app_data_folder);
    // The language the settings that SetPathDefault finds name ("english" without one),
    // read without making any folder: for a start that speaks before it has a work value.
    static QString SettingsLanguage(const QString& appName, const QString& app_data_folder);
    // Loads scannerparams.ini and params.ini, writes the defaults, creates the
    // missing small files and sets the fields. Answers the small files it could not write.
    [[nodiscard]] TSettingsProblems Load_Option();
    // Fills paramsINI with the default keys.
    void ParamsINItoDefault();
    // Writes the current values into paramsINI and saves params.ini and
    // scannerparams.ini. Does nothing while Path_INI is unknown. A file that
    // cannot be written keeps its old content; answers what went wrong, for the
    // caller to tell the user.
    [[nodiscard]] TSettingsProblems Save_Option();
    // The save at the program's end, while the texts are still there (the main
    // window runs it before it frees them): the destructor then saves no more.
    [[nodiscard]] TSettingsProblems SaveOptionAtExit();
    // Tells the user that the settings file `file` was not written, and why
    // (errno `err`); the old file is kept. Through the dialog service.
    static void ReportSettingsNotSaved(const QString& file, int err);
    // Saves `list` as `file`; a failure is added to `problems`. Answers success.
    static bool SaveSettingsFile(const TStringList& list, const QString& file, TEncoding enc,
                                 TSettingsProblems& problems);
    // Deletes the image files (bmp, png, jpeg, jpg, tif, tiff; any case) of the
    // folder path (ending with '/'); a blank path deletes nothing. Answers false.
    bool ClearFolderImage(const QString& path);

    // ---- utilities
    // "" when the shell knows no such folder; 26 application data, 28 local data.
    static QString GetSpecialFolderPath(int folder);
    static QString GetPathDesctop();
    // Acts only under another edition's name; does nothing under "Kolba".
    void UnsaveSet(bool var_on);

    // ---- document operations, one interface per owning subsystem (forwarded;
    // nothing happens while one is not set, which only tests do)
    void SetWorkspaceOperations(IWorkspaceOperations* ops) { m_workspaceOps = ops; }
    void SetOutputOperations(IOutputOperations* ops) { m_outputOps = ops; }
    void SetOfficeOperations(IOfficeOperations* ops) { m_officeOps = ops; }
    void SetNetworkOperations(INetworkOperations* ops) { m_networkOps = ops; }
    IWorkspaceOperations* WorkspaceOperations() const { return m_workspaceOps; }
    IOutputOperations* OutputOperations() const { return m_outputOps; }
    IOfficeOperations* OfficeOperations() const { return m_officeOps; }
    INetworkOperations* NetworkOperations() const { return m_networkOps; }
    bool ConvertToBMP(const QString& ImagePath, int MultiIndex, QImage& BitMap);
    bool SetResolution(FIBITMAP* FBitmap, int dpi);
    TResizeResult ResizeImage(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1, const QString& ImgPath,
                              int ImgMultiIndex, int img_dpi, int assembly_count);
    TResizeResult ResizeImageOCR(const TFloatPoint& imgPoint0, const TFloatPoint& imgPoint1, const QString& ImgPath,
                                 int ImgMultiIndex, int img_dpi, int assembly_count);
    QString CheckNewVersion();
    bool DownloadURLFile(const QString& ADPXMLBLOG, const QString& ADPLocalFile);
    void FirstRunCounter();
    QString PostDataFirstRunCounter();
    void ChangeStandartMessage();

protected:
    TFloatPoint FPosVertex{};
    TFloatPoint FPosVertex_{};
    bool Fno_otstup = false;
    int FRotateImage = 0;
    int FtbBrightness = 0;
    int FtbContrast = 0;

private:
    void setFieldsFromParams();
    bool writeDefaultPrintOpt(const QString& file, TSettingsProblems& problems) const;
    // Saves a settings file; a failure is told once per file, not again at the
    // next save that fails the same way (a termination signal saves, then the end).
    void saveSettingsFileOnce(const TStringList& list, const QString& file, TSettingsProblems& problems);

    QStringList m_unsavedReported;  // settings files whose failure the user was told
    bool m_savedAtExit = false;

    IWorkspaceOperations* m_workspaceOps = nullptr;
    IOutputOperations* m_outputOps = nullptr;
    IOfficeOperations* m_officeOps = nullptr;
    INetworkOperations* m_networkOps = nullptr;
    int Fimage_size = 0;
    int FCurImg_DPI = 0;
    int FCurImg_width = 0;
    int FCurImg_height = 0;
    QString FCurrentImagePath;
    int FCurrentImageMultiPageIndex = 0;
};
