// The options dialog.
#include "shell/setupF.h"

#include "Pattern/uCommands.h"
#include "platform/DialogService.h"
#include "shell/InstallDir.h"
#include "shell/MainWindowMessages.h"
#include "shell/dmHead.h"
#include "shell/langFRM.h"
#include "shell/uLocalization.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

// Dereferences DataModHead's work value without a check, so the data module must exist before any
// dialog method runs.
TmdKolbaWorkValue& workValue()
{
    return *DataModHead->KolbaWorkValue;
}

// Produces the lowercase text stored in paramsINI for each checkbox option.
QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// PageUp and PageDown step the crop inset by 5.
class TLargeStepSpinBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

protected:
    // PageUp adds 5 and PageDown subtracts 5 through stepBy, which keeps the value inside the spin
    // box range. With the 0 to 20 range set below, 18 plus PageUp gives 20. Every other key gets
    // the normal QSpinBox handling.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_PageUp || e->key() == Qt::Key_PageDown) {
            stepBy(e->key() == Qt::Key_PageUp ? 5 : -5);
            e->accept();
            return;
        }
        QSpinBox::keyPressEvent(e);
    }
};

}  // namespace

TfrmSetup::TfrmSetup(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSetup"));
    // The fixed-size hint, together with SetFixedSize on the layout, keeps the dialog at the size
    // of its contents.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QStringLiteral("Option"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    lbLang = new QLabel(this);
    lbLang->setObjectName(QStringLiteral("lbLang"));
    cbLang = new QComboBox(this);
    cbLang->setObjectName(QStringLiteral("cbLang"));
    cbLang->setEditable(false);
    btnNewEditLang = new QPushButton(this);
    btnNewEditLang->setObjectName(QStringLiteral("btnNewEditLang"));
    auto* langRow = new QHBoxLayout();
    langRow->addWidget(cbLang, 1);
    langRow->addWidget(btnNewEditLang);
    form->addRow(lbLang, langRow);

    lbOrgName = new QLabel(this);
    lbOrgName->setObjectName(QStringLiteral("lbOrgName"));
    txtOrgName = new QLineEdit(this);
    txtOrgName->setObjectName(QStringLiteral("txtOrgName"));
    form->addRow(lbOrgName, txtOrgName);
    cbAddOrg = new QCheckBox(this);
    cbAddOrg->setObjectName(QStringLiteral("cbAddOrg"));
    form->addRow(cbAddOrg);
    cbProporcional = new QCheckBox(this);
    cbProporcional->setObjectName(QStringLiteral("cbProporcional"));
    // cbProporcional is never added to a layout and stays hidden, yet ReadParams and WriteParams
    // still load and store its value.
    cbProporcional->hide();

    lbFieldCrop = new QLabel(this);
    lbFieldCrop->setObjectName(QStringLiteral("lbFieldCrop"));
    spFieldCrop = new TLargeStepSpinBox(this);
    spFieldCrop->setObjectName(QStringLiteral("spFieldCrop"));
    spFieldCrop->setRange(0, 20);
    form->addRow(lbFieldCrop, spFieldCrop);
    cbCheckNewVersion = new QCheckBox(this);
    cbCheckNewVersion->setObjectName(QStringLiteral("cbCheckNewVersion"));
    form->addRow(cbCheckNewVersion);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnNewEditLang, &QPushButton::clicked, this, [this] { btnNewEditLangClick(); });

    // The dialog opens on the settings in force, in the current language.
    ReadParams();
    // GoLocalize replaces the texts set above, including the "Option" title, with texts looked up
    // by key.
    GoLocalize();
    // Connected after the first selection, so only the user's choice applies a language.
    connect(cbLang, &QComboBox::activated, this, [this](int) { cbLangChange(); });
}

void TfrmSetup::GoLocalize()
{
    setWindowTitle(TextOf(QStringLiteral("frmSetupCaption")));
    lbLang->setText(TextOf(QStringLiteral("lbSetupLang")));
    btnNewEditLang->setText(TextOf(QStringLiteral("btnNewEditLang")));
    lbOrgName->setText(TextOf(QStringLiteral("lbSetupOrgName")));
    cbAddOrg->setText(TextOf(QStringLiteral("cbSetupAddOrg")));
    cbProporcional->setText(TextOf(QStringLiteral("cbSetupProporcional")));
    lbFieldCrop->setText(TextOf(QStringLiteral("FieldCrop")));
    cbCheckNewVersion->setText(TextOf(QStringLiteral("cbCheckNewVersion")));
    btnCancel->setText(TextOf(QStringLiteral("btnSetupCancel")));
}

