// The thumbnail view: texts, identifiers, selection, check boxes, buttons,
// moving, drag reordering and quarter turns, driven with real mouse events.
#include "platform/ThumbnailView.h"

#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using kolba::platform::TThumbnailView;

namespace {

// An opaque image of one colour, so thumbnails differ only by colour.
QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// A view of n thumbnails with identifiers 10, 20, ... and top texts "t0", "t1", ...
struct Fixture {
    // Multi-select and check boxes are on for every test, and each thumbnail gets id and tag 10 *
    // (i + 1). Showing the view and running events lets it lay out before ThumbRect and mouse
    // positions are used.
    explicit Fixture(int n, int width = 250, int height = 1100)
    {
        view.resize(width, height);
        view.SetMultiSelect(true);
        view.SetCheckboxesVisible(true);
        for (int i = 0; i < n; ++i) {
            const int at = view.AppendImage(solid(40, 30, QColor(20 * i, 100, 200)));
            view.SetImageID(at, 10 * (i + 1));
            view.SetImageTag(at, 10 * (i + 1));
            view.SetImageTopText(at, QStringLiteral("t%1").arg(i));
        }
        view.show();
        QApplication::processEvents();
    }
    // Identifiers in display order, the form the move tests compare.
    QList<int> ids() const
    {
        QList<int> out;
        for (int i = 0; i < view.ImageCount(); ++i)
            out.push_back(view.ImageID(i));
        return out;
    }
    QPoint centre(int i) const { return view.ThumbRect(i).center(); }
    // Positions are in viewport coordinates, which is where ThumbRect lies and where the view
    // takes mouse events.
    void click(int i, Qt::KeyboardModifiers mods = {})
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, mods, centre(i));
    }
    TThumbnailView view;
};

TEST(ThumbnailView, KeepsIdentifiersTagsAndTexts)
{
    Fixture f(3);
    EXPECT_EQ(f.view.ImageCount(), 3);
    EXPECT_EQ(f.ids(), (QList<int>{10, 20, 30}));
    EXPECT_EQ(f.view.IndexOfID(20), 1);
    EXPECT_EQ(f.view.IndexOfID(99), -1);
    EXPECT_EQ(f.view.ImageTag(2), 30);
    EXPECT_EQ(f.view.ImageTopText(1), "t1");
    EXPECT_EQ(f.view.ImageID(7), -1);  // out of range reads as none

    struct Case {
        QString text;
        bool cut;
    };
    // A short name is shown whole, 200 W's plus a suffix is too wide and gets cut, and empty stays
    // empty.
    const Case cases[] = {{"ScanTmp_1.bmp[1]", false}, {QString(200, 'W') + ".tif[3]", true}, {"", false}};
    for (const Case& c : cases) {
        f.view.SetImageTopText(0, c.text);
        f.view.SetImageBottomText(0, c.text);
        const QString shown = f.view.DisplayedTopText(0);
        // Top and bottom texts are cut the same way.
        EXPECT_EQ(f.view.DisplayedBottomText(0), shown);
        if (c.cut) {
            EXPECT_LT(shown.size(), c.text.size());
            EXPECT_TRUE(shown.startsWith("WWW")) << shown.toStdString();  // kept from the left
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // The cut text, ellipsis included, fits within the item's width.
            EXPECT_LE(f.view.fontMetrics().horizontalAdvance(shown), f.view.ItemRect(0).width());
        } else {
            EXPECT_EQ(shown, c.text);
        }
        EXPECT_EQ(f.view.ImageTopText(0), c.text);  // the stored text stays whole
    }
}

