// Saving the current gallery image to one file: the save-file dialog with its
// "Options" button, the options dialog and the save routine.
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class TmdKolbaWorkValue;

namespace kolba::output {

// The extension of file type index (1 JPEG, 2 PNG, 3 TIFF, 4 BMP); "" for others.
QString SaveOneExtOfType(int index);
// The target of a typed name: its extension, if any, replaced by ext.
QString SaveOneTargetName(const QString& typed, const QString& ext);

// The save-file dialog ("SaveOneFileDialog"): the file type gives the extension;
// on accept SaveOneFilePath and SaveOneFileExt are set.
class TSaveOneFileDialog : public QFileDialog {
    Q_OBJECT
public:
    TSaveOneFileDialog(TmdKolbaWorkValue& wv, const QString& initialDir, QWidget* parent = nullptr);
    QString CurrentExt() const { return m_ext; }
    QPushButton* btnOptions = nullptr;

    void accept() override;

private:
    TmdKolbaWorkValue& m_wv;
    QString m_ext;
};

// Empties SaveOneFilePath and SaveOneFileExt and shows the save-file dialog.
void ShowSaveOneFileDialog(TmdKolbaWorkValue& wv, const QString& initialDir = QString());

// The options of one save ("frmSaveOneImage"), written into the scan-profile list.
class TfrmSaveOneImage : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSaveOneImage(TmdKolbaWorkValue& wv, QWidget* parent = nullptr);
    void GoLocalize();
    void btnSaveOneImageOKClick();

    QLabel* lbScanOptBits = nullptr;
    QComboBox* cbBitsPixel = nullptr;
    QLabel* lbScanOptResolution = nullptr;
    QSpinBox* DPIedit = nullptr;
    QStackedWidget* pcScanOptFormat = nullptr;
    QWidget* tsTIFF = nullptr;
    QCheckBox* cbTiffPress = nullptr;
    QWidget* tsJPEG = nullptr;
    QLabel* lbJpgQuality = nullptr;
    QComboBox* cbJpgQuality = nullptr;
    QPushButton* btnSaveOneImageOK = nullptr;
    QPushButton* btnSaveOneImageCancel = nullptr;

private:
    TmdKolbaWorkValue& m_wv;
    QString m_ext;  // upper case
};

void ExecSaveOneImageOptions(TmdKolbaWorkValue& wv);

// Writes the current gallery record (when ticked) to SavePath in the format of
// its extension with the options of the scan-profile list.
void SaveFileQuillmark(TmdKolbaWorkValue& wv, bool SaveOneFile, const QString& SavePath);

}  // namespace kolba::output
