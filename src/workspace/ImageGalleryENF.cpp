// The image gallery form: controls, texts, page switching, selection, the
// append and clear commands, drag reordering and the per-thumbnail button.
#include "workspace/ImageGalleryENF.h"
#include "workspace/uPageJobs.h"

#include "Pattern/uCommands.h"
#include "Pattern/uKolbaApplication.h"
#include "platform/Failure.h"
#include "shell/AppIcons.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/ImageFile.h"
#include "workspace/ImageGalleryENFScopes.h"
#include "workspace/uOpenFiles.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <exception>
#include <initializer_list>

using kolba::platform::TThumbnailView;
using namespace kolba::workspace::gallery;

namespace {

// Width in pixels that setGalleryWidth resizes the form to and reports to the main window.
constexpr int kGalleryWidth = 250;
// Side of a gallery cell. It is also the size loadThumbnail reduces pages to, and the minSide that
// lets a JPEG decode at reduced size. kSmallThumbSide is the cell side used while btnLargeIcon is
// checked.
constexpr int kThumbSide = 200;
constexpr int kSmallThumbSide = 100;
// Key codes imageen_VK_PRESS compares against; any other code leaves the selection alone.
constexpr int kVK_UP = 38;
constexpr int kVK_DOWN = 40;

// A tool picture drawn from a symbol, for the image lists the program has no files for.
QIcon glyphIcon(const QString& glyph, QColor colour = QColor(40, 70, 140))
{
    // Transparent 20x20 pixmap, the icon size both toolbars use, so the symbol is drawn with no
    // background.
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = p.font();
    // A single character is drawn at 17 pixels. Longer symbols such as "180" get 10 pixels so they
    // fit the 20-pixel square.
    f.setPixelSize(glyph.size() > 1 ? 10 : 17);
    f.setBold(true);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(pm.rect(), Qt::AlignCenter, glyph);
    return QIcon(pm);
}

// A picture of the icon theme, else one drawn from the symbol.
QIcon themeIcon(std::initializer_list<const char*> names, const QString& glyph)
{
    // The lambda defers drawing the fallback picture. ThemeIcon receives it with the theme names
    // and a "glyph:" key built from the symbol.
    return kolba::shell::ThemeIcon(names, QStringLiteral("glyph:") + glyph, [glyph] { return glyphIcon(glyph); });
}

// Loads the picture of a thumbnail: page MultiIndex of a multi-page file, reduced
// to fit side x side.
QImage loadThumbnail(const QString& path, int multiIndex, int side)
{
    using namespace kolba::workspace;
    // A negative multiIndex, which GalleryTopText treats as a single-page file, loads page 0. With
    // side as minSide, a JPEG may decode reduced with its longer side still at least side, so the
    // result can exceed side.
    QImage page = LoadImagePageNative(path, multiIndex > 0 ? multiIndex : 0, kDefaultMaxPixels, side);
    // Only a page larger than side on some axis is reduced. Example: 2000x1000 with side 200
    // becomes 200x100. A 4000x10 page scales to 200x0, which expandedTo lifts to 200x1.
    if (page.width() > side || page.height() > side)
        page = ReducePage(page, page.size().scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return page;
}

// The record's own thumbnail (img) and the rectangle of it the page takes, so the
// page is not decoded again; a null picture when the record has none.
struct TRecordThumbnail {
    // The stored thumbnail, always square when accepted, and the rectangle within it that
    // RecordThumbnailRect gives for the page's stored width and height.
    QImage picture;
    QRect part;
};
// img may hold a QImage kept in memory or encoded picture bytes. The result is kept only when it
// decodes, is square and the rectangle is non-empty. Any other case returns a null picture, which
// tells the caller to decode the page file instead.
TRecordThumbnail recordThumbnail(TMemData& ds)
{
    // Opening and scanning keep the thumbnail as an image; bytes are a picture file.
    const QVariant value = ds.FieldByName("img").Value();
    QImage thumb;
    if (value.metaType() == QMetaType::fromType<QImage>()) {
        thumb = value.value<QImage>();
    } else {
        const QByteArray bytes = ds.FieldByName("img").AsBytes();
        // Empty bytes mean the record stores no thumbnail.
        if (bytes.isEmpty())
            return {};
        thumb = QImage::fromData(bytes);
    }
    const QRect r = kolba::workspace::RecordThumbnailRect(ds.FieldByName("img_width").AsInteger(),
                                                          ds.FieldByName("img_height").AsInteger(), thumb.width());
    // A non-square or undecodable thumbnail, or an empty page rectangle, is discarded rather than
    // shown misplaced.
    if (thumb.isNull() || thumb.width() != thumb.height() || r.isEmpty())
        return {};
    return {thumb, r};
}

}  // namespace

// MultiIndex is shown one-based: "scan.tif" with MultiIndex 2 gives "scan.tif[3]". A negative
// index gives the bare name.
QString GalleryTopText(const QString& name_img, int MultiIndex)
{
    return MultiIndex >= 0 ? name_img + "[" + QString::number(MultiIndex + 1) + "]" : name_img;
}

// buildControls must run before FormCreate, since FormCreate localizes the buttons it creates and
// hides m_saveOneImageItem.
TfrmIamgeGalleryEN::TfrmIamgeGalleryEN(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmIamgeGalleryEN"));
    buildControls();
    FormCreate();
}

TfrmIamgeGalleryEN::~TfrmIamgeGalleryEN()
{
    // The work value's gallery handle is cleared only while it still points at this form's view,
    // so a handle set by another view is kept.
    if (DataModHead && DataModHead->KolbaWorkValue &&
        DataModHead->KolbaWorkValue->ImageGaleryImageenHanlde == ImageEnMView1)
        DataModHead->KolbaWorkValue->ImageGaleryImageenHanlde = nullptr;
}

// dm, wv and images dereference without checks. Callers must already know the data module, its
// work value and mdImages exist; hasImages is the checked test.
TDataModHead& TfrmIamgeGalleryEN::dm()
{
    return *DataModHead;
}

TmdKolbaWorkValue& TfrmIamgeGalleryEN::wv()
{
    return *DataModHead->KolbaWorkValue;
}

TMemData& TfrmIamgeGalleryEN::images()
{
    return *DataModHead->mdImages;
}

bool TfrmIamgeGalleryEN::hasImages()
{
    // False when the data module or image table is missing, or the table is empty. Handlers that
    // reach images() from user actions use it as their guard.
    return DataModHead && DataModHead->mdImages && DataModHead->mdImages->RecordCount() > 0;
}

// ---- controls

QToolButton* TfrmIamgeGalleryEN::addButton(QToolBar* bar, const QString& name, QAction* action, const QIcon& icon,
                                           QAction** item)
{
    // With an action, the button triggers it and shows its icon, text and state. Without one, the
    // caller connects clicked itself. The toolbar entry returned through item lets the caller show
    // or hide the button, as FormCreate does with m_saveOneImageItem.
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    if (action) {
        action->setIcon(icon);
        b->setDefaultAction(action);
    } else {
        b->setIcon(icon);
    }
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(24, 23);
    QAction* place = bar->addWidget(b);
    if (item)
        *item = place;
    return b;
}

void TfrmIamgeGalleryEN::buildControls()
{
    // Each action calls its handler through a member-function pointer. The actions are parented to
    // the form, so they live as long as it does.
    auto makeAction = [this](const QString& name, void (TfrmIamgeGalleryEN::*handler)()) {
        auto* a = new QAction(this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return a;
    };
    // amImageGallery
    acnImageUP = makeAction("acnImageUP", &TfrmIamgeGalleryEN::acnImageUPExecute);
    acnImageDown = makeAction("acnImageDown", &TfrmIamgeGalleryEN::acnImageDownExecute);
    acnImageSave = makeAction("acnImageSave", &TfrmIamgeGalleryEN::acnImageSaveExecute);
    acnCopyToClipboard = makeAction("acnCopyToClipboard", &TfrmIamgeGalleryEN::acnCopyToClipboardExecute);
    acnIamgeRotate = makeAction("acnIamgeRotate", &TfrmIamgeGalleryEN::acnIamgeRotateExecute);
    acnImageDelete = makeAction("acnImageDelete", &TfrmIamgeGalleryEN::acnImageDeleteExecute);
    // acnImage
    acnCheckAll = makeAction("acnCheckAll", &TfrmIamgeGalleryEN::acnCheckAllExecute);
    acnUnCheckAll = makeAction("acnUnCheckAll", &TfrmIamgeGalleryEN::acnUnCheckAllExecute);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    pnlimg = new QWidget(this);
    pnlimg->setObjectName("pnlimg");
    formLayout->addWidget(pnlimg);
    auto* imgLayout = new QHBoxLayout(pnlimg);
    imgLayout->setContentsMargins(0, 0, 0, 0);
    imgLayout->setSpacing(0);

    tbImageGallery = new QToolBar(pnlimg);
    tbImageGallery->setObjectName("tbImageGallery");
    tbImageGallery->setOrientation(Qt::Vertical);
    tbImageGallery->setMovable(false);
    tbImageGallery->setContentsMargins(0, 0, 0, 0);
    tbImageGallery->setIconSize(QSize(20, 20));
    imgLayout->addWidget(tbImageGallery);
    btnUP = addButton(tbImageGallery, "btnUP", acnImageUP, themeIcon({"go-up"}, QChar(0x2191)));
    btnDOWN = addButton(tbImageGallery, "btnDOWN", acnImageDown, themeIcon({"go-down"}, QChar(0x2193)));
    tbImageGallery->addSeparator();
    btnSaveOneImage = addButton(tbImageGallery, "btnSaveOneImage", acnImageSave,
                                themeIcon({"document-save-as", "document-save"}, "S"), &m_saveOneImageItem);
    btnClipBoard = addButton(tbImageGallery, "btnClipBoard", acnCopyToClipboard, themeIcon({"edit-copy"}, "C"));
    btnRotate =
        addButton(tbImageGallery, "btnRotate", acnIamgeRotate, themeIcon({"object-rotate-left"}, QChar(0x21BA)));
    // Rotate right, rotate 180 and the option button have no action; their clicked signals are
    // connected directly below.
    btnRotateRight =
        addButton(tbImageGallery, "btnRotateRight", nullptr, themeIcon({"object-rotate-right"}, QChar(0x21BB)));
    connect(btnRotateRight, &QToolButton::clicked, this, &TfrmIamgeGalleryEN::btnRotateRightClick);
    btnRotate180 = addButton(tbImageGallery, "btnRotate180", nullptr, themeIcon({"object-flip-vertical"}, "180"));
    connect(btnRotate180, &QToolButton::clicked, this, &TfrmIamgeGalleryEN::btnRotate180Click);
    btnOption =
        addButton(tbImageGallery, "btnOption", nullptr, themeIcon({"preferences-desktop-display"}, QChar(0x25D0)));
    connect(btnOption, &QToolButton::clicked, this, &TfrmIamgeGalleryEN::btnOptionClick);
    tbImageGallery->addSeparator();
    btnDelete = addButton(tbImageGallery, "btnDelete", acnImageDelete, themeIcon({"edit-delete"}, QChar(0x2715)));

    Panel1 = new QWidget(pnlimg);
    Panel1->setObjectName("Panel1");
    imgLayout->addWidget(Panel1, 1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    // Both views get 200-pixel cells and multi-selection, but only the gallery view shows
    // checkboxes. The assembly view also loses dragging and starts hidden; HideImageTools and
    // ShowImageTools swap which view is visible.
    auto makeView = [this](const QString& name, bool checkboxes) {
        auto* v = new TThumbnailView(Panel1);
        v->setObjectName(name);
        v->SetThumbSize(kThumbSide, kThumbSide);
        v->SetCheckboxesVisible(checkboxes);
        v->SetMultiSelect(true);
        return v;
    };
    ImageEnMView1 = makeView("ImageEnMView1", true);
    ImageEnMViewAssembly = makeView("ImageEnMViewAssembly", false);
    ImageEnMViewAssembly->SetDragEnabled(false);
    ImageEnMViewAssembly->hide();
    panelLayout->addWidget(ImageEnMView1, 1);
    panelLayout->addWidget(ImageEnMViewAssembly, 1);

    tbImageGalleryShowMode = new QToolBar(Panel1);
    tbImageGalleryShowMode->setObjectName("tbImageGalleryShowMode");
    tbImageGalleryShowMode->setIconSize(QSize(20, 20));
    tbImageGalleryShowMode->setMovable(false);
    panelLayout->addWidget(tbImageGalleryShowMode);
    btnCheckAll =
        addButton(tbImageGalleryShowMode, "btnCheckAll", acnCheckAll, themeIcon({"edit-select-all"}, QChar(0x2611)));
    btnUnCheckAll =
        addButton(tbImageGalleryShowMode, "btnUnCheckAll", acnUnCheckAll, themeIcon({"edit-clear"}, QChar(0x2610)));
    tbImageGalleryShowMode->addSeparator();
    btnLargeIcon = addButton(tbImageGalleryShowMode, "btnLargeIcon", nullptr,
                             themeIcon({"view-fullscreen", "zoom-in"}, QChar(0x25A6)));
    btnLargeIcon->setCheckable(true);
    connect(btnLargeIcon, &QToolButton::clicked, this, &TfrmIamgeGalleryEN::btnLargeIconClick);

    // The view asks for the per-thumbnail button's picture and hint by index; only button 0 has
    // either.
    ImageEnMView1->GetThumbButton = [this](int b) { return thumbButtonPicture(b); };
    ImageEnMView1->GetButtonHint = [](int b) {
        return b == 0 ? TextOf(QStringLiteral("btnCustomAssembly")) : QString();
    };

    // Only the gallery view reports additions, checkbox clicks, drags and thumb buttons. The
    // assembly view reports only selection, double clicks and mouse moves.
    TThumbnailView* g = ImageEnMView1;
    connect(g, &TThumbnailView::ImageSelect, this, &TfrmIamgeGalleryEN::ImageEnMView1ImageSelect);
    connect(g, &TThumbnailView::ImageAdded, this, &TfrmIamgeGalleryEN::ImageEnMView1ImageAdded);
    connect(g, &TThumbnailView::CheckboxClick, this, &TfrmIamgeGalleryEN::ImageEnMView1CheckboxClick);
    connect(g, &TThumbnailView::ImageDblClick, this, &TfrmIamgeGalleryEN::ImageEnMView1DblClick);
    connect(g, &TThumbnailView::DragOver, this, &TfrmIamgeGalleryEN::ImageEnMView1DragOver);
    connect(g, &TThumbnailView::DragDrop, this, &TfrmIamgeGalleryEN::ImageEnMView1DragDrop);
    connect(g, &TThumbnailView::EndDrag, this, &TfrmIamgeGalleryEN::ImageEnMView1EndDrag);
    connect(g, &TThumbnailView::MouseMoved, this, &TfrmIamgeGalleryEN::ImageEnMView1MouseMove);
    connect(g, &TThumbnailView::ThumbButtonClick, this, &TfrmIamgeGalleryEN::ThumbButtonClick);
    TThumbnailView* a = ImageEnMViewAssembly;
    connect(a, &TThumbnailView::ImageSelect, this, &TfrmIamgeGalleryEN::ImageEnMViewAssemblyImageSelect);
    connect(a, &TThumbnailView::ImageDblClick, this, &TfrmIamgeGalleryEN::ImageEnMViewAssemblyDblClick);
    connect(a, &TThumbnailView::MouseMoved, this, &TfrmIamgeGalleryEN::ImageEnMViewAssemblyMouseMove);
}

// Button 0 uses entry 10 of the configured image list when the list has more than ten entries;
// otherwise a glyph is drawn.
QIcon TfrmIamgeGalleryEN::thumbButtonPicture(int button) const
{
    if (button != 0)
        return {};
    if (DataModHead && DataModHead->ImgOption.Images.size() > 10)
        return DataModHead->ImgOption.Images[10];
    return glyphIcon(QString(QChar(0x270E)));
}

void TfrmIamgeGalleryEN::setGalleryWidth()
{
    // The panel's minimum width is dropped first so it cannot hold the form wider than
    // kGalleryWidth. The main window is told the same width only when its handle is set.
    pnlimg->setMinimumWidth(0);
    resize(kGalleryWidth, height());
    if (DataModHead && DataModHead->KolbaWorkValue && DataModHead->KolbaWorkValue->HandleMainWindow)
        DataModHead->KolbaWorkValue->HandleMainWindow->SetGalleryWidth(kGalleryWidth);
}

void TfrmIamgeGalleryEN::FormCreate()
{
    setGalleryWidth();
    GoLocalize();
    // The application name is compared upper-cased: for KOLBA and QUILLMARK the single-image save
    // button is hidden. The gallery view is then registered as the work value's gallery handle.
    const QString app = DataModHead && DataModHead->KolbaWorkValue ? wv().AppName.toUpper() : QString();
    if (app == "KOLBA" || app == "QUILLMARK")
        m_saveOneImageItem->setVisible(false);
    if (DataModHead && DataModHead->KolbaWorkValue)
        wv().ImageGaleryImageenHanlde = ImageEnMView1;
}

void TfrmIamgeGalleryEN::GoLocalize()
{
    // both sets text and tooltip on the button and on its action. hint sets tooltips only, so
    // icon-only buttons stay without text.
    auto both = [](QToolButton* b, const char* key) {
        const QString t = TextOf(QString::fromLatin1(key));
        if (QAction* a = b->defaultAction()) {
            a->setText(t);
            a->setToolTip(t);
        }
        b->setText(t);
        b->setToolTip(t);
    };
    auto hint = [](QToolButton* b, const char* key) {
        const QString t = TextOf(QString::fromLatin1(key));
        if (QAction* a = b->defaultAction())
            a->setToolTip(t);
        b->setToolTip(t);
    };
    both(btnRotate180, "btnRotate180");
    both(btnRotate, "btnTurnToLeft");
    both(btnRotateRight, "btnTurnToRight");
    hint(btnCheckAll, "btnCheckAll");
    hint(btnUnCheckAll, "btnUnCheckAll");
    hint(btnUP, "imgToUp");
    hint(btnDOWN, "imgToDOWN");
    hint(btnDelete, "imgDelete");
    hint(btnOption, "imgOption");
    hint(btnClipBoard, "imgClipBoard");
    hint(btnLargeIcon, "btnLargeIcon");
    hint(btnSaveOneImage, "btnSaveOneImage");
}

// ---- page switching and focus

void TfrmIamgeGalleryEN::ImageGalleryEN_SetFocus()
{
    // Whichever view the form shows gets focus. isVisibleTo judges visibility relative to the
    // form, so this works while the form itself is hidden.
    for (TThumbnailView* v : {ImageEnMView1, ImageEnMViewAssembly})
        if (v->isVisibleTo(this) && !v->hasFocus())
            v->setFocus();
}

// Switches to the assembly view and disables both toolbars. Before the viewer is told to show the
// current image, the image table's cursor moves to the selected gallery thumbnail's record, so the
// viewer shows that page.
void TfrmIamgeGalleryEN::HideImageTools()
{
    tbImageGallery->setEnabled(false);
    tbImageGalleryShowMode->setEnabled(false);
    ImageEnMViewAssembly->show();
    ImageEnMView1->hide();
    ImageEnMViewAssembly->setFocus();
    if (hasImages()) {
        const int sel = ImageEnMView1->SelectedIndex();
        if (sel >= 0)
            LocateId(images(), "id", ImageEnMView1->ImageID(sel));
        AppMediator().Send<TImageViewer_ShowCurImage>();
    }
}

void TfrmIamgeGalleryEN::ShowImageTools()
{
    // The reverse switch, back to the gallery view with its toolbars enabled.
    tbImageGallery->setEnabled(true);
    tbImageGalleryShowMode->setEnabled(true);
    ImageEnMViewAssembly->hide();
    ImageEnMView1->show();
    ImageEnMView1->setFocus();
    TMemData* assembly = dm().mdAssembly;
    if (assembly && assembly->RecordCount() > 0) {
        // First gives the assembly cursor a defined place; with no assembly thumbnail selected it
        // stays on the first record.
        assembly->First();
        // Keep the assembly cursor on the page selected in the assembly view.
        const int sel = ImageEnMViewAssembly->SelectedIndex();
        if (sel >= 0)
            LocateId(*assembly, "kod_img", ImageEnMViewAssembly->ImageID(sel));
        AppMediator().Send<TImageViewer_ShowCurImage>();
    }
}

// ---- adding and clearing

void TfrmIamgeGalleryEN::Imageen_InsertImage()
{
    TMemData& ds = images();
    // The gallery cell size is set back to kThumbSide before each addition.
    ImageEnMView1->SetThumbSize(kThumbSide, kThumbSide);
    const QString path = ds.FieldByName("image_path").AsString();
    const int multiIndex = ds.FieldByName("MultiIndex").AsInteger();
    // A thumbnail stored in the record comes first; only without one is the page file decoded. A
    // decoding failure is kept and shown after the thumbnail is added.
    TRecordThumbnail picture = recordThumbnail(ds);
    QString error;
    if (picture.picture.isNull()) {
        try {
            picture.picture = loadThumbnail(path, multiIndex, kThumbSide);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    // The thumbnail is added even without a picture, so thumbnails and records stay in step.
    const int idx = ImageEnMView1->AppendImage(picture.picture, picture.part);
    // The record id serves as both tag and ID, so IndexOfID and ImageTag lead back to the record.
    // The bottom text is the thumbnail count after adding, i.e. its one-based position, e.g. "5"
    // for the fifth.
    const int id = ds.FieldByName("id").AsInteger();
    ImageEnMView1->SetChecked(idx, ds.FieldByName("check_img").AsBoolean());
    ImageEnMView1->SetImageTag(idx, id);
    ImageEnMView1->SetImageID(idx, id);
    ImageEnMView1->SetImageBottomText(idx, QString::number(ImageEnMView1->ImageCount()));
    ImageEnMView1->SetImageTopText(idx, GalleryTopText(ds.FieldByName("name_img").AsString(), multiIndex));
    // The new page is the one shown, so the tools act on it.
    ImageEnMView1->SetSelectedIndex(idx);
    ImageEnMView1->viewport()->update();
    // The error box comes only after the thumbnail and its texts are in place.
    if (!error.isEmpty())
        TKolbaApplication::ShowErrorBox(error);
}

namespace {

// The thumbnail of the current assembly record's page; `error` says why there is none.
QImage assemblyPicture(TMemData& ds, QString& error)
{
    QImage picture;
    try {
        // Assembly records always show page 0 of their file.
        picture = loadThumbnail(ds.FieldByName("image_path").AsString(), 0, kThumbSide);
    } catch (const std::exception& e) {
        // Memory short while the page workers run: the record's own thumbnail of the
        // page stands in; the page itself is written.
        const QByteArray bytes = kolba::IsOutOfMemory(e) ? ds.FieldByName("img").AsBytes() : QByteArray();
        picture = bytes.isEmpty() ? QImage() : QImage::fromData(bytes);
        if (picture.isNull())
            error = QString::fromUtf8(e.what());
    }
    return picture;
}

}  // namespace

void TfrmIamgeGalleryEN::AppendImageAssembly()
{
    TMemData& ds = *dm().mdAssembly;
    QString error;
    const QImage picture = assemblyPicture(ds, error);
    const int idx = ImageEnMViewAssembly->AppendImage(picture);
    // kod_img is both tag and ID here. ImageenSelectImageAssembly and ThumbButtonClick look
    // thumbnails up by it, and the caption is name_img without a page number.
    const int kod = ds.FieldByName("kod_img").AsInteger();
    ImageEnMViewAssembly->SetImageTag(idx, kod);
    ImageEnMViewAssembly->SetImageID(idx, kod);
    ImageEnMViewAssembly->SetImageBottomText(idx, QString::number(ImageEnMViewAssembly->ImageCount()));
    ImageEnMViewAssembly->SetImageTopText(idx, ds.FieldByName("name_img").AsString());
    if (!error.isEmpty())
        TKolbaApplication::ShowErrorBox(error);
}

void TfrmIamgeGalleryEN::ClearImageAssembly()
{
    ImageEnMViewAssembly->Clear();
}

void TfrmIamgeGalleryEN::ClearImageGalery()
{
    // The records went before this command, the thumbnails now: the allocator keeps
    // the freed pages of its heaps (those of the page workers too) until told.
    kolba::workspace::ReturnFreedMemory([this] {
        ImageEnMView1->Clear();
        ImageEnMViewAssembly->Clear();
    });
    // Sent once both views are empty.
    AppMediator().Send<TImageen_HideButtonGoOnlyOne>();
}

void TfrmIamgeGalleryEN::ImageEnMView1ImageAdded(int)
{
    // Each added thumbnail points the work value's gallery handle back at this view.
    if (DataModHead && DataModHead->KolbaWorkValue)
        wv().ImageGaleryImageenHanlde = ImageEnMView1;
}

// ---- selecting

void TfrmIamgeGalleryEN::ImageEnMView1ImageSelect(int idx)
{
    // With several thumbnails selected, the cursor and viewer stay put, so extending a selection
    // does not jump the viewer to each clicked page.
    if (ImageEnMView1->SelectedCount() > 1)
        return;
    // noChange wraps wv().no_change for the rest of the handler, covering the locate and both
    // messages.
    FlagScope noChange(wv().no_change);
    LocateId(images(), "id", ImageEnMView1->ImageID(idx));
    AppMediator().Send<TImageViewer_ShowCurImage>();
    AppMediator().Send<TFooterWindow_Refresh>();
}

void TfrmIamgeGalleryEN::ImageEnMViewAssemblyImageSelect(int idx)
{
    FlagScope noChange(wv().no_change);
    // Unlike the gallery handler, the messages go only when a record with that kod_img is found.
    if (LocateId(*dm().mdAssembly, "kod_img", ImageEnMViewAssembly->ImageID(idx))) {
        AppMediator().Send<TImageViewer_ShowCurImage>();
        AppMediator().Send<TFooterWindow_Refresh>();
    }
}

void TfrmIamgeGalleryEN::ImageenSelectImage()
{
    // Both views are searched for cur_record_pos_image. A view without a match keeps its
    // selection. A match in the gallery view also moves the image cursor and refreshes the viewer
    // through its select handler.
    const int idx = ImageEnMView1->IndexOfID(wv().cur_record_pos_image);
    if (idx >= 0) {
        ImageEnMView1->SetSelectedIndex(idx);
        ImageEnMView1ImageSelect(idx);
    }
    ImageenSelectImageAssembly();
}

void TfrmIamgeGalleryEN::ImageenSelectImageAssembly()
{
    const int idx = ImageEnMViewAssembly->IndexOfID(wv().cur_record_pos_image);
    if (idx >= 0) {
        ImageEnMViewAssembly->SetSelectedIndex(idx);
        ImageEnMViewAssemblyImageSelect(idx);
    }
}

void TfrmIamgeGalleryEN::imageen_VK_PRESS(int key)
{
    // Example: with index 2 selected, kVK_UP selects 1 and kVK_DOWN selects 3, each going through
    // the select handler as a click would.
    const int sel = ImageEnMView1->SelectedIndex();
    int next = -1;
    if (key == kVK_UP)
        next = sel - 1;
    else if (key == kVK_DOWN)
        next = sel + 1;
    else
        return;
    // Up on the first and Down on the last thumbnail keep the selection.
    if (next < 0 || next >= ImageEnMView1->ImageCount())
        return;
    ImageEnMView1->SetSelectedIndex(next);
    ImageEnMView1ImageSelect(next);
}

void TfrmIamgeGalleryEN::ImageEnMViewAssemblyDblClick(int)
{
    // The selected assembly thumbnail's tag (kod_img) becomes the current record position, the
    // viewer is told, and the main window shows page 0.
    const int sel = ImageEnMViewAssembly->SelectedIndex();
    if (sel < 0)
        return;
    wv().cur_record_pos_image = ImageEnMViewAssembly->ImageTag(sel);
    AppMediator().Send<TImageen_ShowCurImage>();
    if (wv().HandleMainWindow)
        wv().HandleMainWindow->ShowPage(0);
}

// ---- mouse and drag

void TfrmIamgeGalleryEN::ImageEnMView1MouseMove(Qt::MouseButtons)
{
    // Hovering gives a view focus only while the data module's current page is its own: 0 for the
    // gallery view, 1 for assembly.
    if (dm().GetCurrentPageViewImage == 0 && !ImageEnMView1->hasFocus())
        ImageEnMView1->setFocus();
}

void TfrmIamgeGalleryEN::ImageEnMViewAssemblyMouseMove(Qt::MouseButtons)
{
    if (dm().GetCurrentPageViewImage == 1 && !ImageEnMViewAssembly->hasFocus())
        ImageEnMViewAssembly->setFocus();
}

void TfrmIamgeGalleryEN::ImageEnMView1DragOver(int insertBefore)
{
    // An empty view records no drag position. vaR_drag_ok is true only when the drop point differs
    // from the selected index, so dropping a thumbnail before itself triggers no reordering.
    if (ImageEnMView1->ImageCount() == 0)
        return;
    fDragInsertPos = insertBefore;
    vaR_drag_ok = insertBefore != ImageEnMView1->SelectedIndex();
    ImageEnMView1->viewport()->update();
}

void TfrmIamgeGalleryEN::ImageEnMView1DragDrop(int insertBefore)
{
    // MoveSelected reorders only thumbnails; the records follow in SortID when the drag ends.
    ImageEnMView1->MoveSelected(insertBefore);
}

void TfrmIamgeGalleryEN::ImageEnMView1EndDrag()
{
    // The insertion mark is cleared whether or not a drop happened. The flag is reset before
    // SortID, so one drag sorts at most once.
    fDragInsertPos = -1;
    ImageEnMView1->SetInsertionMark(-1);
    ImageEnMView1->viewport()->update();
    if (vaR_drag_ok) {
        vaR_drag_ok = false;
        SortID();
    }
}

// ---- the per-thumbnail button and the view mode

void TfrmIamgeGalleryEN::Imageen_ShowButtonGoOnlyOne(bool show)
{
    // Hiding removes every thumb button. When shown, the button's side comes from the configured
    // image width, or 20 when that width is zero or negative.
    if (!show) {
        ImageEnMView1->SetThumbButtons({});
        return;
    }
    int side = DataModHead ? DataModHead->ImgOption.Size.width() : 0;
    if (side <= 0)
        side = 20;
    ImageEnMView1->SetThumbButtons({1, side, 3, 3});
}

void TfrmIamgeGalleryEN::ThumbButtonClick(int ThumbIndex, int ButtonIndex)
{
    // Button 0 first makes its thumbnail the single selection. Only for a checked record that an
    // active assembly table holds does it then run the assembly, refresh that page's assembly
    // thumbnail and switch the main window to page 1.
    if (ButtonIndex == 0 && hasImages()) {
        // The button belongs to its thumbnail: that one becomes the current image.
        if (ImageEnMView1->SelectedIndex() != ThumbIndex || ImageEnMView1->SelectedCount() > 1) {
            ImageEnMView1->SetSelectedIndex(ThumbIndex);
            ImageEnMView1ImageSelect(ThumbIndex);
        }
        TMemData& ds = images();
        TMemData* assembly = dm().mdAssembly;
        const int id = ds.FieldByName("id").AsInteger();
        if (ds.FieldByName("check_img").AsBoolean() && assembly && assembly->Active() &&
            LocateId(*assembly, "kod_img", id)) {
            wv().Assembly(true);
            // The page made again: its assembly thumbnail and caption follow the record.
            const int at = ImageEnMViewAssembly->IndexOfID(id);
            // The record is located again before its picture and caption are read, so they come
            // from kod_img's record whatever cursor position Assembly leaves.
            if (at >= 0 && LocateId(*assembly, "kod_img", id)) {
                QString error;
                ImageEnMViewAssembly->SetImage(at, assemblyPicture(*assembly, error));
                ImageEnMViewAssembly->SetImageTopText(at, assembly->FieldByName("name_img").AsString());
                ImageEnMViewAssembly->viewport()->update();
                if (!error.isEmpty())
                    TKolbaApplication::ShowErrorBox(error);
            }
            // The selected thumbnail's tag, its record id, becomes the position ImageenSelectImage
            // later searches both views for.
            wv().cur_record_pos_image = ImageEnMView1->ImageTag(ImageEnMView1->SelectedIndex());
            AppMediator().Send<TImageen_ShowCurImage>();
            if (wv().HandleMainWindow)
                wv().HandleMainWindow->ShowPage(1);
        }
    }
    // Repainted for every click, including ones that changed nothing.
    ImageEnMView1->viewport()->update();
}

void TfrmIamgeGalleryEN::btnLargeIconClick()
{
    // Checked means small cells: 100 pixels, with 200 restored when unchecked. The gallery width
    // is then applied again.
    const int side = btnLargeIcon->isChecked() ? kSmallThumbSide : kThumbSide;
    ImageEnMView1->SetThumbSize(side, side);
    setGalleryWidth();
}
