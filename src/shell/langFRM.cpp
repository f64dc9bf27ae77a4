// The language editor.
#include "shell/langFRM.h"

#include "platform/DialogService.h"
#include "platform/Shell.h"
#include "shell/InstallDir.h"
#include "shell/SelectLangFRM.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "shell/uUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <cerrno>
#include <stdexcept>

namespace {

// Item data role holding a translation row's mdLang id, so that an edit in the tree can be written
// back to its record.
constexpr int kIdRole = Qt::UserRole + 1;
const QColor kHighlightBack(0xFF, 0xFF, 0x80);  // light yellow
const QColor kHighlightText(0x80, 0x00, 0x00);  // maroon

// Requires DataModHead and its work value to exist; both are dereferenced without a check.
TmdKolbaWorkValue& workValue()
{
    return *DataModHead->KolbaWorkValue;
}

// Unlike the data module's own fallback, this also turns an empty AppName into "Kolba".
QString appName()
{
    const QString name = workValue().AppName;
    return name.isEmpty() ? QStringLiteral("Kolba") : name;
}

}  // namespace

// Builds the editor: a dataset with one row per text key, a folder and language bar on top, a grid
// of key, built-in text and translation, and the save and send buttons. The lang column of mdLang
// holds the translation being edited, and the grid is rebuilt from the dataset.
TfrmLang::TfrmLang(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmLang"));
    setWindowTitle(QStringLiteral("Language"));
    // The five fields are the key name, the quoted built-in text, an auto id, the form group and
    // the translation.
    mdLang = new TMemData(QStringLiteral("mdLang"),
                          {{QStringLiteral("name"), TFieldType::String, 300},
                           {QStringLiteral("etalon"), TFieldType::String, 300},
                           {QStringLiteral("id"), TFieldType::AutoInc, 0},
                           {QStringLiteral("frm"), TFieldType::String, 300},
                           {QStringLiteral("lang"), TFieldType::WideString, 300}},
                          QString(), this);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    lbFolder = new QLabel(QStringLiteral("FolderLang:"), this);
    bePath = new QLineEdit(this);
    bePath->setObjectName(QStringLiteral("bePath"));
    // The folder is shown but cannot be typed in; the button next to it opens the folder through
    // the shell.
    bePath->setReadOnly(true);
    bePathButton = new QToolButton(this);
    bePathButton->setObjectName(QStringLiteral("bePathButton"));
    bePathButton->setText(QStringLiteral("..."));
    lbSelect = new QLabel(QStringLiteral("Select the Language:"), this);
    cbLang = new QComboBox(this);
    cbLang->setObjectName(QStringLiteral("cbLang"));
    cbLang->setMinimumWidth(160);
    NewLoca = new QPushButton(QStringLiteral("New Language"), this);
    NewLoca->setObjectName(QStringLiteral("NewLoca"));
    top->addWidget(lbFolder);
    top->addWidget(bePath, 1);
    top->addWidget(bePathButton);
    top->addSpacing(12);
    top->addWidget(lbSelect);
    top->addWidget(cbLang);
    top->addWidget(NewLoca);
    layout->addLayout(top);

    auto* centre = new QHBoxLayout();
    grdLang = new QTreeWidget(this);
    grdLang->setObjectName(QStringLiteral("grdLang"));
    grdLang->setColumnCount(3);
    grdLang->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("EtalonLang"), QStringLiteral("LangLocalization")});
    grdLang->header()->setSectionResizeMode(QHeaderView::Stretch);
    grdLang->setSortingEnabled(false);
    // Editing starts only through the double-click handler, so keys and built-in texts cannot be
    // changed.
    grdLang->setEditTriggers(QAbstractItemView::NoEditTriggers);
    centre->addWidget(grdLang, 1);
    auto* right = new QVBoxLayout();
    cxButton2 = new QPushButton(QStringLiteral("Save Language"), this);
    cxButton2->setObjectName(QStringLiteral("cxButton2"));
    // The long caption wraps inside the narrow button, which is as high as the lines need.
    btnSendLang = new QPushButton(this);
    btnSendLang->setObjectName(QStringLiteral("btnSendLang"));
    btnSendLang->setStyleSheet(QStringLiteral("background-color: #FF8080;"));
    btnSendLang->setAccessibleName(
        QStringLiteral("Send your new Language  to Developer programs for inclusion in program"));
    // QPushButton text does not wrap, so a word-wrapping child label carries the caption and lets
    // clicks pass through to the button.
    auto* sendCaption = new QLabel(btnSendLang->accessibleName(), btnSendLang);
    sendCaption->setObjectName(QStringLiteral("btnSendLangCaption"));
    sendCaption->setWordWrap(true);
    sendCaption->setAlignment(Qt::AlignCenter);
    sendCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* sendLayout = new QVBoxLayout(btnSendLang);
    sendLayout->setContentsMargins(6, 6, 6, 6);
    sendLayout->addWidget(sendCaption);
    constexpr int kSendWidth = 160;
    btnSendLang->setFixedWidth(kSendWidth);
    // The height fits the wrapped caption at the button width less 12, which is the two 6-pixel
    // margins, and is at least 80.
    btnSendLang->setMinimumHeight(qMax(80, sendCaption->heightForWidth(kSendWidth - 12) + 12));
    // Stays hidden until a save finds a support address.
    btnSendLang->hide();
    right->addWidget(cxButton2);
    right->addWidget(btnSendLang);
    right->addStretch(1);
    centre->addLayout(right);
    layout->addLayout(centre, 1);

    StBar = new QStatusBar(this);
    StBar->setObjectName(QStringLiteral("StBar"));
    StBarPanel0 = new QLabel(StBar);
    StBarPanel0->setMinimumWidth(100);
    StBar->addWidget(StBarPanel0, 1);
    layout->addWidget(StBar);
    resize(900, 600);

    connect(cbLang, &QComboBox::activated, this, [this](int) { cbLangPropertiesChange(); });
    connect(NewLoca, &QPushButton::clicked, this, [this] { NewLocaClick(); });
    connect(cxButton2, &QPushButton::clicked, this, [this] { cxButton2Click(); });
    connect(btnSendLang, &QPushButton::clicked, this, [this] { btnSendLangClick(); });
    connect(bePathButton, &QToolButton::clicked, this, [this] { bePathPropertiesButtonClick(); });
    connect(grdLang, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        // Only the translation column of key rows can be edited; group rows have no parent.
        if (column == 2 && item->parent())
            grdLang->editItem(item, 2);
    });
    connect(grdLang, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // m_filling is set while refreshGrid creates and styles items, which emits itemChanged;
        // without this check the grid would write those values back. Other columns and group rows
        // are skipped too.
        if (m_filling || column != 2 || !item->parent())
            return;
        // Finds the record by the id stored on the row, stores the edited text there, and then
        // updates the highlight.
        if (mdLang->Locate(QStringLiteral("id"), item->data(0, kIdRole))) {
            mdLang->Edit();
            mdLang->FieldByName(QStringLiteral("lang")).SetAsString(item->text(2));
            mdLang->Post();
        }
        styleCell(item);
    });

    // The rows of the built-in texts, then the language files of the install folder.
    LoadEtalon();
    // m_langFolder must be set before LoadListLang lists the files of that folder.
    LoadDefaultTexts(appName());
    m_langFolder = LanguageFolder(appName());
    LoadListLang();
}

