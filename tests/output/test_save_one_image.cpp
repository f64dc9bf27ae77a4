// Saving the current gallery image: the file type decides the extension, the
// options dialog sets the profile for one save, the file is written and read back.
#include "assembly_fixture.h"

#include "output/AssemblyOptionF.h"
#include "output/SaveOneImage.h"
#include "workspace/DpiF.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

using assemblytest::AssemblyFixture;
using kolba::platform::TModalResult;

// The type's extension replaces only the last suffix of the file part, and a dot inside a folder
// name is left alone. For example, "/d/x.tar.gz" with ".jpeg" loses just ".gz" and becomes
// "/d/x.tar.jpeg", while "/d/a.b/c" has no suffix in "c", so ".bmp" is simply appended.
TEST(SaveOneImage, TheTypedNameTakesTheExtensionOfTheType)
{
    struct Case {
        const char* typed;
        const char* ext;
        const char* target;
    };
    const Case cases[] = {{"/out/page.jpg", ".png", "/out/page.png"},
                          {"/d/scan", ".tiff", "/d/scan.tiff"},
                          {"/d/a.b/c", ".bmp", "/d/a.b/c.bmp"},
                          {"/d/x.tar.gz", ".jpeg", "/d/x.tar.jpeg"}};
    for (const Case& c : cases)
        EXPECT_EQ(kolba::output::SaveOneTargetName(c.typed, c.ext), c.target);
    EXPECT_EQ(kolba::output::SaveOneExtOfType(1), ".jpeg");
    EXPECT_EQ(kolba::output::SaveOneExtOfType(4), ".bmp");
    // Type 5 yields an empty extension, unlike types 1 and 4.
    EXPECT_EQ(kolba::output::SaveOneExtOfType(5), "");
}

// Counts how often the options form is asked for, and opens it through the data module by its
// registered name, so the gallery test can check that the dialog's Options button reached the main
// window exactly once.
struct OptionsWindow : gallerytest::TFakeMainWindow {
    void OpenSaveOneImageOptions() override
    {
        ++options;
        DataModHead->OpenForm("frmSaveOneImage");
    }
    int options = 0;
};

// Picks file types (1-based, in order) in the dialog, types name and accepts.
void answerSave(AssemblyFixture& f, QList<int> types, QString name, bool options = false)
{
    // The handler runs when the modal named "SaveOneFileDialog" is shown. If the type combo is
    // missing, it reports the failure and returns Cancel instead of dereferencing null.
    f.dialogs.OnModal("SaveOneFileDialog", [=](QDialog& d) {
        auto* combo = d.findChild<QComboBox*>("fileTypeCombo");
        EXPECT_NE(combo, nullptr);
        if (!combo)
            return TModalResult::Cancel;
        // Types are 1-based, so type t selects index t-1. Several entries switch the type in turn,
        // which lets a test check that only the last choice counts. An empty list leaves the
        // dialog's default type.
        for (int t : types) {
            combo->setCurrentIndex(t - 1);
        }
        // Options is clicked before the name is typed and accepted, so the options form opens
        // while the file dialog is still up.
        if (options)
            d.findChild<QPushButton*>("btnOptions")->click();
        d.findChild<QLineEdit*>("fileNameEdit")->setText(name);
        d.accept();
        // The dialog's own result is mapped to the program's modal result, so the caller sees what
        // a real dialog would return.
        return kolba::platform::ModalResultOf(d.result());
    });
}

TEST(SaveOneImage, TheDialogComposesTheTarget)
{
    AssemblyFixture f;
    struct Case {
        QList<int> types;
        const char* name;
        const char* target;
        const char* ext;
    };
    // Type 2 turns "page.jpg" into "page.png". No type keeps the default, which appends ".jpg".
    // Types {2, 1} end on type 1, so the last choice gives ".jpeg".
    const Case cases[] = {{{2}, "page.jpg", "page.png", ".png"},
                          {{3}, "scan", "scan.tiff", ".tiff"},
                          {{}, "plain", "plain.jpg", ".jpg"},
                          {{2, 1}, "back", "back.jpeg", ".jpeg"}};
    for (const Case& c : cases) {
        answerSave(f, c.types, f.out + "/" + c.name);
        kolba::output::ShowSaveOneFileDialog(f.wv(), f.out);
        EXPECT_EQ(f.wv().SaveOneFilePath, f.out + "/" + c.target);
        EXPECT_EQ(f.wv().SaveOneFileExt, c.ext);
    }
    // A cancelled dialog clears SaveOneFilePath even though the previous pass had set it.
    f.dialogs.OnModal("SaveOneFileDialog", [](QDialog&) { return TModalResult::Cancel; });
    kolba::output::ShowSaveOneFileDialog(f.wv(), f.out);
    EXPECT_EQ(f.wv().SaveOneFilePath, "");
}

TEST(SaveOneImage, AFolderNameOpensTheFolderAndANewFileIsAskedFor)
{
    AssemblyFixture f;
    // Creates "sub" holding an existing "old.png": typing "sub" then names an existing folder, and
    // "sub/old.png" names an existing file.
    ASSERT_TRUE(QDir(f.out).mkpath("sub"));
    {
        QFile old(f.out + "/sub/old.png");
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    }
    QString folderAfterSub;
    bool closedOnFolder = true;
    // Everything happens within one modal run. Accepting the folder name does not close the
    // dialog; it moves into the folder and clears the name. Then "new" names a missing file, so
    // the first question, answered No, keeps the dialog open, and the second, answered Yes, lets
    // it close.
    f.dialogs.OnModal("SaveOneFileDialog", [&](QDialog& d) {
        auto& dlg = dynamic_cast<QFileDialog&>(d);
        auto* name = d.findChild<QLineEdit*>("fileNameEdit");
        name->setText("sub");
        d.accept();
        closedOnFolder = d.result() == QDialog::Accepted;
        folderAfterSub = dlg.directory().absolutePath();
        EXPECT_EQ(name->text(), "");
        name->setText("new");  // answered No: the dialog stays open
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted);
        name->setText("new");  // answered Yes
        d.accept();
        return kolba::platform::ModalResultOf(d.result());
    });
    // The answers are consumed in this order by the two questions about the missing file.
    f.dialogs.QueueAnswer(TModalResult::No);
    f.dialogs.QueueAnswer(TModalResult::Yes);
    kolba::output::ShowSaveOneFileDialog(f.wv(), f.out);
    EXPECT_FALSE(closedOnFolder);
    EXPECT_EQ(folderAfterSub, QDir(f.out + "/sub").absolutePath());
    // "new" gets the default ".jpg" inside "sub", and accepting "sub" did not produce a "sub.jpg"
    // in the parent folder.
    EXPECT_EQ(f.wv().SaveOneFilePath, QDir(f.out + "/sub").absolutePath() + "/new.jpg");
    EXPECT_FALSE(QFile::exists(f.out + "/sub.jpg"));
    QStringList questions;
    // shown() records every dialog. Only MessageDlg entries are questions, and each must offer
    // exactly Yes and No.
    for (const auto& s : f.dialogs.shown())
        if (s.kind == "MessageDlg") {
            questions << s.text;
            EXPECT_EQ(s.buttons, (kolba::platform::TMsgDlgButtons{kolba::platform::TMsgDlgBtn::Yes,
                                                                  kolba::platform::TMsgDlgBtn::No}));
        }
    ASSERT_EQ(questions.size(), 2);
    // The question begins with the full target path followed by a newline.
    EXPECT_TRUE(questions[0].startsWith(f.wv().SaveOneFilePath + "\n")) << questions[0].toStdString();

    // An existing file is taken without a question; a missing folder is refused.
    f.dialogs.clearShown();
    // clearShown() resets the log, so the count below covers only these two saves. An existing
    // file produces no question.
    answerSave(f, {2}, f.out + "/sub/old.png");
    kolba::output::ShowSaveOneFileDialog(f.wv(), f.out);
    EXPECT_EQ(f.wv().SaveOneFilePath, f.out + "/sub/old.png");
    bool closed = true;
    // A name inside the missing folder "none" is refused with a warning that begins with that
    // folder's path. The handler then cancels, which leaves the path empty.
    f.dialogs.OnModal("SaveOneFileDialog", [&](QDialog& d) {
        d.findChild<QLineEdit*>("fileNameEdit")->setText(f.out + "/none/x");
        d.accept();
        closed = d.result() == QDialog::Accepted;
        return TModalResult::Cancel;
    });
    kolba::output::ShowSaveOneFileDialog(f.wv(), f.out);
    EXPECT_FALSE(closed);
    EXPECT_EQ(f.wv().SaveOneFilePath, "");
    ASSERT_EQ(f.dialogs.shown().size(), 3);  // the two dialogs and the warning
    EXPECT_EQ(f.dialogs.shown()[2].kind, "MessageDlg");
    EXPECT_TRUE(f.dialogs.shown()[2].text.startsWith(f.out + "/none\n")) << f.dialogs.shown()[2].text.toStdString();
}

