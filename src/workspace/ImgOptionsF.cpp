// The image options and crop-for-all dialogs.
#include "workspace/ImgOptionsF.h"

#include "platform/ScopeExit.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "workspace/ImageContaner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

using kolba::ScopeExit;
using kolba::platform::TModalResult;

// Zoom percentages offered by the scale box; an index into this array is also the index in
// imgOptScale, so both loops and range checks below use its length of 7.
constexpr int kZooms[] = {10, 25, 50, 75, 100, 200, 400};

// Every caller checks the result for null, so the dialogs still open without the data module, only
// without record values or texts.
TmdKolbaWorkValue* workValue()
{
    return DataModHead ? DataModHead->KolbaWorkValue.get() : nullptr;
}

// The text of a key, or the designed text when the list has none.
QString textOr(const char* key, const QString& designed)
{
    // An empty text from the list counts as missing, so the control keeps the caption given in the
    // constructor.
    TmdKolbaWorkValue* wv = workValue();
    const QString t = wv ? wv->Text(QString::fromLatin1(key)) : QString();
    return t.isEmpty() ? designed : t;
}

// A click on the groove moves the handle there.
class TJumpStyle : public QProxyStyle {
public:
    // With SH_Slider_AbsoluteSetButtons answered as the left button, a left click on the groove
    // sets the value at the click point instead of paging toward it.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
            return Qt::LeftButton;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QSpinBox* rangeSpin(const char* name, QWidget* parent)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    // Same range as TTrackBar, so a spin box and its bar can mirror each other without clamping.
    s->setRange(-100, 100);
    return s;
}

}  // namespace

// ---- track bar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The style is parented to the slider so it is deleted with it; QWidget::setStyle does not
    // take ownership.
    auto* style = new TJumpStyle();
    style->setParent(this);
    setStyle(style);
    setRange(-100, 100);
    setTickPosition(QSlider::TicksBothSides);
    // With range -100..100, an interval of 100 gives three ticks: -100, 0 and 100.
    setTickInterval(100);
    setPageStep(20);
}

void TTrackBar::SetSelection(int start, int end)
{
    m_selStart = start;
    m_selEnd = end;
    // Only the marked band changes, so a repaint is enough; the value is untouched.
    update();
}

void TTrackBar::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    // Equal ends, including the initial 0..0, paint no band at all.
    if (m_selStart == m_selEnd)
        return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The handle centre travels only groove width minus handle width, so positions are mapped over
    // that span and shifted by half a handle. Example: a 220 px groove with a 20 px handle gives a
    // span of 200, and value 0 lands 10 + 100 px from the groove's left edge.
    const int span = groove.width() - handle.width();
    auto x = [&](int v) {
        return groove.left() + handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), v, span);
    };
    QPainter p(this);
    // A 4 px band around the groove's middle line is painted over the normal slider drawing, in
    // the palette's highlight colour.
    p.fillRect(QRect(QPoint(x(m_selStart), groove.center().y() - 2), QPoint(x(m_selEnd), groove.center().y() + 2)),
               palette().highlight());
}

// ---- image options

