// The resolution dialog.
#include "workspace/DpiF.h"

#include "platform/Rounding.h"
#include "shell/ProjectWorkValue.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Up and Down step the resolution by 50, Page Up and Page Down by 100.
class TDpiSpinEdit : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
    static constexpr int kLargeStep = 100;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) {
            // With a single step of 50 the large step is 2 steps, that is ±100.
            const int steps = kLargeStep / singleStep();
            stepBy(e->key() == Qt::Key_PageUp ? steps : -steps);
            e->accept();
            return;
        }
        QSpinBox::keyPressEvent(e);
    }
};

}  // namespace

int DpiPageWidth(int dpi)
{
    // 72 dpi gives 595.44, which rounds to 595. That matches the fixed 595 x 844 (844.488) of rd1,
    // and 96 dpi likewise gives 794 x 1126 for rd2.
    return int(kolba::RoundHalfEven(dpi * 8.27L));
}
int DpiPageHeight(int dpi)
{
    return int(kolba::RoundHalfEven(dpi * 11.729L));
}

TfrmDPI::TfrmDPI(TKolbaWorkValue& wv, QWidget* parent) : QDialog(parent), m_wv(wv)
{
    setObjectName(QStringLiteral("frmDPI"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Resolution"));
    auto* lay = new QVBoxLayout(this);
    rgDpi = new QGroupBox(QStringLiteral(" Resolution(dpi) "), this);
    rgDpi->setObjectName(QStringLiteral("rgDpi"));
    auto* grid = new QGridLayout(rgDpi);
    rd1 = new QRadioButton(QStringLiteral("72 dpi"), rgDpi);
    rd1->setObjectName(QStringLiteral("rd1"));
    rd2 = new QRadioButton(QStringLiteral("96 dpi"), rgDpi);
    rd2->setObjectName(QStringLiteral("rd2"));
    rd4 = new QRadioButton(QStringLiteral("Custom"), rgDpi);
    rd4->setObjectName(QStringLiteral("rd4"));
    speDPI = new TDpiSpinEdit(rgDpi);
    speDPI->setObjectName(QStringLiteral("speDPI"));
    speDPI->setRange(50, 500);
    speDPI->setSingleStep(50);
    speDPI->setValue(200);
    // The spin box is enabled only while Custom is chosen.
    speDPI->setEnabled(false);
    grid->addWidget(rd1, 0, 0);
    grid->addWidget(rd2, 1, 0);
    grid->addWidget(rd4, 2, 0);
    grid->addWidget(speDPI, 2, 1);
    lay->addWidget(rgDpi);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    lay->addLayout(buttons);

    // Choosing either fixed resolution disables the custom value.
    connect(rd1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            speDPI->setEnabled(false);
    });
    connect(rd2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            speDPI->setEnabled(false);
    });
    // Custom reacts to clicked, which fires only for the user, not for setChecked. For that reason
    // the constructor enables the spin box itself for dpi_pos 4.
    connect(rd4, &QRadioButton::clicked, this, [this] { speDPI->setEnabled(true); });
    connect(btnOk, &QPushButton::clicked, this, [this] {
        // The choice is stored before the dialog closes, so the caller reads the new values.
        btnOkClick();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Localizing after the widgets exist lets each text fall back to the designed one. A dpi_pos
    // other than 1, 2 or 4 leaves no button checked.
    GoLocalize();
    if (wv.dpi_pos == 1)
        rd1->setChecked(true);
    else if (wv.dpi_pos == 2)
        rd2->setChecked(true);
    else if (wv.dpi_pos == 4) {
        rd4->setChecked(true);
        speDPI->setEnabled(true);
        // QSpinBox clamps a stored value outside 50..500 to that range.
        speDPI->setValue(wv.s_dpi);
    }
}

void TfrmDPI::GoLocalize()
{
    auto text = [this](const char* key, const QString& designed) {
        const QString t = m_wv.Text(QString::fromLatin1(key));
        // An empty translation keeps the designed text.
        return t.isEmpty() ? designed : t;
    };
    setWindowTitle(text("frmDPICaption", windowTitle()));
    rgDpi->setTitle(text("rgDpi", rgDpi->title()));
    rd4->setText(text("rd4", rd4->text()));
    btnOk->setText(text("SOKButton", btnOk->text()));
    btnCancel->setText(text("btnCancel", btnCancel->text()));
}

void TfrmDPI::btnOkClick()
{
    TKolbaWorkValue& wv = m_wv;
    // With no button checked, the work value is left unchanged, but its current values are still
    // written to the settings below.
    if (rd1->isChecked()) {
        wv.s_width = 595;
        wv.s_height = 844;
        wv.dpi_pos = 1;
        wv.s_dpi = 72;
        speDPI->setEnabled(false);
    } else if (rd2->isChecked()) {
        wv.s_width = 794;
        wv.s_height = 1126;
        wv.dpi_pos = 2;
        wv.s_dpi = 96;
        speDPI->setEnabled(false);
    } else if (rd4->isChecked()) {
        speDPI->setEnabled(true);
        wv.dpi_pos = 4;
        wv.s_dpi = speDPI->value();
        wv.s_width = DpiPageWidth(wv.s_dpi);
        wv.s_height = DpiPageHeight(wv.s_dpi);
    }
    // All three settings are written on every OK, whichever choice was made.
    wv.paramsINI.SetValues(QStringLiteral("dpi_def"), QString::number(wv.s_dpi));
    wv.paramsINI.SetValues(QStringLiteral("dpi_width"), QString::number(wv.s_width));
    wv.paramsINI.SetValues(QStringLiteral("dpi_height"), QString::number(wv.s_height));
}

kolba::platform::TModalResult ExecResolutionDialog(TKolbaWorkValue& wv, QWidget* parent)
{
    // The form lives on the stack for the length of the modal run.
    TfrmDPI form(wv, parent);
    return kolba::platform::Dialogs().ExecModal(form);
}
