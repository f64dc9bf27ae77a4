// The gallery module and form without a display: thumbnail texts, turns and
// crop frames, order, ticks, deletion, selection and the page commands.
#include "gallery_fixture.h"
#include "openfiles_fixtures.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace gallerytest;
using kolba::platform::TModalResult;

namespace {

// GalleryTopText appends the page number, counted from one, in brackets when multiIndex is 0 or
// more, so index 2 gives [3]. With -1 the name is left alone, even a name that already holds
// brackets.
TEST(GalleryRules, TopTextNamesThePageFromOne)
{
    struct Case {
        QString name;
        int multiIndex;
        QString text;
    };
    const Case cases[] = {{"ScanTmp_1.bmp", 0, "ScanTmp_1.bmp[1]"},
                          {"a.tif", 2, "a.tif[3]"},
                          {"photo.png", -1, "photo.png"},
                          {"x_PDF[2].bmp", -1, "x_PDF[2].bmp"}};
    for (const Case& c : cases)
        EXPECT_EQ(GalleryTopText(c.name, c.multiIndex), c.text);
}

TEST(GalleryRules, RotateStepsOfTheCounterClockwiseAngle)
{
    struct Case {
        int from;
        bool clockwise;
        int spin;
        int to;
    };
    // Clockwise always adds 270 and counter-clockwise adds 90, modulo 360. From 270, clockwise
    // gives 540 % 360 = 180; from 90, clockwise gives 360 % 360 = 0.
    const Case cases[] = {{0, true, 270, 270}, {270, true, 270, 180}, {180, true, 270, 90}, {90, true, 270, 0},
                          {0, false, 90, 90},  {90, false, 90, 180},  {270, false, 90, 0},  {180, false, 90, 270}};
    for (const Case& c : cases) {
        const TRotateStep s = NextRotate(c.from, c.clockwise);
        EXPECT_EQ(s.rotate_spin, c.spin) << c.from << (c.clockwise ? " cw" : " ccw");
        EXPECT_EQ(s.Rotate, c.to) << c.from << (c.clockwise ? " cw" : " ccw");
    }
}

TEST(GalleryRules, RotateCropFrameTurnsBothWays)
{
    const TCropFrame f{10, 20, 50, 80};  // on a page of 100 x 150 mm
    struct Case {
        int spin;
        TCropFrame out;
    };
    // On a W x H = 100 x 150 page, a turn of 90 maps the frame to (y0, W - x1, y1, W - x0) = (20,
    // 50, 80, 90). A turn of 270 gives (H - y1, x0, H - y0, x1) = (70, 10, 130, 50), and 180 gives
    // (W - x1, H - y1, W - x0, H - y0) = (50, 70, 90, 130).
    const Case cases[] = {{90, {20, 50, 80, 90}},
                          {270, {70, 10, 130, 50}},
                          {180, {50, 70, 90, 130}},
                          {360, {10, 20, 50, 80}},
                          {0, {10, 20, 50, 80}}};
    for (const Case& c : cases)
        EXPECT_EQ(RotateCropFrame(f, 100, 150, c.spin), c.out) << c.spin;
    // A quarter turn one way and back gives the frame again (the page is H x W after the first).
    EXPECT_EQ(RotateCropFrame(RotateCropFrame(f, 100, 150, 90), 150, 100, 270), f);
}

TEST(Gallery, InsertedThumbnailsCarryTextsIdentifiersAndTicks)
{
    GalleryFixture g;
    // The three TIFF pages are red, green and blue, so the thumbnail of index 2 can be told apart
    // from the first page.
    const QString tif = g.folder + "/a.tif";
    ASSERT_TRUE(openfilestest::makeTiff(tif, {Qt::red, Qt::green, Qt::blue}));
    struct Case {
        Record rec;
        QString path;
        QString top;
    };
    // Only the a.tif record is given a real file. The others are added without a path, so no
    // picture is loaded for them.
    const Case cases[] = {{{"ScanTmp_1.bmp", 0}, "", "ScanTmp_1.bmp[1]"},
                          {{"a.tif", 2}, tif, "a.tif[3]"},
                          {{"photo.png", -1}, "", "photo.png"}};
    int n = 0;
    for (const Case& c : cases) {
        const int id = c.path.isEmpty() ? g.add(c.rec) : g.addWithPath(c.rec, c.path);
        // Each thumbnail is appended, so its index is the count before it and n follows it.
        const int i = g.view().ImageCount() - 1;
        EXPECT_EQ(i, n++);
        EXPECT_EQ(g.view().ImageID(i), id);
        // The tag repeats the record id, and the bottom text numbers thumbnails from one.
        EXPECT_EQ(g.view().ImageTag(i), id);
        EXPECT_EQ(g.view().ImageTopText(i), c.top);
        EXPECT_EQ(g.view().ImageBottomText(i), QString::number(i + 1));
        EXPECT_TRUE(g.view().Checked(i));
        EXPECT_EQ(g.view().ThumbWidth(), 200);
    }
    // The thumbnail of page 3 of the TIFF shows page 3 (blue), not the first page.
    const QImage page = g.view().Image(1);
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(QColor(page.pixel(page.width() / 2, page.height() / 2)), QColor(Qt::blue));
    // The view is published in the shared state under the field name ImageGaleryImageenHanlde.
    EXPECT_EQ(g.wv().ImageGaleryImageenHanlde, &g.view());

    // An unreadable file still gets its thumbnail (without picture) and an error box.
    g.addWithPath({"gone.png"}, g.folder + "/gone.png");
    EXPECT_EQ(g.view().ImageCount(), 4);
    EXPECT_TRUE(g.view().Image(3).isNull());
    ASSERT_FALSE(g.dialogs.shown().isEmpty());
}

TEST(Gallery, TurningANonCurrentImageTurnsItsStoredFrame)
{
    struct Case {
        int rotate;
        bool clockwise;
        int newRotate;
        TCropFrame frame;
    };
    // Not turned before: the page is 100 x 150 mm. Turned by 90: it shows as 150 x 100.
    const Case cases[] = {{0, false, 90, {20, 50, 80, 90}},
                          {0, true, 270, {70, 10, 130, 50}},
                          {90, false, 180, {20, 100, 80, 140}},
                          {270, true, 180, {20, 10, 80, 50}}};
    // Third case: a page already turned by 90 counts as W = 150, H = 100. A counter-clockwise 90
    // then gives (20, 150 - 50, 80, 150 - 10) = (20, 100, 80, 140).
    for (const Case& c : cases) {
        GalleryFixture g;
        const int current = g.add({"cur.png"});
        // Per the comment above, 1000 x 1500 pixels at 254 dpi is the 100 x 150 mm page: 1000 /
        // 254 * 25.4 = 100.
        const int other = g.add({"other.png", -1, 1000, 1500, 254, {10, 20, 50, 80}, c.rotate});
        // The current record and the selected thumbnail differ, so the turn goes to the stored
        // frame of other. No TImageViewer_Rotate is sent, and the current record stays put.
        g.images().Locate("id", current);
        g.view().SetSelectedIndex(g.view().IndexOfID(other));
        g.probe.received.clear();
        if (c.clockwise)
            g.form()->btnRotateRight->click();
        else
            g.form()->acnIamgeRotate->trigger();
        EXPECT_EQ(g.field(other, "Rotate").toInt(), c.newRotate);
        const TCropFrame stored{g.field(other, "pos_x").toDouble(), g.field(other, "pos_y").toDouble(),
                                g.field(other, "pos1_x").toDouble(), g.field(other, "pos1_y").toDouble()};
        EXPECT_EQ(stored, c.frame) << c.rotate << (c.clockwise ? " cw" : " ccw");
        EXPECT_EQ(g.probe.count("TImageViewer_Rotate"), 0);
        EXPECT_EQ(g.currentId(), current);
        EXPECT_FALSE(g.wv().no_change);
        EXPECT_EQ(g.field(current, "Rotate").toInt(), 0);
    }
}

TEST(Gallery, TurningTheCurrentImageAsksTheViewerAndRestoresTheState)
{
    GalleryFixture g;
    g.add({"a.png"});
    const int cur = g.add({"b.png"});
    g.view().SetSelectedIndex(1);
    ASSERT_EQ(g.currentId(), cur);
    // The viewer writes the turned frame back with dsImages detached (as it does).
    g.probe.react = [&](TCustomCommand& c) {
        if (!c.Is<TImageViewer_Rotate>())
            return;
        g.dm->dsImages->SetDataSet(nullptr);
        g.wv().no_change = true;
        g.images().Edit();
        g.images().FieldByName("BorderChange").SetAsBoolean(true);
        g.images().Post();
        g.dm->dsImages->SetDataSet(g.dm->mdImages);
        g.wv().no_change = false;
    };
    // The thumbnail is copied first so that after the turn its size can be checked as transposed.
    const QImage before = g.view().Image(1);
    g.form()->btnRotateRight->click();
    EXPECT_EQ(g.probe.spins, (QList<int>{270}));
    EXPECT_EQ(g.field(cur, "Rotate").toInt(), 270);
    EXPECT_TRUE(g.field(cur, "BorderChange").toBool());
    EXPECT_EQ(g.field(cur, "pos_x").toDouble(), 10.0);  // the viewer turns this frame, not the gallery
    EXPECT_EQ(g.view().Image(1).size(), before.size().transposed());
    EXPECT_FALSE(g.wv().no_change);
    EXPECT_EQ(g.dm->dsImages->DataSet(), g.dm->mdImages);
    EXPECT_FALSE(g.images().ControlsDisabled());
    EXPECT_EQ(g.currentId(), cur);

    g.probe.spins.clear();
    g.form()->btnRotate180->click();  // two clockwise quarter turns
    EXPECT_EQ(g.probe.spins, (QList<int>{270, 270}));
    // The record held 270, and two more clockwise steps give 270 + 270 = 180, then 180 + 270 = 90.
    EXPECT_EQ(g.field(cur, "Rotate").toInt(), 90);

    // A viewer that fails half-way leaves neither the flag nor a detached data source behind.
    g.probe.react = [&](TCustomCommand& c) {
        if (c.Is<TImageViewer_Rotate>()) {
            g.dm->dsImages->SetDataSet(nullptr);
            g.wv().no_change = true;
            throw std::runtime_error("viewer failed");
        }
    };
    // The viewer throws after detaching the source and setting the flag. On the way out the form
    // must reattach dsImages, clear no_change and re-enable controls.
    EXPECT_THROW(g.form()->ImageRotateFULL(false), std::runtime_error);
    EXPECT_FALSE(g.wv().no_change);
    EXPECT_EQ(g.dm->dsImages->DataSet(), g.dm->mdImages);
    EXPECT_FALSE(g.images().ControlsDisabled());
}

// After opening (or a scan) the page shown is the last one added: its thumbnail is
// the selected one, so Rotate and Delete act on it without a click first.
TEST(Gallery, TheToolsActOnThePageShownAfterItWasAdded)
{
    GalleryFixture g;
    g.addFive();
    // addFive leaves the fifth thumbnail selected and its record, id 5, current.
    EXPECT_EQ(g.view().SelectedIndices(), (QList<int>{4}));
    EXPECT_EQ(g.currentId(), 5);
    g.probe.spins.clear();
    g.form()->btnRotateRight->click();
    EXPECT_EQ(g.field(5, "Rotate").toInt(), 270);
    EXPECT_EQ(g.probe.spins, (QList<int>{270}));  // the current image: the viewer turns it

    // The answer is queued before the action, so the delete confirmation gets Yes without a real
    // dialog.
    g.dialogs.QueueAnswer(TModalResult::Yes);
    g.form()->acnImageDelete->trigger();
    EXPECT_EQ(g.viewIds(), (QList<int>{1, 2, 3, 4}));
    EXPECT_EQ(g.recordIds(), (QList<int>{1, 2, 3, 4}));

    // Nothing selected: the tools take the current record's thumbnail.
    g.images().Locate("id", 2);
    g.view().SetSelectedIndex(-1);
    g.form()->acnIamgeRotate->trigger();
    EXPECT_EQ(g.field(2, "Rotate").toInt(), 90);
    g.view().SetSelectedIndex(-1);
    g.dialogs.clearShown();
    g.dialogs.QueueAnswer(TModalResult::Yes);
    g.form()->acnImageDelete->trigger();
    // Exactly one confirmation is shown for each delete.
    EXPECT_EQ(g.dialogs.shown().size(), 1);
    EXPECT_EQ(g.viewIds(), (QList<int>{1, 3, 4}));

    // A current record without a thumbnail: nothing would be deleted, nothing is asked.
    TMemData& ds = g.images();
    // This record gets no thumbnail. With nothing selected, delete has no target: no dialog is
    // shown, and 4 records and 3 thumbnails remain.
    ds.Append();
    ds.FieldByName("name_img").SetAsString("loose.png");
    ds.FieldByName("sort_id").SetAsInteger(9);
    ds.Post();
    g.view().SetSelectedIndex(-1);
    g.dialogs.clearShown();
    g.form()->acnImageDelete->trigger();
    EXPECT_TRUE(g.dialogs.shown().isEmpty());
    EXPECT_EQ(g.images().RecordCount(), 4);
    EXPECT_EQ(g.view().ImageCount(), 3);
}

TEST(Gallery, UpDownAndDragsRenumberSortId)
{
    GalleryFixture g;
    g.addFive();
    // The third of five goes to the top with two Up moves.
    g.view().SetSelectedIndex(2);
    g.form()->acnImageUP->trigger();
    g.form()->acnImageUP->trigger();
    EXPECT_EQ(g.viewIds(), (QList<int>{3, 1, 2, 4, 5}));
    // sort_id is renumbered from 0 along the view order after each move.
    EXPECT_EQ(g.field(3, "sort_id").toInt(), 0);
    EXPECT_EQ(g.field(1, "sort_id").toInt(), 1);
    EXPECT_EQ(g.field(2, "sort_id").toInt(), 2);
    EXPECT_EQ(g.recordIds(), g.viewIds());
    EXPECT_EQ(g.sortIds(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.view().SelectedIndex(), 0);

    struct Case {
        int selected;
        void (TfrmIamgeGalleryEN::*move)();
        QList<int> order;
        int selectedAfter;
    };
    // The handlers are called through member pointers. Up on the first and Down on the last change
    // neither order nor selection. Down on index 1 (id 1) swaps it with id 2 and moves the
    // selection to 2.
    const Case cases[] = {{0, &TfrmIamgeGalleryEN::acnImageUPExecute, {3, 1, 2, 4, 5}, 0},    // first stays
                          {4, &TfrmIamgeGalleryEN::acnImageDownExecute, {3, 1, 2, 4, 5}, 4},  // last stays
                          {1, &TfrmIamgeGalleryEN::acnImageDownExecute, {3, 2, 1, 4, 5}, 2}};
    for (const Case& c : cases) {
        g.view().SetSelectedIndex(c.selected);
        (g.form()->*c.move)();
        EXPECT_EQ(g.viewIds(), c.order);
        EXPECT_EQ(g.recordIds(), c.order);
        EXPECT_EQ(g.view().SelectedIndex(), c.selectedAfter);
    }

    // A drag with the mouse: the first thumbnail dropped in the lower half of the third.
    QWidget* vp = g.view().viewport();
    g.view().SetSelectedIndex(-1);
    const QPoint from = g.view().ThumbRect(0).center();
    // Four pixels above the bottom of item 2 lie in its lower half, so the drop goes after it, at
    // insert position 3.
    const QPoint to(from.x(), g.view().ItemRect(2).bottom() - 4);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    // The move is sent as a raw event with LeftButton held, which is the state a drag needs.
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    EXPECT_EQ(g.form()->fDragInsertPos, 3);
    EXPECT_TRUE(g.form()->vaR_drag_ok);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    // Moving id 3 from index 0 to insert position 3 gives {2, 1, 3, 4, 5}. sort_id is renumbered,
    // and the insert position is reset to -1.
    EXPECT_EQ(g.viewIds(), (QList<int>{2, 1, 3, 4, 5}));
    EXPECT_EQ(g.recordIds(), g.viewIds());
    EXPECT_EQ(g.sortIds(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(g.form()->fDragInsertPos, -1);
}

TEST(Gallery, DeleteAnsweredNoStillReselectsShowsAndRenumbers)
{
    GalleryFixture g;
    g.addFive();
    // Spoil the numbering so the renumbering shows.
    for (int id = 1; id <= 5; ++id) {
        g.images().Locate("id", id);
        g.images().Edit();
        g.images().FieldByName("sort_id").SetAsInteger(10 * id);
        g.images().Post();
    }
    // Record 1 is current but thumbnail 3 is selected. Even when the answer is No, delete makes
    // the selected thumbnail's record (id 4) current and shows it once.
    g.images().Locate("id", 1);
    g.view().SetSelectedIndex(3);
    g.probe.received.clear();
    g.dialogs.QueueAnswer(TModalResult::No);
    g.form()->acnImageDelete->trigger();
    ASSERT_EQ(g.dialogs.shown().size(), 1);
    EXPECT_EQ(g.dialogs.shown()[0].text, "Delete from image gallery?");
    EXPECT_EQ(g.images().RecordCount(), 5);
    EXPECT_EQ(g.view().ImageCount(), 5);
    EXPECT_EQ(g.currentId(), 4);  // the record of the selected thumbnail
    EXPECT_EQ(g.probe.count("TImageViewer_ShowCurImage"), 1);
    EXPECT_EQ(g.sortIds(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(g.wv().no_change);

    // Yes deletes the selected records and thumbnails, not the files.
    g.view().SetSelectedIndex(1);
    g.view().SetSelected(3, true);
    g.probe.received.clear();
    g.dialogs.QueueAnswer(TModalResult::Yes);
    g.form()->acnImageDelete->trigger();
    EXPECT_EQ(g.viewIds(), (QList<int>{1, 3, 5}));
    EXPECT_EQ(g.recordIds(), (QList<int>{1, 3, 5}));
    EXPECT_EQ(g.sortIds(), (QList<int>{0, 1, 2}));
    EXPECT_EQ(g.probe.count("TFooterWindow_Refresh"), 2);
    EXPECT_EQ(g.probe.count("TImageen_HideButtonGoOnlyOne"), 0);
    EXPECT_EQ(g.currentId(), g.view().ImageID(g.view().SelectedIndex()));
    // Only records and thumbnails are removed; the picture file stays on disk.
    EXPECT_TRUE(QFile::exists(g.folder + "/p2.png"));

    // Deleting the rest hides the per-thumbnail button.
    for (int i = 0; i < 3; ++i)
        g.view().SetSelected(i, true);
    g.dialogs.QueueAnswer(TModalResult::Yes);
    g.form()->acnImageDelete->trigger();
    EXPECT_EQ(g.view().ImageCount(), 0);
    EXPECT_EQ(g.images().RecordCount(), 0);
    EXPECT_EQ(g.probe.count("TImageen_HideButtonGoOnlyOne"), 1);

    // With an empty gallery nothing is asked.
    g.dialogs.clearShown();
    g.form()->acnImageDelete->trigger();
    EXPECT_TRUE(g.dialogs.shown().isEmpty());
}

TEST(Gallery, ClickSelectsTheRecordUnlessSeveralAreSelected)
{
    GalleryFixture g;
    g.addFive();
    QWidget* vp = g.view().viewport();
    g.probe.received.clear();
    // A plain click makes record 2 current and sends ShowCurImage, then the footer refresh, in
    // that order.
    QTest::mouseClick(vp, Qt::LeftButton, {}, g.view().ThumbRect(1).center());
    EXPECT_EQ(g.currentId(), 2);
    EXPECT_EQ(g.probe.received, (QStringList{"TImageViewer_ShowCurImage", "TFooterWindow_Refresh"}));
    EXPECT_FALSE(g.wv().no_change);

    g.probe.received.clear();
    // A control-click only extends the selection: no commands are sent and the current record
    // stays 2.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, g.view().ThumbRect(3).center());
    EXPECT_EQ(g.view().SelectedCount(), 2);
    EXPECT_EQ(g.currentId(), 2);
    EXPECT_TRUE(g.probe.received.isEmpty());
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, g.view().ThumbRect(4).center());
    EXPECT_EQ(g.currentId(), 2);

    // The keyboard moves one selection; Up on the first keeps it there.
    AppMediator().Send<TImageen_VK_DOWN>();
    // Down starts from the last selected index, 4, which is already the last, so nothing moves and
    // all three selections stay.
    EXPECT_EQ(g.view().SelectedIndex(), 4);  // from the last selected: already the last
    EXPECT_EQ(g.view().SelectedCount(), 3);
    g.view().SetSelectedIndex(1);
    // With one selection, Down moves it and makes the new thumbnail's record current: index 2 is
    // id 3.
    AppMediator().Send<TImageen_VK_DOWN>();
    EXPECT_EQ(g.view().SelectedIndex(), 2);
    EXPECT_EQ(g.currentId(), 3);
    g.view().SetSelectedIndex(0);
    AppMediator().Send<TImageen_VK_UP>();
    EXPECT_EQ(g.view().SelectedIndex(), 0);
}

TEST(Gallery, TicksReachTheRecordsAndLeaveNoChangeCleared)
{
    GalleryFixture g;
    g.addFive();
    g.images().Locate("id", 2);
    // Clicking the box of thumbnail 3 unticks record 4. Per the final check, this also makes
    // record 4 current.
    QTest::mouseClick(g.view().viewport(), Qt::LeftButton, {}, g.view().CheckboxRect(3).center());
    EXPECT_FALSE(g.field(4, "check_img").toBool());
    EXPECT_FALSE(g.wv().no_change);

    struct Case {
        QAction* action;
        bool ticked;
    };
    const Case cases[] = {{g.form()->acnUnCheckAll, false}, {g.form()->acnCheckAll, true}};
    for (const Case& c : cases) {
        c.action->trigger();
        for (int id = 1; id <= 5; ++id) {
            EXPECT_EQ(g.field(id, "check_img").toBool(), c.ticked) << id;
            EXPECT_EQ(g.view().Checked(id - 1), c.ticked);
        }
        EXPECT_FALSE(g.wv().no_change);
        EXPECT_FALSE(g.images().ControlsDisabled());
    }
    EXPECT_EQ(g.currentId(), 4);  // the tick located its record; CheckAll returned there
}

TEST(Gallery, ThumbButtonAssemblesOnlyATickedImageWithAPage)
{
    GalleryFixture g;
    g.addFive();
    AppMediator().Send<TImageen_ShowButtonGoOnlyOne>();
    ASSERT_EQ(g.view().ThumbButtons().count, 1);
    EXPECT_EQ(g.view().HintAt(g.view().ButtonRect(0, 0).center()), TextOf("btnCustomAssembly"));
    // A page is made from image 2 with number 1, and then image 3 is unticked, giving one case for
    // each rule.
    TMemData& as = *g.dm->mdAssembly;
    as.Append();
    as.FieldByName("kod_img").SetAsInteger(2);
    as.FieldByName("num").SetAsInteger(1);
    as.Post();
    g.images().Locate("id", 3);
    g.images().Edit();
    g.images().FieldByName("check_img").SetAsBoolean(false);
    g.images().Post();

    struct Case {
        int thumb;
        bool assembles;
    };
    const Case cases[] = {{2, false},  // unticked
                          {3, false},  // no page made from it
                          {1, true}};
    for (const Case& c : cases) {
        g.ops.assemblies.clear();
        g.window.pages.clear();
        QTest::mouseClick(g.view().viewport(), Qt::LeftButton, {}, g.view().ButtonRect(c.thumb, 0).center());
        // Clicking the button also makes its thumbnail's record current, and thumb + 1 is that
        // record's id.
        EXPECT_EQ(g.currentId(), c.thumb + 1);  // the button's thumbnail is the current image
        EXPECT_EQ(g.ops.assemblies, c.assembles ? QList<bool>{true} : QList<bool>{}) << c.thumb;
        EXPECT_EQ(g.window.pages, c.assembles ? QList<int>{1} : QList<int>{});
    }
    // After the loop the field holds 2, the id of the last clicked thumbnail's record.
    EXPECT_EQ(g.wv().cur_record_pos_image, 2);
    AppMediator().Send<TImageen_HideButtonGoOnlyOne>();
    EXPECT_EQ(g.view().ThumbButtons().count, 0);
}

TEST(Gallery, PageCommandsSwitchViewsAndToolBars)
{
    GalleryFixture g;
    g.addFive();
    EXPECT_EQ(g.window.widths, (QList<int>{250}));
    EXPECT_TRUE(g.form()->btnSaveOneImage->isHidden());  // hidden under the name Kolba
    TMemData& as = *g.dm->mdAssembly;
    // Two assembled pages are made from images 2 and 4, numbered 1 and 2. The append command is
    // sent while each record is still being inserted, before Post.
    for (int kod : {2, 4}) {
        as.Append();
        as.FieldByName("kod_img").SetAsInteger(kod);
        as.FieldByName("num").SetAsInteger(kod / 2);
        as.FieldByName("name_img").SetAsString(QStringLiteral("Assembly_%1.png").arg(kod / 2));
        as.FieldByName("image_path").SetAsString(g.folder + "/p1.png");
        AppMediator().Send<TImageen_AppendImageAssembly>();  // while the record is being inserted
        as.Post();
    }
    auto& av = *g.form()->ImageEnMViewAssembly;
    ASSERT_EQ(av.ImageCount(), 2);
    EXPECT_EQ(av.ImageID(1), 4);
    EXPECT_EQ(av.ImageTopText(1), "Assembly_2.png");
    EXPECT_EQ(av.ImageBottomText(1), "2");

    g.view().SetSelectedIndex(3);
    g.probe.received.clear();
    // Hiding the image tools disables both tool bars and swaps the gallery view for the assembly
    // view. It also shows the selected thumbnail's record (id 4) once.
    AppMediator().Send<THideImageTools>();
    EXPECT_FALSE(g.form()->tbImageGallery->isEnabled());
    EXPECT_FALSE(g.form()->tbImageGalleryShowMode->isEnabled());
    EXPECT_TRUE(av.isVisible());
    EXPECT_FALSE(g.view().isVisible());
    EXPECT_EQ(g.currentId(), 4);
    EXPECT_EQ(g.probe.count("TImageViewer_ShowCurImage"), 1);

    // Double click on an assembled page selects its source image and shows the gallery page.
    av.SetSelectedIndex(1);
    // Double-clicking page 1 (built from image 4) makes record 4 current and selects its
    // thumbnail, index 3. It also switches to window page 0.
    g.form()->ImageEnMViewAssemblyDblClick(1);
    EXPECT_EQ(g.wv().cur_record_pos_image, 4);
    EXPECT_EQ(g.view().SelectedIndex(), 3);
    EXPECT_EQ(as.FieldByName("kod_img").AsInteger(), 4);
    EXPECT_EQ(g.window.pages, (QList<int>{0}));

    AppMediator().Send<TShowImageTools>();
    EXPECT_TRUE(g.form()->tbImageGallery->isEnabled());
    EXPECT_TRUE(g.view().isVisible());
    EXPECT_FALSE(av.isVisible());
    EXPECT_EQ(as.FieldByName("kod_img").AsInteger(), 4);  // kept on the selected page

    g.probe.received.clear();
    // Clearing empties both views and hides the per-thumbnail button.
    AppMediator().Send<TImageen_ClearImageGalery>();
    EXPECT_EQ(g.view().ImageCount(), 0);
    EXPECT_EQ(av.ImageCount(), 0);
    EXPECT_EQ(g.probe.count("TImageen_HideButtonGoOnlyOne"), 1);
}

TEST(Gallery, ImageOptionsStoreTheAdjustmentsOnOk)
{
    GalleryFixture g;
    g.addFive();
    g.images().Locate("id", 2);
    struct Case {
        TModalResult result;
        int bright;
        QString option;
    };
    const Case cases[] = {{TModalResult::Cancel, 0, ""}, {TModalResult::Ok, 15, "1"}};
    for (const Case& c : cases) {
        // ExecImgOptions is replaced so the dialog returns at once. On Ok it sets brightness 15,
        // as the slider would.
        g.form()->ExecImgOptions = [&] {
            if (c.result == TModalResult::Ok)
                g.wv().SetBrightness(15);  // what the dialog does with its slider
            return c.result;
        };
        g.probe.received.clear();
        g.form()->btnOption->click();
        // Cancel stores nothing. Ok writes the brightness and sets imgOption to "1". Either way
        // the image is shown once and no_change ends cleared.
        EXPECT_EQ(g.field(2, "brightness").toInt(), c.bright);
        EXPECT_EQ(g.field(2, "imgOption").toString(), c.option);
        EXPECT_EQ(g.probe.count("TImageViewer_ShowCurImage"), 1);
        EXPECT_FALSE(g.wv().no_change);
        EXPECT_FALSE(g.images().ControlsDisabled());
        EXPECT_TRUE(g.dm->ZoomItems()[2]->isChecked());  // 50 %
    }
    // The copy action records one empty string in ops.copies.
    g.form()->acnCopyToClipboard->trigger();
    EXPECT_EQ(g.ops.copies, QStringList{QString()});
}

}  // namespace