TfrmImgOptions::TfrmImgOptions(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmImgOptions"));
    resize(588, 460);
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    main->addWidget(ToolBar1);
    // The first four buttons are auto-exclusive and act as one choice of preview mode;
    // tbShowOnlyImage is passed false so it toggles on its own.
    btnSource = addModeButton("btnSource", 4, QStringLiteral("Src"), true);
    btnSource21 = addModeButton("btnSource21", 5, QStringLiteral("N|O"), true);
    btnSource12 = addModeButton("btnSource12", 6, QStringLiteral("O|N"), true);
    btnNewSource = addModeButton("btnNewSource", 7, QStringLiteral("New"), true);
    // N|O is the preselected preview mode button.
    btnSource21->setChecked(true);
    ToolBar1->addSeparator();
    tbShowOnlyImage = addModeButton("tbShowOnlyImage", 8, QStringLiteral("Img"), false);
    pnlScale = new QLabel(QStringLiteral("Scale"), ToolBar1);
    pnlScale->setObjectName(QStringLiteral("pnlScale"));
    pnlScale->setContentsMargins(6, 0, 4, 0);
    ToolBar1->addWidget(pnlScale);
    imgOptScale = new QComboBox(ToolBar1);
    imgOptScale->setObjectName(QStringLiteral("imgOptScale"));
    for (int z : kZooms)
        imgOptScale->addItem(QStringLiteral("%1%").arg(z));
    ToolBar1->addWidget(imgOptScale);

    auto* body = new QHBoxLayout();
    main->addLayout(body, 1);
    pnl = new QWidget(this);
    pnl->setObjectName(QStringLiteral("pnl"));
    auto* pnlLay = new QVBoxLayout(pnl);
    pnlLay->setContentsMargins(0, 0, 0, 0);
    body->addWidget(pnl, 1);

    pnlImgOptRight = new QWidget(this);
    pnlImgOptRight->setObjectName(QStringLiteral("pnlImgOptRight"));
    // 187 wide, or as wide as its longest caption needs.
    pnlImgOptRight->setMinimumWidth(187);
    // A fixed horizontal policy keeps the right panel at its width, while pnl takes all extra
    // space through its stretch of 1.
    pnlImgOptRight->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* right = new QVBoxLayout(pnlImgOptRight);
    body->addWidget(pnlImgOptRight);

    gbBright = new QGroupBox(QStringLiteral("Brightness"), pnlImgOptRight);
    gbBright->setObjectName(QStringLiteral("gbBright"));
    auto* bl = new QVBoxLayout(gbBright);
    tbBrightness = new TTrackBar(gbBright);
    tbBrightness->setObjectName(QStringLiteral("tbBrightness"));
    seB = rangeSpin("seB", gbBright);
    bl->addWidget(tbBrightness);
    bl->addWidget(seB);
    right->addWidget(gbBright);

    gbContrast = new QGroupBox(QStringLiteral("Contrast"), pnlImgOptRight);
    gbContrast->setObjectName(QStringLiteral("gbContrast"));
    auto* cl = new QVBoxLayout(gbContrast);
    tbContrast = new TTrackBar(gbContrast);
    tbContrast->setObjectName(QStringLiteral("tbContrast"));
    seC = rangeSpin("seC", gbContrast);
    cl->addWidget(tbContrast);
    cl->addWidget(seC);
    right->addWidget(gbContrast);

    btnSetForAll = new QPushButton(QStringLiteral("Apply to all"), pnlImgOptRight);
    btnSetForAll->setObjectName(QStringLiteral("btnSetForAll"));
    // Turning auto-default off keeps Enter bound to cxButton1, the only default button.
    btnSetForAll->setAutoDefault(false);
    right->addWidget(btnSetForAll);
    cbSetAsDefault = new QCheckBox(QStringLiteral("Use as default"), pnlImgOptRight);
    cbSetAsDefault->setObjectName(QStringLiteral("cbSetAsDefault"));
    right->addWidget(cbSetAsDefault);
    btnDefault = new QPushButton(QStringLiteral("Default"), pnlImgOptRight);
    btnDefault->setObjectName(QStringLiteral("btnDefault"));
    btnDefault->setAutoDefault(false);
    right->addWidget(btnDefault);
    right->addStretch(1);
    cxButton1 = new QPushButton(QStringLiteral("OK"), pnlImgOptRight);
    cxButton1->setObjectName(QStringLiteral("cxButton1"));
    cxButton1->setDefault(true);
    right->addWidget(cxButton1);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlImgOptRight);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    right->addWidget(btnCancel);

    // Bars and spin boxes feed each other; the loop ends because setValue with the value already
    // held emits no valueChanged.
    connect(tbBrightness, &QSlider::valueChanged, this, [this] { tbBrightnessPropertiesChange(); });
    connect(seB, &QSpinBox::valueChanged, this, [this] { seBPropertiesChange(); });
    connect(tbContrast, &QSlider::valueChanged, this, [this] { tbContrastPropertiesChange(); });
    connect(seC, &QSpinBox::valueChanged, this, [this] { seCPropertiesChange(); });
    connect(btnSource, &QToolButton::clicked, this, [this] { btnSourceClick(); });
    connect(btnSource21, &QToolButton::clicked, this, [this] { btnSource21Click(); });
    connect(btnSource12, &QToolButton::clicked, this, [this] { btnSource12Click(); });
    connect(btnNewSource, &QToolButton::clicked, this, [this] { btnNewSourceClick(); });
    connect(tbShowOnlyImage, &QToolButton::clicked, this, [this] { tbShowOnlyImageClick(); });
    connect(btnDefault, &QPushButton::clicked, this, [this] { btnDefaultClick(); });
    connect(btnSetForAll, &QPushButton::clicked, this, [this] { btnSetForAllClick(); });
    // cxButton1Click runs before accept, so the values are written while the dialog's controls and
    // preview still exist.
    connect(cxButton1, &QPushButton::clicked, this, [this] {
        cxButton1Click();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // FormCreate
    GoLocalize();
    // The preview is made after GoLocalize, as a child of pnl, so it is deleted with the dialog.
    auto* view = new TViewImageContaner(pnl);
    view->setObjectName(QStringLiteral("ImgOptionsPreview"));
    view->SetBorderColor(Qt::lightGray);
    view->SetBorderStyle(TBorderStyle::bsNone);
    view->SetBorderShow(true);
    view->SetCurrentObjectVisible(true);
    // Each move of a crop vertex in the preview updates the remembered corners used when the zoom
    // changes.
    view->OnChangePosVertex = [this](QObject*, int) { ChangePosVertex(); };
    pnlLay->addWidget(view);
    m_preview = view;

    TmdKolbaWorkValue* wv = workValue();
    // Without a work value the dialog stays with its constructed defaults, and the scale box is
    // never connected.
    if (!wv)
        return;
    // Starting from -1 leaves the box blank when the stored image size is none of the listed
    // zooms.
    imgOptScale->setCurrentIndex(-1);
    for (int i = 0; i < 7; ++i)
        if (wv->image_size() == kZooms[i])
            imgOptScale->setCurrentIndex(i);
    // Connected only after the initial index is set, so choosing the stored zoom does not trigger
    // imgOptScaleChange.
    connect(imgOptScale, &QComboBox::currentIndexChanged, this, [this] { imgOptScaleChange(); });
    cbSetAsDefault->setChecked(wv->var_Set_AS_Default == 1);
    // Marks the default on the bar as a band from zero to it. Example: -30 gives -30..0 and 25
    // gives 0..25; a default of 0 is widened to -2..2 because equal ends would paint nothing.
    auto markDefault = [](TTrackBar* bar, int def) {
        if (def < 0)
            bar->SetSelection(def, 0);
        else if (def == 0)
            bar->SetSelection(-2, 2);
        else
            bar->SetSelection(0, def);
    };
    markDefault(tbBrightness, wv->var_As_Default_Bright);
    markDefault(tbContrast, wv->var_As_Default_Contrast);
    tbBrightness->setValue(wv->Brightness());
    tbContrast->setValue(wv->Contrast());
    // Ticked exactly when the record's values are the defaults, also when the
    // bars did not move.
    updateSetAsDefault();

    view->SetScale(wv->image_size());
    view->SetCurrentImagePath(wv->GetCurrentImagePath());
    view->SetCurrentImageMultiPageIndex(wv->GetCurrentImageMultiPageIndex());
    view->SetWaterMarkShow(false);
    view->SetBrightnes(wv->Brightness());
    view->SetContrast(wv->Contrast());
    // The two corners of the record's crop frame; they are kept separately so a later zoom change
    // can put the frame back.
    m_pos0 = wv->posVertex();
    m_pos1 = wv->posVertex_();
    view->SetPos0(m_pos0);
    view->SetPos1(m_pos1);
    view->SetRotateImage(wv->RotateImage());
    view->SetOtstup(0);
    showImage();
}

TfrmImgOptions::~TfrmImgOptions() = default;

QToolButton* TfrmImgOptions::addModeButton(const char* name, int image, const QString& caption, bool group)
{
    auto* b = new QToolButton(ToolBar1);
    b->setObjectName(QString::fromLatin1(name));
    b->setCheckable(true);
    b->setAutoExclusive(group);
    if (DataModHead && image < DataModHead->ImgOption.Images.size())
        b->setIcon(DataModHead->ImgOption.Images[image]);
    else
        b->setText(caption);
    ToolBar1->addWidget(b);
    return b;
}

void TfrmImgOptions::GoLocalize()
{
    setWindowTitle(textOr("frmImageOption", QStringLiteral("Image settings")));
    gbBright->setTitle(textOr("lbBrightness", gbBright->title()));
    gbContrast->setTitle(textOr("lbContrast", gbContrast->title()));
    btnDefault->setText(textOr("btnDefault", btnDefault->text()));
    btnCancel->setText(textOr("btnCancelI", btnCancel->text()));
    cxButton1->setText(textOr("SOKButton", cxButton1->text()));
    pnlScale->setText(textOr("pnlScale", pnlScale->text()));
    btnSetForAll->setText(textOr("btnSetForAll", btnSetForAll->text()));
    cbSetAsDefault->setText(textOr("cbSetAsDefault", cbSetAsDefault->text()));
    const std::pair<QToolButton*, const char*> hints[] = {{btnNewSource, "btnNewSource"},
                                                          {btnSource, "btnSource"},
                                                          {btnSource12, "btnSource12"},
                                                          {btnSource21, "btnSource21"},
                                                          {tbShowOnlyImage, "tbShowOnlyImage"}};
    for (const auto& [button, key] : hints)
        button->setToolTip(textOr(key, button->toolTip()));
}

void TfrmImgOptions::showImage()
{
    TmdKolbaWorkValue* wv = workValue();
    // Needs both the preview and the work value, because the image size and DPI come from the work
    // value.
    if (!m_preview || !wv)
        return;
    TCurImgParamsPoint params;
    params.Width = wv->CurImg_width();
    params.Height = wv->CurImg_height();
    params.DPI = wv->CurImg_DPI();
    m_preview->ShowNewImage(params);
}

void TfrmImgOptions::updateSetAsDefault()
{
    TmdKolbaWorkValue* wv = workValue();
    if (!wv)
        return;
    // Ticked only when both bars equal both stored defaults; moving either one away unticks it.
    cbSetAsDefault->setChecked(tbBrightness->value() == wv->var_As_Default_Bright &&
                               tbContrast->value() == wv->var_As_Default_Contrast);
}

void TfrmImgOptions::tbBrightnessPropertiesChange()
{
    // Copies the bar to its spin box first, then redraws the preview with the new brightness.
    seB->setValue(tbBrightness->value());
    if (m_preview) {
        m_preview->SetBrightnes(tbBrightness->value());
        m_preview->ImageRefreshExt();
    }
    updateSetAsDefault();
}

void TfrmImgOptions::seBPropertiesChange()
{
    // Only forwards the value; the bar's own handler updates the preview and the checkbox.
    tbBrightness->setValue(seB->value());
}

void TfrmImgOptions::tbContrastPropertiesChange()
{
    seC->setValue(tbContrast->value());
    if (m_preview) {
        m_preview->SetContrast(tbContrast->value());
        m_preview->ImageRefreshExt();
    }
    updateSetAsDefault();
}

void TfrmImgOptions::seCPropertiesChange()
{
    tbContrast->setValue(seC->value());
}

void TfrmImgOptions::setViewMode(int mode)
{
    if (!m_preview)
        return;
    // The mode numbers follow the buttons: 1 Src, 2 N|O, 3 O|N, 4 New.
    m_preview->SetBrgCntrViewMode(mode);
    m_preview->ImageRefreshExt();
}

void TfrmImgOptions::btnSourceClick()
{
    setViewMode(1);
}
void TfrmImgOptions::btnSource21Click()
{
    setViewMode(2);
}
void TfrmImgOptions::btnSource12Click()
{
    setViewMode(3);
}
void TfrmImgOptions::btnNewSourceClick()
{
    setViewMode(4);
}

void TfrmImgOptions::tbShowOnlyImageClick()
{
    if (!m_preview)
        return;
    // The button's checked state is read after the click, so each click toggles the preview
    // between the two states.
    m_preview->SetShowOnlyRealImage(tbShowOnlyImage->isChecked());
    m_preview->ImageRefreshExt();
}

void TfrmImgOptions::ChangePosVertex()
{
    TBaseVisualObject* frame = m_preview ? m_preview->Frame() : nullptr;
    if (!frame)
        return;
    // Vertices 0 and 2 are taken as the frame's two opposite corners, the same pair cxButton1Click
    // writes to the record.
    m_pos0 = frame->Vertex(0);
    m_pos1 = frame->Vertex(2);
}

void TfrmImgOptions::imgOptScaleChange()
{
    const int i = imgOptScale->currentIndex();
    // A blank box (index -1) leaves the preview as it is.
    if (!m_preview || i < 0 || i >= 7)
        return;
    m_preview->SetScale(kZooms[i]);
    // The remembered corners are passed back after the scale change, so the frame keeps its place
    // on the image rather than being lost with the zoom.
    m_preview->SetPos0(m_pos0);
    m_preview->SetPos1(m_pos1);
    showImage();
}

void TfrmImgOptions::btnDefaultClick()
{
    TmdKolbaWorkValue* wv = workValue();
    if (!wv)
        return;
    // Setting the spin boxes moves the bars through the connections, which also refreshes the
    // preview.
    seB->setValue(wv->var_As_Default_Bright);
    seC->setValue(wv->var_As_Default_Contrast);
    cbSetAsDefault->setChecked(true);
}

void TfrmImgOptions::btnSetForAllClick()
{
    if (!DataModHead || !workValue())
        return;
    TDataModHead& dm = *DataModHead;
    TmdKolbaWorkValue& wv = *workValue();
    TMemData& ds = *dm.mdImages;
    // An empty image table returns before any flag or data source is touched.
    if (ds.RecordCount() == 0)
        return;
    const int b = tbBrightness->value(), c = tbContrast->value();
    // imgOption becomes "1" when either value differs from zero, and "0" only when both are zero.
    const QString option = (b != 0 || c != 0) ? QStringLiteral("1") : QStringLiteral("0");
    wv.no_change = true;
    // The data source is detached for the loop and reattached only by the restore step below.
    dm.dsImages->SetDataSet(nullptr);
    // The current record's id is read before the loop moves the cursor, so restore can return to
    // it.
    const QVariant id = ds.FieldByName("id").Value();
    // Runs on every exit from here, also when a field write throws: it cancels a pending edit,
    // goes back to the saved record, reattaches the data source and clears no_change.
    ScopeExit restore([&] {
        if (ds.State() == TDataSetState::Edit)
            ds.Cancel();
        ds.Locate(QStringLiteral("id"), id);
        dm.dsImages->SetDataSet(dm.mdImages);
        wv.no_change = false;
    });
    // Every record, the current one included, gets the same brightness, contrast and option flag;
    // each record is posted before moving on.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Edit();
        ds.FieldByName("brightness").SetAsInteger(b);
        ds.FieldByName("contrast").SetAsInteger(c);
        ds.FieldByName("imgOption").SetAsString(option);
        ds.Post();
    }
}