// A thumbnail may show a part of a picture it shares: the part is what it shows,
// what it hands out and what it turns.
TEST(ThumbnailView, ShowsThePartOfASharedPicture)
{
    Fixture f(0);
    // A black base makes anything outside the drawn picture read black, telling it apart from the
    // square's white.
    QPalette dark = f.view.palette();
    dark.setColor(QPalette::Base, Qt::black);
    f.view.setPalette(dark);
    // White 200 x 200 square with a red 100-pixel-wide stripe over columns 50 to 149. That stripe
    // is the part the thumbnail is given.
    QImage square(200, 200, QImage::Format_BGR888);
    square.fill(Qt::white);
    const QRect part(50, 0, 100, 200);
    QPainter(&square).fillRect(part, QColor(200, 30, 30));
    const int i = f.view.AppendImage(square, part);
    // Image hands out only the part, not the shared square.
    EXPECT_EQ(f.view.Image(i), square.copy(part));
    // Drawn: the part fills the picture area's height, centred, with no white of the square.
    QImage shot(f.view.viewport()->size(), QImage::Format_RGB32);
    shot.fill(Qt::black);
    f.view.viewport()->render(&shot);
    const QRect t = f.view.ThumbRect(i);
    EXPECT_EQ(QColor(shot.pixel(t.center())), QColor(200, 30, 30));
    // Red 45 pixels left of centre and black base 55 pixels left means the part is drawn between
    // 90 and 110 pixels wide, with none of the square's white beside it.
    EXPECT_EQ(QColor(shot.pixel(t.center().x() - 45, t.center().y())), QColor(200, 30, 30));
    EXPECT_EQ(QColor(shot.pixel(t.center().x() - 55, t.center().y())), QColor(Qt::black));
    f.view.RotateImage(i, true);
    // The turn applies to the part, so 100 x 200 becomes 200 x 100.
    EXPECT_EQ(f.view.Image(i).size(), QSize(200, 100));
    // A part that is the whole picture, or none, is the picture.
    const int j = f.view.AppendImage(square, square.rect());
    EXPECT_EQ(f.view.Image(j), square);
}

TEST(ThumbnailView, MovesOneOrTheSelectedThumbnails)
{
    struct Case {
        int from, to;
        QList<int> order;
    };
    // MoveImage takes the thumbnail out at from and puts it in at to. For example, 2 → 0 turns
    // 10,20,30,40,50 into 30,10,20,40,50, and a target past the end lands last.
    const Case moves[] = {{2, 0, {30, 10, 20, 40, 50}},
                          {0, 4, {20, 30, 40, 50, 10}},
                          {1, 2, {10, 30, 20, 40, 50}},
                          {3, 3, {10, 20, 30, 40, 50}},
                          {4, 9, {10, 20, 30, 40, 50}}};  // clamped to the last place
    for (const Case& c : moves) {
        Fixture f(5);
        f.view.SetSelectedIndex(c.from);
        f.view.MoveImage(c.from, c.to);
        EXPECT_EQ(f.ids(), c.order) << c.from << "->" << c.to;
        EXPECT_EQ(f.view.ImageID(f.view.SelectedIndex()), 10 * (c.from + 1));  // selection follows
    }

    struct GroupCase {
        QList<int> selected;
        int before;
        QList<int> order;
    };
    // The selected thumbnails move as a block, in list order, in front of the first unselected
    // thumbnail at or after before, or to the end. For example, {1, 3} before 3: 40 at index 3 is
    // selected, so 20 and 40 go in front of 50, giving 10,30,20,40,50.
    const GroupCase groups[] = {{{3, 1}, 0, {20, 40, 10, 30, 50}}, {{0, 1}, 5, {30, 40, 50, 10, 20}},
                                {{0, 4}, 2, {20, 10, 50, 30, 40}}, {{2}, 2, {10, 20, 30, 40, 50}},
                                {{2}, 3, {10, 20, 30, 40, 50}},    {{1, 3}, 3, {10, 30, 20, 40, 50}}};
    for (const GroupCase& c : groups) {
        Fixture f(5);
        // Start with nothing selected so only the listed thumbnails move.
        f.view.SetSelectedIndex(-1);
        for (int i : c.selected)
            f.view.SetSelected(i, true);
        f.view.MoveSelected(c.before);
        EXPECT_EQ(f.ids(), c.order) << "before " << c.before;
        QList<int> selectedIds;
        for (int i : f.view.SelectedIndices())
            selectedIds.push_back(f.view.ImageID(i));
        QList<int> expected;
        for (int i : c.selected)
            expected.push_back(10 * (i + 1));
        // The selection keeps its own order ({3, 1} reads back as 40 then 20) even though the
        // block moved in list order.
        EXPECT_EQ(selectedIds, expected);  // still selected, in selection order
    }
}

