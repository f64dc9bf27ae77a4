// TfrmOption: layout and handlers of the options program's form.
#include "printopt/optionF.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>

#include <algorithm>

namespace kolba::printopt {

namespace {

template <class W, class P> W* make(P* parent, const char* name, int x, int y, int w, int h)
{
    // The widget gets `parent` as its Qt parent, which owns and deletes it; the geometry is in
    // pixels relative to the parent.
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

}  // namespace

// The model is constructed with the registry file before build runs.
TfrmOption::TfrmOption(std::string registryFile, QWidget* parent) : QDialog(parent), m_model(std::move(registryFile))
{
    build();
}

void TfrmOption::build()
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("Kolba: virtual printer options"));
    setFixedSize(579, 188);
    QFont f;
    // The families are tried in order; the pixel size keeps the fixed layout the same at any
    // screen DPI.
    f.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(11);
    setFont(f);

    CheckBox2 = make<QCheckBox>(this, "CheckBox2", 8, 8, 122, 19);
    CheckBox2->setText(QStringLiteral("Show print progress"));
    CheckBox2->adjustSize();

    GroupBox1 = make<QGroupBox>(this, "GroupBox1", 8, 33, 449, 144);
    bmpRadioButton = make<QRadioButton>(GroupBox1, "bmpRadioButton", 13, 10, 185, 19);
    bmpRadioButton->setText(QStringLiteral("BMP  (Microsoft Windows Bitmap)"));
    pngRadioButton = make<QRadioButton>(GroupBox1, "pngRadioButton", 13, 40, 219, 19);
    pngRadioButton->setText(QStringLiteral("PNG  (Portable Network Graphic Format)"));
    jpgRadioButton = make<QRadioButton>(GroupBox1, "jpgRadioButton", 13, 72, 203, 19);
    jpgRadioButton->setText(QStringLiteral("JPG   (JPEG File Interchange Format)"));
    tifRadioButton = make<QRadioButton>(GroupBox1, "tifRadioButton", 13, 104, 169, 19);
    tifRadioButton->setText(QStringLiteral("TIFF  (Tag Image File Format)"));
    // The group makes the four format buttons mutually exclusive, separately from the compression
    // buttons.
    auto* formats = new QButtonGroup(GroupBox1);
    for (QRadioButton* b : {bmpRadioButton, pngRadioButton, jpgRadioButton, tifRadioButton}) {
        formats->addButton(b);
        // A substitute font may be wider than the designed one: keep the caption whole,
        // left of the option groups.
        b->resize(std::min(std::max(b->width(), b->sizeHint().width()), 252 - 13 - 2), b->height());
    }

    // GroupBox6 and GroupBox4 share the same position; formatClick shows at most one of them, and
    // both start hidden.
    GroupBox6 = make<QGroupBox>(GroupBox1, "GroupBox6", 252, 11, 169, 70);
    GroupBox6->setTitle(QStringLiteral("Quality of compression"));
    GroupBox6->setVisible(false);
    TrackBar1 = make<QSlider>(GroupBox6, "TrackBar1", 3, 12, 160, 31);
    TrackBar1->setOrientation(Qt::Horizontal);
    TrackBar1->setRange(1, 100);
    TrackBar1->setValue(50);
    TrackBar1->setTickPosition(QSlider::TicksBelow);
    TrackBar1->setTickInterval(10);
    Label1 = make<QLabel>(GroupBox6, "Label1", 14, 45, 30, 13);
    Label1->setText(QStringLiteral("1%"));
    Edit1 = make<QLineEdit>(GroupBox6, "Edit1", 63, 44, 42, 21);
    Label2 = make<QLabel>(GroupBox6, "Label2", 126, 44, 30, 13);
    Label2->setText(QStringLiteral("100%"));

    GroupBox4 = make<QGroupBox>(GroupBox1, "GroupBox4", 252, 11, 179, 112);
    GroupBox4->setTitle(QStringLiteral("Method of compression the TIFF"));
    GroupBox4->setVisible(false);
    RadioButton1 = make<QRadioButton>(GroupBox4, "RadioButton1", 16, 12 + 8, 47, 19);
    RadioButton1->setText(QStringLiteral("LZW"));
    RadioButton2 = make<QRadioButton>(GroupBox4, "RadioButton2", 16, 37 + 8, 51, 19);
    RadioButton2->setText(QStringLiteral("FAX4"));
    RadioButton3 = make<QRadioButton>(GroupBox4, "RadioButton3", 16, 62 + 8, 51, 19);
    RadioButton3->setText(QStringLiteral("FAX3"));
    // A separate group, so choosing a compression does not uncheck the format button.
    auto* compressions = new QButtonGroup(GroupBox4);
    for (QRadioButton* b : {RadioButton1, RadioButton2, RadioButton3})
        compressions->addButton(b);