void TfrmImgOptions::cxButton1Click()
{
    TmdKolbaWorkValue* wv = workValue();
    if (!wv)
        return;
    const int b = tbBrightness->value(), c = tbContrast->value();
    wv->SetBrightness(b);
    wv->SetContrast(c);
    // Ticked, the new values also become the stored defaults; unticked, only the flag is cleared
    // and the old defaults stay.
    if (cbSetAsDefault->isChecked()) {
        wv->var_Set_AS_Default = 1;
        wv->var_As_Default_Bright = b;
        wv->var_As_Default_Contrast = c;
    } else {
        wv->var_Set_AS_Default = 0;
    }
    const int i = imgOptScale->currentIndex();
    // A blank scale box leaves the zoom unchanged.
    if (i >= 0 && i < 7)
        wv->SetZoomPercent(kZooms[i]);
    wv->UnsaveSet(false);

    TBaseVisualObject* frame = m_preview ? m_preview->Frame() : nullptr;
    TMemData* ds = DataModHead ? DataModHead->mdImages : nullptr;
    // With no frame or no records the work value changes above are kept and only the crop write is
    // skipped.
    if (!frame || !ds || ds->RecordCount() == 0)
        return;
    wv->no_change = true;
    // Restores the state on any exit: an edit that did not post is cancelled and no_change is
    // cleared.
    ScopeExit restore([&] {
        if (ds->State() == TDataSetState::Edit)
            ds->Cancel();
        wv->no_change = false;
    });
    // Written to the current record only, unlike btnSetForAllClick, which walks the whole table.
    const TFloatPoint p0 = frame->Vertex(0), p1 = frame->Vertex(2);
    ds->Edit();
    ds->FieldByName("pos_x").SetAsFloat(double(p0.X));
    ds->FieldByName("pos_y").SetAsFloat(double(p0.Y));
    ds->FieldByName("pos1_x").SetAsFloat(double(p1.X));
    ds->FieldByName("pos1_y").SetAsFloat(double(p1.Y));
    ds->Post();
}