TEST(ThumbnailView, ClicksSelectAndControlClicksAddInSelectionOrder)
{
    Fixture f(4);
    // ImageSelect is recorded with the index that became current.
    QSignalSpy select(&f.view, &TThumbnailView::ImageSelect);
    f.click(2);
    EXPECT_EQ(f.view.SelectedIndex(), 2);
    EXPECT_EQ(f.view.SelectedCount(), 1);
    f.click(0, Qt::ControlModifier);
    f.click(3, Qt::ControlModifier);
    EXPECT_EQ(f.view.SelectedIndices(), (QList<int>{2, 0, 3}));
    // The latest control-clicked thumbnail becomes the current one.
    EXPECT_EQ(f.view.SelectedIndex(), 3);
    ASSERT_EQ(select.count(), 3);
    // One signal per click; the second carries index 0.
    EXPECT_EQ(select.at(1).at(0).toInt(), 0);

    f.click(0, Qt::ControlModifier);  // toggles off
    EXPECT_EQ(f.view.SelectedIndices(), (QList<int>{2, 3}));
    // The thumbnail just deselected does not become the current one.
    ASSERT_EQ(select.count(), 4);
    // After 0 is toggled off, the signal names 3, the latest still selected.
    EXPECT_EQ(select.at(3).at(0).toInt(), 3);
    f.click(3, Qt::ControlModifier);
    f.click(2, Qt::ControlModifier);  // the last one off: nothing is current
    EXPECT_TRUE(f.view.SelectedIndices().isEmpty());
    // Deselecting 3 made 2 current and emitted once. Emptying the selection emitted nothing, so
    // there are five signals, not six.
    EXPECT_EQ(select.count(), 5);
    EXPECT_EQ(select.at(4).at(0).toInt(), 2);

    f.click(1);  // a plain click starts again
    EXPECT_EQ(f.view.SelectedIndices(), (QList<int>{1}));

    f.view.SetMultiSelect(false);
    f.click(2, Qt::ControlModifier);
    // In single-select mode a control-click replaces the selection.
    EXPECT_EQ(f.view.SelectedIndices(), (QList<int>{2}));

    // Programmatic selection emits nothing; deleting drops the thumbnail from it.
    select.clear();
    f.view.SetMultiSelect(true);
    f.view.SetSelectedIndex(0);
    f.view.SetSelected(3, true);
    EXPECT_EQ(select.count(), 0);
    f.view.DeleteImage(0);
    // Selection held 0 and 3. Deleting 0 drops it and shifts 3 down to 2.
    EXPECT_EQ(f.view.SelectedIndices(), (QList<int>{2}));
    EXPECT_EQ(f.ids(), (QList<int>{20, 30, 40}));
    // Arrow keys move one selection; the ends keep it.
    f.view.SetSelectedIndex(0);
    select.clear();
    struct Key {
        Qt::Key key;
        int selected;
    };
    // Starting at 0 in a one-column list of three, Up and Down move by one, and so do Right and
    // Left. Up at the first thumbnail and Down at the last change nothing.
    const Key keys[] = {{Qt::Key_Up, 0}, {Qt::Key_Down, 1}, {Qt::Key_Right, 2}, {Qt::Key_Down, 2}, {Qt::Key_Left, 1}};
    for (const Key& k : keys) {
        QTest::keyClick(&f.view, k.key);
        EXPECT_EQ(f.view.SelectedIndex(), k.selected);
    }
    // Only the three actual changes emitted; the presses at the ends did not.
    EXPECT_EQ(select.count(), 3);
    f.view.Clear();
    EXPECT_EQ(f.view.ImageCount(), 0);
    // Clear also resets the current index to -1.
    EXPECT_EQ(f.view.SelectedIndex(), -1);
}

