// TfrmOption: the options program's one form. Its behaviour lives in OptionModel.
#pragma once

#include "printopt/OptionModel.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

namespace kolba::printopt {

class TfrmOption : public QDialog {
    Q_OBJECT
public:
    explicit TfrmOption(std::string registryFile = platform::RegistryFilePath(), QWidget* parent = nullptr);

    // Writes the options file from the controls (Apply and Close).
    OptionModel::SaveResult savereg();

    OptionModel& model() { return m_model; }
    OptionControls controls() const;  // the controls' current state

    // Handlers, named after the form's events.
    void bmpRadioButtonClick();
    void pngRadioButtonClick();
    void jpgRadioButtonClick();
    void tifRadioButtonClick();
    void TrackBar1Change();
    void Button1Click();
    void Button2Click();
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void formatClick(QRadioButton* button, const char* format, bool showTiff, bool showQuality);

    OptionModel m_model;

    QCheckBox* CheckBox2 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* bmpRadioButton = nullptr;
    QRadioButton* pngRadioButton = nullptr;
    QRadioButton* jpgRadioButton = nullptr;
    QRadioButton* tifRadioButton = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label2 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton2 = nullptr;
    QRadioButton* RadioButton3 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
};

}  // namespace kolba::printopt
