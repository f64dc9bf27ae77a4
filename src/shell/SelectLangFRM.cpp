// The language code picker.
#include "shell/SelectLangFRM.h"

#include "platform/DialogService.h"
#include "shell/uLocalization.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

QString LanguageIsEmptyText()
{
    return QStringLiteral("\"Language\" is empty. Select language!");
}

QStringList TfrmSelectLang::LanguageItems()
{
    QStringList items;
    // The items keep the order of the built-in code list, and each one is the code, two blanks,
    // then the name, so Button1Click can take the code back from the front of the chosen text.
    for (const TTextPair& pair : BuiltInLanguageCodes()) {
        if (pair.first == QLatin1String("ab"))
            continue;
        QString name = pair.second;
        // Three codes get fixed names; every other name has its underscores turned into blanks, so
        // a name such as "Old_Norse" would show as "Old Norse".
        if (pair.first == QLatin1String("zh"))
            name = QStringLiteral("Chinese (Simplified)");
        else if (pair.first == QLatin1String("tw"))
            name = QStringLiteral("Chinese (Traditional)");
        else if (pair.first == QLatin1String("cu"))
            name = QStringLiteral("Church Slavic");
        else
            name.replace(QLatin1Char('_'), QLatin1Char(' '));
        items << pair.first + QStringLiteral("  ") + name;
    }
    return items;
}

TfrmSelectLang::TfrmSelectLang(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSelectLang"));
    setWindowTitle(QStringLiteral("Select Language"));
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Select Language for Localization:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbSelectLanguage = new QComboBox(this);
    cbSelectLanguage->setObjectName(QStringLiteral("cbSelectLanguage"));
    cbSelectLanguage->addItems(LanguageItems());
    // With no entry preselected, currentText stays empty until the user picks one, and that empty
    // text is what makes Button1Click show its message.
    cbSelectLanguage->setCurrentIndex(-1);
    cbSelectLanguage->setMaxVisibleItems(20);
    layout->addWidget(Label1);
    layout->addWidget(cbSelectLanguage);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Making OK the default button means Enter in the dialog runs Button1Click.
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // Cancel closes as Rejected and leaves Code as it was.
    connect(Button2, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void TfrmSelectLang::Button1Click()
{
    const QString text = cbSelectLanguage->currentText();
    if (text.isEmpty()) {
        // The dialog stays open after the message so the user can still choose.
        kolba::platform::Dialogs().ShowMessage(LanguageIsEmptyText());
        return;
    }
    // For example, "zh  Chinese (Simplified)" gives "zh".
    Code = text.left(2);
    done(QDialog::Accepted);
}