// Rebuilds mdLang from the built-in text list. Keys containing BlockFRM start a group; every other
// key becomes a row of the current group.
void TfrmLang::LoadEtalon()
{
    mdLang->Close();
    mdLang->Open();
    LoadDefaultTexts(appName());
    QString group;
    mdLang->DisableControls();
    for (int i = 0; i < DefaultTextList->Count(); ++i) {
        const QString key = DefaultTextList->Names(i);
        if (key.contains(QLatin1String("BlockFRM"))) {
            // The group is the key after its first 8 characters, the length of BlockFRM; e.g.
            // BlockFRMfrmMain gives frmMain. Rows before any marker get an empty group.
            group = key.mid(8);
            continue;
        }
        mdLang->Append();
        mdLang->FieldByName(QStringLiteral("name")).SetAsString(key);
        // The built-in text is stored in single quotes, e.g. Open becomes 'Open'.
        mdLang->FieldByName(QStringLiteral("etalon"))
            .SetAsString(QLatin1Char('\'') + DefaultTextList->ValueFromIndex(i) + QLatin1Char('\''));
        mdLang->FieldByName(QStringLiteral("frm")).SetAsString(group);
        mdLang->Post();
    }
    mdLang->EnableControls();
    refreshGrid();
}

// Rebuilds the tree from mdLang with one top item per run of rows sharing a frm. A group that
// appears again later in the set becomes a second top item.
void TfrmLang::refreshGrid()
{
    m_filling = true;
    grdLang->clear();
    QTreeWidgetItem* groupItem = nullptr;
    QString group;
    mdLang->First();
    while (!mdLang->Eof()) {
        const QString frm = mdLang->FieldByName(QStringLiteral("frm")).AsString();
        if (!groupItem || frm != group) {
            group = frm;
            groupItem = new QTreeWidgetItem(grdLang, {QStringLiteral("FormName: ") + frm});
            groupItem->setFirstColumnSpanned(true);
        }
        auto* row = new QTreeWidgetItem(groupItem, {mdLang->FieldByName(QStringLiteral("name")).AsString(),
                                                    mdLang->FieldByName(QStringLiteral("etalon")).AsString(),
                                                    mdLang->FieldByName(QStringLiteral("lang")).AsString()});
        // The row keeps its record id so that edits find their record.
        row->setData(0, kIdRole, mdLang->FieldByName(QStringLiteral("id")).AsInteger());
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        styleCell(row);
        mdLang->Next();
    }
    grdLang->expandAll();
    m_filling = false;
}

