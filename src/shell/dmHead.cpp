// The main data module.
#include "shell/dmHead.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/Ocr.h"
#include "platform/Shell.h"
#include "shell/InstallDir.h"
#include "shell/MainWindowMessages.h"
#include "shell/uLocalization.h"

#include <QFileInfo>
#include <QProgressBar>
#include <QStatusBar>

// The module's global pointer. The constructor sets it, and the destructor clears it only while it
// still points at that object.
TDataModHead* DataModHead = nullptr;

namespace {

// English texts of the keys this module shows, for a program without texts.
QString builtInText(const QString& key)
{
    // Fallbacks used by Text when there is neither an m_text override nor a built text list. A key
    // not listed gives an empty string.
    static const std::map<QString, QString> texts = {
        {"msgExecuteFasten", "You should first Edit image or recognize text (OCR)!"},
        {"msgOnlyForAssembly", "available for the Edit option only"},
        {"msgWordVariant", "Converting to MS Word"},
        {"msgOpenOfficeVariant", "Converting to OpenOffice"},
        {"lbStep1", "Scan (open) file"},
        {"lbStep2", "Edit or Recognize text (OCR)"},
        {"lbStep3", "Save, print, and send file via email"},
        {"tcPanel", "  Image gallery   "},
        {"tcPanel1", "  Preview result  "},
        {"acnSize", "   Size"},
        {"acnSizeHint", " Size"},
    };
    const auto it = texts.find(key);
    return it == texts.end() ? QString() : it->second;
}

}  // namespace

TDataModHead::TDataModHead(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DataModHead"));
    DataModHead = this;
    // The platform's message for a document that fails to open is built from
    // msgCannotOpenDocument, with %FileName% and %ExitCode% replaced. It captures this, so the
    // destructor removes it.
    kolba::platform::SetOpenFailureText([this](const QString& target, int exitCode) {
        return Text(QStringLiteral("msgCannotOpenDocument"))
            .replace(QStringLiteral("%FileName%"), target)
            .replace(QStringLiteral("%ExitCode%"), QString::number(exitCode));
    });
    // The datasets are created first because AttachDataModule below hands mdImages, mdAssembly and
    // dsImages to the work value.
    createDatasets();
    createActions();
    createMenus();

    // The work value over this module's datasets, named "Kolba", at a zoom of 50 %; its
    // TextList is cleared when the text lists are freed.
    KolbaWorkValue = std::make_unique<TmdKolbaWorkValue>();
    KolbaWorkValue->AttachDataModule(mdImages, mdAssembly, dsImages);
    KolbaWorkValue->AppName = QStringLiteral("Kolba");
    KolbaWorkValue->SetZoomPercent(50);
    KolbaWorkValue->FirstRunScannerSelect = false;
    SetTextListReader(&KolbaWorkValue->TextList);

    Ocr1 = std::make_unique<kolba::platform::TOcr>();
    // Recognition uses the Russian language, and its progress goes to Ocr1Progress.
    Ocr1->SetLanguage(kolba::platform::lgRussian);
    Ocr1->OnProgress = [this](int percent) { Ocr1Progress(percent); };
}

TDataModHead::~TDataModHead()
{
    // The reader is cleared only while it still points at this work value's list.
    if (KolbaWorkValue && TextListReader() == &KolbaWorkValue->TextList)
        SetTextListReader(nullptr);
    KolbaWorkValue.reset();  // saves the settings while the datasets still exist
    // Drops the open-failure callback that captured this.
    kolba::platform::SetOpenFailureText({});
    if (DataModHead == this)
        DataModHead = nullptr;
}

QString TDataModHead::Text(const QString& key) const
{
    // Lookup order: the m_text override, then the work value's text list once it is built, then
    // the English fallbacks.
    if (m_text)
        return m_text(key);
    if (KolbaWorkValue && KolbaWorkValue->TextList)
        return KolbaWorkValue->Text(key);  // the program's text list, once built
    return builtInText(key);
}

void TDataModHead::SetFormOpener(const QString& name, std::function<void()> open)
{
    // A later opener for the same name replaces the earlier one.
    m_formOpeners[name] = std::move(open);
}

bool TDataModHead::OpenForm(const QString& name)
{
    const auto it = m_formOpeners.find(name);
    // An unknown name or an empty function opens nothing and gives false.
    if (it == m_formOpeners.end() || !it->second)
        return false;
    it->second();
    return true;
}

// ---- refusals

bool TDataModHead::refuseNoAssembly()
{
    // Refuses while AssemblyParams.SaveImgFilter is empty: it shows msgExecuteFasten and returns
    // true so the caller stops.
    if (!KolbaWorkValue->AssemblyParams.SaveImgFilter.isEmpty())
        return false;
    kolba::platform::Dialogs().ShowMessage(Text(QStringLiteral("msgExecuteFasten")));
    return true;
}

