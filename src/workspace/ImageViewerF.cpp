// The viewer's docked form.
#include "workspace/ImageViewerF.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/DialogService.h"
#include "platform/Rounding.h"
#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "workspace/ImageContaner.h"
#include "workspace/OCRCardView.h"

namespace {

using kolba::ScopeExit;

// Page side in millimetres of `pixels` at `dpi`, computed as the image view
// sizes its page, so a frame dragged against the page edge compares equal.
double pageMm(int pixels, int dpi)
{
    // Computed in long double, then narrowed. Example: 2480 px at 300 dpi gives 209.9733… mm.
    // Callers skip a dpi of 0.
    return static_cast<double>(static_cast<long double>(pixels) / dpi * 25.4L);
}

// Frame corners are stored as doubles; closer than this to a page edge is on it.
constexpr double kEdgeTolerance = 1e-6;  // mm
// Example with a limit of 210: 210.0000005 is not beyond, 210.00001 is.
bool beyond(double v, double limit)
{
    return v > limit + kEdgeTolerance;
}
// Example with a limit of 210: 209.9999995 counts as reaching it.
bool reaches(double v, double limit)
{
    return v >= limit - kEdgeTolerance;
}

}  // namespace

TfrmImageViewer::TfrmImageViewer(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmImageViewer"));
    resize(463, 405);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    // Two pages are stacked: the single image viewer and the assembly with its text cards.
    pcIMG = new QStackedWidget(this);
    pcIMG->setObjectName(QStringLiteral("pcIMG"));
    main->addWidget(pcIMG, 1);

    tsIMGViewer = new QWidget(pcIMG);
    tsIMGViewer->setObjectName(QStringLiteral("tsIMGViewer"));
    auto* viewerLay = new QVBoxLayout(tsIMGViewer);
    viewerLay->setContentsMargins(0, 0, 0, 0);
    pnlCentrImgViewer = new QWidget(tsIMGViewer);
    pnlCentrImgViewer->setObjectName(QStringLiteral("pnlCentrImgViewer"));
    auto* imgLay = new QVBoxLayout(pnlCentrImgViewer);
    imgLay->setContentsMargins(0, 0, 0, 0);
    viewerLay->addWidget(pnlCentrImgViewer);
    pcIMG->addWidget(tsIMGViewer);

    tsIMGAssembly = new QWidget(pcIMG);
    tsIMGAssembly->setObjectName(QStringLiteral("tsIMGAssembly"));
    auto* asmLay = new QVBoxLayout(tsIMGAssembly);
    asmLay->setContentsMargins(0, 0, 0, 0);
    pnlCentrImgAssembly = new QWidget(tsIMGAssembly);
    pnlCentrImgAssembly->setObjectName(QStringLiteral("pnlCentrImgAssembly"));
    auto* centreLay = new QHBoxLayout(pnlCentrImgAssembly);
    centreLay->setContentsMargins(0, 0, 0, 0);
    // The assembly view goes left of the splitter handle, the text cards right of it.
    splOCR = new QSplitter(Qt::Horizontal, pnlCentrImgAssembly);
    splOCR->setObjectName(QStringLiteral("splOCR"));
    // Neither the assembly view nor the card pane can be dragged down to nothing.
    splOCR->setChildrenCollapsible(false);
    centreLay->addWidget(splOCR);
    grdOCR = new QWidget(splOCR);
    grdOCR->setObjectName(QStringLiteral("grdOCR"));
    auto* gridLay = new QVBoxLayout(grdOCR);
    gridLay->setContentsMargins(0, 0, 0, 0);
    grdOCRWiew = new TOCRCardView(QStringLiteral("name_img"), QStringLiteral("ocrtext"), grdOCR);
    grdOCRWiew->setObjectName(QStringLiteral("grdOCRWiew"));
    gridLay->addWidget(grdOCRWiew);
    splOCR->addWidget(grdOCR);
    // The card pane is 231 pixels wide and starts hidden; HideImageTools shows it in OCR mode.
    grdOCR->resize(231, grdOCR->height());
    grdOCR->hide();
    asmLay->addWidget(pnlCentrImgAssembly);
    pcIMG->addWidget(tsIMGAssembly);

    pnlFooterImgViewer = new QWidget(this);
    pnlFooterImgViewer->setObjectName(QStringLiteral("pnlFooterImgViewer"));
    pnlFooterImgViewer->setFixedHeight(23);
    auto* footLay = new QHBoxLayout(pnlFooterImgViewer);
    footLay->setContentsMargins(0, 0, 0, 0);
    tbAssembly = new QToolBar(pnlFooterImgViewer);
    tbAssembly->setObjectName(QStringLiteral("tbAssembly"));
    tbAssembly->setIconSize(QSize(16, 16));
    footLay->addWidget(tbAssembly);
    main->addWidget(pnlFooterImgViewer);

    // The number is the picture's index in ImgOption.Images; the caption is used only when that
    // list has no such picture.
    btnSource = addToolButton("btnSource", 4, QStringLiteral("SourceImage"), QStringLiteral("Src"), true);
    btnSource21 = addToolButton("btnSource21", 5, QStringLiteral("New/Old"), QStringLiteral("N|O"), true);
    btnSource12 = addToolButton("btnSource12", 6, QStringLiteral("Old/New"), QStringLiteral("O|N"), true);
    btnNewSource = addToolButton("btnNewSource", 7, QStringLiteral("NewImage"), QStringLiteral("New"), true);
    tbShowOnlyImage =
        addToolButton("tbShowOnlyImage", 8, QStringLiteral("Show only imag"), QStringLiteral("Img"), true);
    btnSetCropForAll = addToolButton("btnSetCropForAll", 9, QString(), QStringLiteral("Crop"), false);
    // One of the four view modes is down; the view starts in mode 2.
    for (QToolButton* b : {btnSource, btnSource21, btnSource12, btnNewSource})
        b->setAutoExclusive(true);
    // Down at start, matching the viewer's mode 2 (new over old).
    btnSource21->setChecked(true);

    connect(btnSource, &QToolButton::clicked, this, [this] { btnSourceClick(); });
    connect(btnSource21, &QToolButton::clicked, this, [this] { btnSource21Click(); });
    connect(btnSource12, &QToolButton::clicked, this, [this] { btnSource12Click(); });
    connect(btnNewSource, &QToolButton::clicked, this, [this] { btnNewSourceClick(); });
    connect(tbShowOnlyImage, &QToolButton::clicked, this, [this] { tbShowOnlyImageClick(); });
    connect(btnSetCropForAll, &QToolButton::clicked, this, [this] { btnSetCropForAllClick(); });

    // The file name row of every card: maroon on light grey.
    grdOCRWiew->SetNameStyle(QColor(0xF1, 0xF1, 0xF1), QColor(0x80, 0x00, 0x00));
    // A text edited in a card is written to the record of that card's row.
    grdOCRWiew->OnTextEdited = [this](int row, const QString& text) { writeOcrText(row, text); };
    if (DataModHead)
        grdOCRWiew->SetDataSource(DataModHead->dsImages);

    // Resize events of these two panels are routed to their resize handlers through eventFilter.
    pnlCentrImgAssembly->installEventFilter(this);
    grdOCR->installEventFilter(this);
    pcIMG->setCurrentWidget(tsIMGViewer);
    GoLocalize();
}

