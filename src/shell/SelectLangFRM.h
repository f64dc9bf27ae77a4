// The picker of a language code for a new translation.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TfrmSelectLang : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelectLang(QWidget* parent = nullptr);

    // "code  English name" for every language code except "ab", in the code list's order.
    static QStringList LanguageItems();

    // Empty choice: the message; otherwise Code := the first two characters, closes with OK.
    void Button1Click();

    QString Code;
    QLabel* Label1 = nullptr;
    QComboBox* cbSelectLanguage = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
};

// The text shown when no language is chosen.
QString LanguageIsEmptyText();
