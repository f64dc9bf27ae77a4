// The image options dialog (brightness, contrast, crop frame and zoom of the
// current gallery record) and the crop-for-all dialog of the viewer.
#pragma once

#include "platform/DialogService.h"
#include "shell/CustomTypes.h"

#include <QDialog>
#include <QSlider>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolBar;
class QToolButton;
class TViewImageContaner;

// A slider that marks a selection range on its groove.
class TTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TTrackBar(QWidget* parent = nullptr);
    void SetSelection(int start, int end);
    int SelStart() const { return m_selStart; }
    int SelEnd() const { return m_selEnd; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_selStart = 0;
    int m_selEnd = 0;
};

class TfrmImgOptions : public QDialog {
    Q_OBJECT
public:
    // Reads the current record and the work value of the main data module.
    explicit TfrmImgOptions(QWidget* parent = nullptr);
    ~TfrmImgOptions() override;

    void GoLocalize();

    // ---- events
    void imgOptScaleChange();
    void cxButton1Click();
    void tbBrightnessPropertiesChange();
    void seBPropertiesChange();
    void tbContrastPropertiesChange();
    void seCPropertiesChange();
    void btnSourceClick();
    void btnSource21Click();
    void btnSource12Click();
    void btnNewSourceClick();
    void tbShowOnlyImageClick();
    void btnDefaultClick();
    void btnSetForAllClick();
    void ChangePosVertex();

    TViewImageContaner* Preview() const { return m_preview; }
    TFloatPoint RememberedPos0() const { return m_pos0; }
    TFloatPoint RememberedPos1() const { return m_pos1; }

    // ---- controls (objectName = the control's name)
    QToolBar* ToolBar1 = nullptr;
    QToolButton* btnSource = nullptr;
    QToolButton* btnSource21 = nullptr;
    QToolButton* btnSource12 = nullptr;
    QToolButton* btnNewSource = nullptr;
    QToolButton* tbShowOnlyImage = nullptr;
    QLabel* pnlScale = nullptr;
    QComboBox* imgOptScale = nullptr;
    QWidget* pnl = nullptr;
    QWidget* pnlImgOptRight = nullptr;
    QGroupBox* gbBright = nullptr;
    TTrackBar* tbBrightness = nullptr;
    QSpinBox* seB = nullptr;
    QGroupBox* gbContrast = nullptr;
    TTrackBar* tbContrast = nullptr;
    QSpinBox* seC = nullptr;
    QPushButton* btnSetForAll = nullptr;
    QCheckBox* cbSetAsDefault = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* cxButton1 = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    QToolButton* addModeButton(const char* name, int image, const QString& caption, bool group);
    void setViewMode(int mode);
    void updateSetAsDefault();
    void showImage();

    TViewImageContaner* m_preview = nullptr;  // child of pnl
    TFloatPoint m_pos0{};
    TFloatPoint m_pos1{};
};

class TfrmSetCropForAll : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetCropForAll(QWidget* parent = nullptr);
    void GoLocalize();
    // Leaves the choice in the work value's ModeCropForAll and closes with OK.
    void btnfrmSetCropForAllOKClick();

    QRadioButton* rbSetCropForAll = nullptr;
    QRadioButton* rbSetCropForNoCrop = nullptr;
    QPushButton* btnfrmSetCropForAllOK = nullptr;
    QPushButton* btnfrmSetCropForAllCancel = nullptr;

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
};

// Shows the image options of the current gallery record through the dialog service.
kolba::platform::TModalResult ExecImageOptionsDialog(QWidget* parent = nullptr);