TfrmImageViewer::~TfrmImageViewer()
{
    // The handle is cleared only while it still points at this form's viewer, so one registered by
    // another form is kept.
    if (DataModHead && DataModHead->KolbaWorkValue && m_imageViewer &&
        DataModHead->KolbaWorkValue->ImageViewHanlde == m_imageViewer.data())
        DataModHead->KolbaWorkValue->ImageViewHanlde = nullptr;
}

QToolButton* TfrmImageViewer::addToolButton(const char* name, int image, const QString& hint, const QString& caption,
                                            bool checkable)
{
    auto* b = new QToolButton(tbAssembly);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(checkable);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    // With a picture, the button is fixed at 25 pixels wide.
    if (DataModHead && image < DataModHead->ImgOption.Images.size()) {
        b->setIcon(DataModHead->ImgOption.Images[image]);
        b->setFixedWidth(25);
    } else {
        b->setText(caption);  // the image list has no picture for it
    }
    tbAssembly->addWidget(b);
    return b;
}

void TfrmImageViewer::SetViews(TViewImageContaner* imageViewer, TViewAssemblyImageContaner* assemblyViewer)
{
    m_imageViewer = imageViewer;
    m_assemblyViewer = assemblyViewer;
    if (imageViewer)
        pnlCentrImgViewer->layout()->addWidget(imageViewer);
    if (assemblyViewer) {
        // The assembly view takes splitter slot 0. With stretch 1 against 0, it absorbs width
        // changes while the card pane keeps its size.
        splOCR->insertWidget(0, assemblyViewer);
        splOCR->setStretchFactor(0, 1);
        splOCR->setStretchFactor(1, 0);
    }
    // The image view is registered as the handle the main window watches.
    if (imageViewer && DataModHead && DataModHead->KolbaWorkValue)
        DataModHead->KolbaWorkValue->ImageViewHanlde = imageViewer;
}

