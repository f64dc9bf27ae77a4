// The main data module: the work value, the datasets every subsystem shares,
// the actions of the menu bar and tool bar, popup menus and zoom items.
#pragma once

#include "platform/vcl/MemData.h"
#include "shell/mdKolbaValue.h"

#include <QAction>
#include <QIcon>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace kolba::platform {
class TOcr;
}

// Settings of a file dialog that the operations hand to the dialog service.
struct TFileDialogParams {
    QString InitialDir;
    QString FileName;
    QString Filter;
    bool MultiSelect = false;
};

// An image list: pictures of one size, by index.
struct TImageList {
    QSize Size;
    QList<QIcon> Images;
};

class TDataModHead : public QObject {
    Q_OBJECT
public:
    explicit TDataModHead(QObject* parent = nullptr);
    ~TDataModHead() override;  // frees the work value first, which saves the settings

    // ---- the main window's dock panels (set by the main window)
    QPointer<QWidget> pnlLeftControl;
    QPointer<QWidget> pnlRightControl;
    QPointer<QWidget> pnlCentrControl;
    QPointer<QWidget> pnlFooterControl;

    int GetCurrentPageViewImage = 0;  // 0 gallery page, 1 assembly page

    std::unique_ptr<TmdKolbaWorkValue> KolbaWorkValue;

    // ---- datasets (owned; start closed) and the data source of the shown page
    TMemData* mdImages = nullptr;
    TMemData* mdAssembly = nullptr;
    TMemData* mdTMP = nullptr;
    TMemData* mdAlias = nullptr;
    TMemData* mdAliasParent = nullptr;
    TDataSource* dsImages = nullptr;

    // ---- dialogs
    TFileDialogParams OD;
    TFileDialogParams SaveImg;

    // ---- image lists
    TImageList imgHead;
    TImageList imgQuickFolders;
    TImageList ImgOption;
    TImageList iWM;

    // ---- actions (objectName = the action name)
    QAction* acnClear = nullptr;
    QAction* acnOpen = nullptr;
    QAction* acnOpenWorkFolder = nullptr;
    QAction* acnScaner = nullptr;
    QAction* acnAutoScan = nullptr;
    QAction* acnToFasten = nullptr;
    QAction* acnRecog = nullptr;
    QAction* acnSave = nullptr;
    QAction* acnPrint = nullptr;
    QAction* acnMSWord = nullptr;
    QAction* acnPDF = nullptr;
    QAction* acnMail = nullptr;
    QAction* acnOpenOffice = nullptr;
    QAction* acnOption = nullptr;
    QAction* acnResOption = nullptr;
    QAction* acnOCROPtion = nullptr;
    QAction* acnQuickFolders = nullptr;
    QAction* acnOptionPrinter = nullptr;
    QAction* acnHelp = nullptr;
    QAction* acnAbout = nullptr;
    QAction* acnWidth = nullptr;
    QAction* acnHeight = nullptr;
    QAction* acnRealSize = nullptr;
    QAction* Action1 = nullptr;
    QList<QAction*> Actions() const;

    // ---- menus of the menu bar (objectNames actionOperations, actionOption, actionAbout)
    QMenu* mnuOperation() const { return m_mnuOperation.get(); }
    QMenu* mnuOption() const { return m_mnuOption.get(); }
    QMenu* mnuHelp() const { return m_mnuHelp.get(); }

    // ---- popup menus and their items
    QMenu* popWorkFolder() const { return m_popWorkFolder.get(); }
    QMenu* popSelectScaner() const { return m_popSelectScaner.get(); }
    QMenu* popMenuResOption() const { return m_popMenuResOption.get(); }
    QMenu* popSize() const { return m_popSize.get(); }
    QMenu* popMenu() const { return m_popMenu.get(); }
    QAction* Opentheworkingfolder1 = nullptr;
    QAction* SelectScaner1 = nullptr;
    QAction* AutoScan1 = nullptr;
    QAction* nFastenOption = nullptr;
    QAction* nSizeWidth = nullptr;
    QAction* nSizeHeight = nullptr;
    QAction* nSizeReal = nullptr;
    // Zoom items by index: 10, 25, 50, 75, 100, 200, 400 %.
    QList<QAction*> ZoomItems() const { return m_zoomItems; }
    static int ZoomOfItem(int index);

