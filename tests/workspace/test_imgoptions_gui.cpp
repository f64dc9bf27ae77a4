// The image options and crop-for-all dialogs as the gallery and the viewer
// open them, and the resolution dialog, each answered by a scripted handler
// that works the real controls.
#include "gallery_fixture.h"

#include "workspace/DpiF.h"
#include "workspace/ImageContaner.h"
#include "workspace/ImageViewerF.h"
#include "workspace/ImgOptionsF.h"
#include "workspace/uImageViewerAppModule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace gallerytest;
using kolba::platform::TModalResult;

// Opens the options of record id through the gallery's button; the handler
// gets the dialog and answers.
TModalResult openOptions(GalleryFixture& g, int id, std::function<TModalResult(TfrmImgOptions&)> handler)
{
    // `got` stays None when no dialog named frmImgOptions opens, so a caller sees None rather than
    // the answer of a handler that never ran.
    TModalResult got = TModalResult::None;
    // The lambda captures `got` and `handler` by reference, so it is valid only while this
    // function is still running.
    g.dialogs.OnModal("frmImgOptions", [&](QDialog& d) {
        // A dynamic_cast to a reference throws std::bad_cast if the dialog under this name is not
        // a TfrmImgOptions.
        auto& f = dynamic_cast<TfrmImgOptions&>(d);
        got = handler(f);
        return got;
    });
    // The record is made current before the click, so the dialog opens on record id and not on
    // whichever record was current.
    g.images().Locate("id", id);
    g.form()->btnOption->click();
    return got;
}

TEST(ImageOptions, OpensOnTheRecordsValuesAndTicksDefaultOnlyAtTheDefaults)
{
    GalleryFixture g;
    g.addFive();
    g.images().Locate("id", 3);
    // Brightness 30 against default brightness and contrast of 0 means the record is not at its
    // defaults, so the tick must start cleared.
    g.wv().SetBrightness(30);
    g.wv().var_As_Default_Bright = 0;
    g.wv().var_As_Default_Contrast = 0;
    g.wv().var_Set_AS_Default = 0;
    openOptions(g, 3, [&](TfrmImgOptions& f) {
        EXPECT_EQ(f.tbBrightness->value(), 30);
        EXPECT_EQ(f.seB->value(), 30);
        EXPECT_EQ(f.tbContrast->value(), 0);
        // With both defaults at 0 the brightness mark is the span -2..2 around zero; nonzero
        // defaults instead give a span from zero to the default.
        EXPECT_EQ(f.tbBrightness->SelStart(), -2);
        EXPECT_EQ(f.tbBrightness->SelEnd(), 2);
        EXPECT_FALSE(f.cbSetAsDefault->isChecked());
        EXPECT_TRUE(f.btnSource21->isChecked());
        EXPECT_EQ(f.windowTitle(), "Image settings");
        // The preview shows the record's picture with its frame.
        EXPECT_NE(f.Preview()->Frame(), nullptr);
        EXPECT_FALSE(f.Preview()->Image().isNull());
        // The spin edit, the bar and the preview stay in step: one setValue on the spin moves the
        // other two to 10.
        f.seB->setValue(10);  // the spin edit moves the bar
        EXPECT_EQ(f.tbBrightness->value(), 10);
        EXPECT_EQ(f.Preview()->Brightnes(), 10);
        EXPECT_FALSE(f.cbSetAsDefault->isChecked());
        // Back at 0 with contrast 0, both values equal the defaults, so the tick turns itself on
        // without a click.
        f.tbBrightness->setValue(0);
        EXPECT_TRUE(f.cbSetAsDefault->isChecked());
        return TModalResult::Cancel;
    });
    // The handler moved brightness to 0, but Cancel leaves the stored 30.
    EXPECT_EQ(g.field(3, "brightness").toInt(), 30);  // cancel keeps the record
}

