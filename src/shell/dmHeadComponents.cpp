// The main data module's components: datasets, actions, menus and zoom items.
#include "shell/dmHead.h"

#include "shell/AppIcons.h"

#include <QApplication>
#include <QStyle>

namespace {

// Zoom percentages by zoom-item index. createMenus makes one popSize item per entry, and
// ZoomOfItem reads them. The loop bound of 7 there, the bound in ZoomOfItem and the list of item
// names must keep the same length as this array.
constexpr int kZooms[] = {10, 25, 50, 75, 100, 200, 400};

}  // namespace

// Defines the five in-memory datasets, binds the data source of the shown page, and sets the open
// dialog's filter and the image-list sizes. Every object gets this module as its Qt parent, so
// they are deleted with it. Nothing here opens the sets.
void TDataModHead::createDatasets()
{
    using FT = TFieldType;
    // The gallery set has 25 fields per image: the picture and its check mark, its order numbers,
    // brightness and contrast, multi-file position, rotation, two position pairs, size,
    // resolution, name and path, flags and a sort key. The third argument names sort_id;
    // mdAssembly names num there, mdTMP names id, and the alias sets pass none.
    mdImages = new TMemData(QStringLiteral("mdImages"),
                            {{"img", FT::Graphic},
                             {"check_img", FT::Boolean},
                             {"id", FT::AutoInc},
                             {"num", FT::Integer},
                             {"brightness", FT::Integer},
                             {"contrast", FT::Integer},
                             {"imgOption", FT::String, 20},
                             {"MultiFile", FT::SmallInt},
                             {"MultiIndex", FT::Integer},
                             {"Rotate", FT::SmallInt},
                             {"pos_x", FT::Float},
                             {"pos_y", FT::Float},
                             {"pos1_x", FT::Float},
                             {"pos1_y", FT::Float},
                             {"no_otstup", FT::Boolean},
                             {"img_width", FT::Integer},
                             {"img_height", FT::Integer},
                             {"img_dpi", FT::Integer},
                             {"name_img", FT::WideString, kAnyLength},
                             {"image_path", FT::WideString, kAnyLength},
                             {"pdf", FT::Boolean},
                             {"GoSave", FT::Float},
                             {"cur_qvl", FT::Blob},
                             {"BorderChange", FT::Boolean},
                             {"sort_id", FT::Integer}},
                            QStringLiteral("sort_id"), this);
    // These twelve fields are shared by mdAssembly and mdTMP, so an mdTMP row has the same layout
    // as the head of an assembly row.
    const std::vector<TFieldDef> assemblyHead = {
        {"img", FT::Graphic},        {"check_img", FT::Boolean},    {"name_img", FT::String, kAnyLength},
        {"id", FT::AutoInc},         {"num", FT::Integer},          {"brightness", FT::Integer},
        {"contrast", FT::Integer},   {"imgOption", FT::String, 20}, {"image_path", FT::String, kAnyLength},
        {"MultiFile", FT::SmallInt}, {"MultiIndex", FT::Integer},   {"Rotate", FT::SmallInt}};
    // The assembly copies the shared head and appends six fields (kod_img, size, resolution, the
    // pdf flag and the ocrtext memo), giving 18. Because it is a copy, assemblyHead stays at
    // twelve fields for mdTMP.
    std::vector<TFieldDef> assembly = assemblyHead;
    for (const TFieldDef& f : std::vector<TFieldDef>{{"kod_img", FT::Integer},
                                                     {"img_width", FT::Integer},
                                                     {"img_height", FT::Integer},
                                                     {"img_dpi", FT::Integer},
                                                     {"pdf", FT::Boolean},
                                                     {"ocrtext", FT::WideMemo}})
        assembly.push_back(f);
    mdAssembly = new TMemData(QStringLiteral("mdAssembly"), assembly, QStringLiteral("num"), this);
    mdTMP = new TMemData(QStringLiteral("mdTMP"), assemblyHead, QStringLiteral("id"), this);
    // One layout of seven fields is used for both alias sets, so the folder list and the parent
    // list hold rows of the same shape.
    const std::vector<TFieldDef> alias = {
        {"alias_name", FT::String, 200}, {"alias_path", FT::String, kAnyLength}, {"id", FT::AutoInc},
        {"alias_image", FT::Graphic},    {"mess_acc", FT::String, 20},           {"alias_pos", FT::String, 20},
        {"parent_folder", FT::SmallInt}};
    mdAlias = new TMemData(QStringLiteral("mdAlias"), alias, QString(), this);
    mdAliasParent = new TMemData(QStringLiteral("mdAliasParent"), alias, QString(), this);
    // Bound to mdImages here, so data-aware views read the gallery until the data source is
    // pointed at another set.
    dsImages = new TDataSource(this);
    dsImages->setObjectName(QStringLiteral("dsImages"));
    dsImages->SetDataSet(mdImages);

    // The filter is pairs of description and pattern, separated by '|'. The first pair offers all
    // the supported formats at once; each later pair offers one format.
    OD.Filter = QStringLiteral(
        "BMP;JPEG;JPG;PNG;TIFF;PDF|*.BMP;*.JPEG;*.JPG;*.PNG;*.TIFF; *TIF; *.PDF|JPEG (*.JPEG; *.JPG)|*.JPEG; "
        "*.JPG|PNG (*.PNG)|*.PNG|TIFF (*.TIF;*.TIFF)|*.TIF;*.TIFF|BMP (*.BMP)|*.BMP|PDF (*.PDF)|*.PDF");
    // Lets the open dialog return several files in one pick.
    OD.MultiSelect = true;

    // imgHead and imgQuickFolders hold 32-pixel pictures and iWM 50-pixel ones. ImgOption's
    // 20-pixel size is set in createActions, and only when an application exists.
    imgHead.Size = imgQuickFolders.Size = QSize(32, 32);
    iWM.Size = QSize(50, 50);
}

