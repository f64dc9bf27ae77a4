// Screenshots of the footer in a main-window-wide strip and of the About box,
// written into the build folder for a person to look at.
#include "TestEnv.h"
#include "platform/vcl/MemData.h"
#include "shell/dmHead.h"
#include "shell/uAbout.h"
#include "shell/uFooterAppModule.h"
#include "shell/uLocalization.h"

#include <QDir>
#include <QPixmap>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Returns the path for a picture inside the screenshots folder under KOLBA_BINARY_DIR, creating
// the folder on each call.
QString shotPath(const QString& name)
{
    const QString dir = qEnvironmentVariable("KOLBA_BINARY_DIR") + "/screenshots";
    QDir().mkpath(dir);
    return dir + "/" + name;
}

TEST(ShellScreens, FooterAndAboutBox)
{
    kolba::test::TestEnv env;
    TDataModHead dm;
    CreateDefaultTextLists();
    QWidget window;
    // A strip as wide as the main window and only as tall as the footer. With zero margins, the
    // panel fills it.
    window.resize(1132, 23);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QWidget(&window);
    layout->addWidget(panel);
    // The footer module places its controls into this panel, so the panel must be set before
    // DataModuleCreate.
    dm.pnlFooterControl = panel;
    TFooterAppModule footer;
    footer.DataModuleCreate();
    dm.mdImages->Open();
    dm.mdImages->Append();
    // One image row, an A4 page of 2480 by 3508 pixels at 300 dpi. image_path names a file that
    // exists in the source tree.
    dm.mdImages->FieldByName("name_img").SetAsString("ScanTmp_1.bmp");
    dm.mdImages->FieldByName("image_path")
        .SetAsString(QString::fromUtf8(qgetenv("KOLBA_SOURCE_DIR")) + "/CMakeLists.txt");
    dm.mdImages->FieldByName("img_width").SetAsInteger(2480);
    dm.mdImages->FieldByName("img_height").SetAsInteger(3508);
    dm.mdImages->FieldByName("img_dpi").SetAsInteger(300);
    dm.mdImages->Post();
    footer.ShowCurImage();
    dm.KolbaWorkValue->FooterPb->setValue(40);
    // The progress bar is set to 40 and shown, with status panel 4 owner-drawn, so the picture
    // includes it.
    footer.FForm()->StBar->SetPanelStyle(4, TStatusPanelStyle::OwnerDraw);
    dm.KolbaWorkValue->FooterPb->show();
    window.show();
    EXPECT_TRUE(window.grab().save(shotPath("footer.png")));

    TfrmAbout about;
    about.show();
    EXPECT_TRUE(about.grab().save(shotPath("about.png")));
    FreeDefaultTextLists();
}

}  // namespace