TEST(ImageOptions, OpeningTicksDefaultExactlyWhenTheRecordHoldsTheDefaults)
{
    GalleryFixture g;
    g.addFive();
    struct Case {
        int bright, contrast, setAsDefault;
        bool ticked;
    };
    // The tick is on only when brightness and contrast both equal the defaults 10 and -5. For
    // example, {30,0} and {0,15} each differ, so they give false. The last two cases show the
    // stored flag (1 or 0) does not decide it.
    const Case cases[] = {{30, 0, 1, false}, {0, 15, 1, false}, {10, -5, 1, true}, {10, -5, 0, true}};
    for (const Case& c : cases) {
        g.images().Locate("id", 2);
        g.wv().SetBrightness(c.bright);
        g.wv().SetContrast(c.contrast);
        g.wv().var_As_Default_Bright = 10;
        g.wv().var_As_Default_Contrast = -5;
        g.wv().var_Set_AS_Default = c.setAsDefault;
        openOptions(g, 2, [&](TfrmImgOptions& f) {
            EXPECT_EQ(f.cbSetAsDefault->isChecked(), c.ticked) << c.bright << " " << c.contrast;
            f.cxButton1->click();
            return TModalResult::Ok;
        });
        // OK without a touch keeps the defaults as they were.
        EXPECT_EQ(g.wv().var_As_Default_Bright, 10);
        EXPECT_EQ(g.wv().var_As_Default_Contrast, -5);
        // OK writes the flag as the dialog showed it, so the first two cases, which start at 1,
        // end at 0.
        EXPECT_EQ(g.wv().var_Set_AS_Default, c.ticked ? 1 : 0);
    }
}

TEST(ImageOptions, DefaultsMarkTheirRangeAndTheDefaultButtonSetsThem)
{
    GalleryFixture g;
    g.addFive();
    struct Case {
        int bright, contrast;
        int b0, b1, c0, c1;
    };
    // The marks always run from zero to the default, whichever side it lies on. Brightness -40
    // gives -40..0 and contrast 25 gives 0..25; brightness 60 gives 0..60 and contrast -5 gives
    // -5..0.
    const Case cases[] = {{-40, 25, -40, 0, 0, 25}, {60, -5, 0, 60, -5, 0}};
    for (const Case& c : cases) {
        g.wv().var_As_Default_Bright = c.bright;
        g.wv().var_As_Default_Contrast = c.contrast;
        openOptions(g, 1, [&](TfrmImgOptions& f) {
            EXPECT_EQ(f.tbBrightness->SelStart(), c.b0);
            EXPECT_EQ(f.tbBrightness->SelEnd(), c.b1);
            EXPECT_EQ(f.tbContrast->SelStart(), c.c0);
            EXPECT_EQ(f.tbContrast->SelEnd(), c.c1);
            // The Default button sets both bars to the defaults, and because the values then equal
            // them, the tick comes on.
            f.btnDefault->click();
            EXPECT_EQ(f.tbBrightness->value(), c.bright);
            EXPECT_EQ(f.tbContrast->value(), c.contrast);
            EXPECT_TRUE(f.cbSetAsDefault->isChecked());
            return TModalResult::Cancel;
        });
    }
}

TEST(ImageOptions, OkStoresValuesDefaultsZoomAndTheFrame)
{
    GalleryFixture g;
    g.addFive();
    g.wv().var_Set_AS_Default = 0;
    // The four frame coordinates are read before the dialog opens, to show later that a new zoom
    // alone leaves them in place.
    const QList<double> before = {g.field(2, "pos_x").toDouble(), g.field(2, "pos_y").toDouble(),
                                  g.field(2, "pos1_x").toDouble(), g.field(2, "pos1_y").toDouble()};
    const TModalResult r = openOptions(g, 2, [&](TfrmImgOptions& f) {
        f.tbBrightness->setValue(15);
        f.seC->setValue(-20);
        f.cbSetAsDefault->setChecked(true);
        // A new zoom before the frame was touched keeps the record's frame.
        f.imgOptScale->setCurrentIndex(f.imgOptScale->findText("200%"));
        EXPECT_EQ(int(f.Preview()->Scale()), 200);
        f.cxButton1->click();
        // The handler returns the dialog's own result, so the check below proves that cxButton1
        // closes the dialog with Ok.
        return kolba::platform::ModalResultOf(f.result());
    });
    EXPECT_EQ(r, TModalResult::Ok);
    EXPECT_EQ(g.field(2, "brightness").toInt(), 15);
    EXPECT_EQ(g.field(2, "contrast").toInt(), -20);
    // With brightness 15 and contrast -20, the record's imgOption becomes "1".
    EXPECT_EQ(g.field(2, "imgOption").toString(), "1");
    EXPECT_EQ(g.wv().var_Set_AS_Default, 1);
    EXPECT_EQ(g.wv().var_As_Default_Bright, 15);
    EXPECT_EQ(g.wv().var_As_Default_Contrast, -20);
    // The zoom picked in the dialog is kept as the workspace's image size.
    EXPECT_EQ(g.wv().image_size(), 200);
    const QList<double> after = {g.field(2, "pos_x").toDouble(), g.field(2, "pos_y").toDouble(),
                                 g.field(2, "pos1_x").toDouble(), g.field(2, "pos1_y").toDouble()};
    // Each of the four coordinates must stay within 0.5 of its value before the dialog opened.
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(after[i], before[i], 0.5) << i;
    EXPECT_FALSE(g.wv().no_change);

    // Without the tick the values stop being the defaults.
    openOptions(g, 2, [&](TfrmImgOptions& f) {
        f.tbBrightness->setValue(5);
        f.cbSetAsDefault->setChecked(false);
        f.cxButton1->click();
        return TModalResult::Ok;
    });
    // Unticking clears the flag but leaves the stored defaults alone: brightness is now 5, yet the
    // default stays 15.
    EXPECT_EQ(g.wv().var_Set_AS_Default, 0);
    EXPECT_EQ(g.wv().var_As_Default_Bright, 15);
}

