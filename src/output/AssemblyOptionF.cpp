// The assembly options panel.
#include "output/AssemblyOptionF.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "platform/Ocr.h"
#include "platform/Registry.h"
#include "platform/Shell.h"
#include "shell/InstallDir.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/DrawCurrentImage.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Colour depths shared by the TIFF and BMP depth lists; index 0 is the 1-bit entry, the only one
// for which the handlers below show a threshold.
const QStringList kDepths = {QStringLiteral("1 bits"), QStringLiteral("4 bits"), QStringLiteral("8 bits"),
                             QStringLiteral("24 bits"), QStringLiteral("32 bits")};

// The colour box's standard colours as colour numbers (0x00BBGGRR).
struct TNamedColor {
    // English colour name, shown as the list text and also used to build the localization key
    // "clrWM" + name.
    const char* name;
    // Colour number in the 0x00BBGGRR layout used by the work value's watermark colour; it is also
    // stored as the list item's data.
    int color;
};
constexpr TNamedColor kColors[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

// Splits a 0x00BBGGRR colour number into Qt's red, green and blue, e.g. Red 0x0000FF gives R 255,
// G 0, B 0 and Navy 0x800000 gives R 0, G 0, B 128.
QColor qColorOf(int colorNumber)
{
    return QColor(colorNumber & 0xFF, (colorNumber >> 8) & 0xFF, (colorNumber >> 16) & 0xFF);
}

// Makes the colour list's icon: a 16 x 12 tile of the colour with a one-pixel black outline.
QIcon swatch(int colorNumber)
{
    QPixmap pm(16, 12);
    pm.fill(qColorOf(colorNumber));
    QPainter p(&pm);
    p.setPen(Qt::black);
    // The outline ends at width - 1 and height - 1 so that it lies inside the 16 x 12 pixmap and
    // is not clipped on the right and bottom.
    p.drawRect(0, 0, pm.width() - 1, pm.height() - 1);
    return QIcon(pm);
}

// Replaces every occurrence of `what` without regard to case.
void replaceAll(QString& text, const QString& what, const QString& with)
{
    text.replace(what, with, Qt::CaseInsensitive);
}

// Sets the Qt object name and returns the same pointer, so a widget can be created, named and
// assigned in one expression.
template <class W> W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Builds a non-editable list with the given items; lists created with no items are filled later by
// GoLocalize or FormCreate.
QComboBox* fixedList(QWidget* parent, const char* name, const QStringList& items = {})
{
    auto* box = named(new QComboBox(parent), name);
    box->setEditable(false);
    // The panel is as wide as the longest entry needs.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->addItems(items);
    return box;
}

// Every tab shows its whole caption: no scrolling, no eliding; the panel widens instead.
void wholeTabs(QTabWidget* tabs)
{
    tabs->setUsesScrollButtons(false);
    tabs->setElideMode(Qt::ElideNone);
}

// Builds a spin edit limited to min..max with the given arrow step; LargeStep stays 0 unless the
// caller sets it.
TSpinEdit* spinEdit(QWidget* parent, const char* name, int min, int max, int step = 1)
{
    auto* spin = named(new TSpinEdit(parent), name);
    spin->setRange(min, max);
    spin->setSingleStep(step);
    return spin;
}

// Selects index i (clamped into the list) without running the change handler.
void selectSilently(QComboBox* box, int i)
{
    const QSignalBlocker block(box);
    // Clamps into the list, e.g. with 5 entries i = 9 selects 4 and i = -3 selects 0; an empty
    // list gets -1, meaning no selection.
    box->setCurrentIndex(box->count() == 0 ? -1 : std::clamp(i, 0, box->count() - 1));
}

// Sets a spin box without emitting valueChanged, so handlers connected to it, such as
// SetAssemblyOption or seSizeWaterMarkClick, do not run.
void setSilently(QSpinBox* spin, int value)
{
    const QSignalBlocker block(spin);
    spin->setValue(value);
}

// The panel's controls scroll up and down when the window is shorter than they
// are; the panel is as wide as they need with the scroll bar beside them.
class TOptionsScrollArea : public QScrollArea {
public:
    // Widget resizing is on so the content follows the viewport width; the horizontal bar is
    // always off, so the width has to come from minimumSizeHint below.
    explicit TOptionsScrollArea(QWidget* parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("sbOptions"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // Minimum width is the content's minimum width plus room for the vertical bar and both frames.
    // Minimum height is only the bar's own minimum, which lets the window be shorter than the
    // controls.
    QSize minimumSizeHint() const override
    {
        const int w = widget() ? widget()->minimumSizeHint().width() : 0;
        return QSize(w + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
                     verticalScrollBar()->minimumSizeHint().height());
    }
    // Preferred height is the whole content plus the frames, so the panel asks for no scrolling
    // when there is room for it.
    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return QSize(minimumSizeHint().width(), content.height() + 2 * frameWidth());
    }

protected:
    // New texts change the width the controls need: the panel is laid out again.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A layout request from the content means the width it needs may have changed;
        // updateGeometry makes the surrounding layout query the hints above again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

}  // namespace

// Page Up / Page Down move by LargeStep only when it is positive, e.g. 100 becomes 125 with
// LargeStep 25. QSpinBox clamps to the range, so 240 + 25 gives 255 when the maximum is 255. Other
// keys, or LargeStep 0, keep QSpinBox's own behaviour.
void TSpinEdit::keyPressEvent(QKeyEvent* event)
{
    if (LargeStep > 0 && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
        setValue(value() + (event->key() == Qt::Key_PageUp ? LargeStep : -LargeStep));
        event->accept();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

void TPopupComboBox::showPopup()
{
    // The signal is emitted before the list opens, so a listener can read the index that was
    // current before the user picks a new one.
    emit popup();
    QComboBox::showPopup();
}

// m_wv binds to *dm.KolbaWorkValue, so the work value must exist before the panel is built.
// Signals are connected only after FormCreate, so filling the controls runs only the handlers that
// FormCreate calls directly.
TfrmAssemblyOption::TfrmAssemblyOption(TDataModHead& dm, QWidget* parent)
    : QWidget(parent), m_dm(dm), m_wv(*dm.KolbaWorkValue)
{
    setObjectName(QStringLiteral("frmAssemblyOption"));
    buildControls();
    FormCreate();
    connectControls();
}

TfrmAssemblyOption::~TfrmAssemblyOption() = default;

void TfrmAssemblyOption::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The tab controls sit inside a scroll area, so the panel can be shorter than its content.
    auto* scroll = new TOptionsScrollArea(this);
    outer->addWidget(scroll);
    auto* content = named(new QWidget(scroll), "pnlOptions");
    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(2);

    pc = named(new QTabWidget(content), "pc");
    // Tabs get close buttons; a close request hides the whole panel (pcCloseRequest) and does not
    // remove a tab.
    pc->setTabsClosable(true);
    wholeTabs(pc);
    root->addWidget(pc, 1);

    // Assembly settings
    tsOptionPaste = named(new QWidget(pc), "tsOptionPaste");
    auto* paste = new QVBoxLayout(tsOptionPaste);
    paste->setContentsMargins(4, 4, 4, 4);
    paste->setSpacing(2);
    lbResolution = named(new QLabel(tsOptionPaste), "lbResolution");
    paste->addWidget(lbResolution);
    auto* dpiRow = new QHBoxLayout();
    dpiRow->setSpacing(0);
    DPIedit = named(new QLineEdit(tsOptionPaste), "DPIedit");
    DPIedit->setReadOnly(true);
    DPIeditButton = named(new QToolButton(tsOptionPaste), "DPIeditButton");
    DPIeditButton->setText(QStringLiteral("…"));
    dpiRow->addWidget(DPIedit, 1);
    dpiRow->addWidget(DPIeditButton);
    paste->addLayout(dpiRow);
    lbFormat = named(new QLabel(tsOptionPaste), "lbFormat");
    paste->addWidget(lbFormat);
    // The order PNG, JPEG, TIFF, BMP gives the indices 0 to 3 that cbFormatChange maps to format
    // pages and that are stored in ImgFormat.
    cbFormat =
        fixedList(tsOptionPaste, "cbFormat",
                  {QStringLiteral("PNG"), QStringLiteral("JPEG"), QStringLiteral("TIFF"), QStringLiteral("BMP")});
    paste->addWidget(cbFormat);

    pcFormat = named(new QTabWidget(tsOptionPaste), "pcFormat");
    wholeTabs(pcFormat);
    paste->addWidget(pcFormat);
    // Adds a named page to pcFormat and returns its layout; the page widget itself is read back
    // with pcFormat->widget(n), so the page calls must stay in the order TIFF, JPEG, BMP.
    auto page = [&](const char* name, const QString& caption) {
        auto* w = named(new QWidget(pcFormat), name);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(4, 4, 4, 4);
        l->setSpacing(2);
        pcFormat->addTab(w, caption);
        return l;
    };
    QVBoxLayout* tiff = page("tsTIFF", QStringLiteral("  TIFF  "));
    tsTIFF = pcFormat->widget(0);
    lbTiffPress = named(new QLabel(tsTIFF), "lbTiffPress");
    // Left empty here; GoLocalize fills it, because the "none" entry is a localized text.
    cbTiffPress = fixedList(tsTIFF, "cbTiffPress");
    lbTiffOutFormat = named(new QLabel(tsTIFF), "lbTiffOutFormat");
    cbTiffOutFormat = fixedList(tsTIFF, "cbTiffOutFormat", kDepths);
    lbTiffThreshold = named(new QLabel(tsTIFF), "lbTiffThreshold");
    seTiffThreshold = spinEdit(tsTIFF, "seTiffThreshold", 0, 255);
    for (QWidget* w : {static_cast<QWidget*>(lbTiffPress), static_cast<QWidget*>(cbTiffPress),
                       static_cast<QWidget*>(lbTiffOutFormat), static_cast<QWidget*>(cbTiffOutFormat),
                       static_cast<QWidget*>(lbTiffThreshold), static_cast<QWidget*>(seTiffThreshold)})
        tiff->addWidget(w);
    tiff->addStretch();

    QVBoxLayout* jpeg = page("tsJPEG", QStringLiteral(" JPEG  "));
    tsJPEG = pcFormat->widget(1);
    lbJpgOutFormat = named(new QLabel(tsJPEG), "lbJpgOutFormat");
    // This list and cbJpgQuality start empty; GoLocalize fills both with localized texts.
    cbJpgOutFormat = fixedList(tsJPEG, "cbJpgOutFormat");
    lbJpgQuality = named(new QLabel(tsJPEG), "lbJpgQuality");
    cbJpgQuality = fixedList(tsJPEG, "cbJpgQuality");
    lbJPGFileExt = named(new QLabel(tsJPEG), "lbJPGFileExt");
    cbJPGFileExt = fixedList(tsJPEG, "cbJPGFileExt", {QStringLiteral("JPEG"), QStringLiteral("JPG")});
    for (QWidget* w : {static_cast<QWidget*>(lbJpgOutFormat), static_cast<QWidget*>(cbJpgOutFormat),
                       static_cast<QWidget*>(lbJpgQuality), static_cast<QWidget*>(cbJpgQuality),
                       static_cast<QWidget*>(lbJPGFileExt), static_cast<QWidget*>(cbJPGFileExt)})
        jpeg->addWidget(w);
    jpeg->addStretch();

    QVBoxLayout* bmp = page("tsBMP", QStringLiteral(" BMP   "));
    tsBMP = pcFormat->widget(2);
    lbBMPOutFormat = named(new QLabel(tsBMP), "lbBMPOutFormat");
    cbBMPUotFormat = fixedList(tsBMP, "cbBMPUotFormat", kDepths);
    lbBMPThreshold = named(new QLabel(tsBMP), "lbBMPThreshold");
    seBMPThreshold = spinEdit(tsBMP, "seBMPThreshold", 0, 255);
    for (QWidget* w : {static_cast<QWidget*>(lbBMPOutFormat), static_cast<QWidget*>(cbBMPUotFormat),
                       static_cast<QWidget*>(lbBMPThreshold), static_cast<QWidget*>(seBMPThreshold)})
        bmp->addWidget(w);
    bmp->addStretch();
    paste->addStretch();
    // The caption is set by GoLocalize from the key "tsFastenOption".
    pc->addTab(tsOptionPaste, QString());

    // Recognition
    tsOCRSettings = named(new QWidget(pc), "tsOCRSettings");
    auto* ocr = new QVBoxLayout(tsOCRSettings);
    ocr->setContentsMargins(4, 4, 4, 4);
    ocr->setSpacing(2);
    lbOCRLanguage = named(new QLabel(tsOCRSettings), "lbOCRLanguage");
    cbOCRLanguage = named(new TPopupComboBox(tsOCRSettings), "cbOCRLanguage");
    // List index i stands for language number i + 2; cbOCRLanguageChange and FormCreate rely on
    // this offset of 2.
    for (const auto& lang : kolba::platform::OcrLanguages())
        cbOCRLanguage->addItem(QString::fromLatin1(lang.name));
    cbOCRLanguage->setMaxVisibleItems(20);
    cbOCRLanguage->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lbOCRDownload = named(new QLabel(tsOCRSettings), "lbOCRDownload");
    lbOCRDownload->setStyleSheet(QStringLiteral("color: gray"));
    lbOCRDownload->hide();
    ocr->addWidget(lbOCRLanguage);
    ocr->addWidget(cbOCRLanguage);
    ocr->addWidget(lbOCRDownload);
    ocr->addStretch();
    pc->addTab(tsOCRSettings, QStringLiteral("  OCR   "));

    // Watermark, in a page control of its own at the bottom
    pcWM = named(new QTabWidget(content), "pcWM");
    wholeTabs(pcWM);
    root->addWidget(pcWM);
    tsWM = named(new QWidget(pcWM), "tsWM");
    auto* wm = new QVBoxLayout(tsWM);
    wm->setContentsMargins(4, 4, 4, 4);
    wm->setSpacing(2);
    cbWM = named(new QCheckBox(tsWM), "cbWM");
    // Filled by IniWaterMark with one 50 x 50 picture per watermark style; the item data is the
    // style number.
    icbWM = fixedList(tsWM, "icbWM");
    icbWM->setIconSize(QSize(50, 50));
    lbWMColor = named(new QLabel(tsWM), "lbWMColor");
    cbWMColor = fixedList(tsWM, "cbWMColor");
    for (const auto& c : kColors)
        cbWMColor->addItem(swatch(c.color), QString::fromLatin1(c.name), c.color);
    lbWMTransparent = named(new QLabel(tsWM), "lbWMTransparent");
    // Transparency 0..255 moves by 10 per arrow and by 25 per Page Up / Page Down.
    seWMTransparent = spinEdit(tsWM, "seWMTransparent", 0, 255, 10);
    seWMTransparent->LargeStep = 25;
    lbWMSize = named(new QLabel(tsWM), "lbWMSize");
    seSizeWaterMark = spinEdit(tsWM, "seSizeWaterMark", 1, 5, 1);
    for (QWidget* w : {static_cast<QWidget*>(cbWM), static_cast<QWidget*>(icbWM), static_cast<QWidget*>(lbWMColor),
                       static_cast<QWidget*>(cbWMColor), static_cast<QWidget*>(lbWMTransparent),
                       static_cast<QWidget*>(seWMTransparent), static_cast<QWidget*>(lbWMSize),
                       static_cast<QWidget*>(seSizeWaterMark)})
        wm->addWidget(w);
    // The caption is set by GoLocalize from the key "tsWM".
    pcWM->addTab(tsWM, QString());
    // The content widget is handed to the scroll area once all its controls are in place.
    scroll->setWidget(content);
}

void TfrmAssemblyOption::connectControls()
{
    // Lists act on the user's choice (activated), as programmatic selection runs no handler.
    connect(cbFormat, &QComboBox::activated, this, [this] { cbFormatChange(); });
    // The compression handler also adjusts the depth list and the threshold visibility before
    // writing the settings.
    connect(cbTiffPress, &QComboBox::activated, this, [this] { cbTiffPressChange(); });
    connect(cbTiffOutFormat, &QComboBox::activated, this, [this] { cbTiffOutFormatChange(); });
    connect(cbBMPUotFormat, &QComboBox::activated, this, [this] { cbBMPUotFormatChange(); });
    for (QComboBox* box : {cbJpgOutFormat, cbJPGFileExt, cbJpgQuality})
        connect(box, &QComboBox::activated, this, [this] { SetAssemblyOption(); });
    // valueChanged also fires when code sets a value; FormCreate uses setSilently, and
    // SetAssemblyOption returns while OptionsLoading is true.
    for (QSpinBox* spin : {static_cast<QSpinBox*>(seTiffThreshold), static_cast<QSpinBox*>(seBMPThreshold)})
        connect(spin, &QSpinBox::valueChanged, this, [this] { SetAssemblyOption(); });
    connect(DPIeditButton, &QToolButton::clicked, this, [this] { DPIeditButtonClick(); });
    connect(cbWM, &QCheckBox::clicked, this, [this] { cbWMClick(); });
    connect(icbWM, &QComboBox::activated, this, [this] { icbWMClick(); });
    connect(cbWMColor, &QComboBox::activated, this, [this] { cbWMColorClick(); });
    // Watermark spin edits react to every value change, including arrow and Page key steps, and
    // each change redraws the current image.
    connect(seWMTransparent, &QSpinBox::valueChanged, this, [this] { seWMTransparentClick(); });
    connect(seSizeWaterMark, &QSpinBox::valueChanged, this, [this] { seSizeWaterMarkClick(); });
    // The popup signal records the language in use before a new choice; cbOCRLanguageChange
    // returns to it when the choice is refused.
    connect(cbOCRLanguage, &TPopupComboBox::popup, this, [this] { cbOCRLanguagePopup(); });
    connect(cbOCRLanguage, &QComboBox::activated, this, [this] { cbOCRLanguageChange(); });
    connect(pc, &QTabWidget::tabCloseRequested, this, [this] { pcCloseRequest(); });
}

void TfrmAssemblyOption::FormCreate()
{
    // 1: watermark
    cbWM->setChecked(m_wv.WaterMarkShow);
    // A colour that is not among the sixteen standard colours gets an extra entry, which
    // GoLocalize later names "Custom", so every stored colour can be shown and selected.
    int colorIndex = cbWMColor->findData(m_wv.WaterMarkColor);
    if (colorIndex < 0) {
        cbWMColor->addItem(swatch(m_wv.WaterMarkColor), QStringLiteral("Custom"), m_wv.WaterMarkColor);
        colorIndex = cbWMColor->count() - 1;
    }
    selectSilently(cbWMColor, colorIndex);
    setSilently(seSizeWaterMark, m_wv.WaterMarkSize);
    setSilently(seWMTransparent, m_wv.WaterMarkTransponent);
    // The style pictures are built before the style is selected, because IniWaterMark clears and
    // refills icbWM; the style index is clamped into the list by selectSilently.
    IniWaterMark(seSizeWaterMark->value());
    selectSilently(icbWM, static_cast<int>(m_wv.WaterMarkStyle));
    // 2: resolution
    DPIedit->setText(QString::number(m_wv.s_dpi));
    // 3: format controls
    OptionsLoading = true;
    // From here to the end of the block OptionsLoading is true, so the change handlers called
    // below set visibility and enabled states but write nothing back through SetAssemblyOption.
    const TAssemblyParams& a = m_wv.AssemblyParams;
    // cbTiffPress, cbJpgOutFormat and cbJpgQuality are empty until this call; selecting before it
    // would always give -1.
    GoLocalize();  // fills the three localized lists before they are selected
    setSilently(seTiffThreshold, a.ImgFormatTiffThreshold);
    selectSilently(cbTiffPress, a.ImgFormatTiffPress);
    // Each change handler runs right after its list is selected, so the depth lock and the
    // threshold visibility match the stored values.
    cbTiffPressChange();
    selectSilently(cbTiffOutFormat, a.ImgFormatTiffOutFormat);
    cbTiffOutFormatChange();
    selectSilently(cbJpgOutFormat, a.ImgFormatJpgOutFormat);
    selectSilently(cbJpgQuality, a.ImgFormatJpgQuality);
    selectSilently(cbJPGFileExt, a.ImgFormatJpgExtensoin);
    selectSilently(cbBMPUotFormat, a.ImgFormatBMPOutFormat);
    cbBMPUotFormatChange();
    setSilently(seBMPThreshold, a.ImgFormatBMPThreshold);
    selectSilently(cbFormat, a.ImgFormat);
    // cbFormatChange writes ImgFormat directly, with the clamped index just selected, even while
    // loading.
    cbFormatChange();
    GoLocalize();
    OptionsLoading = false;
    // 4: recognition language
    const bool russian = m_wv.CurLang.toUpper() == QStringLiteral("RUSSIAN");
    // Only Russian or English is chosen at creation, from the interface language;
    // cbOCRLanguageChange(true) then checks its data file without showing any message.
    selectSilently(cbOCRLanguage, (russian ? kolba::platform::lgRussian : kolba::platform::lgEnglish) - 2);
    cbOCRLanguageChange(true);
}

// Copies every format control into AssemblyParams. Compression, JPEG quality, JPEG extension and
// the DPI text also go into Prefix as text under fixed names. The list indices themselves are
// stored, not the item texts.
void TfrmAssemblyOption::SetAssemblyOption()
{
    if (OptionsLoading)
        return;
    TAssemblyParams& a = m_wv.AssemblyParams;
    a.ImgFormatTiffThreshold = seTiffThreshold->value();
    a.ImgFormatTiffPress = cbTiffPress->currentIndex();
    m_wv.Prefix.SetValues(QStringLiteral("TIFFPress"), QString::number(a.ImgFormatTiffPress));
    a.ImgFormatTiffOutFormat = cbTiffOutFormat->currentIndex();
    a.ImgFormatJpgOutFormat = cbJpgOutFormat->currentIndex();
    a.ImgFormatJpgQuality = cbJpgQuality->currentIndex();
    m_wv.Prefix.SetValues(QStringLiteral("JPEGQuality"), QString::number(a.ImgFormatJpgQuality));
    a.ImgFormatJpgExtensoin = cbJPGFileExt->currentIndex();
    m_wv.Prefix.SetValues(QStringLiteral("JPEGExtension"), QString::number(a.ImgFormatJpgExtensoin));
    a.ImgFormatBMPOutFormat = cbBMPUotFormat->currentIndex();
    a.ImgFormatBMPThreshold = seBMPThreshold->value();
    // The DPI text is read from DPIedit; DPIeditButtonClick updates that edit but does not call
    // this method.
    m_wv.Prefix.SetValues(QStringLiteral("ScanSettingsDPI"), DPIedit->text());
}

// The pictures are kept in m_dm.iWM, where they can be read outside this panel. Each style tile is
// built by CreateWaterMark for the size WMSize and painted over a white 50 x 50 picture, and one
// blank picture is appended after the styles.
void TfrmAssemblyOption::IniWaterMark(int WMSize)
{
    TDrawCurrentImage dcImage;
    TImageList& iWM = m_dm.iWM;
    iWM.Size = QSize(50, 50);
    iWM.Images.clear();
    // Runs over every style from wmkVictory to wmkQuatro in enum order, so the picture index
    // equals the style number.
    for (int style = wmkVictory; style <= wmkQuatro; ++style) {
        QImage pattern;
        dcImage.CreateWaterMark(pattern, WMSize, 0, static_cast<TWaterMarkStyle>(style), 100);
        QImage picture(50, 50, QImage::Format_RGB32);
        picture.fill(Qt::white);
        // If no pattern is produced, the style's picture stays plain white.
        if (!pattern.isNull()) {
            QPainter p(&picture);
            // The pattern tiles a brush over 0..48 on each axis, which leaves the last column and
            // row white.
            p.fillRect(QRect(0, 0, 49, 49), QBrush(pattern));
        }
        iWM.Images.append(QIcon(QPixmap::fromImage(picture)));
    }
    QImage blank(50, 50, QImage::Format_RGB32);
    blank.fill(Qt::white);
    iWM.Images.append(QIcon(QPixmap::fromImage(blank)));

    // The selection is kept across the refill and capped at 3, the last of the four styles; -1
    // (nothing selected, as at creation) stays -1.
    const int current = icbWM->currentIndex();
    const QSignalBlocker block(icbWM);
    icbWM->clear();
    const char* names[] = {"Victory", "Dioganal", "Plus", "Quatro"};
    // Only the first four pictures are listed; the blank picture appended above has no list entry.
    for (int style = 0; style < 4; ++style)
        icbWM->addItem(iWM.Images[style], QString::fromLatin1(names[style]), style);
    icbWM->setCurrentIndex(current < 0 ? -1 : std::min(current, 3));
}

void TfrmAssemblyOption::GoLocalize()
{
    // Several labels share one key, e.g. the three depth labels all use "lbColors" and both
    // threshold labels use "lbThreshold".
    const std::pair<QLabel*, const char*> labels[] = {
        {lbFormat, "lbFormat"},          {lbTiffPress, "lbCompression"},   {lbTiffOutFormat, "lbColors"},
        {lbJpgOutFormat, "lbColors"},    {lbBMPOutFormat, "lbColors"},     {lbTiffThreshold, "lbThreshold"},
        {lbBMPThreshold, "lbThreshold"}, {lbJpgQuality, "lbQuality"},      {lbJPGFileExt, "lbJpgExtension"},
        {lbResolution, "lbResolution"},  {lbWMColor, "lbWMColor"},         {lbWMTransparent, "lbWMTransparent"},
        {lbWMSize, "lbWMSize"},          {lbOCRLanguage, "lbOCRLanguage"}, {lbOCRDownload, "lbOCRDownload"},
    };
    for (const auto& [label, key] : labels)
        label->setText(TextOf(QString::fromLatin1(key)));
    pc->setTabText(pc->indexOf(tsOptionPaste), TextOf(QStringLiteral("tsFastenOption")));
    pcWM->setTabText(pcWM->indexOf(tsWM), TextOf(QStringLiteral("tsWM")));
    cbWM->setText(TextOf(QStringLiteral("cbWM")));
    // The colour names: the standard colours, then "Custom" when the setting holds another.
    for (int i = 0; i < cbWMColor->count(); ++i) {
        // Entries past the sixteen standard colours can only be the "Custom" entry added by
        // FormCreate.
        const int n = static_cast<int>(std::size(kColors));
        const QString name = i < n ? QString::fromLatin1(kColors[i].name) : QStringLiteral("Custom");
        const QString text = TextOf(QStringLiteral("clrWM") + name);
        // An empty translation, e.g. for the key "clrWMRed", leaves the English name in the list.
        cbWMColor->setItemText(i, text.isEmpty() ? name : text);
    }

    // The three localized lists, refilled with their current values kept.
    const bool loading = OptionsLoading;
    // OptionsLoading is restored afterwards rather than cleared, because FormCreate calls this
    // method while it is already loading.
    OptionsLoading = true;
    const TAssemblyParams& a = m_wv.AssemblyParams;
    // Refills a list with signals blocked and selects the stored index clamped into the new items,
    // e.g. a stored quality of 7 with 5 items selects 4.
    auto refill = [](QComboBox* box, const QStringList& items, int index) {
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(items);
        box->setCurrentIndex(std::clamp(index, 0, static_cast<int>(items.size()) - 1));
    };
    // Only the "none" entry is translated; the compression names stay as they are. Indices 1 and 2
    // are the CCITT entries that cbTiffPressChange treats specially.
    refill(cbTiffPress,
           {TextOf(QStringLiteral("cbTiffPressNONE")), QStringLiteral("CCITTFAX3"), QStringLiteral("CCITTFAX4"),
            QStringLiteral("LZW"), QStringLiteral("JPEG")},
           a.ImgFormatTiffPress);
    refill(cbJpgOutFormat, {TextOf(QStringLiteral("cbJpgOutFormatGreyScale")), QStringLiteral("24 bits")},
           a.ImgFormatJpgOutFormat);
    refill(cbJpgQuality,
           {TextOf(QStringLiteral("qualHigh")), TextOf(QStringLiteral("qualGood")),
            TextOf(QStringLiteral("qualNormal")), TextOf(QStringLiteral("qualMedium")),
            TextOf(QStringLiteral("qualLow"))},
           a.ImgFormatJpgQuality);
    OptionsLoading = loading;
}

void TfrmAssemblyOption::ShowTAB(int i)
{
    pc->setCurrentIndex(i);
    // repaint paints the tab control at once instead of waiting for a later paint event.
    pc->repaint();
}

// Hides all three format pages and then shows only the page for the chosen format. PNG (0), or no
// selection, has no page, so the whole pcFormat is hidden; e.g. index 2 (TIFF) shows tsTIFF.
void TfrmAssemblyOption::cbFormatChange()
{
    for (QWidget* page : {tsTIFF, tsJPEG, tsBMP})
        pcFormat->setTabVisible(pcFormat->indexOf(page), false);
    const int index = cbFormat->currentIndex();
    QWidget* shown = index == 2 ? tsTIFF : index == 1 ? tsJPEG : index == 3 ? tsBMP : nullptr;
    if (shown) {
        pcFormat->setTabVisible(pcFormat->indexOf(shown), true);
        pcFormat->setCurrentWidget(shown);
    }
    pcFormat->setVisible(shown != nullptr);
    m_wv.AssemblyParams.ImgFormat = index;
}

void TfrmAssemblyOption::cbTiffPressChange()
{
    const int index = cbTiffPress->currentIndex();
    if (index == 1 || index == 2) {  // CCITT G3 / G4 compress 1-bit pages only
        // Index 0 is "1 bits" in kDepths. The list is locked there while a CCITT method is chosen
        // and unlocked for the other methods.
        selectSilently(cbTiffOutFormat, 0);
        cbTiffOutFormat->setEnabled(false);
    } else {
        cbTiffOutFormat->setEnabled(true);
    }
    // Called so that the threshold visibility follows the depth that may have just been forced.
    cbTiffOutFormatChange();
    SetAssemblyOption();
}

void TfrmAssemblyOption::cbTiffOutFormatChange()
{
    // A threshold applies only to 1-bit output, so the threshold edit and its label are shown only
    // for index 0.
    const bool oneBit = cbTiffOutFormat->currentIndex() == 0;
    seTiffThreshold->setVisible(oneBit);
    lbTiffThreshold->setVisible(oneBit);
    SetAssemblyOption();
}

void TfrmAssemblyOption::cbBMPUotFormatChange()
{
    const bool oneBit = cbBMPUotFormat->currentIndex() == 0;
    seBMPThreshold->setVisible(oneBit);
    lbBMPThreshold->setVisible(oneBit);
    SetAssemblyOption();
}

void TfrmAssemblyOption::DPIeditButtonClick()
{
    // If the DPI form cannot be opened, a localized message is shown. Either way the edit is
    // refreshed from s_dpi, which the DPI form is the one to change.
    if (!m_dm.OpenForm(QStringLiteral("frmDPI")))
        kolba::platform::Dialogs().ShowMessage(TextOf(QStringLiteral("msgNotAvailable")));
    DPIedit->setText(QString::number(m_wv.s_dpi));
}

void TfrmAssemblyOption::cbWMClick()
{
    // Each watermark handler stores its value in the work value and asks the image viewer to
    // redraw the current image.
    m_wv.WaterMarkShow = cbWM->isChecked();
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

void TfrmAssemblyOption::icbWMClick()
{
    // No selection (-1) is stored as style 0.
    m_wv.WaterMarkStyle = static_cast<TWaterMarkStyle>(std::max(0, icbWM->currentIndex()));
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

void TfrmAssemblyOption::cbWMColorClick()
{
    // The item data holds the colour number, so the "Custom" entry stores the colour it was
    // created with.
    m_wv.WaterMarkColor = cbWMColor->currentData().toInt();
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

void TfrmAssemblyOption::seWMTransparentClick()
{
    m_wv.WaterMarkTransponent = seWMTransparent->value();
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

void TfrmAssemblyOption::seSizeWaterMarkClick()
{
    m_wv.WaterMarkSize = seSizeWaterMark->value();
    // Tile size changes the pattern, so the style pictures are rebuilt before the redraw.
    IniWaterMark(m_wv.WaterMarkSize);
    AppMediator().Send<TImageViewer_ShowCurImage>();
}

void TfrmAssemblyOption::cbOCRLanguagePopup()
{
    PopupLanguageIndex = cbOCRLanguage->currentIndex();
}

QString TfrmAssemblyOption::tessdataFolder() const
{
    // The folder is joined directly with a file name in cbOCRLanguageChange, so the path it
    // returns must end with a separator.
    return OcrDataFolder(m_wv.AppDir);
}

// Reads the download page from the registry key SOFTWARE\<AppName>, under the name from
// LanguagePageValueName. A missing key or value gives an empty string, which callers take to mean
// there is no page.
QString TfrmAssemblyOption::languagePage() const
{
    kolba::platform::RegistryReader reg;
    std::string value;
    if (!reg.OpenKey(("SOFTWARE\\" + m_wv.AppName).toStdString()) ||
        !reg.ReadString(LanguagePageValueName().toStdString(), value))
        return {};
    return QString::fromStdString(value).trimmed();
}

QString TfrmAssemblyOption::missingLanguageMessage(const QString& name, const QString& code) const
{
    // The data file is the code plus ".traineddata"; the package name lowercases the code and
    // turns underscores into hyphens, e.g. "chi_sim" gives "tesseract-ocr-chi-sim".
    const QString file = code + QStringLiteral(".traineddata");
    // Debian's package of the language data: tesseract-ocr-deu, tesseract-ocr-chi-sim.
    const QString package =
        QStringLiteral("tesseract-ocr-") + code.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString page = languagePage();
    // Without a page of the installation's to download from, the package is the way.
    QString text = TextOf(page.isEmpty() ? QStringLiteral("msgTesseractLanguagePackage")
                                         : QStringLiteral("msgTesseractLibraryDownload"));
    QStringList placeholders = {QStringLiteral("%OCRLangFolder%"), QStringLiteral("%OCRLangName%"),
                                QStringLiteral("%OCRLangFile%"), QStringLiteral("%CRLF%")};
    if (!page.isEmpty())
        placeholders << QStringLiteral("%OCRWebSite%");
    // The localized text is used only if it contains every required placeholder (case ignored);
    // %OCRWebSite% is required only when there is a page. Otherwise one of the built-in English
    // texts below is returned.
    const bool complete = std::all_of(placeholders.begin(), placeholders.end(),
                                      [&](const QString& p) { return text.contains(p, Qt::CaseInsensitive); });
    if (complete) {
        replaceAll(text, QStringLiteral("%OCRLangName%"), name);
        replaceAll(text, QStringLiteral("%OCRLangFile%"), file);
        replaceAll(text, QStringLiteral("%CRLF%"), QStringLiteral("\n"));
        replaceAll(text, QStringLiteral("%OCRWebSite%"), page);
        replaceAll(text, QStringLiteral("%OCRLangFolder%"), tessdataFolder());
        // %OCRLangPackage% is not required, but it is replaced when the text has it.
        replaceAll(text, QStringLiteral("%OCRLangPackage%"), package);
        return text;
    }
    if (page.isEmpty())
        return name + QStringLiteral(" language is not available!\n\nInstall the package ") + package +
               QStringLiteral(", or copy the file ") + file + QStringLiteral(" into the folder ") + tessdataFolder() +
               QLatin1Char('.');
    return name + QStringLiteral(" language is not available!\n\nInstall the package ") + package +
           QStringLiteral(", or:\n1. Download the library (file ") + file + QStringLiteral(") for the ") + name +
           QStringLiteral(" language from the website ") + page + QStringLiteral("\n2. Copy the file ") + file +
           QStringLiteral("  to folder ") + tessdataFolder();
}

// Sets the engine to the chosen language first, then checks that its data file exists. On success
// the language and index are stored. Otherwise the silent path may fall back to English, while the
// interactive path shows the message, restores the popup index and opens the download page.
void TfrmAssemblyOption::cbOCRLanguageChange(bool silent)
{
    kolba::platform::TOcr* ocr = m_dm.Ocr1.get();
    const int i = cbOCRLanguage->currentIndex();
    // No selection leaves the engine and the work value unchanged.
    if (i < 0)
        return;
    const int language = i + 2;
    if (ocr)
        ocr->SetLanguage(language);
    // Without an engine the code is looked up from the language number alone.
    const QString code = ocr ? ocr->LanguageCode() : kolba::platform::OcrLanguageCode(language);
    auto available = [this](const QString& c) {
        return QFileInfo(tessdataFolder() + c + QStringLiteral(".traineddata")).isFile();
    };
    // The list goes back to the language in use when a choice is refused; a choice
    // made with the keys of the closed list never passes through its popup.
    if (available(code)) {
        m_wv.OCRLanguage = language;
        PopupLanguageIndex = i;
        return;
    }
    if (silent) {
        // The panel's creation: no message; English when its data is there.
        if (language != kolba::platform::lgEnglish && available(QStringLiteral("eng"))) {
            selectSilently(cbOCRLanguage, kolba::platform::lgEnglish - 2);
            if (ocr)
                ocr->SetLanguage(kolba::platform::lgEnglish);
            m_wv.OCRLanguage = kolba::platform::lgEnglish;
        }
        // The index recorded here is the one a later refused choice returns to.
        PopupLanguageIndex = cbOCRLanguage->currentIndex();
        return;
    }
    // On this path OCRLanguage is not changed, so the work value keeps the last language that was
    // accepted.
    kolba::platform::Dialogs().ShowMessage(missingLanguageMessage(cbOCRLanguage->itemText(i), code));
    selectSilently(cbOCRLanguage, PopupLanguageIndex);
    if (ocr)
        ocr->SetLanguage(PopupLanguageIndex + 2);
    // Opens the download page when the registry names one; otherwise nothing more happens.
    lbOCRDownloadClick();
}

// Does nothing when the work value holds no main window.
void TfrmAssemblyOption::pcCloseRequest()
{
    // The tab stays; the whole panel is hidden.
    if (m_wv.HandleMainWindow)
        m_wv.HandleMainWindow->ShowAssemblyOptions(0);
}

// Opens the language-data page with the platform shell; an empty page, i.e. no registry value,
// opens nothing.
void TfrmAssemblyOption::lbOCRDownloadClick()
{
    const QString page = languagePage();
    if (!page.isEmpty())
        kolba::platform::Shell().OpenDocument(page);
}
