// The gallery inside the whole main window: images made here are appended,
// ticked, reordered, dragged and turned through the widgets; the records
// follow; a screenshot of the window with gallery and viewer is saved.
#include "Pattern/uAppConsole.h"
#include "Pattern/uCommands.h"
#include "Pattern/uModuleFactory.h"
#include "TestEnv.h"
#include "output/uAssemblyOptionModule.h"
#include "platform/DialogService.h"
#include "shell/MainF.h"
#include "shell/dmHead.h"
#include "shell/uFooterAppModule.h"
#include "workspace/ImageGalleryENF.h"
#include "workspace/uImageGalleryAppModuleEN.h"
#include "workspace/uImageViewerAppModule.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A page of w x h pixels at 100 dpi with a coloured band, a circle and its name.
QString makePage(const QString& folder, const QString& name, int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 0, w, h / 6, colour);
    p.setPen(QPen(colour.darker(), 6));
    p.drawEllipse(QPoint(w / 2, h / 2), w / 4, w / 4);
    QFont f = p.font();
    f.setPixelSize(h / 10);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QRect(0, h * 3 / 4, w, h / 6), Qt::AlignCenter, name);
    p.end();
    // 3937 dots per metre is 100 dpi (100 / 0.0254 ≈ 3937), which matches the img_dpi of 100
    // recorded for each page below.
    img.setDotsPerMeterX(3937);
    img.setDotsPerMeterY(3937);
    const QString path = folder + "/" + name;
    // A failed save is recorded as a test failure, but the path is still returned, so the loop
    // goes on.
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