// Creates one action owned by this module. The tool tip falls back to the trimmed caption when the
// hint is empty, e.g. caption "Option" with no hint gives tool tip "Option". The status tip keeps
// the hint as given, even when it is empty. Category and image index are stored as dynamic
// properties, so they stay readable from the action alone.
QAction* TDataModHead::makeAction(const QString& name, const QString& caption, const QString& hint, int image,
                                  const QString& category, void (TDataModHead::*handler)())
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setToolTip(hint.isEmpty() ? caption.trimmed() : hint);
    action->setStatusTip(hint);
    action->setProperty("category", category);
    action->setProperty("imageIndex", image);
    // A picture is taken only for an index inside imgHead. An index of -1, or a call made before
    // createActions fills the list, leaves the action without an icon.
    if (image >= 0 && image < imgHead.Images.size())
        action->setIcon(imgHead.Images[image]);
    // With a null handler (the three fit modes and Action1) triggering the action runs nothing
    // from this module.
    if (handler)
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    return action;
}

// Fills the image lists first, because makeAction looks up icons in imgHead, and then creates the
// 24 actions. createMenus reads these action pointers and their texts, so this must run before it.
void TDataModHead::createActions()
{
    // Tool pictures by image index, from the desktop's icon theme.
    using kolba::shell::ThemeIcon;
    using S = QStyle;
    // Icons and styles need a running application. Without one, the image lists stay empty and
    // every action is made without a picture.
    if (QApplication::instance()) {
        // The position in this list is makeAction's image argument, e.g. 4 is the clear picture
        // and 7 the open picture. Indices 0, 3, 6 and 13 are used by no action made below.
        imgHead.Images = {
            ThemeIcon({"image-x-generic"}, S::SP_FileIcon),
            ThemeIcon({"scanner"}, S::SP_DriveFDIcon),
            ThemeIcon({"applications-graphics", "image-x-generic"}, S::SP_DialogApplyButton),
            ThemeIcon({"zoom-fit-best", "zoom-in"}, S::SP_FileDialogDetailedView),
            ThemeIcon({"edit-clear"}, S::SP_TrashIcon),
            ThemeIcon({"x-office-document"}, S::SP_FileDialogContentsView),
            ThemeIcon({"folder-open"}, S::SP_FileDialogInfoView),
            ThemeIcon({"document-open"}, S::SP_DialogOpenButton),
            ThemeIcon({"document-save"}, S::SP_DialogSaveButton),
            ThemeIcon({"application-pdf", "document-export", "emblem-documents"}, S::SP_FileDialogListView),
            ThemeIcon({"mail-send"}, S::SP_ArrowForward),
            ThemeIcon({"document-print"}, S::SP_ComputerIcon),
            ThemeIcon({"libreoffice-writer", "accessories-text-editor"}, S::SP_FileDialogNewFolder),
            ThemeIcon({"folder"}, S::SP_DirIcon),
            ThemeIcon({"insert-text", "edit-find"}, S::SP_FileDialogToParent)};
        // The viewer's zoom and preview-mode pictures and the thumbnail's edit button.
        ImgOption.Size = QSize(20, 20);
        // The order is zoom in, zoom out, original size and fit, then the five view-mode pictures
        // for modes 0 to 4, then select-all and edit.
        ImgOption.Images = {ThemeIcon({"zoom-in"}, S::SP_ArrowUp),
                            ThemeIcon({"zoom-out"}, S::SP_ArrowDown),
                            ThemeIcon({"zoom-original"}, S::SP_DesktopIcon),
                            ThemeIcon({"zoom-fit-best"}, S::SP_TitleBarMaxButton),
                            kolba::shell::ViewModeIcon(0),
                            kolba::shell::ViewModeIcon(1),
                            kolba::shell::ViewModeIcon(2),
                            kolba::shell::ViewModeIcon(3),
                            kolba::shell::ViewModeIcon(4),
                            ThemeIcon({"edit-select-all"}, S::SP_DialogApplyButton),
                            ThemeIcon({"applications-graphics", "image-x-generic"}, S::SP_FileDialogContentsView)};
        // The folder lists' picture column: a quick folder missing 0, present 1; a parent folder 2, 3.
        const QIcon missing = ThemeIcon({"dialog-warning"}, S::SP_MessageBoxWarning);
        const QIcon present = ThemeIcon({"folder"}, S::SP_DirIcon);
        // The quick-folder pair and the parent-folder pair reuse the same two icons, so index 2
        // looks like index 0 and index 3 like index 1.
        imgQuickFolders.Images = {missing, present, missing, present};
    }

    // These category names are stored on the actions. The fit modes and Action1 get an empty
    // category.
    const QString op = QStringLiteral("Operation"), opt = QStringLiteral("Option"), hlp = QStringLiteral("Help");
    using H = TDataModHead;
    // The spaces around these default captions stay in the action text; only the tool-tip fallback
    // trims them. LocalizeActions later replaces the captions with the text-list entries.
    acnClear = makeAction("acnClear", "  Clear", " Clear Kolba working folders", 4, op, &H::acnClearExecute);
    acnOpen = makeAction("acnOpen", "   Open", " Open", 7, op, &H::acnOpenExecute);
    acnOpenWorkFolder =
        makeAction("acnOpenWorkFolder", "Open Kolba working folders", QString(), 7, op, &H::acnOpenWorkFolderExecute);
    acnScaner = makeAction("acnScaner", "   Scanner", " Scanner", 1, op, &H::acnScanerExecute);
    acnAutoScan = makeAction("acnAutoScan", " AutoScan ", " Auto scan ", -1, op, &H::acnAutoScanExecute);
    acnToFasten = makeAction("acnToFasten", "    Edit", " Edit image properties", 2, op, &H::acnToFastenExecute);
    acnRecog = makeAction("acnRecog", "Recognize", " Recognize text", 14, op, &H::acnRecogExecute);
    acnSave = makeAction("acnSave", "   Save", " Save", 8, op, &H::acnSaveExecute);
    acnPrint = makeAction("acnPrint", "Print", " Print", 11, op, &H::acnPrintExecute);
    acnMSWord = makeAction("acnMSWord", "   MS Word", "Save as MS Word", 5, op, &H::acnMSWordExecute);
    acnPDF = makeAction("acnPDF", "   PDF", " Save as PDF", 9, op, &H::acnPDFExecute);
    acnMail = makeAction("acnMail", "   Mail", " Mail", 10, op, &H::acnMailExecute);
    acnOpenOffice = makeAction("acnOpenOffice", "OpenOffice", " Save as OpenOffice", 12, op, &H::acnOpenOfficeExecute);
    acnOption = makeAction("acnOption", "Option", QString(), -1, opt, &H::acnOptionExecute);
    acnResOption = makeAction("acnResOption", "Image settings", QString(), -1, opt, &H::acnResOptionExecute);
    acnOCROPtion = makeAction("acnOCROPtion", "OCR Option", QString(), -1, opt, &H::acnOCROPtionExecute);
    acnQuickFolders = makeAction("acnQuickFolders", "Quick Folders", QString(), -1, opt, &H::acnQuickFoldersExecute);
    acnOptionPrinter =
        makeAction("acnOptionPrinter", "Printer options", QString(), -1, opt, &H::acnOptionPrinterExecute);
    // The printer options action is created and listed by Actions(), but it is hidden and placed
    // in no menu.
    acnOptionPrinter->setVisible(false);
    acnHelp = makeAction("acnHelp", "Help", QString(), -1, hlp, &H::acnHelpExecute);
    acnAbout = makeAction("acnAbout", "About", QString(), -1, hlp, &H::acnAboutExecute);
    // The fit modes are plain actions with no handler. The nSize items of popMenu are separate
    // actions and are not connected to them.
    acnWidth = makeAction("acnWidth", "By width", QString(), -1, QString(), nullptr);
    acnHeight = makeAction("acnHeight", "By height", QString(), -1, QString(), nullptr);
    acnRealSize = makeAction("acnRealSize", "Actual size", QString(), -1, QString(), nullptr);
    Action1 = makeAction("Action1", "Action1", QString(), -1, QString(), nullptr);
}

