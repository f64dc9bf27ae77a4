// The mail dialog.
#include "output/mailF.h"

#include "output/FreeMultiBitmap.h"
#include "output/SendMailMapi.h"
#include "platform/DialogService.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "workspace/FreeBitmap.h"

#include <FreeImage.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <memory>

namespace {

// FreeImage takes char* paths, so names are converted with Qt's local file-name encoding.
QByteArray nativeName(const QString& path)
{
    return QFile::encodeName(path);
}

// Trusts the file's own signature first and falls back to the extension only when that gives
// FIF_UNKNOWN.
FREE_IMAGE_FORMAT fileTypeOf(const QString& path)
{
    const QByteArray name = nativeName(path);
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(name.constData(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilename(name.constData());
    return fif;
}

// Takes the last dot of the file name alone, so dots in folder names don't count, and keeps the
// dot: "scan.01.tif" gives ".tif", and "page" gives an empty string.
QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

}  // namespace

QString JoinPagesToMultiPage(const QStringList& pages, const QString& target)
{
    kolba::output::TTiffPageStream doc;
    // A target that cannot be opened ends the join before any page is read, with the stream's own
    // error.
    if (!doc.Open(target))
        return doc.ErrorString();
    for (const QString& page : pages) {
        // A page of unknown type is not loaded, and the null bitmap yields the unreadable-page
        // message naming it.
        const FREE_IMAGE_FORMAT pageType = fileTypeOf(page);
        kolba::workspace::TFreeWinBitmap bitmap(
            pageType == FIF_UNKNOWN ? nullptr : FreeImage_Load(pageType, nativeName(page).constData(), 0));
        if (!bitmap)
            return TextOf(QStringLiteral("msgSavePageUnreadable")).replace(QLatin1String("%PageName%"), page);
        // Pages are appended in list order, and the first one that fails stops the join with the
        // stream's error.
        if (!doc.AppendPage(bitmap.get()))
            return doc.ErrorString();
    }
    // An empty page list appends nothing and is reported apart from a write failure.
    if (doc.PageCount() == 0)
        return TextOf(QStringLiteral("msgSaveNoPageFiles"));
    if (!doc.Close())
        return doc.ErrorString();
    // What the mail program gets is the file on disk: an empty one is no attachment.
    if (QFileInfo(target).size() <= 0)
        return TextOf(QStringLiteral("msgSaveNotWritten"));
    return {};
}

// Builds the form in code, giving each widget the object name of its member. The texts come from
// GoLocalize, reached through FormCreate at the end, once every widget exists.
TfrmMail::TfrmMail(TDataModHead& dm, QWidget* parent) : QDialog(parent), m_dm(dm)
{
    setObjectName(QStringLiteral("frmMail"));
    auto* layout = new QVBoxLayout(this);

    auto* head = new QGridLayout();
    lbAddr = new QLabel(this);
    lbAddr->setObjectName(QStringLiteral("lbAddr"));
    txtAddr = new QLineEdit(this);
    txtAddr->setObjectName(QStringLiteral("txtAddr"));
    lbSubject = new QLabel(this);
    lbSubject->setObjectName(QStringLiteral("lbSubject"));
    txtSubject = new QLineEdit(this);
    txtSubject->setObjectName(QStringLiteral("txtSubject"));
    head->addWidget(lbAddr, 0, 0);
    head->addWidget(txtAddr, 0, 1);
    head->addWidget(lbSubject, 1, 0);
    head->addWidget(txtSubject, 1, 1);
    layout->addLayout(head);

    gbAttachment = new QGroupBox(this);
    gbAttachment->setObjectName(QStringLiteral("gbAttachment"));
    auto* att = new QVBoxLayout(gbAttachment);
    Label3 = new QLabel(QStringLiteral("Вложения :"), gbAttachment);
    Label3->setObjectName(QStringLiteral("Label3"));
    att->addWidget(Label3);

    modeMail = new QGroupBox(gbAttachment);
    modeMail->setObjectName(QStringLiteral("modeMail"));
    auto* modes = new QVBoxLayout(modeMail);
    rbt0Mail = new QRadioButton(QStringLiteral("Group files"), modeMail);
    rbt0Mail->setObjectName(QStringLiteral("rbt0Mail"));
    rbt1Mail = new QRadioButton(QStringLiteral("MultiPage mode"), modeMail);
    rbt1Mail->setObjectName(QStringLiteral("rbt1Mail"));
    // Separate group files are the default; FormCreate may later disable the multi-page choice.
    rbt0Mail->setChecked(true);
    modes->addWidget(rbt0Mail);
    modes->addWidget(rbt1Mail);
    att->addWidget(modeMail);

    auto* prefixRow = new QHBoxLayout();
    lbPrefixMail = new QLabel(gbAttachment);
    lbPrefixMail->setObjectName(QStringLiteral("lbPrefixMail"));
    editPrefixMail = new QLineEdit(QStringLiteral("Assembly_"), gbAttachment);
    editPrefixMail->setObjectName(QStringLiteral("editPrefixMail"));
    // Letters, digits, '_' and blanks: the name stays a plain file name in the tmp folder.
    editPrefixMail->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[a-zA-Z0-9_ ]+")), editPrefixMail));
    lbPrefixExtMail = new QLabel(gbAttachment);
    lbPrefixExtMail->setObjectName(QStringLiteral("lbPrefixExtMail"));
    prefixRow->addWidget(lbPrefixMail);
    prefixRow->addWidget(editPrefixMail, 1);
    prefixRow->addWidget(lbPrefixExtMail);
    att->addLayout(prefixRow);

    lbAnotherPaste = new QLabel(gbAttachment);
    lbAnotherPaste->setObjectName(QStringLiteral("lbAnotherPaste"));
    att->addWidget(lbAnotherPaste);
    auto* listRow = new QHBoxLayout();
    lbAttachment = new QListWidget(gbAttachment);
    lbAttachment->setObjectName(QStringLiteral("lbAttachment"));
    listRow->addWidget(lbAttachment, 1);
    auto* listButtons = new QVBoxLayout();
    btnAttAdd = new QPushButton(gbAttachment);
    btnAttAdd->setObjectName(QStringLiteral("btnAttAdd"));
    btnAttDrop = new QPushButton(gbAttachment);
    btnAttDrop->setObjectName(QStringLiteral("btnAttDrop"));
    listButtons->addWidget(btnAttAdd);
    listButtons->addWidget(btnAttDrop);
    listButtons->addStretch(1);
    listRow->addLayout(listButtons);
    att->addLayout(listRow);
    layout->addWidget(gbAttachment, 1);

    cbShowMailDialog = new QCheckBox(this);
    cbShowMailDialog->setObjectName(QStringLiteral("cbShowMailDialog"));
    layout->addWidget(cbShowMailDialog);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnMailSend = new QPushButton(this);
    btnMailSend->setObjectName(QStringLiteral("btnMailSend"));
    btnMailCancel = new QPushButton(this);
    btnMailCancel->setObjectName(QStringLiteral("btnMailCancel"));
    buttons->addWidget(btnMailSend);
    buttons->addWidget(btnMailCancel);
    layout->addLayout(buttons);

    connect(btnMailSend, &QPushButton::clicked, this, [this] { btnMailSendClick(); });
    // Cancel only closes the dialog as Rejected, and nothing is stored.
    connect(btnMailCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnAttAdd, &QPushButton::clicked, this, [this] { btnAttAddClick(); });
    connect(btnAttDrop, &QPushButton::clicked, this, [this] { btnAttDropClick(); });
    resize(480, 420);

    FormCreate();
}

// Sets every text from its localization key. The extension label is not among them, because
// FormCreate fills it from the first page.
void TfrmMail::GoLocalize()
{
    setWindowTitle(TextOf(QStringLiteral("frmMailCaption")));
    lbAddr->setText(TextOf(QStringLiteral("lbMailAddr")));
    lbSubject->setText(TextOf(QStringLiteral("lbMailSubject")));
    gbAttachment->setTitle(TextOf(QStringLiteral("gbMailAttachment")));
    Label3->setText(TextOf(QStringLiteral("lbMailAttachments")));
    lbAnotherPaste->setText(TextOf(QStringLiteral("lbMailAnotherPaste")));
    btnAttAdd->setText(TextOf(QStringLiteral("btnMailAttAdd")));
    btnAttDrop->setText(TextOf(QStringLiteral("btnMailAttDrop")));
    btnMailSend->setText(TextOf(QStringLiteral("btnMailSend")));
    btnMailCancel->setText(TextOf(QStringLiteral("btnMailCancel")));
    lbPrefixMail->setText(TextOf(QStringLiteral("lbPrefixMail")));
    modeMail->setTitle(TextOf(QStringLiteral("modeMail")));
    rbt0Mail->setText(TextOf(QStringLiteral("rbt0Mail")));
    rbt1Mail->setText(TextOf(QStringLiteral("rbt1Mail")));
    cbShowMailDialog->setText(TextOf(QStringLiteral("cbShowMailDialog")));
    cbShowMailDialog->setToolTip(TextOf(QStringLiteral("cbShowMailDialogHint")));
}

void TfrmMail::FormCreate()
{
    GoLocalize();
    TmdKolbaWorkValue& wv = *m_dm.KolbaWorkValue;
    TMemData* md = m_dm.mdAssembly;
    // Only the first record of an open assembly with records is looked at. Multi-page mode stays
    // enabled unless that file exists and is not a TIFF, and the label shows its extension after
    // "###", as in "###.tif".
    if (md->Active() && md->RecordCount() > 0) {
        md->First();
        const QString first = wv.Path_Assembly + md->FieldByName(QStringLiteral("name_img")).AsString();
        if (QFileInfo(first).isFile()) {
            rbt1Mail->setEnabled(fileTypeOf(first) == FIF_TIFF);
            lbPrefixExtMail->setText(QStringLiteral("###") + extensionOf(first));
        }
    }
    // Address and subject come back from the ini values that the last send stored.
    txtAddr->setText(wv.paramsINI.Values(QStringLiteral("mail_adr")));
    txtSubject->setText(wv.paramsINI.Values(QStringLiteral("mail_sub")));
    // The desktop's mail program always opens its compose window: the box shows so
    // and cannot be changed (the stored value plays no part).
    cbShowMailDialog->setChecked(true);
    cbShowMailDialog->setEnabled(false);
}

// Walks the records from first to end, leaving the cursor past the last. Names whose file is gone
// are skipped, and an inactive dataset gives none.
QStringList TfrmMail::pageFiles() const
{
    QStringList files;
    TMemData* md = m_dm.mdAssembly;
    if (!md->Active())
        return files;
    const QString folder = m_dm.KolbaWorkValue->Path_Assembly;
    md->First();
    while (!md->Eof()) {
        const QString file = folder + md->FieldByName(QStringLiteral("name_img")).AsString();
        if (QFileInfo(file).isFile())
            files << file;
        md->Next();
    }
    return files;
}

QStringList TfrmMail::CollectAttachments(QString* failure)
{
    QStringList files;
    // Multi-page needs the button both checked and enabled; otherwise each page file goes
    // separately.
    if (rbt1Mail->isChecked() && rbt1Mail->isEnabled()) {
        TMemData* md = m_dm.mdAssembly;
        QString ext;
        if (md->Active() && md->RecordCount() > 0) {
            md->First();
            ext = extensionOf(md->FieldByName(QStringLiteral("name_img")).AsString());
        }
        // The joined file is named from the prefix and the first record's extension: prefix
        // "Assembly_" and first page "p1.tif" give Path_Tmp + "Assembly_.tif".
        const QString target = m_dm.KolbaWorkValue->Path_Tmp + editPrefixMail->text() + ext;
        const QStringList pages = pageFiles();
        // With no existing page file nothing is joined, and only the added files go.
        if (!pages.isEmpty()) {
            // A join that fails sends nothing: a mail without its pages is not the one asked for.
            if (const QString reason = JoinPagesToMultiPage(pages, target); !reason.isEmpty()) {
                if (failure)
                    *failure = TextOf(QStringLiteral("msgMailAttachmentNotWritten"))
                                   .replace(QLatin1String("%FileName%"), target)
                                   .replace(QLatin1String("%Reason%"), reason);
                // The whole list is dropped, added files included, so the caller sends nothing.
                return {};
            }
            files << target;
        }
    } else {
        files << pageFiles();
    }
    // Files added by hand follow the pages in list order, without a check that they exist.
    for (int i = 0; i < lbAttachment->count(); ++i)
        files << lbAttachment->item(i)->text();
    return files;
}

// Checks the address, gathers the attachments, hands them to the mail program, and then stores the
// address, subject and check box for the next opening.
void TfrmMail::btnMailSendClick()
{
    const QString address = txtAddr->text();
    // An address of blanks alone counts as empty.
    if (DelphiTrim(address).isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(TextOf(QStringLiteral("msgMailAddressIsEmpty")));
        return;
    }
    QString failure;
    const QStringList files = CollectAttachments(&failure);
    if (!failure.isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(failure);
        return;
    }
    // The window keeps painting while the mail program takes the message; a
    // second send meanwhile is not offered.
    btnMailSend->setEnabled(false);
    // The address is passed twice, once plain and once with "SMTP:" in front.
    SendMailMapi(txtSubject->text(), QString(), QString(), QString(), address, QStringLiteral("SMTP:") + address, files,
                 cbShowMailDialog->isChecked(), false);
    btnMailSend->setEnabled(true);
    // Stored only once a send was attempted; an empty address or a failed join leaves the old
    // values.
    TStringList& params = m_dm.KolbaWorkValue->paramsINI;
    params.SetValues(QStringLiteral("mail_adr"), txtAddr->text());
    params.SetValues(QStringLiteral("mail_sub"), txtSubject->text());
    params.SetValues(QStringLiteral("cbShowMailDialogYes"),
                     cbShowMailDialog->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

// Every chosen name is appended as it stands, so a file already listed is added again.
void TfrmMail::btnAttAddClick()
{
    const QStringList names =
        kolba::platform::Dialogs().OpenFileNames(QString(), QString(), QStringLiteral("*.*|*.*"), true);
    for (const QString& name : names)
        lbAttachment->addItem(name);
}

void TfrmMail::btnAttDropClick()
{
    // Drops only the current row, and only when that item is selected; takeItem hands the item
    // over, and the unique_ptr deletes it.
    if (lbAttachment->count() == 0)
        return;
    const int row = lbAttachment->currentRow();
    if (row >= 0 && lbAttachment->currentItem() && lbAttachment->currentItem()->isSelected())
        std::unique_ptr<QListWidgetItem>(lbAttachment->takeItem(row)).reset();
}

void ShowMailForm(TDataModHead& dm)
{
    // The form lives on the stack, parented to the active window, and is destroyed when ExecModal
    // returns.
    TfrmMail form(dm, QApplication::activeWindow());
    kolba::platform::Dialogs().ExecModal(form);
}