    Button1 = make<QPushButton>(this, "Button1", 463, 39, 106, 27);
    Button1->setText(QStringLiteral("Apply and Close"));
    Button2 = make<QPushButton>(this, "Button2", 463, 72, 106, 27);
    Button2->setText(QStringLiteral("Cancel"));
    // Neither button becomes the dialog's default when it gets focus.
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    // toggled fires on unchecking too; only the newly checked button reacts.
    connect(bmpRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            bmpRadioButtonClick();
    });
    connect(pngRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            pngRadioButtonClick();
    });
    connect(jpgRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            jpgRadioButtonClick();
    });
    connect(tifRadioButton, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            tifRadioButtonClick();
    });
    // Also fires when FormShow moves the slider, which keeps Edit1 in step.
    connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TfrmOption::formatClick(QRadioButton* button, const char* format, bool showTiff, bool showQuality)
{
    if (!button->isChecked())
        return;
    // img_format changes at once, before any save; tif shows the compression group, jpg the
    // quality group, bmp and png hide both.
    m_model.formatChosen(QLatin1String(format));
    GroupBox4->setVisible(showTiff);
    GroupBox6->setVisible(showQuality);
}

void TfrmOption::bmpRadioButtonClick()
{
    formatClick(bmpRadioButton, "bmp", false, false);
}
void TfrmOption::pngRadioButtonClick()
{
    formatClick(pngRadioButton, "png", false, false);
}
void TfrmOption::jpgRadioButtonClick()
{
    formatClick(jpgRadioButton, "jpg", false, true);
}
void TfrmOption::tifRadioButtonClick()
{
    formatClick(tifRadioButton, "tif", true, false);
}

void TfrmOption::TrackBar1Change()
{
    // A position of 75 shows "75%".
    Edit1->setText(QString::number(TrackBar1->value()) + QLatin1Char('%'));
}

OptionControls TfrmOption::controls() const
{
    OptionControls c;
    // The groups are exclusive, so at most one test succeeds; with none checked, formatButton
    // stays "".
    if (bmpRadioButton->isChecked())
        c.formatButton = QStringLiteral("bmp");
    else if (pngRadioButton->isChecked())
        c.formatButton = QStringLiteral("png");
    else if (jpgRadioButton->isChecked())
        c.formatButton = QStringLiteral("jpg");
    else if (tifRadioButton->isChecked())
        c.formatButton = QStringLiteral("tif");
    if (RadioButton1->isChecked())
        c.tiffButton = TiffButton::LZW;
    else if (RadioButton2->isChecked())
        c.tiffButton = TiffButton::G4;
    else if (RadioButton3->isChecked())
        c.tiffButton = TiffButton::G3;
    c.showProgress = CheckBox2->isChecked();
    // The slider's range keeps quality within 1..100.
    c.quality = TrackBar1->value();
    return c;
}

OptionModel::SaveResult TfrmOption::savereg()
{
    return m_model.savereg(controls());
}

void TfrmOption::Button1Click()
{
    // A file that cannot be written keeps the form open, as the error box says.
    if (savereg() == OptionModel::SaveResult::WriteFailed)
        return;
    done(QDialog::Accepted);
}

void TfrmOption::Button2Click()
{
    // Nothing is written, though a format click may already have changed the model's img_format.
    done(QDialog::Rejected);
}

void TfrmOption::FormShow()
{
    OptionControls c;
    c.quality = TrackBar1->value();
    // On any load failure the controls keep what the form already showed.
    if (m_model.load(c) != OptionModel::LoadResult::Loaded)
        return;
    TrackBar1->setValue(c.quality);
    // setValue emits no signal when the value is unchanged (50 stays 50), so Edit1 is filled
    // explicitly.
    TrackBar1Change();
    // Checking a button fires its toggled handler, which shows the matching option group.
    if (c.formatButton == QLatin1String("tif"))
        tifRadioButton->setChecked(true);
    else if (c.formatButton == QLatin1String("png"))
        pngRadioButton->setChecked(true);
    else if (c.formatButton == QLatin1String("jpg"))
        jpgRadioButton->setChecked(true);
    else if (c.formatButton == QLatin1String("bmp"))
        bmpRadioButton->setChecked(true);
    switch (c.tiffButton) {
    case TiffButton::LZW: RadioButton1->setChecked(true); break;
    case TiffButton::G4: RadioButton2->setChecked(true); break;
    case TiffButton::G3: RadioButton3->setChecked(true); break;
    case TiffButton::None: break;
    }
    // The box is only ever checked here, never cleared.
    if (c.showProgress)
        CheckBox2->setChecked(true);
}

void TfrmOption::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Show events from the window system do not re-centre the form or reload the file; only the
    // program's own show does.
    if (event->spontaneous())
        return;
    if (const QScreen* s = screen()) {
        const QRect r = s->availableGeometry();
        // The form is centred on the screen's available area.
        move(r.center() - rect().center());
    }
    FormShow();
}

}  // namespace kolba::printopt