// Highlights an empty translation cell and clears the highlight once the cell has text.
void TfrmLang::styleCell(QTreeWidgetItem* item)
{
    const bool empty = item->text(2).isEmpty();
    item->setBackground(2, empty ? QBrush(kHighlightBack) : QBrush());
    item->setForeground(2, empty ? QBrush(kHighlightText) : QBrush());
}

// Clears every translation, then fills the combo with the names of languages whose files are in
// the language folder. No language is left selected, so the grid shows only built-in texts until
// the user picks one.
void TfrmLang::LoadListLang()
{
    cbLang->clear();
    mdLang->First();
    while (!mdLang->Eof()) {
        mdLang->Edit();
        mdLang->FieldByName(QStringLiteral("lang")).Clear();
        mdLang->Post();
        mdLang->Next();
    }
    const QDir folder(m_langFolder);
    for (const QFileInfo& file : folder.entryInfoList({QStringLiteral("language.*")}, QDir::Files, QDir::Name)) {
        // The first two characters of the file suffix are taken as the code and looked up in
        // LanguageCodeList. A code with no name, or a name already listed, adds nothing.
        const QString name = LanguageCodeList->Values(file.suffix().left(2));
        if (!name.isEmpty() && cbLang->findText(name, Qt::MatchExactly) < 0)
            cbLang->addItem(name);
    }
    bePath->setText(m_langFolder);
    refreshGrid();
    cbLang->setCurrentIndex(-1);
}

// Maps a language name back to its code. The last matching entry wins, and an unknown name gives
// an empty code.
QString TfrmLang::codeOfName(const QString& name) const
{
    QString code;
    for (int i = 0; i < LanguageCodeList->Count(); ++i)
        if (LanguageCodeList->ValueFromIndex(i) == name)
            code = LanguageCodeList->Names(i);
    return code;
}

