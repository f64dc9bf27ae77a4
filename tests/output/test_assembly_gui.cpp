// The main road on screen: pages in the gallery, one unticked, Edit, the
// assembly view, Save as PNG files through the save dialog.
#include "assembly_fixture.h"

#include "output/SaveAssembly.h"
#include "platform/ThumbnailView.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace assemblytest;

// Only the red and blue pages may come out, first into the assembly view and then as files.
TEST(AssemblyGuiTest, UntickEditAndSaveAsPng)
{
    AssemblyFixture f;
    kolba::output::RegisterOutputForms();
    f.addPage("one.png", 400, 600, 300, Qt::red);
    // addPage returns the page's ID, which IndexOfID turns into a view index and field reads
    // directly.
    const int second = f.addPage("two.png", 400, 600, 300, Qt::green);
    f.addPage("three.png", 600, 400, 300, Qt::blue);
    ASSERT_EQ(f.view().ImageCount(), 3);

    // Untick the second thumbnail as its check box does.
    const int idx = f.view().IndexOfID(second);
    f.view().SetChecked(idx, false);
    // SetChecked changes only the view; the form's handler, called with the same index, is what
    // clears check_img.
    f.form()->ImageEnMView1CheckboxClick(idx, false);
    EXPECT_FALSE(f.field(second, "check_img").toBool());

    f.dm->acnToFasten->trigger();
    ASSERT_EQ(f.form()->ImageEnMViewAssembly->ImageCount(), 2);
    // The view's second image carries the ID of record 1, so view and table keep one order.
    EXPECT_EQ(f.form()->ImageEnMViewAssembly->ImageID(1), f.assembly().ValueAt(1, "kod_img").toInt());
    // Numbered 1 and 2, with no gap where the unticked page was.
    EXPECT_EQ(f.assemblyFiles(), (QStringList{"Assembly_1.png", "Assembly_2.png"}));
    f.form()->grab().save(qEnvironmentVariable("KOLBA_BINARY_DIR") + "/assembly_gui_gallery.png");

    QString seenPreview;
    // The handler stands in for the modal run and returns the form's own result after OK.
    f.dialogs.OnModal("frmSaveAssembly", [&](QDialog& d) {
        auto& form = static_cast<kolba::output::TfrmSaveAssembly&>(d);
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        form.txtSaveFolder->setText(f.out);
        QTest::mouseClick(form.rbt0, Qt::LeftButton);
        seenPreview = form.findChild<QLabel*>("lbPrefixExt")->text();
        form.grab().save(qEnvironmentVariable("KOLBA_BINARY_DIR") + "/assembly_gui_save.png");
        QTest::mouseClick(form.btnSaveOk, Qt::LeftButton);
        return kolba::platform::ModalResultOf(form.result());
    });
    f.dm->acnSave->trigger();
    EXPECT_EQ(seenPreview, "_###.png");
    // The preview _###.png gives Assembly__1.png and Assembly__2.png.
    ASSERT_EQ(f.outFiles(), (QStringList{"Assembly__1.png", "Assembly__2.png"}));
    const QImage first(f.out + "/Assembly__1.png");
    const QImage last(f.out + "/Assembly__2.png");
    EXPECT_EQ(first.size(), QSize(267, 400));  // 400 x 600 px at 300 dpi -> 200 dpi
    // Landscape: 600 x 200 / 300 = 400 and 400 x 200 / 300 = 267.
    EXPECT_EQ(last.size(), QSize(400, 267));
    EXPECT_EQ(first.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_EQ(last.pixelColor(100, 100), QColor(Qt::blue));
    // The folder typed in the dialog is kept as the folder setting.
    EXPECT_EQ(f.wv().paramsINI.Values("folder"), f.out);
}

TEST(AssemblyGuiTest, AfterClearSaveAndPrintSayThatNothingIsAssembled)
{
    AssemblyFixture f;
    kolba::output::RegisterOutputForms();
    f.addPage("one.png", 400, 600, 300, Qt::red);
    f.dm->acnToFasten->trigger();
    ASSERT_EQ(f.assembly().RecordCount(), 1);

    // Queued before the trigger, it answers the confirmation the clear action asks for.
    f.dialogs.QueueAnswer(kolba::platform::TModalResult::Yes);
    f.dm->acnClear->trigger();
    ASSERT_EQ(f.assembly().RecordCount(), 0);
    for (QAction* action : {f.dm->acnSave, f.dm->acnPrint}) {
        SCOPED_TRACE(action->objectName().toStdString());
        // Each action must show exactly one message of its own.
        f.dialogs.clearShown();
        action->trigger();
        ASSERT_EQ(f.dialogs.shown().size(), 1);
        EXPECT_EQ(f.dialogs.shown()[0].text, "You should first Edit image or recognize text (OCR)!");
    }
}
