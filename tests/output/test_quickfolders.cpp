// The folder lists: reading and writing the list files, the manager's buttons
// and the one-row editors.
#include "assembly_fixture.h"

#include "output/QuickFolders.h"
#include "output/QuickFoldersF.h"
#include "output/SaveAssembly.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace assemblytest;
using kolba::output::TfrmQuickFolders;
using kolba::platform::TModalResult;

namespace {

class FoldersFixture : public AssemblyFixture {
public:
    FoldersFixture()
    {
        // A folder that really exists, for entries that should not be marked as missing.
        existing = env.root() + "/docs";
        QDir().mkpath(existing);
    }
    void writeList(const QString& file, const QByteArray& bytes)
    {
        // Path_INI is joined to the file name directly, so it must end in a separator.
        QFile f(wv().Path_INI + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readList(const QString& file)
    {
        QFile f(wv().Path_INI + file);
        // A missing or unreadable file reads as empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TMemData& quick() { return *dm->mdAlias; }
    TMemData& parents() { return *dm->mdAliasParent; }
    QVariant at(TMemData& ds, int row, const char* field) { return ds.ValueAt(row, field); }
    // Answers the next editor of that name with the given name and path.
    void answerEditor(const QString& form, const QString& name, const QString& path, bool ok = true)
    {
        // Fills the name and path fields. On cancel it returns without pressing OK. Otherwise it
        // presses OK and returns the dialog's own result, which stays rejected when the editor
        // refuses the input.
        dialogs.OnModal(form, [=](QDialog& d) {
            auto& e = static_cast<kolba::output::TfrmFolderEdit&>(d);
            e.cxDBTextEdit1->setText(name);
            e.cxDBButtonEdit1->setText(path);
            if (!ok)
                return TModalResult::Cancel;
            e.btnOk->click();
            return kolba::platform::ModalResultOf(e.result());
        });
    }
    QString existing;
};

}  // namespace

TEST(FolderListTest, LinesAreReadTrimmedAndWrittenBack)
{
    FoldersFixture f;
    // Starts with a UTF-8 byte order mark, has spaces around the separator and uses CRLF line
    // ends.
    const QByteArray quickBytes = "\xEF\xBB\xBF"
                                  "Docs ; " +
                                  f.existing.toUtf8() + " \r\nno separator\r\nA;B;C\r\n";
    f.writeList("QuickFolders.ini", quickBytes);
    f.writeList("ParentFolders.ini", "Root; " + f.existing.toUtf8() + "\n");
    kolba::output::RefreQuickFolders(f.wv());

    // "no separator" has no ";" and is dropped. "A;B;C" splits at its first ";" only, so the name
    // is A and the path is B;C.
    ASSERT_EQ(f.quick().RecordCount(), 2);
    EXPECT_EQ(f.at(f.quick(), 0, "alias_name").toString(), "Docs");
    EXPECT_EQ(f.at(f.quick(), 0, "alias_path").toString(), f.existing);
    EXPECT_EQ(f.at(f.quick(), 0, "mess_acc").toString(), "");
    EXPECT_EQ(f.at(f.quick(), 1, "alias_name").toString(), "A");
    EXPECT_EQ(f.at(f.quick(), 1, "alias_path").toString(), "B;C");
    // mess_acc is empty for a folder that exists and "not found" for one that does not.
    EXPECT_EQ(f.at(f.quick(), 1, "mess_acc").toString(), "not found");
    ASSERT_EQ(f.parents().RecordCount(), 1);
    EXPECT_EQ(f.at(f.parents(), 0, "alias_name").toString(), "Root");

    TfrmQuickFolders form(f.wv());
    form.btnQuickFoldersSave->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Written back with a byte order mark, "; " as the separator and CRLF line ends, whatever the
    // input used; the parents file turns from LF into CRLF.
    EXPECT_EQ(f.readList("QuickFolders.ini"), "\xEF\xBB\xBF"
                                              "Docs; " +
                                                  f.existing.toUtf8() + "\r\nA; B;C\r\n");
    EXPECT_EQ(f.readList("ParentFolders.ini"), "\xEF\xBB\xBF"
                                               "Root; " +
                                                   f.existing.toUtf8() + "\r\n");
}

TEST(FolderListTest, AddedMissingFolderIsMarkedAndSaved)
{
    FoldersFixture f;
    TfrmQuickFolders form(f.wv());
    // The parent-folders tab comes first.
    EXPECT_EQ(form.pcFolders->widget(0), form.tsQuickFoldersParent);
    f.answerEditor("frmQuickFolderEdit", "Gone", f.env.root() + "/gone");
    form.btnQuickFoldersADD->click();
    ASSERT_EQ(f.quick().RecordCount(), 1);
    // Right after adding, column 1 shows "Folder not found!"; loaded again from the file, it shows
    // the stored "not found".
    EXPECT_EQ(form.grdQuickFolders->item(0, 1)->text(), "Folder not found!");
    form.btnQuickFoldersSave->click();

    TfrmQuickFolders again(f.wv());
    ASSERT_EQ(again.grdQuickFolders->rowCount(), 1);
    EXPECT_EQ(again.grdQuickFolders->item(0, 1)->text(), "not found");
    EXPECT_EQ(again.grdQuickFolders->item(0, 2)->text(), "Gone");
}

TEST(FolderListTest, EditorRefusesEmptyNamesAndUnstorableText)
{
    struct Case {
        QString name, path, message;
    };
    // A blank or all-space name is refused, and so is ";" or a line break in the name or the path,
    // since either would break the list file's lines.
    const Case cases[] = {
        {"", "/x", "Field 'Name' is empty!"},
        {"   ", "/x", "Field 'Name' is empty!"},
        {"a;b", "/x", "A folder name or path cannot hold \";\" or a line break."},
        {"ab", "/x;y", "A folder name or path cannot hold \";\" or a line break."},
        {"ab", "/x\ny", "A folder name or path cannot hold \";\" or a line break."},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fixture, so an entry that slipped through could not carry over
        // into the next case.
        FoldersFixture f;
        TfrmQuickFolders form(f.wv());
        f.answerEditor("frmParentFolderEdit", c.name, c.path);
        f.dialogs.clearShown();
        form.btnParentFoldersADD->click();
        SCOPED_TRACE(c.name.toStdString() + " " + c.path.toStdString());
        EXPECT_EQ(f.parents().RecordCount(), 0);
        bool said = false;
        for (const auto& s : f.dialogs.shown())
            said = said || s.text == c.message;
        EXPECT_TRUE(said);
    }
}

TEST(FolderListTest, MoveDeleteAndCancel)
{
    FoldersFixture f;
    f.writeList("QuickFolders.ini", "One; /1\r\nTwo; /2\r\nThree; /3\r\n");
    TfrmQuickFolders form(f.wv());
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < f.quick().RecordCount(); ++r)
            out.push_back(f.at(f.quick(), r, "alias_name").toString());
        return out;
    };
    // Record numbers start at 1, so this is the first entry; moving it up leaves the order
    // unchanged.
    f.quick().MoveTo(1);
    form.btnQuickFoldersToUp->click();
    EXPECT_EQ(names(), (QStringList{"One", "Two", "Three"}));
    form.btnQuickFoldersEditToDown->click();
    EXPECT_EQ(names(), (QStringList{"Two", "One", "Three"}));
    EXPECT_EQ(f.quick().RecNo(), 2);  // the moved entry stays current
    // The last entry cannot move down.
    f.quick().MoveTo(3);
    form.btnQuickFoldersEditToDown->click();
    EXPECT_EQ(names(), (QStringList{"Two", "One", "Three"}));