// ---- crop for all

TfrmSetCropForAll::TfrmSetCropForAll(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSetCropForAll"));
    // A fixed-size dialog frame; the two choices need no resizing.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Apply this crop template to all"));
    auto* lay = new QVBoxLayout(this);
    rbSetCropForAll = new QRadioButton(QStringLiteral("Apply this crop template to all"), this);
    rbSetCropForAll->setObjectName(QStringLiteral("rbSetCropForAll"));
    // The radio buttons share a parent and so are auto-exclusive; with this one checked at start,
    // one of the two is always selected.
    rbSetCropForAll->setChecked(true);
    rbSetCropForNoCrop =
        new QRadioButton(QStringLiteral("Apply this crop template to all (except already installed)"), this);
    rbSetCropForNoCrop->setObjectName(QStringLiteral("rbSetCropForNoCrop"));
    lay->addWidget(rbSetCropForAll);
    lay->addWidget(rbSetCropForNoCrop);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnfrmSetCropForAllOK = new QPushButton(QStringLiteral("OK"), this);
    btnfrmSetCropForAllOK->setObjectName(QStringLiteral("btnfrmSetCropForAllOK"));
    btnfrmSetCropForAllOK->setDefault(true);
    btnfrmSetCropForAllCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnfrmSetCropForAllCancel->setObjectName(QStringLiteral("btnfrmSetCropForAllCancel"));
    btnfrmSetCropForAllCancel->setAutoDefault(false);
    buttons->addWidget(btnfrmSetCropForAllOK);
    buttons->addWidget(btnfrmSetCropForAllCancel);
    lay->addLayout(buttons);
    connect(btnfrmSetCropForAllOK, &QPushButton::clicked, this, [this] { btnfrmSetCropForAllOKClick(); });
    connect(btnfrmSetCropForAllCancel, &QPushButton::clicked, this, &QDialog::reject);
    GoLocalize();
}