TEST(ImageOptions, ApplyToAllWritesEveryRecordAndStaysOpen)
{
    GalleryFixture g;
    g.addFive();
    // Every record is given brightness 40 and option "1" first, so each case can only pass if
    // every one of them is overwritten.
    for (int id = 1; id <= 5; ++id) {
        g.images().Locate("id", id);
        g.images().Edit();
        g.images().FieldByName("brightness").SetAsInteger(40);
        g.images().FieldByName("imgOption").SetAsString("1");
        g.images().Post();
    }
    struct Case {
        int bright, contrast;
        QString option;
    };
    // Both values at zero write imgOption "0"; contrast 12 with brightness 0 writes "1".
    const Case cases[] = {{0, 0, "0"}, {0, 12, "1"}};
    for (const Case& c : cases) {
        openOptions(g, 4, [&](TfrmImgOptions& f) {
            f.tbBrightness->setValue(c.bright);
            f.tbContrast->setValue(c.contrast);
            f.btnSetForAll->click();
            // A result of 0 means the dialog was neither accepted nor rejected, so applying to all
            // leaves it open.
            EXPECT_EQ(f.result(), 0);  // still open
            // After writing all records, the current record is 4 again and the data source still
            // points at mdImages.
            EXPECT_EQ(g.currentId(), 4);
            EXPECT_EQ(g.dm->dsImages->DataSet(), g.dm->mdImages);
            EXPECT_FALSE(g.wv().no_change);
            return TModalResult::Cancel;
        });
        for (int id = 1; id <= 5; ++id) {
            EXPECT_EQ(g.field(id, "brightness").toInt(), c.bright) << id;
            EXPECT_EQ(g.field(id, "contrast").toInt(), c.contrast) << id;
            EXPECT_EQ(g.field(id, "imgOption").toString(), c.option) << id;
        }
    }
}

TEST(ImageOptions, TheFrameTheUserMovesIsWrittenOnOk)
{
    GalleryFixture g;
    g.addFive();
    openOptions(g, 1, [&](TfrmImgOptions& f) {
        // The dialog is given a size and shown so the preview has real geometry for the screen
        // mapping and mouse events below.
        f.resize(588, 460);
        f.show();
        QApplication::processEvents();
        TViewImageContaner* v = f.Preview();
        TBaseVisualObject* frame = v->Frame();
        EXPECT_NE(frame, nullptr);
        // Returning early avoids calling Vertex on a missing frame.
        if (!frame)
            return TModalResult::Cancel;
        const TFloatPoint p0 = frame->Vertex(0);
        // Drag the frame's top-left corner 40 screen pixels right and down.
        QWidget* vp = v->viewport();
        // The logical corner is mapped to viewport pixels so that the press lands on the frame's
        // corner.
        const TCellPoint at = v->LogToScreenPt(p0);
        const QPoint from(at.X, at.Y);
        QTest::mouseMove(vp, from);
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        // The drag moves in two steps of 20 pixels before the release at 40.
        QTest::mouseMove(vp, from + QPoint(20, 20));
        QTest::mouseMove(vp, from + QPoint(40, 40));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, from + QPoint(40, 40));
        // Before OK, the moved corner lies to the right of where it started.
        EXPECT_GT(f.RememberedPos0().X, p0.X);
        QImage shot = f.grab().toImage();
        shot.save(QCoreApplication::applicationDirPath() + "/imgoptions.png");
        f.cxButton1->click();
        return TModalResult::Ok;
    });
    EXPECT_GT(g.field(1, "pos_x").toDouble(), 10.5);
    EXPECT_GT(g.field(1, "pos_y").toDouble(), 20.5);
}