void TfrmImageViewer::GoLocalize()
{
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return;
    const TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    // Each button and the key of its hint text; the crop button's hint uses the dialog's caption
    // key.
    const std::pair<QToolButton*, const char*> hints[] = {
        {btnNewSource, "btnNewSource"},       {btnSource, "btnSource"},
        {btnSource12, "btnSource12"},         {btnSource21, "btnSource21"},
        {tbShowOnlyImage, "tbShowOnlyImage"}, {btnSetCropForAll, "frmSetCropforAllCaption"}};
    for (const auto& [button, key] : hints) {
        const QString text = wv.Text(QString::fromLatin1(key));
        if (!text.isEmpty())  // without texts the designed hint stays
            button->setToolTip(text);
    }
}

bool TfrmImageViewer::ViewerPageShown() const
{
    return pcIMG->currentWidget() == tsIMGViewer;
}

bool TfrmImageViewer::OcrShown() const
{
    return !grdOCR->isHidden();
}

void TfrmImageViewer::setViewMode(int mode)
{
    // View modes apply only while the viewer page is shown and a viewer is set.
    if (!ViewerPageShown() || !m_imageViewer)
        return;
    m_imageViewer->SetBrgCntrViewMode(mode);
    m_imageViewer->ImageRefreshExt();
}

void TfrmImageViewer::btnSourceClick()
{
    setViewMode(1);
}
void TfrmImageViewer::btnSource21Click()
{
    setViewMode(2);
}
void TfrmImageViewer::btnSource12Click()
{
    setViewMode(3);
}
void TfrmImageViewer::btnNewSourceClick()
{
    setViewMode(4);
}

void TfrmImageViewer::tbShowOnlyImageClick()
{
    if (!m_imageViewer)
        return;
    m_imageViewer->SetShowOnlyRealImage(tbShowOnlyImage->isChecked());
    m_imageViewer->ImageRefreshExt();
}

void TfrmImageViewer::btnSetCropForAllClick()
{
    // With no images the dialog is not opened and ModeCropForAll is untouched.
    if (!DataModHead || DataModHead->mdImages->RecordCount() == 0)
        return;
    TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    // Starts the dialog at mode 1. The dialog may change the mode, and an OK answer applies
    // whichever mode it holds.
    wv.ModeCropForAll = 1;
    if (!CreateSetCropForAll)
        return;
    std::unique_ptr<QDialog> dialog = CreateSetCropForAll(this);
    if (!dialog)
        return;
    const kolba::platform::TModalResult result = kolba::platform::Dialogs().ExecModal(*dialog);
    // The dialog is destroyed before the frames are copied.
    dialog.reset();
    if (result == kolba::platform::TModalResult::Ok)
        SetAllCrop(wv.ModeCropForAll);
}

void TfrmImageViewer::SetAllCrop(int mode)
{
    if (!DataModHead)
        return;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *dm.KolbaWorkValue;
    TMemData& ds = *dm.mdImages;

    // The current record's frame is the one copied to the others.
    const double X0 = ds.FieldByName("pos_x").AsFloat();
    const double Y0 = ds.FieldByName("pos_y").AsFloat();
    const double X1 = ds.FieldByName("pos1_x").AsFloat();
    const double Y1 = ds.FieldByName("pos1_y").AsFloat();
    const QVariant id = ds.FieldByName("id").Value();
    // The source is detached during the loop and re-attached by the ScopeExit below, together with
    // the cursor and no_change, on every exit.
    TMemData* shown = dm.dsImages->DataSet();
    wv.no_change = true;
    dm.dsImages->SetDataSet(nullptr);
    ScopeExit restore([&] {
        // A record left in edit by an error is cancelled before the cursor moves.
        if (ds.State() == TDataSetState::Edit)
            ds.Cancel();
        ds.First();
        if (id.isValid())
            ds.Locate(QStringLiteral("id"), id);
        dm.dsImages->SetDataSet(shown);
        wv.no_change = false;
    });
    // Any mode other than 1 or 2 copies nothing, but still restores.
    if (mode != 1 && mode != 2)
        return;

    ds.DisableControls();
    ScopeExit enable([&] { ds.EnableControls(); });
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const int dpi = ds.FieldByName("img_dpi").AsInteger();
        // A record with no resolution has no page size and is skipped.
        if (dpi == 0)
            continue;
        const double W = pageMm(ds.FieldByName("img_width").AsInteger(), dpi);
        const double H = pageMm(ds.FieldByName("img_height").AsInteger(), dpi);
        bool skip;
        // Mode 1 skips pages the frame does not fit in, and records whose frame was already set.
        if (mode == 1)
            skip = beyond(X0, W) || beyond(X1, W) || beyond(Y0, H) || beyond(Y1, H) ||
                   ds.FieldByName("BorderChange").AsBoolean();
        else  // a frame reaching exactly to the page edge still fits
            skip = reaches(X0, W) || beyond(X1, W) || reaches(Y0, H) || beyond(Y1, H);
        if (skip)
            continue;
        ds.Edit();
        ds.FieldByName("pos_x").SetAsFloat(X0);
        ds.FieldByName("pos_y").SetAsFloat(Y0);
        ds.FieldByName("pos1_x").SetAsFloat(X1);
        ds.FieldByName("pos1_y").SetAsFloat(Y1);
        // Marks the record, so a later copy in mode 1 leaves it alone.
        ds.FieldByName("BorderChange").SetAsBoolean(true);
        ds.Post();
    }
}

