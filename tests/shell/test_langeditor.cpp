// The language editor: rows of the built-in texts, loading a language file, a new
// language through the picker, saving (quotes, groups, the fallback folders) and
// mailing the saved file.
#include "OptionsFixture.h"

#include "shell/SelectLangFRM.h"
#include "shell/langFRM.h"

#include <QProcess>

#include <unistd.h>

using kolba::platform::TModalResult;
using kolba::test::OptionsFixture;

namespace {

struct LangEditorFixture : OptionsFixture {
    // The picker answers with the item of `code`.
    void pickCode(const QString& code)
    {
        // Selects each item whose text starts with the code followed by two blanks, as in "aa
        // Afar"; if several match, the last one wins. If none match, the index is left as it was.
        // It then presses the button and hands the dialog's result back as the modal answer.
        dialogs.OnModal("frmSelectLang", [code](QDialog& d) {
            auto& picker = static_cast<TfrmSelectLang&>(d);
            for (int i = 0; i < picker.cbSelectLanguage->count(); ++i)
                if (picker.cbSelectLanguage->itemText(i).startsWith(code + "  "))
                    picker.cbSelectLanguage->setCurrentIndex(i);
            picker.Button1Click();
            return kolba::platform::ModalResultOf(picker.result());
        });
    }
    QStringList savedLines(const QString& path)
    {
        TStringList file;
        // A load failure is recorded, but the lines read so far are still returned.
        EXPECT_TRUE(file.LoadFromFile(path, TEncoding::Default)) << path.toStdString();
        return file.Lines();
    }
};

TEST_F(LangEditorFixture, RowsAreTheBuiltInTextsGroupedByForm)
{
    TfrmLang editor;
    int keys = 0, groups = 0;
    // Entries whose key starts with "BlockFRM" are group headers, and all others are texts. The
    // table holds one record per text, and the tree holds one top-level item per group.
    for (const TTextPair& item : BuiltInTexts("Kolba"))
        (item.first.startsWith("BlockFRM") ? groups : keys)++;
    EXPECT_EQ(editor.mdLang->RecordCount(), keys);
    EXPECT_EQ(editor.grdLang->topLevelItemCount(), groups);
    editor.mdLang->First();
    // The first record is the author entry from the Localization group; its built-in value keeps
    // its quotes.
    EXPECT_EQ(editor.mdLang->FieldByName("name").AsString(), "AutorOfLocalization");
    EXPECT_EQ(editor.mdLang->FieldByName("etalon").AsString(), "'noname'");
    EXPECT_EQ(editor.mdLang->FieldByName("frm").AsString(), "Localization");
    // The folder ends with a slash, and the path field shows the same folder.
    EXPECT_EQ(editor.LangFolder(), installDir + "/Lang/");
    EXPECT_EQ(editor.bePath->text(), installDir + "/Lang/");
    // No language is selected at first, and the send button stays hidden until a file is saved.
    EXPECT_EQ(editor.cbLang->currentIndex(), -1);
    EXPECT_TRUE(editor.btnSendLang->isHidden());
}

TEST_F(LangEditorFixture, LoadingALanguageFillsTheTranslationsAsStored)
{
    // For the duplicate lbStep1 the first value is kept, the unknown key is dropped, and quotes
    // stay as stored. "zz" is not a known code, so only one language is listed.
    writeLanguage("de", {"lbStep1='Scannen'", "acnOpen=Öffnen", "lbStep1='zweites'", "unknownKey=x"});
    writeLanguage("zz", {"lbStep1=?"});  // no such code: not listed
    TfrmLang editor;
    ASSERT_EQ(editor.cbLang->count(), 1);
    editor.cbLang->setCurrentIndex(0);
    editor.cbLangPropertiesChange();
    EXPECT_EQ(editor.Translation("lbStep1"), "'Scannen'");
    EXPECT_EQ(editor.Translation("acnOpen"), "Öffnen");
    EXPECT_EQ(editor.Translation("lbStep2"), "");
    // Panel 0 of the status bar shows the path of the loaded file.
    EXPECT_EQ(editor.StBarPanel0->text(), "path: " + langFile("de"));
}

TEST_F(LangEditorFixture, NoLanguageChosenSaysSo)
{
    TfrmLang editor;
    editor.cbLangPropertiesChange();
    ASSERT_EQ(dialogs.shown().size(), 1);
    // Loading with no language chosen shows this message and nothing else.
    EXPECT_EQ(dialogs.shown()[0].text, "\"Language\" is empty. Select language!");

    TfrmSelectLang picker;
    // The picker lists 185 codes, from "aa  Afar" to "zu  Zulu".
    EXPECT_EQ(picker.cbSelectLanguage->count(), 185);
    EXPECT_EQ(picker.cbSelectLanguage->itemText(0), "aa  Afar");
    EXPECT_EQ(picker.cbSelectLanguage->itemText(184), "zu  Zulu");
    // Pressing the button with nothing chosen leaves Code empty and shows a second message.
    picker.Button1Click();
    EXPECT_TRUE(picker.Code.isEmpty());
    EXPECT_EQ(dialogs.shown().size(), 2);
}

TEST_F(LangEditorFixture, NewLanguageRoundTripsThroughTheLanguageLoader)
{
    TfrmLang editor;
    pickCode("de");
    // The picker answers "de": a file for it is created and German becomes the selected language.
    editor.NewLocaClick();
    ASSERT_TRUE(QFileInfo(langFile("de")).isFile());
    EXPECT_EQ(editor.cbLang->currentText(), "German");

    editor.SetTranslation("AutorOfLocalization", "Hans");
    // Saving trims an unquoted value and puts quotes around it. A quoted value is kept with its
    // blanks, and a value with only an opening quote gets a closing one.
    editor.SetTranslation("lbStep1", "  Scannen  ");  // saved trimmed, in quotes
    editor.SetTranslation("acnOpen", "'   Öffnen'");  // quotes kept: the blanks stay
    editor.SetTranslation("lbStep2", "'halb");
    editor.cxButton2Click();
    EXPECT_EQ(editor.SavedPath(), langFile("de"));
    // The mail subject part is "language_" followed by the code.
    EXPECT_EQ(editor.MailSubjectPart(), "language_de");

    const QStringList lines = savedLines(langFile("de"));
    ASSERT_GE(lines.size(), 4);
    // Groups are written as "//" comment lines, and texts left untranslated are written with an
    // empty value, as in "lbStep3=".
    EXPECT_EQ(lines[0], "//Localization");
    EXPECT_EQ(lines[1], "AutorOfLocalization='Hans'");
    EXPECT_EQ(lines[2], "//System");
    EXPECT_EQ(lines[3], "SMsgDlgWarning=");
    EXPECT_TRUE(lines.contains("lbStep1='Scannen'"));
    EXPECT_TRUE(lines.contains("acnOpen='   Öffnen'"));
    EXPECT_TRUE(lines.contains("lbStep2='halb'"));
    EXPECT_TRUE(lines.contains("lbStep3="));

    // The loader finds the language by name in any case ("GERMAN"). It removes the quotes, and an
    // empty value falls back to the built-in text.
    ASSERT_TRUE(LoadLanguageFile("Kolba", "GERMAN", installDir, nullptr));
    EXPECT_EQ(TextOf("lbStep1"), "Scannen");
    EXPECT_EQ(TextOf("acnOpen"), "   Öffnen");
    EXPECT_EQ(TextOf("AutorOfLocalization"), "Hans");
    EXPECT_EQ(TextOf("lbStep3"), "Save, print, and send file via email");  // untranslated: built-in

    // A second editor reads the file back as stored.
    TfrmLang again;
    again.cbLang->setCurrentIndex(again.cbLang->findText("German"));
    again.cbLangPropertiesChange();
    EXPECT_EQ(again.Translation("lbStep1"), "'Scannen'");
}

TEST_F(LangEditorFixture, PickingACodeWhoseFileExistsSelectsIt)
{
    writeLanguage("fr", {"lbStep1='Numériser'"});
    TfrmLang editor;
    pickCode("fr");
    // A code whose file already exists is selected, not added again, and its file is not
    // rewritten.
    editor.NewLocaClick();
    EXPECT_EQ(editor.cbLang->count(), 1);
    EXPECT_EQ(editor.cbLang->currentText(), "French");
    EXPECT_EQ(editor.Translation("lbStep1"), "'Numériser'");
    EXPECT_EQ(savedLines(langFile("fr")), QStringList{"lbStep1='Numériser'"});
}

TEST_F(LangEditorFixture, SavingWithoutTheFileWritesNothing)
{
    writeLanguage("it", {});
    TfrmLang editor;
    editor.cbLang->setCurrentIndex(0);
    editor.cbLangPropertiesChange();
    // The file is removed after loading; saving then writes nothing and shows no message.
    QFile::remove(langFile("it"));
    editor.cxButton2Click();
    EXPECT_FALSE(QFileInfo::exists(langFile("it")));
    EXPECT_TRUE(dialogs.shown().isEmpty());
}

// Makes the Lang folder unwritable for this process (root ignores modes, so it
// gets the immutable attribute); false when that cannot be done here.
bool lockFolder(const QString& folder, bool locked)
{
    // chattr counts as done only when it exits with 0. Unlocking has to run as the same user so
    // that it takes the same branch.
    if (::geteuid() == 0)
        return QProcess::execute("chattr", {locked ? "+i" : "-i", folder}) == 0;
    // Locking leaves the owner read and enter rights only; unlocking gives write back.
    return QFile::setPermissions(folder,
                                 locked ? QFileDevice::ReadOwner | QFileDevice::ExeOwner
                                        : QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(LangEditorFixture, UnwritableLangFolderFallsBackToAChosenFolderOrTmp)
{
    writeLanguage("de", {"lbStep1='alt'"});
    const QString lang = installDir + "/Lang";
    // Skipped where the folder cannot be locked, because the fallback would never be reached.
    if (!lockFolder(lang, true))
        GTEST_SKIP() << "cannot make a folder unwritable here";
    // The destructor unlocks the folder even when an assertion ends the test early, so the test
    // tree can still be removed.
    struct Unlock {
        QString f;
        ~Unlock() { lockFolder(f, false); }
    } unlock{lang};

    TfrmLang editor;
    editor.cbLang->setCurrentIndex(0);
    editor.cbLangPropertiesChange();
    editor.SetTranslation("lbStep1", "neu");

    const QString other = env.root() + "/elsewhere";
    QDir().mkpath(other);
    // The queued answer to the folder dialog: the save goes there, under the name language.de.
    dialogs.QueueFolder(other);
    editor.cxButton2Click();
    EXPECT_EQ(editor.SavedPath(), other + "/language.de");
    EXPECT_TRUE(savedLines(other + "/language.de").contains("lbStep1='neu'"));
    ASSERT_FALSE(dialogs.shown().isEmpty());
    // The message names the Lang folder with a trailing slash.
    EXPECT_EQ(dialogs.shown()[0].text,
              "There is no write access to the folder " + lang + "/\nSave the localization to another folder");
    EXPECT_EQ(savedLines(langFile("de")), QStringList{"lbStep1='alt'"});  // left as it was

    // With no folder queued, the save falls back to Path_Tmp. The name is appended directly, so
    // Path_Tmp is expected to end with a separator.
    editor.cxButton2Click();  // no folder chosen: the tmp folder
    EXPECT_EQ(editor.SavedPath(), wv().Path_Tmp + "language.de");
    EXPECT_TRUE(savedLines(wv().Path_Tmp + "language.de").contains("lbStep1='neu'"));
}

TEST_F(LangEditorFixture, SavedFileIsMailedToTheSupportAddress)
{
    // ext_app points into installDir, and mail_support gives the address the file is sent to.
    env.writeRegistry("[SOFTWARE\\Kolba]\next_app=" + installDir + "/kolba\nmail_support=help@site.test\n");
    writeLanguage("de", {});
    struct Sent {
        QString subject, name, address;
        QStringList files;
        bool show = false, silent = true;
    };
    QList<Sent> sent;
    dm->SendMailMapi = [&](const QString& subject, const QString& note, const QString& name, const QString& address,
                           const QStringList& files, bool show, bool silent) {
        // The note is always expected to be empty; every other argument is recorded and checked
        // below.
        EXPECT_TRUE(note.isEmpty());
        sent.push_back({subject, name, address, files, show, silent});
    };
    TfrmLang editor;
    editor.cbLang->setCurrentIndex(0);
    editor.cbLangPropertiesChange();
    editor.cxButton2Click();
    // Once a file has been saved and a support address exists, the send button appears.
    EXPECT_FALSE(editor.btnSendLang->isHidden());
    editor.btnSendLang->click();
    ASSERT_EQ(sent.size(), 1);
    // The subject is the program name, " - " and the subject part. Both the name and the address
    // are the support address, the only file is the saved one, and the mail is shown rather than
    // sent silently.
    EXPECT_EQ(sent[0].subject, "Kolba - language_de");
    EXPECT_EQ(sent[0].name, "help@site.test");
    EXPECT_EQ(sent[0].address, "help@site.test");
    EXPECT_EQ(sent[0].files, QStringList{langFile("de")});
    EXPECT_TRUE(sent[0].show);
    EXPECT_FALSE(sent[0].silent);
}

TEST_F(LangEditorFixture, WithoutASupportAddressNothingIsOfferedOrSent)
{
    writeLanguage("de", {});
    int sent = 0;
    dm->SendMailMapi = [&](auto&&...) { ++sent; };
    TfrmLang editor;
    editor.cbLang->setCurrentIndex(0);
    editor.cbLangPropertiesChange();
    editor.cxButton2Click();
    // Without mail_support the button stays hidden, and calling the click handler directly still
    // sends nothing.
    EXPECT_TRUE(editor.btnSendLang->isHidden());
    editor.btnSendLangClick();
    EXPECT_EQ(sent, 0);
}

}  // namespace

namespace {

TEST_F(LangEditorFixture, FileThatCouldNotBeReadIsNotOverwritten)
{
    // Skipped for root, because root can read the file despite its permissions.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    writeLanguage("de", {"lbStep1='alt'"});
    // Write-only for the owner: the file exists but cannot be read.
    QFile::setPermissions(langFile("de"), QFileDevice::WriteOwner);
    TfrmLang editor;
    editor.cbLang->setCurrentIndex(0);
    // Loading an unreadable file throws runtime_error.
    EXPECT_THROW(editor.cbLangPropertiesChange(), std::runtime_error);
    // Saving after the failed read must not overwrite the file.
    editor.cxButton2Click();
    // Read permission is restored so that savedLines can check the content.
    QFile::setPermissions(langFile("de"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(savedLines(langFile("de")), QStringList{"lbStep1='alt'"});
    ASSERT_FALSE(dialogs.shown().isEmpty());
    // The last message shown starts with the read-error text.
    EXPECT_TRUE(dialogs.shown().last().text.startsWith("Cannot read the language file "));
}

}  // namespace
