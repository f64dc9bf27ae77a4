// The mail dialog: the assembled pages and further files as attachments of one
// new message in the desktop's mail program.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>

class TDataModHead;

class TfrmMail : public QDialog {
    Q_OBJECT
public:
    // FormCreate: GoLocalize, the first assembled page's type, the stored address,
    // subject and check box.
    explicit TfrmMail(TDataModHead& dm, QWidget* parent = nullptr);

    void GoLocalize();
    void btnMailSendClick();
    void btnAttAddClick();
    void btnAttDropClick();

    // The attachments a send would hand over, in order (joins the pages into one
    // multi-page file in the tmp folder when "MultiPage mode" is chosen). A join
    // that fails gives no attachments and the message to show in failure.
    QStringList CollectAttachments(QString* failure = nullptr);

    QLabel* lbAddr = nullptr;
    QLineEdit* txtAddr = nullptr;
    QLabel* lbSubject = nullptr;
    QLineEdit* txtSubject = nullptr;
    QPushButton* btnMailSend = nullptr;
    QPushButton* btnMailCancel = nullptr;
    QGroupBox* gbAttachment = nullptr;
    QLabel* lbPrefixMail = nullptr;
    QLineEdit* editPrefixMail = nullptr;
    QLabel* lbPrefixExtMail = nullptr;
    QGroupBox* modeMail = nullptr;
    QRadioButton* rbt0Mail = nullptr;
    QRadioButton* rbt1Mail = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lbAnotherPaste = nullptr;
    QListWidget* lbAttachment = nullptr;
    QPushButton* btnAttAdd = nullptr;
    QPushButton* btnAttDrop = nullptr;
    QCheckBox* cbShowMailDialog = nullptr;

private:
    void FormCreate();
    QStringList pageFiles() const;  // existing page files of the assembly, in order

    TDataModHead& m_dm;
};

// Joins the page files into one multi-page file (TIFF) at target, which replaces
// an older file only once it is whole on disk. Answers why it could not (a page
// that cannot be read, a file that cannot be written), empty when it was written.
QString JoinPagesToMultiPage(const QStringList& pages, const QString& target);

// The Mail action's form: modal through the dialog service, freed when closed.
void ShowMailForm(TDataModHead& dm);