TEST(ThumbnailView, CheckBoxClickTogglesWithoutSelecting)
{
    Fixture f(3);
    f.view.SetSelectedIndex(0);
    QSignalSpy ticks(&f.view, &TThumbnailView::CheckboxClick);
    QSignalSpy select(&f.view, &TThumbnailView::ImageSelect);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.CheckboxRect(2).center());
    EXPECT_TRUE(f.view.Checked(2));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.view.CheckboxRect(2).center());
    EXPECT_FALSE(f.view.Checked(2));
    ASSERT_EQ(ticks.count(), 2);
    // The signal carries the thumbnail index and the new checked state.
    EXPECT_EQ(ticks.at(0).at(0).toInt(), 2);
    EXPECT_TRUE(ticks.at(0).at(1).toBool());
    EXPECT_FALSE(ticks.at(1).at(1).toBool());
    EXPECT_EQ(select.count(), 0);
    // The check-box clicks left the selection at 0 and emitted no ImageSelect.
    EXPECT_EQ(f.view.SelectedIndex(), 0);

    f.view.SetAllChecked(true);
    EXPECT_TRUE(f.view.Checked(0) && f.view.Checked(1) && f.view.Checked(2));
    EXPECT_EQ(ticks.count(), 2);  // setting from code is silent

    f.view.SetCheckboxesVisible(false);  // without boxes a click there selects
    f.click(1);
    EXPECT_EQ(f.view.SelectedIndex(), 1);
}

TEST(ThumbnailView, ButtonsReportClicksAndHints)
{
    Fixture f(2);
    QPixmap pm(16, 16);
    pm.fill(Qt::red);
    // Both callbacks are called by the view with a button index, one for the icon drawn and one
    // for the hint.
    f.view.GetThumbButton = [&](int) { return QIcon(pm); };
    f.view.GetButtonHint = [](int b) { return b == 0 ? QStringLiteral("Custom Edit ") : QString(); };
    // With these settings there is one 16-pixel button, 3 pixels in from the thumbnail's top right
    // corner, as the checks below show.
    f.view.SetThumbButtons({1, 16, 3, 3});
    const QRect b = f.view.ButtonRect(1, 0);
    const QRect t = f.view.ThumbRect(1);
    EXPECT_EQ(b.size(), QSize(16, 16));
    EXPECT_EQ(b.right(), t.right() - 3);
    EXPECT_EQ(b.top(), t.top() + 3);
    // A second button index has no rectangle.
    EXPECT_TRUE(f.view.ButtonRect(1, 1).isNull());

    QSignalSpy clicks(&f.view, &TThumbnailView::ThumbButtonClick);
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, b.center());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
    // The arguments are the thumbnail index, then the button index.
    EXPECT_EQ(clicks.at(0).at(1).toInt(), 0);
    EXPECT_EQ(f.view.HintAt(b.center()), "Custom Edit ");
    // Over the button the hint comes from the callback, kept verbatim with its trailing blank.
    // Elsewhere on the thumbnail it is the top text.
    EXPECT_EQ(f.view.HintAt(f.centre(1)), "t1");

    const QImage shot = f.view.viewport()->grab().toImage();
    // The icon from the callback is drawn at the button's place.
    EXPECT_EQ(QColor(shot.pixel(b.center())), QColor(Qt::red));

    f.view.SetThumbButtons({});
    EXPECT_TRUE(f.view.ButtonRect(1, 0).isNull());
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, b.center());
    // With no buttons the rectangle is null and a click there emits nothing.
    EXPECT_EQ(clicks.count(), 1);
}

