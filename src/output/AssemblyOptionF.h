// The assembly options panel: output format, depth, compression, quality,
// thresholds and extension of assembled pages, the output resolution, the
// watermark and the recognition language. Every change goes at once into the
// work value (and some values into the scan-profile list Prefix).
#pragma once

#include <QComboBox>
#include <QSpinBox>
#include <QString>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTabWidget;
class QToolButton;
class TDataModHead;
class TmdKolbaWorkValue;

// A spin edit whose Page Up / Page Down step by LargeStep.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget* parent = nullptr) : QSpinBox(parent) {}
    int LargeStep = 0;  // 0: the spin box's own page step

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A fixed list that reports when its list is about to open.
class TPopupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TPopupComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    void showPopup() override;

signals:
    void popup();
};

class TfrmAssemblyOption : public QWidget {
    Q_OBJECT
public:
    // Builds the controls and fills them from dm's work value (FormCreate).
    explicit TfrmAssemblyOption(TDataModHead& dm, QWidget* parent = nullptr);
    ~TfrmAssemblyOption() override;

    // ---- controls (objectName = the member's name)
    QTabWidget* pc = nullptr;
    QWidget* tsOptionPaste = nullptr;
    QWidget* tsOCRSettings = nullptr;
    QLabel* lbResolution = nullptr;
    QLineEdit* DPIedit = nullptr;
    QToolButton* DPIeditButton = nullptr;  // the edit's ellipsis button
    QLabel* lbFormat = nullptr;
    QComboBox* cbFormat = nullptr;
    QTabWidget* pcFormat = nullptr;
    QWidget* tsTIFF = nullptr;
    QWidget* tsJPEG = nullptr;
    QWidget* tsBMP = nullptr;
    QLabel* lbTiffPress = nullptr;
    QComboBox* cbTiffPress = nullptr;
    QLabel* lbTiffOutFormat = nullptr;
    QComboBox* cbTiffOutFormat = nullptr;
    QLabel* lbTiffThreshold = nullptr;
    TSpinEdit* seTiffThreshold = nullptr;
    QLabel* lbJpgOutFormat = nullptr;
    QComboBox* cbJpgOutFormat = nullptr;
    QLabel* lbJpgQuality = nullptr;
    QComboBox* cbJpgQuality = nullptr;
    QLabel* lbJPGFileExt = nullptr;
    QComboBox* cbJPGFileExt = nullptr;
    QLabel* lbBMPOutFormat = nullptr;
    QComboBox* cbBMPUotFormat = nullptr;
    QLabel* lbBMPThreshold = nullptr;
    TSpinEdit* seBMPThreshold = nullptr;
    QTabWidget* pcWM = nullptr;
    QWidget* tsWM = nullptr;
    QCheckBox* cbWM = nullptr;
    QComboBox* icbWM = nullptr;
    QLabel* lbWMColor = nullptr;
    QComboBox* cbWMColor = nullptr;
    QLabel* lbWMTransparent = nullptr;
    TSpinEdit* seWMTransparent = nullptr;
    QLabel* lbWMSize = nullptr;
    TSpinEdit* seSizeWaterMark = nullptr;
    QLabel* lbOCRLanguage = nullptr;
    TPopupComboBox* cbOCRLanguage = nullptr;
    QLabel* lbOCRDownload = nullptr;

    // True while the form fills its controls from the settings: nothing is written back.
    bool OptionsLoading = false;
    // The language index shown when the language list was last opened.
    int PopupLanguageIndex = 0;

    // Writes the format controls into the work value and Prefix (not while loading).
    void SetAssemblyOption();
    // Rebuilds the watermark style pictures (50 x 50) for tile size WMSize.
    void IniWaterMark(int WMSize);
    void GoLocalize();
    // Selects page i of pc (0 assembly settings, 1 recognition).
    void ShowTAB(int i);

    // ---- event handlers (the controls' user actions call them)
    void cbFormatChange();
    void cbTiffPressChange();
    void cbTiffOutFormatChange();
    void cbBMPUotFormatChange();
    void DPIeditButtonClick();
    void cbWMClick();
    void icbWMClick();
    void cbWMColorClick();
    void seWMTransparentClick();
    void seSizeWaterMarkClick();
    void cbOCRLanguagePopup();
    // silent: no message and no web page when the data file is missing (the
    // panel's creation); the default list entry then falls back to English.
    void cbOCRLanguageChange(bool silent = false);
    void pcCloseRequest();
    void lbOCRDownloadClick();

    // The registry value (key SOFTWARE\<AppName>) naming the language-data web page.
    static QString LanguagePageValueName() { return QStringLiteral("ocr_language_page"); }

private:
    void buildControls();
    void connectControls();
    void FormCreate();
    QString languagePage() const;
    QString missingLanguageMessage(const QString& name, const QString& code) const;
    QString tessdataFolder() const;

    TDataModHead& m_dm;
    TmdKolbaWorkValue& m_wv;
};