TEST(GalleryGui, TicksReordersAndTurnsThroughTheWidgets)
{
    kolba::test::TestEnv env;
    kolba::platform::ScriptedDialogService dialogs;
    // Dialogs go through the scripted service, so any dialog raised is recorded rather than shown;
    // the list must be empty at the end, and the service is cleared after the scope.
    kolba::platform::SetDialogs(&dialogs);
    TModuleFactory& f = ModuleFactory();
    // The creators must be registered before the console builds its modules, and they are
    // unregistered only after the window, console and data module are destroyed.
    f.RegisterCreator(mtImageGallery, [] { return std::make_unique<TImageGalleryAppModuleEN>(); });
    f.RegisterCreator(mtImageViewer, [] { return std::make_unique<TImageViewerAppModule>(); });
    f.RegisterCreator(mtFooter, [] { return std::make_unique<TFooterAppModule>(); });
    f.RegisterCreator(mtAssemblyOption, [] { return std::make_unique<TAssemblyOptionAppModule>(); });
    {
        auto dm = std::make_unique<TDataModHead>();
        std::unique_ptr<TMainF> window;
        // The first callback builds the main window that the test drives; the second does nothing.
        TAppConsole console([&] { window = std::make_unique<TMainF>(QStringList{}); }, [] {});
        console.DataModuleCreate();
        // The cast takes module 0 to be the gallery module, so the test depends on the gallery
        // being created first.
        auto* gallery = static_cast<TImageGalleryAppModuleEN*>(console.Modules()[0])->GalleryForm();
        ASSERT_NE(gallery, nullptr);
        window->resize(1132, 725);
        window->show();
        QApplication::processEvents();
        EXPECT_EQ(window->pnlLeft->width(), 250);

        // Three pages, appended as opening a file does.
        const QString folder = env.root() + "/pages";
        QDir().mkpath(folder);
        TMemData& ds = *dm->mdImages;
        TmdKolbaWorkValue& wv = *dm->KolbaWorkValue;
        ds.Open();
        const QColor colours[] = {QColor(200, 60, 60), QColor(60, 160, 60), QColor(60, 90, 200)};
        const QSize sizes[] = {{827, 1169}, {1169, 827}, {600, 900}};
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("page%1.png").arg(i + 1);
            const QString path = makePage(folder, name, sizes[i].width(), sizes[i].height(), colours[i]);
            // The page size is in millimetres at 100 dpi, e.g. 827 px / 100 × 25.4 = 210.058 mm.
            // The frame is then inset 15 mm on the left and right, 20 mm at the top and 25 mm at
            // the bottom, so pos1_x = 195.058.
            const double wmm = sizes[i].width() / 100.0 * 25.4, hmm = sizes[i].height() / 100.0 * 25.4;
            // no_change stays true while the record is filled and the append message is sent. It
            // is cleared before the sort message.
            wv.no_change = true;
            ds.DisableControls();
            ds.Append();
            ds.FieldByName("pos_x").SetAsFloat(15);
            ds.FieldByName("pos_y").SetAsFloat(20);
            ds.FieldByName("pos1_x").SetAsFloat(wmm - 15);
            ds.FieldByName("pos1_y").SetAsFloat(hmm - 25);
            ds.FieldByName("check_img").SetAsBoolean(true);
            ds.FieldByName("sort_id").SetAsInteger(ds.RecordCount());
            ds.FieldByName("image_path").SetAsString(path);
            ds.FieldByName("name_img").SetAsString(name);
            // MultiIndex -1 marks a single-page file, as the "#-1" entries in the store test show.
            ds.FieldByName("MultiIndex").SetAsInteger(-1);
            ds.FieldByName("Rotate").SetAsInteger(0);
            ds.FieldByName("img_width").SetAsInteger(sizes[i].width());
            ds.FieldByName("img_height").SetAsInteger(sizes[i].height());
            ds.FieldByName("img_dpi").SetAsInteger(100);
            ds.Post();
            ds.EnableControls();
            AppMediator().Send<TImageen_AppendImage>();
            wv.no_change = false;
            AppMediator().Send<TImageen_SortID>();
        }
        window->ShowPage(0);
        AppMediator().Send<TImageViewer_ShowCurImage>();
        QApplication::processEvents();

        kolba::platform::TThumbnailView& view = *gallery->ImageEnMView1;
        ASSERT_EQ(view.ImageCount(), 3);
        EXPECT_EQ(view.ImageTopText(0), "page1.png");
        QWidget* vp = view.viewport();
        // Reads the id at a row position, giving the dataset's order.
        auto idAt = [&](int row) { return ds.ValueAt(row, "id").toInt(); };
        // Moves to the record with that id, reads one field, then returns to the record that was
        // current. This keeps the current record, which the later clicks and checks rely on,
        // unchanged.
        auto fieldOf = [&](int id, const char* name) {
            const int keep = ds.FieldByName("id").AsInteger();
            ds.Locate("id", id);
            const QVariant v = ds.FieldByName(name).Value();
            ds.Locate("id", keep);
            return v;
        };

        // Untick the second page with its check box.
        QTest::mouseClick(vp, Qt::LeftButton, {}, view.CheckboxRect(1).center());
        // Ids follow append order (1, 2, 3), so id 2 is the second page and the one at index 1.
        EXPECT_FALSE(fieldOf(2, "check_img").toBool());
        EXPECT_TRUE(fieldOf(1, "check_img").toBool());

        // Select the third page and move it up with the tool button.
        view.EnsureVisible(2);
        // EnsureVisible scrolls first because ThumbRect gives viewport coordinates, and the click
        // must land inside the viewport.
        QTest::mouseClick(vp, Qt::LeftButton, {}, view.ThumbRect(2).center());
        EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
        QTest::mouseClick(gallery->btnUP, Qt::LeftButton);
        // btnUP swaps the selected third record with the one above it, giving ids 1, 3, 2; id 3
        // then takes sort_id 1.
        EXPECT_EQ((QList<int>{idAt(0), idAt(1), idAt(2)}), (QList<int>{1, 3, 2}));
        EXPECT_EQ(fieldOf(3, "sort_id").toInt(), 1);

        // Drag the first page below the last.
        view.EnsureVisible(0);
        const QPoint from = view.ThumbRect(0).center();
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        view.EnsureVisible(2);
        // The drop point is near the last item's bottom. It is clamped to the viewport height
        // minus 2 so it stays inside the viewport.
        const QPoint to(from.x(), std::min(view.ItemRect(2).bottom() - 4, vp->height() - 2));
        // The move is sent directly with the left button held, so the view sees a drag between the
        // press and the release.
        QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        // Dropping the first page below the last gives 3, 2, 1 in both the view and the dataset,
        // and id 1 ends with sort_id 2.
        EXPECT_EQ((QList<int>{view.ImageID(0), view.ImageID(1), view.ImageID(2)}), (QList<int>{3, 2, 1}));
        EXPECT_EQ((QList<int>{idAt(0), idAt(1), idAt(2)}), (QList<int>{3, 2, 1}));
        EXPECT_EQ(fieldOf(1, "sort_id").toInt(), 2);

        // Turn the current page (the third one, now first) to the left with the tool button.
        view.EnsureVisible(0);
        QTest::mouseClick(vp, Qt::LeftButton, {}, view.ThumbRect(0).center());
        ASSERT_EQ(ds.FieldByName("id").AsInteger(), 3);
        // pos1_x is kept so the test can show that the viewer rewrote the frame after the turn.
        const double x1Before = ds.FieldByName("pos1_x").AsFloat();
        QTest::mouseClick(gallery->btnRotate, Qt::LeftButton);
        EXPECT_EQ(fieldOf(3, "Rotate").toInt(), 90);
        EXPECT_EQ(ds.FieldByName("id").AsInteger(), 3);
        // After the turn, no_change must be cleared, and dsImages must still be bound to mdImages.
        EXPECT_FALSE(wv.no_change);
        EXPECT_EQ(dm->dsImages->DataSet(), dm->mdImages);
        // The viewer turned the frame with the page and wrote it back.
        EXPECT_TRUE(fieldOf(3, "BorderChange").toBool());
        EXPECT_NE(fieldOf(3, "pos1_x").toDouble(), x1Before);
        QApplication::processEvents();

        const QImage shot = window->grab().toImage();
        // The screenshot is written to KOLBA_BINARY_DIR, or to the current directory when that
        // variable is unset.
        const QString out = qEnvironmentVariable("KOLBA_BINARY_DIR", ".") + "/gallery_screenshot.png";
        EXPECT_TRUE(shot.save(out));
        // Any dialog shown fails the test, and the text of the first one is printed.
        EXPECT_TRUE(dialogs.shown().isEmpty()) << dialogs.shown().value(0).text.toStdString();

        // The modules are destroyed while the window still exists; only then is the window freed.
        window->close();
        console.DestroyModules();
        window.reset();
    }
    // Runs after the scope has destroyed the window, console and data module, so nothing still
    // uses the creators or the scripted dialogs.
    ModuleFactory().UnregisterAll();
    kolba::platform::SetDialogs(nullptr);
}

}  // namespace