TEST(CropForAll, TheViewerButtonOpensTheDialogAndItsChoiceIsTheMode)
{
    GalleryFixture g;
    g.addFive();
    TImageViewerAppModule viewer;
    // The viewer module is created before its form's members are read below.
    viewer.DataModuleCreate();
    // The test stops here when CreateSetCropForAll is unset, before any click.
    ASSERT_TRUE(viewer.ImageViewerForm()->CreateSetCropForAll);
    struct Case {
        const char* radio;
        int mode;
        bool ok;
    };
    // Each pass starts from mode 0. The no-crop radio gives 1 and the all radio gives 2; Esc, the
    // case with an empty radio and ok false, also leaves 1.
    const Case cases[] = {{"rbSetCropForNoCrop", 1, true}, {"rbSetCropForAll", 2, true}, {"", 1, false}};
    for (const Case& c : cases) {
        // Resetting to 0 on each pass means the mode checked comes from this click alone.
        g.wv().ModeCropForAll = 0;
        int opened = 0;
        g.dialogs.OnModal("frmSetCropForAll", [&](QDialog& d) {
            ++opened;
            auto& f = dynamic_cast<TfrmSetCropForAll&>(d);
            EXPECT_TRUE(f.rbSetCropForAll->isChecked());
            EXPECT_EQ(f.windowTitle(), "Apply this crop template to all");
            if (!c.ok) {  // Esc
                QTest::keyClick(&f, Qt::Key_Escape);
                return kolba::platform::ModalResultOf(f.result());
            }
            // The radio is found by object name; the Esc case returns before this line, so its
            // empty name is never looked up.
            f.findChild<QRadioButton*>(c.radio)->setChecked(true);
            f.btnfrmSetCropForAllOK->click();
            return kolba::platform::ModalResultOf(f.result());
        });
        viewer.ImageViewerForm()->btnSetCropForAll->click();
        // `opened` proves that one click opens exactly one dialog.
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(g.wv().ModeCropForAll, c.mode) << c.radio;
    }
}

// Fields: radio name, spin value (0 leaves the spin untouched), then the expected dpi, width,
// height and dpi_pos.
struct DpiCase {
    const char* radio;
    int spin;
    int dpi, width, height, pos;
};

