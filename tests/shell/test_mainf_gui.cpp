// The whole main window with its four modules, offscreen; saves a screenshot.
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uModuleFactory.h"
#include "TestEnv.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"
#include "shell/uFooterAppModule.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Builds the main window through the console with all four module types registered, then checks
// docking, placement, painting and that params.ini is written only when the window object is
// destroyed.
TEST(MainWindowGui, HostsTheFourModulesAndSavesSettingsAtTheEnd)
{
    // Declared first so it is destroyed last, after every object below that uses its folders.
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    kolba::platform::SetDialogs(&dialogs);
    // The console creates its modules through this factory, so every type it asks for must be
    // registered before DataModuleCreate; UnregisterAll at the end clears them for later tests.
    TModuleFactory& f = ModuleFactory();
    f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
    f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
    f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
    f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });

    QString paramsIni;
    {
        auto dm = std::make_unique<TDataModHead>();
        std::unique_ptr<TMainF> window;
        // Both lambdas capture `window` by reference, so the window made by the first is the one
        // the second and the rest of the test use.
        TAppConsole console([&] { window = std::make_unique<TMainF>(QStringList{}); },
                            [&] { window->OpenPrinterOutput(); });
        console.DataModuleCreate();
        // value(0) yields an empty entry when the list is empty, so the failure message can be
        // built either way.
        EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.shown().value(0).text.toStdString();
        // ASSERT rather than EXPECT, because the loop below indexes entries 0 to 3.
        ASSERT_EQ(console.Modules().size(), 4u);
        // Parallel arrays indexed by module order: the form's object name, the panel it must dock
        // into and the module's GetName.
        const char* forms[] = {"frmIamgeGalleryEN", "frmImageViewer", "frmFooter", "frmAssemblyOption"};
        QWidget* panels[] = {window->pnlLeft, window->pnlCentr, window->pnlFooter, window->pnlRight};
        const char* names[] = {"ImageGallery", "ImageGallery", "ImageGallery", "AssemblyOption"};
        for (int i = 0; i < 4; ++i) {
            TAppModule* m = console.Modules()[i];
            EXPECT_EQ(m, AppMediator().ModuleList()[i]);
            EXPECT_EQ(m->GetName(), names[i]);
            ASSERT_NE(m->Form(), nullptr);
            EXPECT_EQ(m->Form()->objectName(), forms[i]);
            EXPECT_EQ(m->Form()->parentWidget(), panels[i]);
        }

        window->resize(1132, 725);
        // On a 1024 x 768 screen with a panel at the bottom the window and its
        // frame fit the area left, wherever the window started.
        const QRect small(0, 0, 1024, 738);
        // Left 4, top 32, right 4, bottom 4. For example, the framed window is 1132 + 8 = 1140
        // wide and 725 + 36 = 761 high, more than 1024 x 738, so PlaceWithin has to shrink it as
        // well as move it from x = -53.
        const QMargins frame(4, 32, 4, 4);
        window->move(-53, 20);
        window->PlaceWithin(small, frame);
        EXPECT_TRUE(small.contains(QRect(window->pos(), window->size()).marginsAdded(frame)))
            << window->x() << "," << window->y() << " " << window->width() << "x" << window->height();
        // A screen with room keeps the design size and the place.
        window->resize(1132, 725);
        window->move(10, 40);
        // At (10, 40) the frame spans x 6..1146 and y 8..769, all inside 1280 x 800, so nothing
        // may change.
        window->PlaceWithin(QRect(0, 0, 1280, 800), frame);
        EXPECT_EQ(window->size(), QSize(1132, 725));
        EXPECT_EQ(window->pos(), QPoint(10, 40));
        window->show();
        // Lets show and layout events run before panel geometry is measured.
        QApplication::processEvents();
        for (QWidget* p : panels) {
            EXPECT_TRUE(p->isVisible()) << p->objectName().toStdString();
            EXPECT_GT(p->width(), 0);
            EXPECT_GT(p->height(), 0);
        }
        EXPECT_GE(window->pnlLeft->width(), 243);   // 243 designed; the gallery may widen it
        EXPECT_GE(window->pnlRight->width(), 156);  // 156 designed; the options panel's texts may widen it
        EXPECT_EQ(window->pnlFooter->height(), 23);
        // In window coordinates the toolbar's bottom row may be no lower than the top row of
        // pnlAboutWork.
        EXPECT_LT(window->ToolBar1->geometry().bottom(), window->pnlAboutWork->mapTo(window.get(), QPoint()).y() + 1);
        EXPECT_LT(window->pnlCentr->mapTo(window.get(), QPoint()).y(),
                  window->pnlFooter->mapTo(window.get(), QPoint()).y());

        // Paint the docked forms so their areas show in the picture.
        const QColor colours[] = {QColor(225, 235, 250), QColor(250, 250, 250), QColor(235, 235, 235),
                                  QColor(240, 230, 220)};
        for (int i = 0; i < 4; ++i) {
            QWidget* form = console.Modules()[i]->Form();
            // Without auto-fill the palette's Window colour is not painted, and the form's area
            // would not show in the grab.
            form->setAutoFillBackground(true);
            QPalette pal = form->palette();
            pal.setColor(QPalette::Window, colours[i]);
            form->setPalette(pal);
        }
        QApplication::processEvents();
        const QImage shot = window->grab().toImage();
        // grab() renders at device pixels, so the design size is scaled by the ratio.
        EXPECT_EQ(shot.size(), QSize(1132, 725) * window->devicePixelRatio());
        const QString out = qEnvironmentVariable("KOLBA_BINARY_DIR", ".") + "/mainf_screenshot.png";
        EXPECT_TRUE(shot.save(out));

        // Taken before teardown, while `dm` and its work value still exist.
        paramsIni = dm->KolbaWorkValue->Path_INI + "params.ini";
        window->close();
        console.DestroyModules();
        EXPECT_TRUE(AppMediator().ModuleList().empty());
        // Neither close() nor DestroyModules writes the settings.
        EXPECT_FALSE(QFileInfo::exists(paramsIni));
        window.reset();
        // Saved as the main window goes, while its texts are there for a failure's message.
        EXPECT_TRUE(QFileInfo::exists(paramsIni));
        ASSERT_TRUE(QFile::remove(paramsIni));
    }
    EXPECT_FALSE(QFileInfo::exists(paramsIni));  // and not again by the work value's end
    ModuleFactory().UnregisterAll();
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace
