// The folder-list manager and its one-row editors.
#include "output/QuickFoldersF.h"

#include "Pattern/uKolbaApplication.h"
#include "output/QuickFolders.h"
#include "platform/DialogService.h"
#include "platform/vcl/MemData.h"
#include "platform/vcl/TStringList.h"
#include "shell/AppIcons.h"
#include "shell/dmHead.h"
#include "shell/mdKolbaValue.h"
#include "shell/uLocalization.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace kolba::output {

namespace {

QString textOf(const TmdKolbaWorkValue& wv, const QString& key, const QString& builtIn)
{
    const QString t = wv.Text(key);
    // An empty localized text falls back to the caller's built-in wording.
    return t.isEmpty() ? builtIn : t;
}

bool storable(const QString& s)
{
    // A ';' would be read as the name/path separator and a line break would split the entry when
    // the list file is loaded again.
    return !s.contains(QLatin1Char(';')) && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r'));
}

}  // namespace

bool FolderEntryStorable(const QString& name, const QString& path)
{
    return storable(name) && storable(path);
}

// Writes one "name; path" line per record in dataset order; an inactive dataset writes an empty
// file. lines is the work value's list and is refilled before saving, so it holds the new entries
// even when the save throws.
void SaveFolderList(const TMemData& ds, TStringList& lines, const QString& file)
{
    lines.Clear();
    if (ds.Active())
        for (int r = 0; r < ds.RecordCount(); ++r)
            lines.Add(ds.ValueAt(r, "alias_name").toString() + QStringLiteral("; ") +
                      ds.ValueAt(r, "alias_path").toString());
    int err = 0;
    // On failure the message names the file and the reason from err, with a built-in English text
    // when the localized one is missing, and is thrown for the caller to show.
    if (!lines.SaveToFile(file, TEncoding::UTF8, &err)) {
        QString text = TextOf(QStringLiteral("msgSettingsNotSaved"));
        if (text.isEmpty())
            text = QStringLiteral("The settings file %FileName% was not saved: %Reason%. The previous file is kept.");
        text.replace(QLatin1String("%FileName%"), file).replace(QLatin1String("%Reason%"), ReasonText(err));
        throw std::runtime_error(text.toStdString());
    }
}

// ---- the one-row editors

TfrmFolderEdit::TfrmFolderEdit(TmdKolbaWorkValue& wv, TMemData& ds, bool parent, QWidget* owner)
    : QDialog(owner), m_wv(wv), m_ds(ds), m_parent(parent)
{
    // The parent flag picks the object name and the localization keys, so both lists share one
    // editor.
    setObjectName(parent ? QStringLiteral("frmParentFolderEdit") : QStringLiteral("frmQuickFolderEdit"));
    setModal(true);
    const QString pre = parent ? QStringLiteral("lbfrmParentFoldersEdit") : QStringLiteral("lbfrmQuickFoldersEdit");
    setWindowTitle(parent ? text("frmParentFolderEdit", "Edit Parent Folder")
                          : text("frmQuickFolderEdit", "Edit Quick Folder"));
    auto* lbName = new QLabel(text(pre + "Name", "Name"), this);
    lbName->setObjectName(pre + "Name");
    auto* lbPath = new QLabel(text(pre + "Path", "Path"), this);
    lbPath->setObjectName(pre + "Path");
    // The edits start from the dataset's current record, which edit() has already put into Append
    // or Edit state.
    cxDBTextEdit1 = new QLineEdit(ds.FieldByName("alias_name").AsString(), this);
    cxDBTextEdit1->setObjectName("cxDBTextEdit1");
    cxDBButtonEdit1 = new QLineEdit(ds.FieldByName("alias_path").AsString(), this);
    cxDBButtonEdit1->setObjectName("cxDBButtonEdit1");
    btnPath = new QToolButton(this);
    btnPath->setObjectName("cxDBButtonEdit1Button");
    btnPath->setText("...");
    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(
        parent ? text("frmParentFoldersEditCancel", "Cancel") : text("frmQuickFoldersEditCancel", "Cancel"), this);
    btnCancel->setObjectName("btnCancel");

    auto* grid = new QGridLayout(this);
    grid->addWidget(lbName, 0, 0);
    // Name spans the two right columns; the path row splits into the edit and its "..." button.
    grid->addWidget(cxDBTextEdit1, 0, 1, 1, 2);
    grid->addWidget(lbPath, 1, 0);
    grid->addWidget(cxDBButtonEdit1, 1, 1);
    grid->addWidget(btnPath, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 2, 0, 1, 3);
    resize(480, sizeHint().height());

    connect(btnOk, &QPushButton::clicked, this, &TfrmFolderEdit::btnOkClick);
    // Cancel closes the editor rejected, and edit() then cancels the dataset record.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(btnPath, &QToolButton::clicked, this, &TfrmFolderEdit::cxDBButtonEdit1PropertiesButtonClick);
}

QString TfrmFolderEdit::text(const QString& key, const QString& builtIn) const
{
    return textOf(m_wv, key, builtIn);
}

// Only on Ok does the dialog write the fields; the record stays unposted, and the caller posts or
// cancels it.
void TfrmFolderEdit::btnOkClick()
{
    const QString name = cxDBTextEdit1->text();
    // A name of blanks only counts as empty.
    if (DelphiTrim(name).isEmpty()) {
        kolba::platform::Dialogs().ShowMessage(m_parent ? text("msgParentFoldersEdit", "Field 'Name' is empty!")
                                                        : text("msgQuickFoldersEdit", "Field 'Name' is empty!"));
        return;
    }
    if (!FolderEntryStorable(name, cxDBButtonEdit1->text())) {
        kolba::platform::Dialogs().ShowMessage(text("msgFolderBadCharacter", TextOf("msgFolderBadCharacter")));
        return;
    }
    m_ds.FieldByName("alias_name").SetAsString(name);
    m_ds.FieldByName("alias_path").SetAsString(cxDBButtonEdit1->text());
    done(QDialog::Accepted);
}

void TfrmFolderEdit::cxDBButtonEdit1PropertiesButtonClick()
{
    QString preselected = cxDBButtonEdit1->text();
    // Only an existing folder is preselected. A cancelled folder dialog returns an empty string
    // and keeps the preselection; when both are empty the edit is left as it was.
    if (!QFileInfo(preselected).isDir())
        preselected.clear();
    QString chosen = kolba::platform::Dialogs().SelectFolder(QString(), preselected);
    if (chosen.isEmpty())
        chosen = preselected;
    if (!chosen.isEmpty())
        cxDBButtonEdit1->setText(chosen);
}

// ---- the manager