TEST(SaveOneImage, TheOptionsOfferWhatTheTypeTakes)
{
    AssemblyFixture f;
    struct Case {
        const char* ext;
        QStringList items;
        int page;
        QString bitsOut;
    };
    // page: 0 TIFF, 1 JPEG, -1 none
    const Case cases[] = {{".png", {"Color"}, -1, "2"},
                          {".bmp", {"Black & White", "Gray", "Color"}, -1, "1"},
                          {".tiff", {"Black & White", "Gray", "Color"}, 0, "1"},
                          {".jpg", {"Gray", "Color"}, 1, "0"}};
    // Starting from a stored bit depth of "1", pressing OK writes back "2" for PNG, "1" for BMP
    // and TIFF, and "0" for JPEG, while the listed items depend on the type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        f.wv().SaveOneFileExt = c.ext;
        f.wv().Prefix.SetValues("ScanSettingsBitsPixel", "1");
        // An empty quality makes the form fall back to index 3, which OK then stores as "3".
        f.wv().Prefix.SetValues("JPEGQuality", "");
        // The extension and stored values are set before construction, and the form is checked
        // right after, so they must be read when it is built.
        kolba::output::TfrmSaveOneImage form(f.wv());
        QStringList items;
        for (int i = 0; i < form.cbBitsPixel->count(); ++i)
            items << form.cbBitsPixel->itemText(i);
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(form.windowTitle(), QString("Option of ") + c.ext);
        // PNG and BMP hide the format pages. TIFF and JPEG show theirs at the matching page.
        EXPECT_EQ(form.pcScanOptFormat->isHidden(), c.page < 0);
        if (c.page >= 0) {
            EXPECT_EQ(form.pcScanOptFormat->currentIndex(), c.page);
        }
        EXPECT_EQ(form.cbJpgQuality->currentIndex(), 3);
        form.btnSaveOneImageOK->click();
        EXPECT_EQ(f.wv().Prefix.Values("ScanSettingsBitsPixel"), c.bitsOut);
        EXPECT_EQ(f.wv().Prefix.Values("JPEGQuality"), "3");
    }
}

TEST(SaveOneImage, TheGalleryActionSavesWithTheOptionsOfThisSaveOnly)
{
    AssemblyFixture f;
    OptionsWindow window;
    // With the fake window installed, the Options button is routed through OpenSaveOneImageOptions
    // and counted.
    f.wv().HandleMainWindow = &window;
    // Registration lets "frmSaveOneImage" be opened and intercepted by name.
    kolba::output::RegisterOutputForms();
    QImage src(300, 200, QImage::Format_RGB32);
    src.fill(Qt::blue);
    const int id = f.addImage("s.png", src, 100);
    // The stored 300 dpi is overridden to 150 in the options form for this save only, and must be
    // back at 300 afterwards.
    f.wv().Prefix.SetValues("ScanSettingsDPI", "300");
    f.dialogs.OnModal("frmSaveOneImage", [](QDialog& d) {
        auto& form = dynamic_cast<kolba::output::TfrmSaveOneImage&>(d);
        form.DPIedit->setValue(150);
        form.btnSaveOneImageOK->click();
        return TModalResult::Ok;
    });
    answerSave(f, {2}, f.out + "/one", true);
    // The action saves the current record, so the image is located first.
    f.images().Locate("id", id);
    f.form()->acnImageSave->trigger();
    EXPECT_EQ(window.options, 1);
    const QImage saved(f.out + "/one.png");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(300, 200));
    // Multiplying by 0.0254 converts dots per meter to dots per inch. 150 dpi is about 5906 dots
    // per meter, and the tolerance of 1 absorbs rounding to whole dots per meter.
    EXPECT_NEAR(saved.dotsPerMeterX() * 0.0254, 150, 1);
    EXPECT_EQ(saved.pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(f.wv().Prefix.Values("ScanSettingsDPI"), "300");  // restored after the save
    // After the save, the images source must still point at mdImages.
    EXPECT_EQ(f.dm->dsImages->DataSet(), f.dm->mdImages);

    // A record that is not ticked is not saved.
    f.setField(id, "check_img", false);
    answerSave(f, {2}, f.out + "/two");
    f.images().Locate("id", id);
    f.form()->acnImageSave->trigger();
    EXPECT_FALSE(QFile::exists(f.out + "/two.png"));
}

// The resolution field's button of the assembly options panel opens the
// resolution dialog; the field shows the chosen resolution.
TEST(ResolutionFromThePanel, TheButtonOpensTheDialogAndTheFieldFollows)
{
    AssemblyFixture f;
    kolba::output::RegisterOutputForms();
    // The test starts at 72 dpi, which the Cancel pass must leave unchanged.
    f.wv().dpi_pos = 1;
    f.wv().s_dpi = 72;
    TfrmAssemblyOption panel(*f.dm);
    struct Case {
        TModalResult answer;
        int dpi;
    };
    // Both passes pick the same radio button and set 300. Only Ok stores the value, and the panel
    // field shows the stored value either way.
    const Case cases[] = {{TModalResult::Cancel, 72}, {TModalResult::Ok, 300}};
    for (const Case& c : cases) {
        f.dialogs.OnModal("frmDPI", [&](QDialog& d) {
            auto& form = dynamic_cast<TfrmDPI&>(d);
            form.rd4->click();
            form.speDPI->setValue(300);
            (c.answer == TModalResult::Ok ? form.btnOk : form.btnCancel)->click();
            return kolba::platform::ModalResultOf(form.result());
        });
        panel.DPIeditButton->click();
        EXPECT_EQ(f.wv().s_dpi, c.dpi);
        EXPECT_EQ(panel.DPIedit->text(), QString::number(c.dpi));
    }
    // After the accepted pass, the INI parameters hold "2481" for "dpi_width".
    EXPECT_EQ(f.wv().paramsINI.Values("dpi_width"), "2481");
}

}  // namespace