bool TDataModHead::refuseRecognition()
{
    // Refuses only in mode 1, the mode acnRecogExecute sets.
    if (KolbaWorkValue->AssemblyOCRMode != 1)
        return false;
    kolba::platform::Dialogs().ShowMessage(Text(QStringLiteral("msgOnlyForAssembly")));
    return true;
}

// ---- handlers

void TDataModHead::acnClearExecute()
{
    KolbaWorkValue->ClearWorkFolder(true);
}

void TDataModHead::openFiles(const QString& initialDir, bool showGalleryPage)
{
    // The dialog starts in initialDir with no file preselected.
    OD.InitialDir = initialDir;
    OD.FileName.clear();
    TmdKolbaWorkValue& wv = *KolbaWorkValue;
    // Nothing is shown when opening fails or when no_change is set.
    if (!wv.OpenFiles(1) || wv.no_change)
        return;
    AppMediator().Send<TImageViewer_ShowCurImage>();
    // Only the plain open switches the main window to page 0; opening the work folder keeps the
    // current page.
    if (showGalleryPage && wv.HandleMainWindow)
        wv.HandleMainWindow->ShowPage(0);
    AppMediator().Send<TImageViewer_ChangePosVertex>();
}

void TDataModHead::acnOpenExecute()
{
    openFiles(QString(), true);
}

void TDataModHead::acnOpenWorkFolderExecute()
{
    openFiles(KolbaWorkValue->Path_ScanDocs, false);
}

void TDataModHead::acnScanerExecute()
{
    KolbaWorkValue->GoToScanning(false);
}

void TDataModHead::acnAutoScanExecute()
{
    OpenForm(QStringLiteral("frmAutoScan"));
}

void TDataModHead::acnToFastenExecute()
{
    AppMediator().Send<TAssemblyOptionAssemblyShow>();
    // The mode is set before Assembly, so Assembly and the later refusals see 0; acnRecogExecute
    // sets 1 instead.
    KolbaWorkValue->AssemblyOCRMode = 0;
    KolbaWorkValue->Assembly(false);
}

void TDataModHead::acnRecogExecute()
{
    AppMediator().Send<TAssemblyOptionOCRShow>();
    KolbaWorkValue->AssemblyOCRMode = 1;
    KolbaWorkValue->Assembly(false);
}

void TDataModHead::acnSaveExecute()
{
    if (refuseNoAssembly())
        return;
    // PDF_SAVE is cleared before the save form opens.
    KolbaWorkValue->PDF_SAVE = false;
    OpenForm(QStringLiteral("frmSaveAssembly"));
}

void TDataModHead::acnPrintExecute()
{
    if (refuseNoAssembly() || refuseRecognition())
        return;
    KolbaWorkValue->GoFastReport(2);
}

void TDataModHead::officeExport(const QString& key, void (TmdKolbaWorkValue::*picture)(),
                                void (TmdKolbaWorkValue::*text)())
{
    TmdKolbaWorkValue& wv = *KolbaWorkValue;
    // The progress bar is hidden and reset. Footer panel 4 shows the key's text until the export
    // returns.
    if (wv.FooterPb) {
        wv.FooterPb->hide();
        wv.FooterPb->setValue(0);
    }
    if (SetFooterPanelText)
        SetFooterPanelText(4, Text(key));
    AppMediator().Send<TFooterWindow_Refresh>();
    // Mode 0 runs the picture export. Mode 1 moves mdAssembly one record on, when it is active,
    // and runs the text export. Any other mode exports nothing but still clears the footer.
    if (wv.AssemblyOCRMode == 0) {
        (wv.*picture)();
    } else if (wv.AssemblyOCRMode == 1) {
        if (mdAssembly->Active())
            mdAssembly->Next();
        (wv.*text)();
    }
    if (SetFooterPanelText)
        SetFooterPanelText(4, QString());
    AppMediator().Send<TFooterWindow_Refresh>();
}

void TDataModHead::acnMSWordExecute()
{
    if (refuseNoAssembly())
        return;
    officeExport(QStringLiteral("msgWordVariant"), &TmdKolbaWorkValue::GoToWord, &TmdKolbaWorkValue::GoToWordOCR);
}

void TDataModHead::acnOpenOfficeExecute()
{
    if (refuseNoAssembly())
        return;
    officeExport(QStringLiteral("msgOpenOfficeVariant"), &TmdKolbaWorkValue::GoToOpenOffice,
                 &TmdKolbaWorkValue::GoToOpenOfficeOCR);
}

void TDataModHead::acnPDFExecute()
{
    if (refuseNoAssembly() || refuseRecognition())
        return;
    KolbaWorkValue->GoToPDF2();
}

void TDataModHead::acnMailExecute()
{
    if (refuseNoAssembly() || refuseRecognition())
        return;
    OpenForm(QStringLiteral("frmMail"));
}

void TDataModHead::acnOptionExecute()
{
    OpenForm(QStringLiteral("frmSetup"));
    // The version check starts once OpenForm returns, and only when Check_newVersion is set and a
    // starter is provided.
    if (KolbaWorkValue->Check_newVersion && StartVersionCheck)
        StartVersionCheck();
}