TfrmQuickFolders::TfrmQuickFolders(TmdKolbaWorkValue& wv, QWidget* owner) : QDialog(owner), m_wv(wv)
{
    setObjectName(QStringLiteral("frmQuickFolders"));
    setModal(true);
    pcFolders = new QTabWidget(this);
    pcFolders->setObjectName("pcFolders");
    // makeButton sets only the object name; icons and texts come later.
    auto makeButton = [](QWidget* parent, const QString& name) {
        auto* b = new QPushButton(parent);
        b->setObjectName(name);
        return b;
    };
    // Builds one tab: a four-column grid (icon, info, name, path) and five buttons, stored into
    // the fields of the list chosen by parent.
    auto makePage = [&](const char* pageName, const char* gridName, bool parent) {
        auto* page = new QWidget(pcFolders);
        page->setObjectName(QLatin1String(pageName));
        auto* grid = new QTableWidget(0, 4, page);
        grid->setObjectName(QLatin1String(gridName));
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->verticalHeader()->hide();
        grid->setIconSize(QSize(32, 32));
        // The path takes the room the other columns leave, whatever rows are added.
        QHeaderView* header = grid->horizontalHeader();
        header->setSectionResizeMode(0, QHeaderView::Fixed);
        header->resizeSection(0, 40);
        header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(3, QHeaderView::Stretch);
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(grid);
        auto* row = new QHBoxLayout;
        // The two lists' controls differ only in their names.
        const QString prefix = parent ? QStringLiteral("btnParentFolders") : QStringLiteral("btnQuickFolders");
        // Pointers to the member pointers let one loop create and store the five buttons of either
        // list.
        QPushButton** buttons[] = {parent ? &btnParentFoldersADD : &btnQuickFoldersADD,
                                   parent ? &btnParentFoldersEdit : &btnQuickFoldersEdit,
                                   parent ? &btnParentFoldersDelete : &btnQuickFoldersDelete,
                                   parent ? &btnParentFoldersToUp : &btnQuickFoldersToUp,
                                   parent ? &btnParentFoldersEditToDown : &btnQuickFoldersEditToDown};
        const char* const suffixes[] = {"ADD", "Edit", "Delete", "ToUp", "EditToDown"};
        // Pictures on the buttons; their texts are hints.
        const QIcon icons[] = {
            kolba::shell::ThemeIcon({"folder-new", "list-add"}, QStyle::SP_FileDialogNewFolder),
            kolba::shell::ThemeIcon({"document-edit", "document-properties"}, QStyle::SP_FileDialogDetailedView),
            kolba::shell::ThemeIcon({"edit-delete", "list-remove"}, QStyle::SP_TrashIcon),
            kolba::shell::ThemeIcon({"go-up"}, QStyle::SP_ArrowUp),
            kolba::shell::ThemeIcon({"go-down"}, QStyle::SP_ArrowDown)};
        for (int i = 0; i < 5; ++i) {
            *buttons[i] = makeButton(page, prefix + QLatin1String(suffixes[i]));
            (*buttons[i])->setIcon(icons[i]);
            (*buttons[i])->setIconSize(QSize(24, 24));
            row->addWidget(*buttons[i]);
        }
        (parent ? grdParentFolders : grdQuickFolders) = grid;
        row->addStretch();
        layout->addLayout(row);
        return page;
    };
    // The parent tab is added first, so it is tab 0 and the quick tab tab 1, as GoLocalize's tab
    // texts expect.
    tsQuickFoldersParent = makePage("tsQuickFoldersParent", "grdParentFolders", true);
    tsQuickFoldersQuick = makePage("tsQuickFoldersQuick", "grdQuickFolders", false);
    pcFolders->addTab(tsQuickFoldersParent, QString());
    pcFolders->addTab(tsQuickFoldersQuick, QString());

    btnQuickFoldersSave = makeButton(this, "btnQuickFoldersSave");
    btnQuickFoldersCancel = makeButton(this, "btnQuickFoldersCancel");
    auto* right = new QVBoxLayout;
    right->addWidget(btnQuickFoldersSave);
    right->addWidget(btnQuickFoldersCancel);
    right->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(pcFolders, 1);
    layout->addLayout(right);
    resize(720, 420);

    // Both lists get the same handlers; the captured flag picks the dataset and grid each handler
    // works on.
    for (bool parent : {false, true}) {
        connect(parent ? btnParentFoldersADD : btnQuickFoldersADD, &QPushButton::clicked, this,
                [this, parent] { Add(parent); });
        connect(parent ? btnParentFoldersEdit : btnQuickFoldersEdit, &QPushButton::clicked, this,
                [this, parent] { EditEntry(parent); });
        connect(parent ? btnParentFoldersDelete : btnQuickFoldersDelete, &QPushButton::clicked, this,
                [this, parent] { DeleteEntry(parent); });
        connect(parent ? btnParentFoldersToUp : btnQuickFoldersToUp, &QPushButton::clicked, this,
                [this, parent] { Move(parent, -1); });
        connect(parent ? btnParentFoldersEditToDown : btnQuickFoldersEditToDown, &QPushButton::clicked, this,
                [this, parent] { Move(parent, 1); });
        connect(grid(parent), &QTableWidget::cellDoubleClicked, this, [this, parent] { EditEntry(parent); });
        // Grid rows count from 0 and dataset records from 1, so row r becomes record r + 1; rows
        // outside the dataset are ignored.
        connect(grid(parent), &QTableWidget::currentCellChanged, this, [this, parent](int r) {
            if (r >= 0 && r < list(parent).RecordCount())
                list(parent).MoveTo(r + 1);
        });
    }
    connect(btnQuickFoldersSave, &QPushButton::clicked, this, &TfrmQuickFolders::btnQuickFoldersSaveClick);
    connect(btnQuickFoldersCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // The buttons and grids must exist before GoLocalize; the lists are then reloaded from the
    // files, dropping any unsaved change from an earlier opening, and shown.
    GoLocalize();
    RefreQuickFolders(m_wv);
    Refresh();
}

QString TfrmQuickFolders::text(const QString& key, const QString& builtIn) const
{
    return textOf(m_wv, key, builtIn);
}

// Throws std::logic_error without the main data module; every method here reaches the datasets
// through this one.
TMemData& TfrmQuickFolders::list(bool parent) const
{
    if (!DataModHead)
        throw std::logic_error("The folder lists need the main data module");
    TMemData& ds = parent ? *DataModHead->mdAliasParent : *DataModHead->mdAlias;
    ds.Open();
    return ds;
}

QTableWidget* TfrmQuickFolders::grid(bool parent) const
{
    return parent ? grdParentFolders : grdQuickFolders;
}

void TfrmQuickFolders::GoLocalize()
{
    setWindowTitle(text("frmQuickFolder", "Quick and Parent Folders"));
    // The buttons show only icons, so their texts go to tooltips and accessible names.
    auto hint = [this](QPushButton* b, const char* key, const char* builtIn) {
        b->setToolTip(text(key, builtIn));
        b->setAccessibleName(text(key, builtIn));
    };
    hint(btnQuickFoldersADD, "btnQuickFoldersADD", "Add folder");
    hint(btnQuickFoldersEdit, "btnQuickFoldersEdit", "Edit folder");
    hint(btnQuickFoldersDelete, "btnQuickFoldersDelete", "Delete folder");
    hint(btnQuickFoldersToUp, "btnQuickFoldersToUp", "Move folder up");
    hint(btnQuickFoldersEditToDown, "btnQuickFoldersEditToDown", "Move folder down");
    hint(btnParentFoldersADD, "btnParentFoldersADD", "Add folder");
    hint(btnParentFoldersEdit, "btnParentFoldersEdit", "Edit folder");
    hint(btnParentFoldersDelete, "btnParentFoldersDelete", "Delete folder");
    hint(btnParentFoldersToUp, "btnParentFoldersToUp", "Move folder upp");
    hint(btnParentFoldersEditToDown, "btnParentFoldersToDown", "Move folder down");
    btnQuickFoldersSave->setText(text("btnQuickFoldersSave", "Save changes"));
    btnQuickFoldersCancel->setText(text("btnQuickFoldersCancel", "Cancel"));
    pcFolders->setTabText(0, text("tsQuickFoldersParent", "Parent Folders"));
    pcFolders->setTabText(1, text("tsQuickFoldersQuick", "Quick Folders"));
    grdQuickFolders->setHorizontalHeaderLabels({QString(), text("clmnQuickFoldersInfo", "Info"),
                                                text("clmnQuickFoldersName", "Name"),
                                                text("clmnQuickFoldersPath", "Path")});
    grdParentFolders->setHorizontalHeaderLabels({QString(), text("clmnParentFoldersInfo", "Info"),
                                                 text("clmnParentFoldersName", "Name"),
                                                 text("clmnParentFoldersPath", "Path")});
}

// Rebuilds both grids in full from their datasets; it runs after every change, and the datasets
// are the only store the grids mirror.
void TfrmQuickFolders::Refresh()
{
    for (bool parent : {false, true}) {
        TMemData& ds = list(parent);
        QTableWidget* g = grid(parent);
        // Signals are blocked so rebuilding rows and setting the current cell does not move the
        // dataset cursor through currentCellChanged.
        const QSignalBlocker block(g);
        g->setRowCount(ds.RecordCount());
        for (int r = 0; r < ds.RecordCount(); ++r) {
            auto* icon = new QTableWidgetItem;
            QPixmap pm;
            // The icon is decoded from the PNG bytes MarkFolderEntry stored; a record without them
            // gets an empty icon cell.
            if (pm.loadFromData(ds.ValueAt(r, "alias_image").toByteArray()))
                icon->setIcon(QIcon(pm));
            g->setItem(r, 0, icon);
            g->setItem(r, 1, new QTableWidgetItem(ds.ValueAt(r, "mess_acc").toString()));
            g->setItem(r, 2, new QTableWidgetItem(ds.ValueAt(r, "alias_name").toString()));
            g->setItem(r, 3, new QTableWidgetItem(ds.ValueAt(r, "alias_path").toString()));
        }
        selectCurrent(parent);
    }
}

void TfrmQuickFolders::selectCurrent(bool parent)
{
    TMemData& ds = list(parent);
    QTableWidget* g = grid(parent);
    const QSignalBlocker block(g);
    // Selects the dataset's current record in the name column; an empty list leaves the selection
    // alone.
    if (ds.RecordCount() > 0)
        g->setCurrentCell(ds.RecNo() - 1, 2);
}

void TfrmQuickFolders::edit(bool parent, bool adding)
{
    TMemData& ds = list(parent);
    // The record is appended or opened for edit before the editor is shown, since the editor
    // writes into the current record; editing an empty list does nothing.
    if (adding)
        ds.Append();
    else if (ds.RecordCount() == 0)
        return;
    else
        ds.Edit();
    TfrmFolderEdit editor(m_wv, ds, parent, this);
    // A dialog result other than Ok cancels the edit, which also drops a record appended for
    // adding.
    if (kolba::platform::Dialogs().ExecModal(editor) != kolba::platform::TModalResult::Ok) {
        ds.Cancel();
        Refresh();
        return;
    }
    // The folder's existence is checked and its icon and message stored before Post; a new entry
    // gets msgQuickFoldersNotFound, an edited one msgFoldersNotFound.
    MarkFolderEntry(ds, parent,
                    adding ? text("msgQuickFoldersNotFound", "Folder not found!")
                           : text("msgFoldersNotFound", "not found"));
    ds.Post();
    Refresh();
    grid(parent)->setFocus();
}

void TfrmQuickFolders::Add(bool parent)
{
    edit(parent, true);
}

void TfrmQuickFolders::EditEntry(bool parent)
{
    edit(parent, false);
}

void TfrmQuickFolders::DeleteEntry(bool parent)
{
    TMemData& ds = list(parent);
    // An empty list has nothing to delete; otherwise the user confirms first.
    if (ds.RecordCount() == 0)
        return;
    using kolba::platform::TMsgDlgBtn;
    if (kolba::platform::Dialogs().MessageDlg(text("msgQuickFoldersDelete", "Delete record?"),
                                              kolba::platform::TMsgDlgType::Confirmation,
                                              {TMsgDlgBtn::Yes, TMsgDlgBtn::No}) == kolba::platform::TModalResult::No)
        return;
    // Deletes the current record; Refresh then shows whatever record the dataset makes current.
    ds.Delete();
    Refresh();
    grid(parent)->setFocus();
}

void TfrmQuickFolders::Move(bool parent, int step)
{
    TMemData& ds = list(parent);
    const int from = ds.RecNo();
    const int to = from + step;
    // RecNo counts from 1; a move past either end, or with no current record, does nothing.
    if (from < 1 || to < 1 || to > ds.RecordCount())
        return;
    // Entries are swapped by copying these field values between the two records rather than moving
    // records. Example: record 2 moved up gets record 1's values and record 1 gets its own, and
    // the cursor goes to 1 so the selection follows the entry.
    static const char* const fields[] = {"alias_name", "alias_path", "alias_image", "mess_acc", "parent_folder"};
    QVariantList mine, theirs;
    for (const char* f : fields) {
        mine.push_back(ds.ValueAt(from - 1, f));
        theirs.push_back(ds.ValueAt(to - 1, f));
    }
    // Each write moves to the record, opens it for edit, sets all five fields and posts.
    auto write = [&](int recNo, const QVariantList& values) {
        ds.MoveTo(recNo);
        ds.Edit();
        for (int i = 0; i < int(std::size(fields)); ++i)
            ds.FieldByName(fields[i]).SetValue(values[i]);
        ds.Post();
    };
    write(from, theirs);
    write(to, mine);
    ds.MoveTo(to);
    Refresh();
}

void TfrmQuickFolders::btnQuickFoldersSaveClick()
{
    // The quick list is saved first; if that fails the parent list is not saved, the error is
    // shown and the dialog stays open.
    try {
        SaveFolderList(list(false), m_wv.QuickFolder, QuickFoldersFile(m_wv));
        SaveFolderList(list(true), m_wv.ParentFolder, ParentFoldersFile(m_wv));
    } catch (const std::exception& e) {
        TKolbaApplication::ShowErrorBox(QString::fromUtf8(e.what()));
        return;
    }
    // Accepted only when both files were written.
    done(QDialog::Accepted);
}

void ExecQuickFoldersDialog(TmdKolbaWorkValue& wv)
{
    // The dialog is parented to the active window; its result is not needed because saving happens
    // inside it.
    TfrmQuickFolders form(wv, QApplication::activeWindow());
    kolba::platform::Dialogs().ExecModal(form);
}

}  // namespace kolba::output