// Loads the chosen language's file into the translation column. m_readFile is cleared first and
// set only after the file opens, so after a failed read cxButton2Click refuses to overwrite a
// non-empty file. The folder is joined without a separator, so m_langFolder must end with one.
void TfrmLang::cbLangPropertiesChange()
{
    if (cbLang->currentIndex() < 0 || cbLang->currentText().isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(LanguageIsEmptyText());
        return;
    }
    LoadDefaultTexts(appName());
    const QString file = m_langFolder + QStringLiteral("language.") + codeOfName(cbLang->currentText());
    StBarPanel0->setText(QStringLiteral("path: ") + file);
    m_readFile.clear();
    TStringList lines;
    if (!lines.LoadFromFile(file, TEncoding::Default))
        throw std::runtime_error(("Cannot open file \"" + file + "\".").toStdString());
    m_readFile = file;
    mdLang->First();
    while (!mdLang->Eof()) {
        const QString text = lines.Values(mdLang->FieldByName(QStringLiteral("name")).AsString());
        mdLang->Edit();
        mdLang->FieldByName(QStringLiteral("lang")).SetAsString(text);
        mdLang->Post();
        mdLang->Next();
    }
    mdLang->First();
    refreshGrid();
}

// Lets the user pick a language; cancelling or an empty code does nothing. A missing file is
// created empty, and the language is added to the combo if absent, selected, and loaded as if
// chosen there.
void TfrmLang::NewLocaClick()
{
    TfrmSelectLang picker(this);
    if (kolba::platform::Dialogs().ExecModal(picker) != kolba::platform::TModalResult::Ok || picker.Code.isEmpty())
        return;
    m_code = picker.Code;
    LoadDefaultTexts(appName());
    const QString name = LanguageCodeList->Values(m_code);
    const QString file = m_langFolder + QStringLiteral("language.") + m_code;
    if (!QFileInfo(file).isFile()) {
        QDir().mkpath(m_langFolder);
        QFile created(file);
        if (!created.open(QIODevice::WriteOnly))
            throw std::runtime_error(("I/O error: cannot create file \"" + file + "\".").toStdString());
        created.close();
    }
    if (cbLang->findText(name, Qt::MatchExactly) < 0)
        cbLang->addItem(name);
    cbLang->setCurrentIndex(cbLang->findText(name, Qt::MatchExactly));
    cbLangPropertiesChange();
}

// Returns a key's translation, or an empty string when the key has no row. Also moves the current
// record to that row.
QString TfrmLang::Translation(const QString& key)
{
    if (!mdLang->Locate(QStringLiteral("name"), key))
        return {};
    return mdLang->FieldByName(QStringLiteral("lang")).AsString();
}

// Sets a key's translation and rebuilds the grid; an unknown key is ignored.
void TfrmLang::SetTranslation(const QString& key, const QString& text)
{
    if (!mdLang->Locate(QStringLiteral("name"), key))
        return;
    mdLang->Edit();
    mdLang->FieldByName(QStringLiteral("lang")).SetAsString(text);
    mdLang->Post();
    refreshGrid();
}

// Turns mdLang into the file's lines: a //group line at the first row and at each change of frm,
// then key='text' per row. The text is trimmed and wrapped in any missing quotes, e.g. lang Open
// gives acnOpen='Open'; an empty translation gives acnOpen=.
QStringList TfrmLang::LanguageLines()
{
    QStringList lines;
    QString previous;
    bool first = true;
    mdLang->First();
    while (!mdLang->Eof()) {
        const QString frm = mdLang->FieldByName(QStringLiteral("frm")).AsString();
        if (first || frm != previous)
            lines << QStringLiteral("//") + frm;
        first = false;
        previous = frm;
        QString text = DelphiTrim(mdLang->FieldByName(QStringLiteral("lang")).AsString());
        if (!text.isEmpty()) {
            if (!text.startsWith(QLatin1Char('\'')))
                text.prepend(QLatin1Char('\''));
            if (!text.endsWith(QLatin1Char('\'')))
                text.append(QLatin1Char('\''));
        }
        lines << DelphiTrim(mdLang->FieldByName(QStringLiteral("name")).AsString()) + QLatin1Char('=') + text;
        mdLang->Next();
    }
    return lines;
}

