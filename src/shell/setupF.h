// The options dialog: interface language (applied at once), organisation name,
// default crop inset, the version check switch and the language editor.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

class TfrmSetup : public QDialog {
    Q_OBJECT
public:
    // Reads the settings into the controls (ReadParams), then GoLocalize. Needs DataModHead.
    explicit TfrmSetup(QWidget* parent = nullptr);

    void ReadParams();
    void WriteParams();
    void GoLocalize();
    // The upper-cased names of the language files in the language folder (LanguageFolder).
    void LoadListLang();

    void cbLangChange();
    void btnNewEditLangClick();
    void btnOkClick();

    QLabel* lbLang = nullptr;
    QComboBox* cbLang = nullptr;
    QPushButton* btnNewEditLang = nullptr;
    QLabel* lbOrgName = nullptr;
    QLineEdit* txtOrgName = nullptr;
    QCheckBox* cbAddOrg = nullptr;
    QCheckBox* cbProporcional = nullptr;  // hidden
    QLabel* lbFieldCrop = nullptr;
    QSpinBox* spFieldCrop = nullptr;
    QCheckBox* cbCheckNewVersion = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
};

// The Option action's dialog: modal through the dialog service, freed when closed.
void ShowSetupForm();
