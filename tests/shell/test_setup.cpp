// The options dialog: reading and writing the settings, the language list, a
// language applied at once to the open forms, the language editor button.
#include "OptionsFixture.h"

#include "shell/MainF.h"
#include "shell/langFRM.h"
#include "shell/setupF.h"

#include <gtest/gtest.h>

using kolba::platform::TModalResult;
using kolba::test::OptionsFixture;

namespace {

// Each test starts from OptionsFixture's settings plus two language files. English is built from
// the built-in texts for "Kolba", so its entry exists and its texts match the defaults. German
// holds only the few keys that the relocalization tests check.
struct SetupFixture : OptionsFixture {
    void SetUp() override
    {
        OptionsFixture::SetUp();
        writeLanguage("en", LanguageFileLines(BuiltInTexts(QStringLiteral("Kolba"))));
        writeLanguage("de", {"//frmSetup", "frmSetupCaption='Optionen'", "lbSetupLang='Sprache'", "lbStep1='Scannen'",
                             "acnOption='Einstellungen'", "btnSetupCancel='Abbrechen'"});
    }
};

// The list shows a file only when its code is known. "qq" is left out even though it has a text.
// "ru" is listed as RUSSIAN even though its file is empty. The names appear upper-cased, in the
// order ENGLISH, GERMAN, RUSSIAN.
TEST_F(SetupFixture, LanguageListHoldsTheKnownCodesInUpperCase)
{
    writeLanguage("qq", {"lbStep1='?'"});
    writeLanguage("ru", {});
    TfrmSetup form;
    QStringList items;
    for (int i = 0; i < form.cbLang->count(); ++i)
        items << form.cbLang->itemText(i);
    EXPECT_EQ(items, (QStringList{"ENGLISH", "GERMAN", "RUSSIAN"}));
    EXPECT_EQ(form.cbLang->currentText(), "ENGLISH");  // lang=english of the defaults
    EXPECT_EQ(form.windowTitle(), "Options");
    EXPECT_EQ(form.findChild<QCheckBox*>("cbCheckNewVersion")->text(), "Check for Kolba updates");
    EXPECT_TRUE(form.cbProporcional->isHidden());
}

// Reading the settings is lenient about case. "TRUE" ticks the boxes, and the stored "german"
// selects GERMAN. LangApp keeps the stored spelling, not the list's spelling.
TEST_F(SetupFixture, ReadParamsFillsTheControls)
{
    TStringList& p = wv().paramsINI;
    p.SetValues("addorg", "TRUE");
    p.SetValues("org", "ACME Ltd");
    p.SetValues("check_newversion", "true");
    p.SetValues("FieldCrop", "12");
    p.SetValues("lang", "german");
    TfrmSetup form;
    EXPECT_TRUE(form.cbAddOrg->isChecked());
    EXPECT_EQ(form.txtOrgName->text(), "ACME Ltd");
    EXPECT_TRUE(form.cbCheckNewVersion->isChecked());
    EXPECT_EQ(form.spFieldCrop->value(), 12);
    EXPECT_EQ(form.cbLang->currentText(), "GERMAN");
    EXPECT_EQ(wv().LangApp, "german");
}

// A crop value with trailing text such as "7mm" reads as 0, not 7. The whole text must be a
// number.
TEST_F(SetupFixture, CropFieldThatIsNoNumberReadsAsZero)
{
    wv().paramsINI.SetValues("FieldCrop", "7mm");
    TfrmSetup form;
    EXPECT_EQ(form.spFieldCrop->value(), 0);
}

TEST_F(SetupFixture, OkWritesTheSettingsAndMovesTheViewerMargin)
{
    TfrmSetup form;
    form.txtOrgName->setText("ACME");
    form.cbAddOrg->setChecked(true);
    form.cbCheckNewVersion->setChecked(true);
    form.spFieldCrop->setValue(7);
    // OK writes booleans as lower-case "true" and the language as the list's text, "ENGLISH". It
    // copies the values into the working values and moves the viewer margin through exactly one
    // TImageViewer_ChangeOtstup event.
    form.btnOkClick();
    const TStringList& p = wv().paramsINI;
    EXPECT_EQ(p.Values("FieldCrop"), "7");
    EXPECT_EQ(p.Values("org"), "ACME");
    EXPECT_EQ(p.Values("addorg"), "true");
    EXPECT_EQ(p.Values("check_newversion"), "true");
    EXPECT_EQ(p.Values("lang"), "ENGLISH");
    EXPECT_EQ(wv().Otstup_Default, 7);
    EXPECT_EQ(wv().OrgName, "ACME");
    EXPECT_TRUE(wv().OrgAdd);
    EXPECT_TRUE(wv().Check_newVersion);
    EXPECT_EQ(spy.count<TImageViewer_ChangeOtstup>(), 1);
    EXPECT_EQ(form.result(), QDialog::Accepted);

    // A second dialog reads "ACME" back from the settings. Clearing the field and pressing OK
    // removes the key rather than storing an empty value.
    TfrmSetup again;
    again.txtOrgName->clear();
    again.btnOkClick();
    EXPECT_EQ(p.IndexOfName("org"), -1);  // an empty text removes the key
}

// A stored language the list cannot show stays stored when OK saves another change,
// so the next start is still in that language once its file is back.
TEST_F(SetupFixture, StoredLanguageWithoutFileSelectsNothingAndOkKeepsIt)
{
    QFile::remove(langFile("de"));
    wv().paramsINI.SetValues("lang", "german");
    TfrmSetup form;
    // No entry is selected, index -1, because the stored "german" has no file. OK then writes the
    // other fields but keeps the stored language and LangApp untouched.
    EXPECT_EQ(form.cbLang->currentIndex(), -1);
    form.txtOrgName->setText("ACME");
    form.btnOkClick();
    EXPECT_EQ(wv().paramsINI.Values("lang"), "german");
    EXPECT_EQ(wv().LangApp, "german");
    EXPECT_EQ(wv().paramsINI.Values("org"), "ACME");
}

// The list comes from the install folder's Lang folder, the one the loader and the
// editor use, not from the program's folder.
TEST_F(SetupFixture, LanguageListComesFromTheInstallFolder)
{
    const QString programDir = env.root() + "/bin/";
    QDir().mkpath(programDir + "Lang");
    // If the program folder were read, this French file would add an entry. Its absence from the
    // list shows which folder is used.
    kolba::test::writeLines(programDir + "Lang/language.fr", {"lbStep1='Numériser'"}, TEncoding::UTF8);
    wv().AppDir = programDir;
    TfrmSetup form;
    QStringList items;
    for (int i = 0; i < form.cbLang->count(); ++i)
        items << form.cbLang->itemText(i);
    EXPECT_EQ(items, (QStringList{"ENGLISH", "GERMAN"}));
}

TEST_F(SetupFixture, PickedLanguageRelocalizesTheOpenFormsAtOnce)
{
    TMainF window({});
    wv().AppDir = installDir + QStringLiteral("/");
    EXPECT_EQ(window.lbStep1->text(), "Scan (open) file");
    TfrmSetup form;
    form.cbLang->setCurrentIndex(form.cbLang->findText("GERMAN"));
    // setCurrentIndex alone does not relocalize, so the test calls cbLangChange itself. That one
    // call retitles this dialog, the open main window and the data module's action, and fires one
    // TChangeLanguage.
    form.cbLangChange();
    EXPECT_EQ(wv().CurLang, "GERMAN");
    EXPECT_EQ(form.windowTitle(), "Optionen");
    EXPECT_EQ(form.btnCancel->text(), "Abbrechen");
    EXPECT_EQ(window.lbStep1->text(), "Scannen");
    EXPECT_EQ(dm->acnOption->text(), "Einstellungen");
    EXPECT_EQ(spy.count<TChangeLanguage>(), 1);
    // Cancel keeps the language for this run and stores nothing.
    form.done(QDialog::Rejected);
    // The stored language stays the default "english", while the texts in use stay German for the
    // rest of the run.
    EXPECT_EQ(wv().paramsINI.Values("lang"), "english");
    EXPECT_EQ(TextOf("lbStep1"), "Scannen");
}

TEST_F(SetupFixture, OptionActionOpensTheDialogThenStartsTheCheckWhenEnabled)
{
    TMainF window({});
    wv().AppDir = installDir + QStringLiteral("/");
    int checks = 0;
    // The version check is counted instead of started.
    dm->StartVersionCheck = [&] { ++checks; };
    dialogs.OnModal("frmSetup", [](QDialog& d) {
        auto& form = static_cast<TfrmSetup&>(d);
        form.cbCheckNewVersion->setChecked(true);
        form.btnOkClick();
        return TModalResult::Ok;
    });
    dm->acnOption->trigger();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(wv().paramsINI.Values("check_newversion"), "true");

    dialogs.OnModal("frmSetup", [](QDialog& d) {
        static_cast<TfrmSetup&>(d).cbCheckNewVersion->setChecked(true);
        return TModalResult::Cancel;  // Cancel stores nothing: the check stays on from before
    });
    // The check runs again even though the dialog was cancelled. This shows the check follows the
    // stored setting after the dialog, which the first run left on, not the dialog's result.
    dm->acnOption->trigger();
    EXPECT_EQ(checks, 2);
}

TEST_F(SetupFixture, LanguageEditorButtonOpensTheEditorThenReappliesTheLanguage)
{
    TMainF window({});
    wv().AppDir = installDir + QStringLiteral("/");
    TfrmSetup form;
    form.cbLang->setCurrentIndex(form.cbLang->findText("GERMAN"));
    bool opened = false;
    dialogs.OnModal("frmLang", [&](QDialog& d) {
        opened = true;
        // The editor saves a new German text while it is open.
        auto& editor = static_cast<TfrmLang&>(d);
        // The editor's list spells names in mixed case, "German", unlike the options list's
        // "GERMAN".
        editor.cbLang->setCurrentIndex(editor.cbLang->findText("German"));
        editor.cbLangPropertiesChange();
        editor.SetTranslation("lbStep1", "Einlesen");
        editor.cxButton2Click();
        return TModalResult::Cancel;
    });
    form.btnNewEditLangClick();
    EXPECT_TRUE(opened);
    // After the editor closes, the button applies the selected language again. The main window
    // therefore shows the text the editor saved, and the dialog keeps its German title.
    EXPECT_EQ(window.lbStep1->text(), "Einlesen");
    EXPECT_EQ(form.windowTitle(), "Optionen");
}

}  // namespace

namespace {

// Pictures of the options dialog and the language editor for a person to look at.
TEST_F(SetupFixture, ScreenshotsOfTheDialogs)
{
    // The pictures go into a screenshots folder under KOLBA_BINARY_DIR. The folder is created
    // first because saving a picture does not create it.
    const QString dir = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/screenshots";
    QDir().mkpath(dir);
    TfrmSetup form;
    form.txtOrgName->setText("ACME Ltd");
    form.show();
    EXPECT_TRUE(form.grab().save(dir + "/options.png"));
    TfrmLang editor;
    editor.cbLang->setCurrentIndex(editor.cbLang->findText("German"));
    editor.cbLangPropertiesChange();
    editor.show();
    EXPECT_TRUE(editor.grab().save(dir + "/language_editor.png"));
}

}  // namespace