// Each file named language.* contributes the first two characters of its suffix as a code, which
// is looked up in LanguageCodeList; e.g. language.xyz gives the code "xy". Names are uppercased,
// unknown codes and duplicates are dropped, and the list is sorted. Without LanguageCodeList the
// combo stays empty.
void TfrmSetup::LoadListLang()
{
    cbLang->clear();
    if (!LanguageCodeList)
        return;
    const QDir folder(LanguageFolder(workValue().AppName));
    QStringList names;
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("language.*")}, QDir::Files)) {
        const QString name = LanguageCodeList->Values(file.suffix().left(2));
        if (!name.isEmpty() && !names.contains(name.toUpper()))
            names << name.toUpper();
    }
    names.sort();
    cbLang->addItems(names);
}

void TfrmSetup::ReadParams()
{
    TmdKolbaWorkValue& wv = workValue();
    const TStringList& p = wv.paramsINI;
    cbAddOrg->setChecked(StrToBoolean(p.Values(QStringLiteral("addorg"))));
    txtOrgName->setText(p.Values(QStringLiteral("org")));
    cbProporcional->setChecked(StrToBoolean(p.Values(QStringLiteral("proporc_dpi"))));
    cbCheckNewVersion->setChecked(StrToBoolean(p.Values(QStringLiteral("check_newversion"))));
    LoadListLang();
    QString lang = p.Values(QStringLiteral("lang"));
    if (lang.isEmpty())
        lang = QStringLiteral("english");
    // Combo items are uppercase, so the stored name matches regardless of case. A name with no
    // file gives index -1 and no selection, which WriteParams then leaves stored as it was.
    cbLang->setCurrentIndex(cbLang->findText(lang.toUpper(), Qt::MatchExactly));
    // LangApp takes the stored name even when the combo found no match.
    wv.LangApp = lang;
    // A value that is not a whole number reads as 0, so the dialog still opens.
    bool ok = false;
    // The text goes through DelphiTrim before the base 10 parse, and "7mm" fails and gives 0. A
    // parsed value outside 0 to 20 is clamped by setValue.
    const int crop = DelphiTrim(p.Values(QStringLiteral("FieldCrop"))).toInt(&ok, 10);
    spFieldCrop->setValue(ok ? crop : 0);
}

// Applies the combo choice at once: CurLang changes, the language file is loaded, then this
// dialog, the mediator listeners and the main window relocalize, in that order. paramsINI is left
// untouched until Ok.
void TfrmSetup::cbLangChange()
{
    TmdKolbaWorkValue& wv = workValue();
    wv.CurLang = cbLang->currentText();
    LoadLanguageFile();
    GoLocalize();
    AppMediator().Send<TChangeLanguage>();
    if (wv.HandleMainWindow)
        wv.HandleMainWindow->Relocalize();
}

void TfrmSetup::btnNewEditLangClick()
{
    {
        // The editor is scoped so that it is destroyed before cbLangChange reloads the current
        // language, and the reload picks up any file the editor wrote.
        TfrmLang editor(this);
        kolba::platform::Dialogs().ExecModal(editor);
    }
    // Runs even when the combo has no selection; CurLang then becomes empty text.
    cbLangChange();
}

void TfrmSetup::btnOkClick()
{
    WriteParams();
    done(QDialog::Accepted);
}

// Copies each control into both paramsINI and the matching work value field. Cancel skips this,
// but a language picked in the combo was already applied by cbLangChange.
void TfrmSetup::WriteParams()
{
    TmdKolbaWorkValue& wv = workValue();
    TStringList& p = wv.paramsINI;
    p.SetValues(QStringLiteral("addorg"), boolText(cbAddOrg->isChecked()));
    p.SetValues(QStringLiteral("org"), txtOrgName->text());
    p.SetValues(QStringLiteral("proporc_dpi"), boolText(cbProporcional->isChecked()));
    wv.d_proporc = cbProporcional->isChecked();
    // A stored language that the list could not show (its file is missing) stays stored.
    if (cbLang->currentIndex() >= 0) {
        const QString lang = cbLang->currentText();
        p.SetValues(QStringLiteral("lang"), lang);
        wv.LangApp = lang;
    }
    // LoadLanguageFile runs whether or not the language changed.
    LoadLanguageFile();
    wv.OrgName = txtOrgName->text();
    wv.OrgAdd = cbAddOrg->isChecked();
    p.SetValues(QStringLiteral("check_newversion"), boolText(cbCheckNewVersion->isChecked()));
    wv.Check_newVersion = cbCheckNewVersion->isChecked();
    wv.Otstup_Default = spFieldCrop->value();
    p.SetValues(QStringLiteral("FieldCrop"), QString::number(spFieldCrop->value()));
    // Sent last, after Otstup_Default holds the new inset, so listeners read the new value.
    AppMediator().Send<TImageViewer_ChangeOtstup>();
}

// Parents the dialog to the active window and shows it modally. The result is not used, since Ok
// writes the settings itself.
void ShowSetupForm()
{
    TfrmSetup form(QApplication::activeWindow());
    kolba::platform::Dialogs().ExecModal(form);
}
