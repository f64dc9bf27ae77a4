// The manager of the quick and parent folder lists and its one-row editors.
#pragma once

#include <QDialog>

class QLineEdit;
class TStringList;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QToolButton;
class TMemData;
class TmdKolbaWorkValue;

namespace kolba::output {

// A folder list entry is refused when its name or path holds ';' or a line
// break: the list file could not read it back.
bool FolderEntryStorable(const QString& name, const QString& path);

// Writes a dataset's entries as "name; path" lines (UTF-8, CR LF) into lines and file.
// Throws std::runtime_error when the file cannot be written.
void SaveFolderList(const TMemData& ds, TStringList& lines, const QString& file);

// Edits alias_name and alias_path of the current record of ds (in edit or insert state).
class TfrmFolderEdit : public QDialog {
    Q_OBJECT
public:
    TfrmFolderEdit(TmdKolbaWorkValue& wv, TMemData& ds, bool parent, QWidget* owner = nullptr);

    QLineEdit* cxDBTextEdit1 = nullptr;    // name
    QLineEdit* cxDBButtonEdit1 = nullptr;  // path
    QToolButton* btnPath = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    void btnOkClick();
    void cxDBButtonEdit1PropertiesButtonClick();

private:
    QString text(const QString& key, const QString& builtIn) const;

    TmdKolbaWorkValue& m_wv;
    TMemData& m_ds;
    bool m_parent;
};

class TfrmQuickFolders : public QDialog {
    Q_OBJECT
public:
    explicit TfrmQuickFolders(TmdKolbaWorkValue& wv, QWidget* owner = nullptr);

    QTabWidget* pcFolders = nullptr;
    QWidget* tsQuickFoldersParent = nullptr;
    QWidget* tsQuickFoldersQuick = nullptr;
    QTableWidget* grdQuickFolders = nullptr;
    QTableWidget* grdParentFolders = nullptr;
    QPushButton *btnQuickFoldersADD = nullptr, *btnQuickFoldersEdit = nullptr, *btnQuickFoldersDelete = nullptr,
                *btnQuickFoldersToUp = nullptr, *btnQuickFoldersEditToDown = nullptr;
    QPushButton *btnParentFoldersADD = nullptr, *btnParentFoldersEdit = nullptr, *btnParentFoldersDelete = nullptr,
                *btnParentFoldersToUp = nullptr, *btnParentFoldersEditToDown = nullptr;
    QPushButton* btnQuickFoldersSave = nullptr;
    QPushButton* btnQuickFoldersCancel = nullptr;

    // The list buttons; parent selects the parent list.
    void Add(bool parent);
    void EditEntry(bool parent);
    void DeleteEntry(bool parent);
    void Move(bool parent, int step);
    void btnQuickFoldersSaveClick();
    void GoLocalize();
    void Refresh();

private:
    QString text(const QString& key, const QString& builtIn) const;
    TMemData& list(bool parent) const;
    QTableWidget* grid(bool parent) const;
    void selectCurrent(bool parent);
    void edit(bool parent, bool adding);

    TmdKolbaWorkValue& m_wv;
};

// Shows the manager modally (after reloading the lists).
void ExecQuickFoldersDialog(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