TEST(Resolution, EachChoiceStoresResolutionPageSizeAndSettings)
{
    // rd1 gives 72 dpi and 595 x 844; rd2 gives 96 and 794 x 1126; rd4 takes the spin value, such
    // as 200 giving 1654 x 2346; dpi_pos is 1, 2 or 4 to match.
    const DpiCase cases[] = {{"rd1", 0, 72, 595, 844, 1},
                             {"rd2", 0, 96, 794, 1126, 2},
                             {"rd4", 200, 200, 1654, 2346, 4},
                             {"rd4", 300, 300, 2481, 3519, 4},
                             {"rd4", 50, 50, 414, 586, 4}};
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    // The scripted service is installed process-wide so that the modal run by ExecResolutionDialog
    // is answered; it is removed at the end.
    kolba::platform::SetDialogs(&dialogs);
    for (const DpiCase& c : cases) {
        // A fresh work value for each case starts at rd1 and 72, as the handler's first checks
        // expect.
        TmdKolbaWorkValue wv;
        wv.dpi_pos = 1;
        wv.s_dpi = 72;
        dialogs.OnModal("frmDPI", [&](QDialog& d) {
            auto& f = dynamic_cast<TfrmDPI&>(d);
            EXPECT_TRUE(f.rd1->isChecked());
            EXPECT_FALSE(f.speDPI->isEnabled());
            f.findChild<QRadioButton*>(c.radio)->click();
            // The spin edit is enabled only when rd4 is chosen.
            EXPECT_EQ(f.speDPI->isEnabled(), c.pos == 4);
            if (c.spin)
                f.speDPI->setValue(c.spin);
            f.btnOk->click();
            return kolba::platform::ModalResultOf(f.result());
        });
        EXPECT_EQ(ExecResolutionDialog(wv), TModalResult::Ok);
        EXPECT_EQ(wv.s_dpi, c.dpi);
        EXPECT_EQ(wv.s_width, c.width);
        EXPECT_EQ(wv.s_height, c.height);
        EXPECT_EQ(wv.dpi_pos, c.pos);
        EXPECT_EQ(wv.paramsINI.Values("dpi_def"), QString::number(c.dpi));
        EXPECT_EQ(wv.paramsINI.Values("dpi_width"), QString::number(c.width));
        EXPECT_EQ(wv.paramsINI.Values("dpi_height"), QString::number(c.height));
    }
    kolba::platform::SetDialogs(nullptr);
}

TEST(Resolution, TheCustomValueStepsBy50AndPagesBy100)
{
    kolba::test::TestEnv env;
    TmdKolbaWorkValue wv;
    wv.dpi_pos = 4;
    wv.s_dpi = 200;
    // The form is built directly with no modal run, so keys can go straight to its spin edit.
    TfrmDPI f(wv);
    struct Step {
        Qt::Key key;
        int from, to;
    };
    // PageUp and PageDown move by 100, Up and Down by 50. From 450 PageUp gives 500 and 500 stays
    // 500, so 500 is the top. From 100 PageDown gives 50, not 0.
    const Step steps[] = {{Qt::Key_PageUp, 200, 300}, {Qt::Key_PageDown, 300, 200}, {Qt::Key_Up, 200, 250},
                          {Qt::Key_Down, 250, 200},   {Qt::Key_PageUp, 450, 500},   {Qt::Key_PageUp, 500, 500},
                          {Qt::Key_PageDown, 100, 50}};
    for (const Step& s : steps) {
        // Each step starts from its own `from` value, so no step depends on the one before.
        f.speDPI->setValue(s.from);
        QTest::keyClick(f.speDPI, s.key);
        EXPECT_EQ(f.speDPI->value(), s.to) << s.from;
    }
}

TEST(Resolution, ReopeningShowsCustomAndCancelChangesNothing)
{
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    TmdKolbaWorkValue wv;
    wv.dpi_pos = 4;
    wv.s_dpi = 300;
    wv.s_width = 2481;
    wv.s_height = 3519;
    // Only dpi_def is set, so an empty dpi_width afterwards shows that Cancel wrote nothing to the
    // settings.
    wv.paramsINI.SetValues("dpi_def", "300");
    dialogs.OnModal("frmDPI", [&](QDialog& d) {
        auto& f = dynamic_cast<TfrmDPI&>(d);
        EXPECT_TRUE(f.rd4->isChecked());
        EXPECT_TRUE(f.speDPI->isEnabled());
        EXPECT_EQ(f.speDPI->value(), 300);
        EXPECT_EQ(f.windowTitle(), "Resolution");
        // Choosing rd2 before cancelling also disables the spin edit.
        f.rd2->click();
        EXPECT_FALSE(f.speDPI->isEnabled());
        f.btnCancel->click();
        return kolba::platform::ModalResultOf(f.result());
    });
    // Cancel leaves resolution, page size, position and settings as they were, even though rd2 was
    // clicked.
    EXPECT_EQ(ExecResolutionDialog(wv), TModalResult::Cancel);
    EXPECT_EQ(wv.s_dpi, 300);
    EXPECT_EQ(wv.s_width, 2481);
    EXPECT_EQ(wv.s_height, 3519);
    EXPECT_EQ(wv.dpi_pos, 4);
    EXPECT_EQ(wv.paramsINI.Values("dpi_def"), "300");
    EXPECT_EQ(wv.paramsINI.Values("dpi_width"), "");
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace
