// The language editor: every text key with its English text, a translation
// column loaded from and saved to the language files of the install folder.
#pragma once

#include "platform/vcl/MemData.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

class TfrmLang : public QDialog {
    Q_OBJECT
public:
    // Lists the built-in texts (LoadEtalon), finds the language folder (the install
    // folder + "/Lang/") and lists its files (LoadListLang). Needs DataModHead.
    explicit TfrmLang(QWidget* parent = nullptr);

    void LoadEtalon();
    void LoadListLang();
    void cbLangPropertiesChange();
    void NewLocaClick();
    void cxButton2Click();  // save
    void btnSendLangClick();
    void bePathPropertiesButtonClick();

    // The translation of a key in the grid (as typed); SetTranslation edits it.
    QString Translation(const QString& key);
    void SetTranslation(const QString& key, const QString& text);
    // The lines a save writes, from the rows in order.
    QStringList LanguageLines();

    QString LangFolder() const { return m_langFolder; }
    QString SavedPath() const { return m_savedPath; }
    QString MailSubjectPart() const { return m_mailSubject; }

    QLabel* lbFolder = nullptr;
    QLineEdit* bePath = nullptr;
    QToolButton* bePathButton = nullptr;
    QLabel* lbSelect = nullptr;
    QComboBox* cbLang = nullptr;
    QPushButton* NewLoca = nullptr;
    QTreeWidget* grdLang = nullptr;
    QPushButton* cxButton2 = nullptr;
    QPushButton* btnSendLang = nullptr;
    QStatusBar* StBar = nullptr;
    QLabel* StBarPanel0 = nullptr;
    TMemData* mdLang = nullptr;

private:
    QString codeOfName(const QString& name) const;  // the last code whose name equals name exactly
    void refreshGrid();
    void styleCell(QTreeWidgetItem* item);
    // 0 when written, else the errno of the failure.
    int saveLines(const QStringList& lines, const QString& path);

    QString m_langFolder;
    QString m_code;
    QString m_mailSubject;
    QString m_savedPath;
    QString m_readFile;  // the language file last read into the grid
    bool m_filling = false;
};