void TfrmImageViewer::ImageViewer_SetFocus()
{
    QWidget* focus = QApplication::focusWidget();
    // Focus already inside the form is left where it is.
    if (focus == this || isAncestorOf(focus))
        return;
    if (m_imageViewer && ViewerPageShown())
        m_imageViewer->setFocus(Qt::OtherFocusReason);
    else if (m_assemblyViewer)
        m_assemblyViewer->setFocus(Qt::OtherFocusReason);
}

void TfrmImageViewer::HideImageTools()
{
    tbAssembly->hide();
    // OCR mode is AssemblyOCRMode 1; any other value hides the card pane.
    const bool ocr = DataModHead && DataModHead->KolbaWorkValue->AssemblyOCRMode == 1;
    if (ocr && grdOCR->isHidden()) {
        grdOCR->show();
        const int w = pnlCentrImgAssembly->width();
        // Example: a panel 800 wide with a 5-pixel handle gives {564, 231}. An already visible
        // pane keeps its sizes.
        splOCR->setSizes({std::max(0, w - 231 - splOCR->handleWidth()), 231});
    } else if (!ocr) {
        grdOCR->hide();
    }
}

void TfrmImageViewer::ShowImageTools()
{
    tbAssembly->show();
}

void TfrmImageViewer::pnlCentrImgAssemblyResize()
{
    if (DataModHead && DataModHead->KolbaWorkValue) {
        // Stores this form's size, not the panel's.
        DataModHead->KolbaWorkValue->ScreenWidth = width();
        DataModHead->KolbaWorkValue->ScreenHeight = height();
    }
    if (OcrShown()) {
        const int w = pnlCentrImgAssembly->width();
        // The card pane takes half, rounded half to even. Example: w 801 gives 400, and the
        // assembly gets 801 - 400 - handle.
        const int half = static_cast<int>(kolba::RoundHalfEven(w / 2.0L));
        splOCR->setSizes({std::max(0, w - half - splOCR->handleWidth()), half});
    }
}

void TfrmImageViewer::grdOCRResize()
{
    // Cards are 20 pixels narrower than the pane and never below 0.
    grdOCRWiew->SetCardWidth(std::max(0, grdOCR->width() - 20));
}

void TfrmImageViewer::writeOcrText(int row, const QString& text)
{
    if (!DataModHead)
        return;
    TMemData* ds = DataModHead->dsImages->DataSet();
    // A dataset without ocrtext, or a row outside it, is left untouched.
    if (!ds || !ds->FindField(QStringLiteral("ocrtext")) || row < 0 || row >= ds->RecordCount())
        return;
    TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    // The cursor is put back here afterwards; a failed post is cancelled first.
    const int current = ds->RecNo();
    wv.no_change = true;
    ds->DisableControls();
    ScopeExit restore([&] {
        if (ds->State() == TDataSetState::Edit)
            ds->Cancel();
        ds->MoveTo(current);
        ds->EnableControls();
        wv.no_change = false;
    });
    // Card rows start at 0 and MoveTo counts from 1.
    ds->MoveTo(row + 1);
    ds->Edit();
    ds->FieldByName(QStringLiteral("ocrtext")).SetAsString(text);
    ds->Post();
}

bool TfrmImageViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == pnlCentrImgAssembly)
            pnlCentrImgAssemblyResize();
        else if (watched == grdOCR)
            grdOCRResize();
    }
    // The event always goes on to the default handling.
    return QWidget::eventFilter(watched, event);
}

// Each time the form's window becomes active, its image view is registered again as the handle.
void TfrmImageViewer::changeEvent(QEvent* event)
{
    // The main window watches the keys and mouse moves of the image view.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_imageViewer && DataModHead &&
        DataModHead->KolbaWorkValue)
        DataModHead->KolbaWorkValue->ImageViewHanlde = m_imageViewer;
    QWidget::changeEvent(event);
}