// Returns the 24 actions in creation order. An entry is null if this is called before
// createActions.
QList<QAction*> TDataModHead::Actions() const
{
    return {acnClear,      acnOpen,   acnOpenWorkFolder, acnScaner,    acnAutoScan,     acnToFasten,
            acnRecog,      acnSave,   acnPrint,          acnMSWord,    acnPDF,          acnMail,
            acnOpenOffice, acnOption, acnResOption,      acnOCROPtion, acnQuickFolders, acnOptionPrinter,
            acnHelp,       acnAbout,  acnWidth,          acnHeight,    acnRealSize,     Action1};
}

// Builds the three menu-bar menus and the five popup menus from the actions of createActions.
// Those actions must already exist, because their texts and trigger slots are used here. The menus
// are created without a Qt parent; the unique_ptr members own them.
void TDataModHead::createMenus()
{
    auto makeMenu = [](const QString& name, const QString& title) {
        auto menu = std::make_unique<QMenu>(title);
        menu->setObjectName(name);
        return menu;
    };
    m_mnuOperation = makeMenu("actionOperations", "&Operation");
    // A null entry in this list becomes a separator. The Operation menu is grouped as clear and
    // open, scanning, edit and recognize, save and print, then the four export actions.
    for (QAction* a :
         {acnClear, acnOpen, (QAction*)nullptr, acnScaner, (QAction*)nullptr, acnToFasten, acnRecog, (QAction*)nullptr,
          acnSave, acnPrint, (QAction*)nullptr, acnMSWord, acnPDF, acnMail, acnOpenOffice}) {
        if (a)
            m_mnuOperation->addAction(a);
        else
            m_mnuOperation->addSeparator();
    }
    m_mnuOption = makeMenu("actionOption", "O&ption");
    m_mnuOption->addAction(acnOption);
    m_mnuOption->addAction(acnResOption);
    m_mnuOption->addAction(acnOCROPtion);
    m_mnuOption->addSeparator();
    m_mnuOption->addAction(acnQuickFolders);
    m_mnuHelp = makeMenu("actionAbout", "&Help");
    m_mnuHelp->addAction(acnHelp);
    m_mnuHelp->addAction(acnAbout);

    // Adds a plain item to a popup; the menu owns the returned action.
    auto makeItem = [](QMenu* menu, const QString& name, const QString& caption) {
        QAction* item = menu->addAction(caption);
        item->setObjectName(name);
        return item;
    };
    m_popWorkFolder = makeMenu("popWorkFolder", QString());
    // The item copies the action's caption only at this moment; LocalizeActions copies it again
    // after localization. Triggering the item triggers acnOpenWorkFolder, so that action's handler
    // runs, and nothing happens while the action is disabled.
    Opentheworkingfolder1 = makeItem(m_popWorkFolder.get(), "Opentheworkingfolder1", acnOpenWorkFolder->text());
    connect(Opentheworkingfolder1, &QAction::triggered, acnOpenWorkFolder, &QAction::trigger);

    m_popSelectScaner = makeMenu("popSelectScaner", QString());
    SelectScaner1 = makeItem(m_popSelectScaner.get(), "SelectScaner1", "Select Scaner");
    // Select Scaner has no action of its own and calls its handler directly.
    connect(SelectScaner1, &QAction::triggered, this, [this] { SelectScaner1Click(); });
    AutoScan1 = makeItem(m_popSelectScaner.get(), "AutoScan1", acnAutoScan->text());
    connect(AutoScan1, &QAction::triggered, acnAutoScan, &QAction::trigger);

    m_popMenuResOption = makeMenu("popMenuResOption", QString());
    nFastenOption = makeItem(m_popMenuResOption.get(), "nFastenOption", "Image settings");
    // This item calls the handler directly instead of triggering acnResOption, so it runs even
    // while that action is disabled.
    connect(nFastenOption, &QAction::triggered, this, [this] { acnResOptionExecute(); });

    m_popSize = makeMenu("popSize", QString());
    // Object names of the seven zoom items, matched to kZooms by index.
    const char* zoomNames[] = {"MenuItem1", "MenuItem2", "N501", "MenuItem3", "N1001", "N2001", "N4001"};
    for (int i = 0; i < 7; ++i) {
        // The caption comes from the percentage, e.g. index 4 gives "100 %".
        QAction* item = makeItem(m_popSize.get(), zoomNames[i], QStringLiteral("%1 %").arg(kZooms[i]));
        item->setCheckable(true);
        // The autoCheck property is true for items 0 to 5 and false only for the 400 % item at
        // index 6.
        item->setProperty("autoCheck", i < 6);
        // Each item passes its own index, 0 to 6, which is the same index ZoomOfItem and SizeCheck
        // take.
        connect(item, &QAction::triggered, this, [this, i] { ZoomItemClick(i); });
        m_zoomItems.push_back(item);
    }
    // The 50 % item, index 2, starts checked.
    m_zoomItems[2]->setChecked(true);

    m_popMenu = makeMenu("popMenu", QString());
    nSizeWidth = makeItem(m_popMenu.get(), "nSizeWidth", "By width");
    nSizeHeight = makeItem(m_popMenu.get(), "nSizeHeight", "By height");
    nSizeReal = makeItem(m_popMenu.get(), "nSizeReal", "Actual size");
}

// Returns the percentage of a zoom-item index, or 0 for an index outside 0 to 6. For example, 5
// gives 200 and 7 gives 0.
int TDataModHead::ZoomOfItem(int index)
{
    return index >= 0 && index < 7 ? kZooms[index] : 0;
}
