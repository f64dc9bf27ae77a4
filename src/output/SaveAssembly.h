// The save dialog for assembled pages: copies the page files to a folder
// (one file per page or one multi-page file), writes the recognized text, or
// hands the name parts to the PDF step.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TKolbaWorkValue;
class TStringList;
class TmdKolbaWorkValue;

namespace kolba::output {

// The parts of an output name: N the page number text, D the date part, C the
// page-count part (see SaveNameParts).
struct TSaveNameParts {
    QString N, D, C;
};

// N: recordCount in MultiPage mode, else "1". D: "_ddmmyy_hhmm_" with the date
// option, else "_" in Group files mode, else "". C: "_" + N + pagesWord with
// the page-count option, else "".
TSaveNameParts SaveNameParts(bool multiPage, int recordCount, bool useDate, bool useCount, const QString& pagesWord,
                             const QDateTime& now);

// The clock of the date part; nullptr restores the local time.
void SetSaveAssemblyClock(std::function<QDateTime()> clock);
QDateTime SaveAssemblyNow();

// Probes that target itself can be written: an existing file is opened for
// writing and left unchanged, a new name is created and removed again. Throws
// std::runtime_error naming the file and the system's reason when it cannot.
bool checksave(const QString& target);

// The working folder of wv (assembly, scandocs, indocs, tmp, or the folder that
// holds them) that folder is or lies in, as a canonical path with a trailing
// '/'; empty when it is none of them (or does not exist). Saving there would
// give files that the next Edit or Clear deletes.
QString WorkFolderOf(const TKolbaWorkValue& wv, const QString& folder);

// The extension an assembled page keeps when copied: ".jpg"/".jpeg" for JPEG
// pages by the extension setting, otherwise the page file's own.
QString CopyExtension(const QString& pageFile, const QString& defaultExt, int jpgExtension);

class TfrmSaveAssembly : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSaveAssembly(TmdKolbaWorkValue& wv, QWidget* parent = nullptr);

    QLineEdit* editPrefix = nullptr;
    QLabel* lbPrefix = nullptr;
    QLabel* lbPrefixExt = nullptr;
    QCheckBox* cbSaveAssemblyUseDataTime = nullptr;
    QCheckBox* cbSaveAssemblyUseFileNumber = nullptr;
    QLineEdit* editPages = nullptr;
    QGroupBox* gbSaveMode = nullptr;
    QRadioButton* rbt0 = nullptr;
    QRadioButton* rbt1 = nullptr;
    QLabel* lbJpgQuality = nullptr;
    QComboBox* cbJpgQuality = nullptr;
    QLabel* lbFolderSave = nullptr;
    QLineEdit* txtSaveFolder = nullptr;
    QToolButton* txtSaveFolderButton = nullptr;
    QLabel* lbSaveAssemblyQuickFolders = nullptr;
    QComboBox* cbQuickFolders = nullptr;
    QLabel* lbSaveAssemblyParentFolders = nullptr;
    QComboBox* cbParentFolders = nullptr;
    QPushButton* btnSaveAssemblyEditQuickFolders = nullptr;
    QPushButton* btnSaveOk = nullptr;
    QPushButton* btnSaveCancel = nullptr;

    TSaveNameParts Parts() const { return m_parts; }
    void UpdateFileNameParts();
    void btnSaveOkClick();
    void btnSaveCancelClick();
    void txtSaveFolderPropertiesButtonClick();
    void cbQuickFoldersPropertiesCloseUp(int index);
    void cbParentFoldersPropertiesCloseUp(int index);
    void btnSaveAssemblyEditQuickFoldersClick();
    void cbJpgQualityPropertiesChange(int index);
    void GoLocalize();

private:
    void FormCreate();
    void fillFolderCombos();
    QString text(const QString& key, const QString& builtIn) const;
    QString folderPrefix() const;  // folder + "/" + prefix
    QString previewExtension() const;
    // Each save throws std::runtime_error with the text to show when a step fails.
    void saveText();
    void saveGroup();
    void saveMulti();
    QString failure(const QString& target, const QString& reason) const;
    QString pageReason(const QString& key, const QString& builtIn, const QString& page) const;
    [[noreturn]] void fail(const QString& target, const QString& reason) const;
    QStringList existingPages(const QString& target) const;  // fails when there is none
    void storeKeys();

    TmdKolbaWorkValue& m_wv;
    TSaveNameParts m_parts;
};

}  // namespace kolba::output