void TDataModHead::acnResOptionExecute()
{
    AppMediator().Send<TAssemblyOptionAssemblyShow>();
    if (KolbaWorkValue->HandleMainWindow)
        KolbaWorkValue->HandleMainWindow->ShowAssemblyOptions(1);
}

void TDataModHead::acnOCROPtionExecute()
{
    AppMediator().Send<TAssemblyOptionOCRShow>();
    if (KolbaWorkValue->HandleMainWindow)
        KolbaWorkValue->HandleMainWindow->ShowAssemblyOptions(1);
}

void TDataModHead::acnQuickFoldersExecute()
{
    OpenForm(QStringLiteral("frmQuickFolders"));
}

void TDataModHead::acnOptionPrinterExecute()
{
    // AppDir gets one trailing '/' when it lacks one. An empty AppDir, or a kolbaoption that is
    // not an executable file, starts nothing.
    QString dir = KolbaWorkValue->AppDir;
    if (!dir.isEmpty() && !dir.endsWith('/'))
        dir += '/';
    const QString program = dir + QStringLiteral("kolbaoption");
    const QFileInfo info(program);
    if (dir.isEmpty() || !info.isFile() || !info.isExecutable())
        return;
    kolba::platform::Shell().StartProgram(program, {});
}

void TDataModHead::acnHelpExecute()
{
    // CurLang is compared in upper case, so "russian" and "Russian" both pick the Russian help.
    const QString file = KolbaWorkValue->CurLang.toUpper() == QStringLiteral("RUSSIAN")
                             ? QStringLiteral("/kolba_rus.chm::/index.htm")
                             : QStringLiteral("/kolba_eng.chm::/index.htm");
    const QString topic = GetInstallDir(KolbaWorkValue->AppName) + file;
    // Without OpenHelpTopic, only the part before "::" is opened, i.e. the .chm file itself, such
    // as "<install>/kolba_eng.chm".
    if (OpenHelpTopic)
        OpenHelpTopic(topic);
    else
        kolba::platform::Shell().OpenDocument(topic.left(topic.indexOf(QStringLiteral("::"))));
}

void TDataModHead::acnAboutExecute()
{
    OpenForm(QStringLiteral("frmAbout"));
}

void TDataModHead::SelectScaner1Click()
{
    if (SelectImageSource)
        SelectImageSource();
}

void TDataModHead::ZoomItemClick(int index)
{
    TmdKolbaWorkValue& wv = *KolbaWorkValue;
    // ZoomOfItem turns the item's index into a percent.
    const int zoom = ZoomOfItem(index);
    if (index == 0) {
        // The 10 % item sets the zoom first, so its redraw still uses the previous mode.
        wv.SetZoomPercent(zoom);
        wv.ScreenScale = iscProcent;
    } else {
        wv.ScreenScale = iscProcent;
        wv.SetZoomPercent(zoom);
    }
    SizeCheck(index);
}

void TDataModHead::SizeCheck(int i)
{
    // Every item is unchecked first, then only a valid index is checked; an out-of-range i leaves
    // none checked.
    for (QAction* item : m_zoomItems)
        item->setChecked(false);
    if (i >= 0 && i < m_zoomItems.size())
        m_zoomItems[i]->setChecked(true);
}

void TDataModHead::Ocr1Progress(int value)
{
    TmdKolbaWorkValue& wv = *KolbaWorkValue;
    // The percent is stored in the work value. The bar and the status bar repaint at once rather
    // than waiting for the event loop.
    wv.OCRProgressBar = value;
    if (wv.FooterPb) {
        wv.FooterPb->setValue(value);
        wv.FooterPb->repaint();
    }
    if (wv.FooterStb)
        wv.FooterStb->repaint();
    AppMediator().Send<TFooterWindow_Refresh>();
}

void TDataModHead::DoShowCurImage()
{
    TmdKolbaWorkValue& wv = *KolbaWorkValue;
    // The gallery counts as shown only when dsImages points at mdImages. id is 0 otherwise, or
    // when mdImages is inactive or empty.
    const bool galleryShown = dsImages->DataSet() == mdImages;
    const int id = galleryShown && mdImages->Active() && mdImages->RecordCount() > 0
                       ? mdImages->FieldByName(QStringLiteral("id")).AsInteger()
                       : 0;
    // Redraws unless the gallery's current id equals the last one shown, and never while no_change
    // is set. Moving from id 3 to 5 redraws; a second call at 5 does not.
    if (!(galleryShown && id == wv.cur_record_pos_image) && !wv.no_change) {
        AppMediator().Send<TImageViewer_ShowCurImage>();
        AppMediator().Send<TFooterWindow_Refresh>();
    }
    // cur_record_pos_image follows the gallery only; while another dataset is shown it keeps its
    // last value.
    if (galleryShown)
        wv.cur_record_pos_image = id;
}