TEST(ThumbnailView, SelectionFrameIsTwoPixelsOfTheSelectionColour)
{
    Fixture f(2);
    f.view.SetCheckboxesVisible(false);
    f.view.SetSelectedIndex(1);
    const QImage shot = f.view.viewport()->grab().toImage();
    const QRect t = f.view.ThumbRect(1);
    const QColor frame = QColor::fromRgb(TThumbnailView::kSelectionColor);
    EXPECT_EQ(frame, QColor(0x32, 0x97, 0xFC));
    const int y = t.center().y();
    EXPECT_EQ(QColor(shot.pixel(t.left() - 1, y)), frame);
    // The frame lies 1 and 2 pixels outside the thumbnail rectangle on every side, and neither the
    // third pixel out nor the rectangle's own edge is frame.
    EXPECT_EQ(QColor(shot.pixel(t.left() - 2, y)), frame);
    EXPECT_EQ(QColor(shot.pixel(t.center().x(), t.top() - 2)), frame);
    EXPECT_EQ(QColor(shot.pixel(t.right() + 2, y)), frame);
    EXPECT_NE(QColor(shot.pixel(t.left() - 3, y)), frame);
    EXPECT_NE(QColor(shot.pixel(t.left(), y)), frame);
    const QRect t0 = f.view.ThumbRect(0);  // the other one has none
    EXPECT_NE(QColor(shot.pixel(t0.left() - 1, t0.center().y())), frame);

    // A view narrower than one cell shrinks the picture so the frame stays in sight.
    Fixture narrow(1, 150);
    narrow.view.SetSelectedIndex(0);
    const QRect n = narrow.view.ThumbRect(0);
    // The picture shrinks so the frame's right edge still fits inside the viewport.
    EXPECT_LT(n.right() + TThumbnailView::kSelectionWidth, narrow.view.viewport()->width());
    const QImage small = narrow.view.viewport()->grab().toImage();
    EXPECT_EQ(QColor(small.pixel(n.right() + 2, n.center().y())), frame);
}