    // The delete asks first; No keeps all three entries, and Yes removes the current one, the
    // last.
    f.dialogs.QueueAnswer(TModalResult::No);
    form.btnQuickFoldersDelete->click();
    EXPECT_EQ(f.quick().RecordCount(), 3);
    f.dialogs.QueueAnswer(TModalResult::Yes);
    form.btnQuickFoldersDelete->click();
    EXPECT_EQ(names(), (QStringList{"Two", "One"}));

    // The editor is cancelled, so the entry keeps its name.
    f.answerEditor("frmQuickFolderEdit", "Changed", "/c", false);
    f.quick().MoveTo(1);
    form.btnQuickFoldersEdit->click();
    EXPECT_EQ(names(), (QStringList{"Two", "One"}));

    form.btnQuickFoldersCancel->click();
    // Cancel writes nothing, so the file still holds all three entries from the start.
    EXPECT_EQ(f.readList("QuickFolders.ini"), "One; /1\r\nTwo; /2\r\nThree; /3\r\n");
}

TEST(FolderListTest, SaveDialogEditsTheListsAndReloadsThem)
{
    FoldersFixture f;
    // Registered so the save dialog can open the folder manager by its form name.
    kolba::output::RegisterOutputForms();
    f.wv().AssemblyParams.SaveImgFilter = "*.png|*.png";
    kolba::output::TfrmSaveAssembly save(f.wv());
    // One item before any entry is added; the new entry becomes item 1.
    EXPECT_EQ(save.cbQuickFolders->count(), 1);
    f.dialogs.OnModal("frmQuickFolders", [&](QDialog& d) {
        auto& m = static_cast<TfrmQuickFolders&>(d);
        f.answerEditor("frmQuickFolderEdit", "Docs", f.existing);
        m.btnQuickFoldersADD->click();
        m.btnQuickFoldersSave->click();
        return kolba::platform::ModalResultOf(m.result());
    });
    save.btnSaveAssemblyEditQuickFolders->click();
    ASSERT_EQ(save.cbQuickFolders->count(), 2);
    EXPECT_EQ(save.cbQuickFolders->itemText(1), "Docs");
    save.cbQuickFolders->setCurrentIndex(1);
    // Closing the list up over an entry copies that entry's path into the save folder field.
    save.cbQuickFoldersPropertiesCloseUp(1);
    EXPECT_EQ(save.txtSaveFolder->text(), f.existing);
}

// The list buttons show pictures and give their texts as hints; the columns fill
// the table before and after an entry is added.
TEST(FolderListTest, ButtonsArePicturesWithHintsAndColumnsFillTheTable)
{
    FoldersFixture f;
    TfrmQuickFolders form(f.wv());
    const std::pair<QPushButton*, const char*> buttons[] = {{form.btnQuickFoldersADD, "Add folder"},
                                                            {form.btnQuickFoldersEdit, "Edit folder"},
                                                            {form.btnQuickFoldersDelete, "Delete folder"},
                                                            {form.btnQuickFoldersToUp, "Move folder up"},
                                                            {form.btnQuickFoldersEditToDown, "Move folder down"},
                                                            {form.btnParentFoldersToUp, "Move folder upp"}};
    for (const auto& [button, hint] : buttons) {
        SCOPED_TRACE(hint);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->toolTip(), hint);
        EXPECT_FALSE(button->icon().isNull());
    }
    form.show();
    form.pcFolders->setCurrentWidget(form.tsQuickFoldersQuick);
    QCoreApplication::processEvents();
    // The table is filled when the column widths add up exactly to the viewport's width.
    auto filled = [](QTableWidget* g) {
        int sum = 0;
        for (int c = 0; c < g->columnCount(); ++c)
            sum += g->horizontalHeader()->sectionSize(c);
        return sum == g->viewport()->width();
    };
    EXPECT_TRUE(filled(form.grdQuickFolders));
    f.answerEditor("frmQuickFolderEdit", "D", f.existing);
    form.btnQuickFoldersADD->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(form.grdQuickFolders->rowCount(), 1);
    EXPECT_TRUE(filled(form.grdQuickFolders));
    // With a row present, column 3 is wider than column 2.
    EXPECT_GT(form.grdQuickFolders->horizontalHeader()->sectionSize(3), form.grdQuickFolders->columnWidth(2));
}