    // Unchecks every zoom item, then checks item i.
    void SizeCheck(int i);
    // Handler of the OCR engine's progress.
    void Ocr1Progress(int value);
    // The OCR component (language Russian, code "rus"; progress to Ocr1Progress).
    std::unique_ptr<kolba::platform::TOcr> Ocr1;
    // Shows the current gallery record when it changed since the last call.
    void DoShowCurImage();

    // ---- the action handlers
    void acnClearExecute();
    void acnOpenExecute();
    void acnOpenWorkFolderExecute();
    void acnScanerExecute();
    void acnAutoScanExecute();
    void acnToFastenExecute();
    void acnRecogExecute();
    void acnSaveExecute();
    void acnPrintExecute();
    void acnMSWordExecute();
    void acnPDFExecute();
    void acnMailExecute();
    void acnOpenOfficeExecute();
    void acnOptionExecute();
    void acnResOptionExecute();
    void acnOCROPtionExecute();
    void acnQuickFoldersExecute();
    void acnOptionPrinterExecute();
    void acnHelpExecute();
    void acnAboutExecute();
    void SelectScaner1Click();
    void ZoomItemClick(int index);

    // ---- connection points for the parts of the program built elsewhere
    // Text of a key of the program's text list. Without a lookup the built-in
    // English texts of the keys this module shows are used.
    using TTextLookup = std::function<QString(const QString& key)>;
    void SetTextLookup(TTextLookup lookup) { m_text = std::move(lookup); }
    QString Text(const QString& key) const;
    // Opens a modal form by its instance name ("frmAbout", "frmAutoScan", "frmMail",
    // "frmSaveAssembly", "frmSetup", "frmQuickFolders"). Without an opener: nothing.
    void SetFormOpener(const QString& name, std::function<void()> open);
    bool OpenForm(const QString& name);
    std::function<void()> SelectImageSource;                                 // TWAIN source selection
    std::function<void()> StartVersionCheck;                                 // background version check
    std::function<void(const QString& topic)> OpenHelpTopic;                 // default: shell opens the file
    std::function<void(int panel, const QString& text)> SetFooterPanelText;  // footer status text
    // Mail through simple MAPI: subject, note, recipient name and address, files,
    // show the mail program's dialog, silent on success.
    std::function<void(const QString&, const QString&, const QString&, const QString&, const QStringList&, bool, bool)>
        SendMailMapi;

private:
    QAction* makeAction(const QString& name, const QString& caption, const QString& hint, int image,
                        const QString& category, void (TDataModHead::*handler)());
    void createDatasets();
    void createActions();
    void createMenus();
    // Refusals: true (after showing the text) when the action must not run.
    bool refuseNoAssembly();
    bool refuseRecognition();
    void officeExport(const QString& key, void (TmdKolbaWorkValue::*picture)(), void (TmdKolbaWorkValue::*text)());
    void openFiles(const QString& initialDir, bool showGalleryPage);

    TTextLookup m_text;
    std::map<QString, std::function<void()>> m_formOpeners;
    std::unique_ptr<QMenu> m_mnuOperation, m_mnuOption, m_mnuHelp;
    std::unique_ptr<QMenu> m_popWorkFolder, m_popSelectScaner, m_popMenuResOption, m_popSize, m_popMenu;
    QList<QAction*> m_zoomItems;
};

// The single main data module, set while it exists.
extern TDataModHead* DataModHead;

// ---- the texts of the main data module (shell/uLocalization for any other use)
// Builds the text lists (CreateDefaultTextLists of the work value's AppName) and
// lets the work value's TextList read them.
void CreateDefaultTextLists();
// The language file of `name` in the registry's install folder of the work value's
// AppName ("Kolba" without a data module).
QString GetLanguageFilePath(const TStringList& list, const QString& name);
// LoadLanguageFile of the work value's AppName and CurLang in the registry's install
// folder, localizing this module's actions; the work value's TextList reads the texts.
bool LoadLanguageFile();
// Captions and hints of the main data module's actions and menus from DefaultTextList.
void LocalizeActions(TDataModHead& dm);