TEST(ThumbnailView, InsertionPointFollowsTheHalvesOfTheCells)
{
    Fixture f(3);  // one column: 250 pixels hold one 200-pixel cell
    const QRect c0 = f.view.ItemRect(0), c1 = f.view.ItemRect(1), c2 = f.view.ItemRect(2);
    ASSERT_EQ(c1.left(), c0.left());
    struct Case {
        QPoint at;
        int before;
    };
    // The upper half of a cell gives that cell's index and the lower half the next one. Points
    // below the last cell give the count, 3.
    const Case cases[] = {{{50, c0.top() + 2}, 0},
                          {{50, c0.bottom() - 2}, 1},
                          {{50, c1.top() + 2}, 1},
                          {{50, c2.center().y() + 5}, 3},
                          {{50, c2.bottom() + 400}, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(f.view.InsertionPointAt(c.at), c.before) << c.at.y();

    Fixture wide(5, 700, 1100);  // three columns
    const QRect w1 = wide.view.ItemRect(1);
    ASSERT_GT(w1.left(), 0);
    // With three columns the halves are left and right: left of cell 1's centre gives 1, right of
    // it gives 2, and space right of the last cell gives 5.
    EXPECT_EQ(wide.view.InsertionPointAt({w1.left() + 3, w1.center().y()}), 1);
    EXPECT_EQ(wide.view.InsertionPointAt({w1.right() - 3, w1.center().y()}), 2);
    const QRect w4 = wide.view.ItemRect(4);
    EXPECT_EQ(wide.view.InsertionPointAt({w4.right() + 150, w4.center().y()}), 5);
}

TEST(ThumbnailView, DragShowsTheMarkAndReportsTheDrop)
{
    Fixture f(4);
    QSignalSpy started(&f.view, &TThumbnailView::DragStarted);
    QSignalSpy over(&f.view, &TThumbnailView::DragOver);
    QSignalSpy drop(&f.view, &TThumbnailView::DragDrop);
    QSignalSpy ended(&f.view, &TThumbnailView::EndDrag);
    QWidget* vp = f.view.viewport();
    const QPoint from = f.centre(0);
    const QPoint to(from.x(), f.view.ItemRect(2).bottom() - 3);
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    // A move built by hand with the left button held, so the view sees the press turn into a drag.
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    EXPECT_TRUE(f.view.Dragging());
    // The point is in the lower half of cell 2, so the mark is before cell 3.
    EXPECT_EQ(f.view.InsertionMark(), 3);
    const QImage shot = vp->grab().toImage();
    const QRect mark = f.view.ItemRect(3);
    // The mark is drawn in the selection colour along the top of cell 3.
    EXPECT_EQ(QColor(shot.pixel(mark.center().x(), mark.top() + 1)), QColor::fromRgb(TThumbnailView::kSelectionColor));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    EXPECT_FALSE(f.view.Dragging());
    EXPECT_EQ(f.view.InsertionMark(), -1);
    EXPECT_EQ(started.count(), 1);
    ASSERT_GE(over.count(), 1);
    EXPECT_EQ(over.last().at(0).toInt(), 3);
    ASSERT_EQ(drop.count(), 1);
    // The drop reports the insertion index, the same as the last DragOver.
    EXPECT_EQ(drop.at(0).at(0).toInt(), 3);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(f.ids(), (QList<int>{10, 20, 30, 40}));  // the owner moves on the drop

    f.view.SetDragEnabled(false);  // no drag: a press and move only select
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    EXPECT_EQ(started.count(), 1);
    // With drag off, the same press, move and release start no drag and report no drop.
    EXPECT_EQ(drop.count(), 1);
}

TEST(ThumbnailView, PressInsideAGroupKeepsItForTheDragAndAClickSelectsOne)
{
    Fixture f(4);
    f.view.SetSelectedIndex(0);
    f.view.SetSelected(2, true);
    QSignalSpy drop(&f.view, &TThumbnailView::DragDrop);
    QWidget* vp = f.view.viewport();
    const QPoint to(f.centre(3).x(), f.view.ItemRect(3).bottom() - 3);
    // Pressing a thumbnail that belongs to the selection keeps the group intact for the drag.
    QTest::mousePress(vp, Qt::LeftButton, {}, f.centre(2));
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    ASSERT_EQ(drop.count(), 1);
    EXPECT_EQ(f.view.SelectedCount(), 2);
    f.view.MoveSelected(drop.at(0).at(0).toInt());
    // The drop in cell 3's lower half reports 4. Moving {0, 2} to the end gives 20,40,10,30.
    EXPECT_EQ(f.ids(), (QList<int>{20, 40, 10, 30}));

    f.click(1);  // press and release without moving
    EXPECT_EQ(f.view.SelectedCount(), 1);
}

TEST(ThumbnailView, QuarterTurnsMapPixelsAndFlattenOnWhite)
{
    // 3 x 2: a distinct colour per pixel.
    QImage src(3, 2, QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.setPixel(x, y, qRgba(x * 80, y * 120, 7, 255));
    // A fully transparent pixel must come out white, and every other pixel opaque.
    src.setPixel(2, 1, qRgba(0, 0, 0, 0));  // transparent corner
    const QImage cw = TThumbnailView::RotateQuarter(src, true);
    const QImage ccw = TThumbnailView::RotateQuarter(src, false);
    ASSERT_EQ(cw.size(), QSize(2, 3));
    ASSERT_EQ(ccw.size(), QSize(2, 3));
    // Clockwise: source (x, y) lands at (h - 1 - y, x); counter-clockwise at (y, w - 1 - x).
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // The transparent corner is expected white; every other pixel is its source with full
            // alpha.
            const QRgb want = (x == 2 && y == 1) ? qRgb(255, 255, 255) : (src.pixel(x, y) | 0xFF000000);
            EXPECT_EQ(cw.pixel(1 - y, x), want) << x << "," << y;
            EXPECT_EQ(ccw.pixel(y, 2 - x), want) << x << "," << y;
        }
    QImage four = src.convertToFormat(QImage::Format_RGB32);
    const QImage start = four;
    for (int i = 0; i < 4; ++i)
        four = TThumbnailView::RotateQuarter(four, true);
    // Four clockwise turns, or one turn each way, give the original image back.
    EXPECT_EQ(four, start);
    EXPECT_EQ(TThumbnailView::RotateQuarter(TThumbnailView::RotateQuarter(start, true), false), start);

    Fixture f(1);
    f.view.SetImage(0, solid(40, 10, Qt::red));
    f.view.RotateImage(0, false);
    // RotateImage turns the stored picture, so 40 x 10 becomes 10 x 40.
    EXPECT_EQ(f.view.Image(0).size(), QSize(10, 40));
}

}  // namespace