// Writes the lines as UTF-8 and returns the error code SaveToFile reports, or 0 on success.
int TfrmLang::saveLines(const QStringList& lines, const QString& path)
{
    int err = 0;
    TStringList(lines).SaveToFile(path, TEncoding::UTF8, &err);
    return err;
}

// Saves the selected language over its file in the language folder. The send button is shown only
// when a support address exists, and the mail subject and save path are set before any check.
void TfrmLang::cxButton2Click()
{
    btnSendLang->setVisible(!MakerSupportMail(appName()).isEmpty());
    const QString name = cbLang->currentIndex() >= 0 ? cbLang->currentText() : QString();
    LoadDefaultTexts(appName());
    const QString code = codeOfName(name);
    const QString target = m_langFolder + QStringLiteral("language.") + code;
    const QString fallback = workValue().Path_Tmp + QStringLiteral("language.") + code;
    m_mailSubject = QStringLiteral("language_") + code;
    m_savedPath = target;
    // Nothing is saved when no language is selected or its file does not exist.
    if (code.isEmpty() || !QFileInfo(target).isFile())
        return;
    // A file that could not be read into the grid is not replaced by an empty translation.
    if (m_readFile != target && QFileInfo(target).size() > 0) {
        kolba::platform::Dialogs().ShowMessage(QStringLiteral("Cannot read the language file ") + target +
                                               QStringLiteral("; it is left as it is."));
        return;
    }
    const QStringList lines = LanguageLines();
    const int err = saveLines(lines, target);
    if (err == 0)
        return;
    // The editor's texts are English; so is the reason.
    const QString why = err == EACCES || err == EPERM || err == EROFS
                            ? QStringLiteral("There is no write access to the folder ") + m_langFolder
                            : QStringLiteral("The language file ") + target + QStringLiteral(" was not saved: ") +
                                  ReasonText(err, true);
    kolba::platform::Dialogs().ShowMessage(why + QLatin1Char('\n') +
                                           QStringLiteral("Save the localization to another folder"));
    QString folder;
    // The file goes to a folder the user picks; cancelling falls back to the work value's
    // temporary folder.
    if (SelectFolder(QStringLiteral("Save the localization to another folder"), QString(), folder)) {
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        m_savedPath = folder + QStringLiteral("language.") + code;
    } else {
        m_savedPath = fallback;
    }
    // If the second save also fails, the path is cleared and the button hidden, so
    // btnSendLangClick cannot mail a file that was not written.
    if (const int again = saveLines(lines, m_savedPath)) {
        kolba::platform::Dialogs().ShowMessage(QStringLiteral("The language file ") + m_savedPath +
                                               QStringLiteral(" was not saved: ") + ReasonText(again, true));
        m_savedPath.clear();
        btnSendLang->hide();
    }
}

// Mails the last saved file to the support address, with subject AppName - language_ plus the
// code. The support address is both the recipient name and address, and the mail program's dialog
// is requested. Does nothing without an address, a saved path or the SendMailMapi hook.
void TfrmLang::btnSendLangClick()
{
    const QString address = MakerSupportMail(appName());
    if (address.isEmpty() || m_savedPath.isEmpty() || !DataModHead->SendMailMapi)
        return;
    DataModHead->SendMailMapi(appName() + QStringLiteral(" - ") + m_mailSubject, QString(), address, address,
                              {m_savedPath}, true, false);
}

// Opens the shown language folder through the shell. An empty or non-existent folder falls back to
// the file system root.
void TfrmLang::bePathPropertiesButtonClick()
{
    QString folder = DelphiTrim(bePath->text());
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::rootPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    kolba::platform::Shell().OpenDocument(folder);
}
