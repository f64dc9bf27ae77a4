// The options form offscreen: what it shows for a file, its format buttons and groups,
// Apply and Cancel; leaves a screenshot in the build folder.
#include "PrintoptFixture.h"
#include "printopt/optionF.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

using kolba::printopt::TfrmOption;

namespace kolba::test {
namespace {

class OptionFormTest : public PrintoptFixture {
protected:
    // Finds a widget by its object name; a failed lookup is recorded with that name and the
    // pointer is still returned.
    template <class T> T* child(TfrmOption& form, const char* name)
    {
        T* w = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

// GroupBox4 belongs to tif and GroupBox6 to jpg; png shows neither.
TEST_F(OptionFormTest, ShowsTheMainProgramsDefaultsAndAppliesAChoice)
{
    writeIni(mainProgramDefault());
    TfrmOption form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Kolba: virtual printer options");
    EXPECT_EQ(form.size(), QSize(579, 188));
    EXPECT_TRUE(child<QRadioButton>(form, "pngRadioButton")->isChecked());
    EXPECT_EQ(child<QRadioButton>(form, "pngRadioButton")->text(), "PNG  (Portable Network Graphic Format)");
    EXPECT_FALSE(child<QGroupBox>(form, "GroupBox4")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(form, "GroupBox6")->isVisible());
    EXPECT_EQ(child<QSlider>(form, "TrackBar1")->value(), 75);
    // Edit1 mirrors the slider as a whole percent.
    EXPECT_EQ(child<QLineEdit>(form, "Edit1")->text(), "75%");
    EXPECT_TRUE(child<QCheckBox>(form, "CheckBox2")->isChecked());
    EXPECT_EQ(form.model().img_format, "png");

    child<QRadioButton>(form, "jpgRadioButton")->click();
    EXPECT_TRUE(child<QGroupBox>(form, "GroupBox6")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(form, "GroupBox4")->isVisible());
    child<QSlider>(form, "TrackBar1")->setValue(33);
    // Moving the slider alone updates Edit1, without any Apply.
    EXPECT_EQ(child<QLineEdit>(form, "Edit1")->text(), "33%");

    child<QRadioButton>(form, "tifRadioButton")->click();
    EXPECT_TRUE(child<QGroupBox>(form, "GroupBox4")->isVisible());
    EXPECT_FALSE(child<QGroupBox>(form, "GroupBox6")->isVisible());
    // The saved file later reads format_ext=G4, so this click selects G4.
    child<QRadioButton>(form, "RadioButton2")->click();
    EXPECT_EQ(form.model().img_format, "tif");

    // Saved in KOLBA_BINARY_DIR when it is set, or else in the working folder.
    const QString shot = qEnvironmentVariable("KOLBA_BINARY_DIR", ".") + "/kolbaoption-form.png";
    EXPECT_TRUE(form.grab().save(shot));

    // Button1 applies: it writes the file, closes the form and accepts it.
    child<QPushButton>(form, "Button1")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    const QString text = QString::fromUtf8(readIni());
    EXPECT_TRUE(text.contains("\r\nformat=tif\r\nformat_ext=G4\r\n")) << text.toStdString();
    // The quality set while jpg was chosen is saved even though tif was applied.
    EXPECT_TRUE(text.contains("\r\nq_jpg=33\r\nShowProgress=true\r\n")) << text.toStdString();
    EXPECT_TRUE(m_dialogs.shown().isEmpty());
}

TEST_F(OptionFormTest, CancelLeavesTheFileUntouched)
{
    writeIni(mainProgramDefault());
    TfrmOption form;
    form.show();
    child<QRadioButton>(form, "bmpRadioButton")->click();
    child<QCheckBox>(form, "CheckBox2")->setChecked(false);
    // Button2 closes with Rejected, and the bmp and checkbox changes are never written.
    child<QPushButton>(form, "Button2")->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(readIni(), mainProgramDefault());
}

TEST_F(OptionFormTest, MissingProductKeyKeepsTheDesignedState)
{
    // An empty registry has no product key, so the form keeps its designed values: slider 50,
    // empty Edit1, no format checked.
    m_env.writeRegistry("");
    TfrmOption form;
    form.show();
    ASSERT_EQ(m_dialogs.shown().size(), 1);
    EXPECT_EQ(m_dialogs.shown()[0].text, "Error read options ! Reinstall Kolba! ");
    EXPECT_EQ(child<QSlider>(form, "TrackBar1")->value(), 50);
    EXPECT_EQ(child<QLineEdit>(form, "Edit1")->text(), "");
    for (const char* b : {"bmpRadioButton", "pngRadioButton", "jpgRadioButton", "tifRadioButton"})
        EXPECT_FALSE(child<QRadioButton>(form, b)->isChecked()) << b;
    child<QPushButton>(form, "Button1")->click();  // the message again, nothing written, the form closes
    EXPECT_EQ(m_dialogs.shown().size(), 2);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(QFile::exists(m_ini));
}

TEST_F(OptionFormTest, UnwritableFileKeepsTheFormOpen)
{
    // No path_ini: Apply cannot create the file, so the form stays open after the message.
    writeProductKey(QString());
    TfrmOption form;
    form.show();
    child<QPushButton>(form, "Button1")->click();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(m_dialogs.shown().size(), 2);
    EXPECT_TRUE(m_dialogs.shown()[1].text.startsWith("Cannot create file"));
}

}  // namespace
}  // namespace kolba::test