void TfrmSetCropForAll::GoLocalize()
{
    setWindowTitle(textOr("frmSetCropforAllCaption", windowTitle()));
    rbSetCropForNoCrop->setText(textOr("rbSetCropForNoCrop", rbSetCropForNoCrop->text()));
    rbSetCropForAll->setText(textOr("rbSetCropForAll", rbSetCropForAll->text()));
    btnfrmSetCropForAllCancel->setText(textOr("btnfrmSetCropForAllCancel", btnfrmSetCropForAllCancel->text()));
    btnfrmSetCropForAllOK->setText(textOr("SOKButton", btnfrmSetCropForAllOK->text()));
}

void TfrmSetCropForAll::btnfrmSetCropForAllOKClick()
{
    if (TmdKolbaWorkValue* wv = workValue()) {
        // 1 stands for the except-already-installed choice and 2 for all; without a work value the
        // dialog still closes with OK but stores nothing.
        if (rbSetCropForNoCrop->isChecked())
            wv->ModeCropForAll = 1;
        else if (rbSetCropForAll->isChecked())
            wv->ModeCropForAll = 2;
    }
    accept();
}

void TfrmSetCropForAll::keyReleaseEvent(QKeyEvent* event)
{
    // Escape on release closes the dialog as cancelled; other keys go on to QDialog.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

TModalResult ExecImageOptionsDialog(QWidget* parent)
{
    // The form lives on the stack, so it is destroyed as soon as the modal run returns, after the
    // OK handler has written its values.
    TfrmImgOptions form(parent);
    return kolba::platform::Dialogs().ExecModal(form);
}
