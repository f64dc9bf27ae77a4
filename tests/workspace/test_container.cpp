// The visual container as a widget: conversions at its zoom, scroll ranges
// and centring, wheel and scroll-bar steps, mouse drags clamped to the page,
// keyboard selection and construction of objects.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <memory>

#include "workspace/LogicalCanvas.h"
#include "workspace/VisualContainer.h"
#include "workspace/VisualObjects.h"

namespace {

void ExpectPoint(const TFloatPoint& p, long double x, long double y, double tol = 1e-9)
{
    // Both axes are compared as doubles within tol, and the stream labels tell which axis failed.
    EXPECT_NEAR(static_cast<double>(p.X), static_cast<double>(x), tol) << "X";
    EXPECT_NEAR(static_cast<double>(p.Y), static_cast<double>(y), tol) << "Y";
}

// A shown container whose client area is exactly w x h pixels.
std::unique_ptr<TVisualContainer> MakeContainer(int w, int h)
{
    auto c = std::make_unique<TVisualContainer>();
    // With both bars always off the viewport covers the whole widget, which the size check below
    // relies on.
    c->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c->resize(w, h);
    c->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(c.get()));
    EXPECT_EQ(c->viewport()->size(), QSize(w, h));
    return c;
}

TEST(Container, ConvertsAtItsZoomAndOrigin)
{
    auto c = MakeContainer(800, 600);
    ASSERT_EQ(c->PixelsPerInch(), 96);
    EXPECT_EQ(c->Scale(), 100);
    // Millimetres to pixels at 96 ppi, rounded to the nearest pixel: 210 mm is 793.7 px, so 794;
    // at 50 % 297 mm is 561.3, so 561.
    const std::tuple<long double, long double, int> cases[] = {{210, 100, 794},  {210, 50, 397}, {210, 200, 1587},
                                                               {297, 100, 1123}, {297, 50, 561}, {10, 100, 38}};
    for (const auto& [mm, scale, px] : cases) {
        c->SetScale(scale);
        EXPECT_EQ(c->LogToScreen(mm), px) << static_cast<double>(mm) << " mm at " << static_cast<double>(scale);
    }
    c->SetScale(100);
    // 150 px at 96 ppi and 100 % is 150 x 25.4 / 96 = 39.6875 mm.
    EXPECT_NEAR(static_cast<double>(c->ScreenToLog(150)), 39.6875, 1e-12);
    EXPECT_NEAR(static_cast<double>(c->CellLogWidth()), 39.6875, 1e-12) << "a cell of 150 pixels";
}

TEST(Container, A4In800x600ScrollsVerticallyAndCentresHorizontally)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    // 600 px are 158.75 mm, rounded to a page of 159; the 794-pixel page width fits into 800, so
    // OriginX centres it at (800 - 794) / 2 = 3.
    EXPECT_EQ(c->VertScroll(), (kolba::geometry::TScrollAxis{297, 159, 0, 0}));
    EXPECT_EQ(c->HorzScroll().Max, 0);
    EXPECT_EQ(c->OriginX(), 3);
    EXPECT_EQ(c->OriginY(), 0);
    // The bar covers positions 0..139: the last page shows 139..297.
    EXPECT_EQ(c->verticalScrollBar()->minimum(), 0);
    EXPECT_EQ(c->verticalScrollBar()->maximum(), 139);
    EXPECT_EQ(c->verticalScrollBar()->pageStep(), 159);
    EXPECT_EQ(c->horizontalScrollBar()->maximum(), 0);

    // The point form includes the origin.
    EXPECT_EQ(c->LogToScreenPt({0, 0}), (TCellPoint{3, 0}));
    ExpectPoint(c->ScreenToLogPt(3, 0), 0, 0);
}

TEST(Container, TopRowStaysWithinThePage)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    // Requests are clamped to 0..139, the last bar position: Max - Page + 1 = 297 - 159 + 1.
    const std::pair<int, int> cases[] = {{-5, 0}, {0, 0}, {50, 50}, {139, 139}, {140, 139}, {1000, 139}};
    for (const auto& [requested, expected] : cases) {
        c->SetTopRow(requested);
        EXPECT_EQ(c->TopRow(), expected) << requested;
        // The vertical origin is always the negative pixel length of the top row in millimetres.
        EXPECT_EQ(c->OriginY(), -c->LogToScreen(static_cast<long double>(expected)));
        EXPECT_EQ(c->verticalScrollBar()->value(), expected);
    }
    // The margin adds twice itself: Trunc(ScreenToLog(20)) = 5 mm.
    c->SetOtstup(10);
    c->SetTopRow(1000);
    EXPECT_EQ(c->TopRow(), 144);
    c->SetOtstup(0);
    // The width fits: LeftCol cannot move.
    c->SetLeftCol(30);
    EXPECT_EQ(c->LeftCol(), 0);
    EXPECT_EQ(c->OriginX(), 3);
}

TEST(Container, ZoomOutUntilThePageFitsCentresIt)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    c->SetTopRow(100);
    c->SetScale(50);  // 600 px are 317.5 mm, rounded to 318: the page fits
    EXPECT_EQ(c->VertScroll().Max, 0);
    EXPECT_EQ(c->TopRow(), 0);
    EXPECT_EQ(c->OriginY(), (600 - 561) / 2);
    // At 50 % both page sides fit, so the page is centred: (600 - 561) / 2 = 19 and (800 - 397) /
    // 2 = 201.
    EXPECT_EQ(c->OriginX(), (800 - 397) / 2);
    c->SetScale(200);  // both axes scroll now
    // At 200 % 800 px are 105.8 mm, a page of 106, so LeftCol stops at 210 - 106 + 1 = 105.
    EXPECT_EQ(c->HorzScroll().Max, 210);
    EXPECT_EQ(c->HorzScroll().Page, 106);
    c->SetLeftCol(500);
    EXPECT_EQ(c->LeftCol(), 210 - 105);
    EXPECT_EQ(c->OriginX(), -c->LogToScreen(105.0L));
}

TEST(Container, ScrollBarsShowOnlyWhenThePageDoesNotFit)
{
    // Default scroll-bar policy here: at 100 % the A4 page does not fit into 500 px either way, at
    // 25 % it is about 198 x 281 px and fits.
    TVisualContainer c;
    c.resize(500, 500);
    c.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&c));
    c.SetLogicalWidth(210);
    c.SetLogicalHeight(297);
    QApplication::processEvents();
    EXPECT_TRUE(c.verticalScrollBar()->isVisible());
    EXPECT_TRUE(c.horizontalScrollBar()->isVisible());
    c.SetScale(25);
    QApplication::processEvents();
    EXPECT_FALSE(c.verticalScrollBar()->isVisible());
    EXPECT_FALSE(c.horizontalScrollBar()->isVisible());
    EXPECT_EQ(c.OriginX(), (c.viewport()->width() - c.LogToScreen(210.0L)) / 2);
    EXPECT_EQ(c.OriginY(), (c.viewport()->height() - c.LogToScreen(297.0L)) / 2);
}

TEST(Container, ScrollBarStepsAreWholeMillimetres)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    QScrollBar* bar = c->verticalScrollBar();
    // A single step moves one millimetre and a page step 159, and both are clamped at the last
    // position 139.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(c->TopRow(), 1);
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(c->TopRow(), 139) << "1 + 159, held at the end";
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(c->TopRow(), 138);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(c->TopRow(), 0);
    bar->setSliderPosition(77);
    EXPECT_EQ(c->TopRow(), 77);
}

void Wheel(QWidget* target, QPoint pos, int delta)
{
    // Only the vertical angle delta is set and no pixel delta; sendEvent delivers straight to
    // target, so the container sees the event only when target is its viewport.
    QWheelEvent ev(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &ev);
}

TEST(Container, WheelNotchScrollsByItsLengthInMillimetres)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    const QPoint inside(100, 100);
    Wheel(c->viewport(), inside, -120);  // towards the user: down
    // One notch of 120 is 120 px, that is 31.75 mm at 100 %, rounded to 32; two notches are 63.5
    // mm, giving 32 + 64 = 96.
    EXPECT_EQ(c->TopRow(), 32);
    Wheel(c->viewport(), inside, -240);
    EXPECT_EQ(c->TopRow(), 96);
    Wheel(c->viewport(), inside, 360);  // 95.25 mm: 95
    EXPECT_EQ(c->TopRow(), 1);
    Wheel(c->viewport(), inside, 120);
    EXPECT_EQ(c->TopRow(), 0) << "not above the page";
    c->SetScale(200);
    Wheel(c->viewport(), inside, -120);  // 15.875 mm at 200 %
    EXPECT_EQ(c->TopRow(), 16);
}

// A delta of 1 is about 0.26 mm, which would round to nothing alone; the test expects the
// remainders to add up to about one notch.
TEST(Container, SmallTouchpadStepsAddUp)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    const QPoint inside(100, 100);
    // A tenth of a notch is 3.175 mm; a fiftieth 0.635 mm; a hundred-twentieth 0.26 mm.
    for (int i = 0; i < 120; ++i)
        Wheel(c->viewport(), inside, -1);
    EXPECT_NEAR(c->TopRow(), 32, 1) << "120 steps of 1 make one notch";
    for (int i = 0; i < 120; ++i)
        Wheel(c->viewport(), inside, 1);
    EXPECT_NEAR(c->TopRow(), 0, 1);
}

TEST(Container, WheelOverAnotherControlDoesNotScroll)
{
    QWidget window;
    window.resize(900, 600);
    auto* c = new TVisualContainer(&window);
    c->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c->setGeometry(0, 0, 600, 600);
    auto* other = new QWidget(&window);
    other->setGeometry(600, 0, 300, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    c->setFocus();
    // The event goes to the other widget, so the container never receives it.
    Wheel(other, QPoint(50, 50), -120);
    EXPECT_EQ(c->TopRow(), 0);
    // A wheel event whose position lies outside the view (over the other control).
    Wheel(c->viewport(), QPoint(650, 50), -120);
    EXPECT_EQ(c->TopRow(), 0);
    Wheel(c->viewport(), QPoint(50, 50), -120);
    EXPECT_EQ(c->TopRow(), 32);
}

TEST(Container, CellPositionsRunRowByRow)
{
    // Cells are 150 x 150 px and indices start at 1; with 450 px three fit a row, so index 4
    // starts the second row at y 150.
    auto c = MakeContainer(450, 300);  // three cells of 150 a row
    const std::pair<int, TCellPoint> cases[] = {{1, {0, 0}},   {2, {150, 0}},   {3, {300, 0}},
                                                {4, {0, 150}}, {6, {300, 150}}, {7, {0, 300}}};
    for (const auto& [index, pos] : cases)
        EXPECT_EQ(c->GetCellPos(0, index), pos) << index;
    c->resize(100, 300);  // narrower than a cell: one a row
    // With room for less than one cell there is still one cell a row, so index 3 lands at y 300.
    EXPECT_EQ(c->GetCellPos(0, 3), (TCellPoint{0, 300}));
}

// A container with one rectangle (20, 20)-(70, 70) on an A4 page at 100 %.
class ContainerDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = MakeContainer(900, 1200);
        c->SetLogicalWidth(210);
        c->SetLogicalHeight(297);
        obj = c->AddRectObject(VisualObjectClassOf<TRectVisualObject>());
        ASSERT_NE(obj, nullptr);
        obj->SetBasePoint(0, {20, 20});
        obj->SetBasePoint(1, {70, 70});
    }
    // Page millimetres to viewport pixels, including the origin that centres the page.
    QPoint px(long double x, long double y) const
    {
        const TCellPoint p = c->LogToScreenPt({x, y});
        return {p.X, p.Y};
    }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(c->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(c->viewport(), to);
        QTest::mouseRelease(c->viewport(), Qt::LeftButton, {}, to);
    }
    std::unique_ptr<TVisualContainer> c;
    TBaseVisualObject* obj = nullptr;
};

TEST_F(ContainerDrag, NewObjectFillsTheFirstCellAndIsNotSelected)
{
    TVisualContainer fresh;
    TBaseVisualObject* o = fresh.AddRectObject(VisualObjectClassOf<TRectVisualObject>());
    ExpectPoint(o->Vertex(0), 0, 0);
    ExpectPoint(o->Vertex(2), fresh.CellLogWidth(), fresh.CellLogHeight());
    EXPECT_EQ(fresh.CurrentObject(), o);
    EXPECT_EQ(fresh.Selected(), -1);
    EXPECT_FALSE(o->Constructing());
}

TEST_F(ContainerDrag, BodyAgainstTheLeftEdgeStopsAtZero)
{
    // A body drag keeps the 50 mm size, so pushing 300 px to the left stops the left side at 0 and
    // the right side at 50.
    drag(px(45, 45), px(45, 45) + QPoint(-300, 0));
    ExpectPoint(obj->Vertex(0), 0, 20);
    ExpectPoint(obj->Vertex(2), 50, 70);
    EXPECT_EQ(c->Selected(), 0);
    EXPECT_FALSE(c->IsDragging());
}

TEST_F(ContainerDrag, BodyAgainstTheBottomRightStopsAtThePageEdges)
{
    drag(px(45, 45), px(45, 45) + QPoint(5000, 5000));
    // The farthest the 50 mm square can go is 210 - 50 and 297 - 50.
    ExpectPoint(obj->Vertex(0), 160, 247);
    ExpectPoint(obj->Vertex(2), 210, 297);
}

TEST_F(ContainerDrag, BodyMovesByTheMouseInMillimetres)
{
    const QPoint from = px(45, 45);
    drag(from, from + QPoint(38, -19));
    const long double dx = c->ScreenToLog(38), dy = c->ScreenToLog(-19);
    ExpectPoint(obj->Vertex(0), 20 + dx, 20 + dy);
    ExpectPoint(obj->Vertex(2), 70 + dx, 70 + dy);
}

TEST_F(ContainerDrag, RightEdgeBeyondThePageStopsAtItsWidth)
{
    drag(px(70, 45), px(70, 45) + QPoint(2000, 0));
    ExpectPoint(obj->Vertex(0), 20, 20);
    ExpectPoint(obj->Vertex(2), 210, 70);
}

TEST_F(ContainerDrag, EdgesFollowTheMouse)
{
    const QPoint to = px(45, 45) + QPoint(0, 100);
    drag(px(45, 70), to);  // bottom edge
    EXPECT_NEAR(static_cast<double>(obj->Vertex(2).Y), static_cast<double>(c->ScreenToLogPt(to.x(), to.y()).Y), 1e-9);
    // The target pixel lies left of the page, so the left edge clamps to x 0.
    drag(px(20, 45), QPoint(0, 10));  // left edge to the page's left edge
    ExpectPoint(obj->Vertex(0), 0, 20);
}

TEST_F(ContainerDrag, VertexTowardsTheOppositeCornerStopsTenShort)
{
    // Vertices are 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left; a dragged corner stops
    // 10 mm short of the opposite one, so vertex 0 ends at 60, 60.
    drag(px(20, 20), px(200, 200));
    ExpectPoint(obj->Vertex(0), 60, 60);
    ExpectPoint(obj->Vertex(2), 70, 70);
    // After the first drag vertex 0 is at 60, 60, so vertex 2 can come no closer than 70, 70 and
    // stays put.
    drag(px(70, 70), px(0, 0));
    ExpectPoint(obj->Vertex(2), 70, 70);
    drag(px(60, 70), px(100, -50));  // bottom-left towards top-right
    ExpectPoint(obj->Vertex(3), 60, 70);
    ExpectPoint(obj->Vertex(1), 70, 60);
}

TEST_F(ContainerDrag, VerticesStopAtThePageCorners)
{
    // A point beyond the viewport's top-left corner clamps the vertex to the page corner.
    drag(px(20, 20), QPoint(-40, -40));
    ExpectPoint(obj->Vertex(0), 0, 0);
    drag(px(70, 70), px(70, 70) + QPoint(3000, 3000));
    ExpectPoint(obj->Vertex(2), 210, 297);
}

TEST_F(ContainerDrag, ClickOutsideClearsTheSelectionAndStartsNoDrag)
{
    int selects = 0, lastIndex = 99;
    c->OnObjectSelect = [&](QObject* sender, int index) {
        EXPECT_EQ(sender, c.get());
        ++selects;
        lastIndex = index;
    };
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, px(45, 45));
    EXPECT_EQ(c->Selected(), 0);
    EXPECT_EQ(lastIndex, 0);
    // A press at 150, 150 mm misses the rectangle: the selection becomes -1 and the callback fires
    // again, two calls in all.
    QTest::mousePress(c->viewport(), Qt::LeftButton, {}, px(150, 150));
    EXPECT_EQ(c->Selected(), -1);
    EXPECT_EQ(lastIndex, -1);
    EXPECT_FALSE(c->IsDragging());
    // With no drag started, the later move and release leave the rectangle where it was.
    QTest::mouseMove(c->viewport(), px(160, 160));
    QTest::mouseRelease(c->viewport(), Qt::LeftButton, {}, px(160, 160));
    ExpectPoint(obj->Vertex(0), 20, 20);
    ExpectPoint(obj->Vertex(2), 70, 70);
    EXPECT_EQ(selects, 2);
}

TEST_F(ContainerDrag, CursorShowsWhatTheMouseWouldMove)
{
    // Body, left edge, top edge, top-left and top-right corners, and a point off the object, each
    // with the cursor its drag would use.
    const std::pair<QPoint, Qt::CursorShape> cases[] = {
        {px(45, 45), Qt::SizeAllCursor},   {px(20, 45), Qt::SizeHorCursor},   {px(45, 20), Qt::SizeVerCursor},
        {px(20, 20), Qt::SizeFDiagCursor}, {px(70, 20), Qt::SizeBDiagCursor}, {px(150, 150), Qt::ArrowCursor},
    };
    for (const auto& [pos, shape] : cases) {
        QTest::mouseMove(c->viewport(), pos);
        EXPECT_EQ(c->viewport()->cursor().shape(), shape) << pos.x() << "," << pos.y();
    }
}

TEST_F(ContainerDrag, KeysSelectAndDelete)
{
    c->AddRectObject(VisualObjectClassOf<TRectVisualObject>());
    c->AddRectObject(VisualObjectClassOf<TRectVisualObject>());
    ASSERT_EQ(c->ObjectCount(), 3);
    c->setFocus();
    // From no selection the first Right selects index 0; further Rights stop at the last index, 2.
    QTest::keyClick(c.get(), Qt::Key_Right);
    EXPECT_EQ(c->Selected(), 0);
    QTest::keyClick(c.get(), Qt::Key_Right);
    QTest::keyClick(c.get(), Qt::Key_Right);
    QTest::keyClick(c.get(), Qt::Key_Right);
    EXPECT_EQ(c->Selected(), 2);
    QTest::keyClick(c.get(), Qt::Key_Left);
    EXPECT_EQ(c->Selected(), 1);
    // The current object (the last one added) goes.
    TBaseVisualObject* current = c->CurrentObject();
    QTest::keyClick(c.get(), Qt::Key_Delete);
    EXPECT_EQ(c->Selected(), -1);
    EXPECT_EQ(c->ObjectCount(), 2);
    for (int i = 0; i < c->ObjectCount(); ++i)
        EXPECT_NE(c->Object(i), current);
    // Delete removes something only while an object is selected.
    QTest::keyClick(c.get(), Qt::Key_Delete);  // nothing selected: nothing removed
    EXPECT_EQ(c->ObjectCount(), 2);
}

// Text and filled shapes need fonts and a painter: they live with the widget tests.
TEST(LogicalCanvasShapes, TextIsCentredInItsRectangle)
{
    TFixedCoordConvert conv(96, 100);
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setPen(Qt::black);
        TLogicalCanvas canvas(&p, conv);
        canvas.DrawText(0, 0, conv.ScreenToLog(400), conv.ScreenToLog(200), 5, "Kolba");
    }
    // Bounding box of every pixel that is not white, which is taken as the drawn text.
    int minX = 999, maxX = -1, minY = 999, maxY = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != QColor(Qt::white)) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    ASSERT_GE(maxX, 0) << "no text drawn";
    EXPECT_NEAR((minX + maxX) / 2.0, 200, 6);
    EXPECT_NEAR((minY + maxY) / 2.0, 100, 10);
    EXPECT_LE(maxY - minY, 25) << "5 mm are 19 pixels";
}

TEST(LogicalCanvasShapes, PolygonIsFilledWithTheBrush)
{
    TFixedCoordConvert conv(96, 100);
    QImage img(100, 100, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setPen(Qt::black);
        p.setBrush(Qt::green);
        TLogicalCanvas canvas(&p, conv);
        const long double a = conv.ScreenToLog(10), b = conv.ScreenToLog(90);
        // The triangle has pixel corners at (10, 10), (90, 10) and (10, 90): (30, 30) lies inside
        // it, while (80, 80) lies beyond the slanted side, since 80 + 80 > 100.
        canvas.DrawPolygon({{a, a}, {b, a}, {a, b}}, 0.3L);
    }
    EXPECT_EQ(img.pixelColor(30, 30), QColor(Qt::green));
    EXPECT_EQ(img.pixelColor(80, 80), QColor(Qt::white));
}

TEST(ContainerConstruct, TwoClicksBuildAnObjectAndTheRightButtonDiscardsOne)
{
    auto c = MakeContainer(800, 600);
    c->SetLogicalWidth(210);
    c->SetLogicalHeight(297);
    c->SetObjectType(VisualObjectClassOf<TRectVisualObject>());
    int begun = 0, ended = 0;
    c->OnBeginConstruct = [&](QObject*, int) { ++begun; };
    c->OnEndConstruct = [&](QObject*, int) { ++ended; };
    // The click is 3 px right of 100 because OriginX is 3 here, so the logical point is
    // ScreenToLog(100), ScreenToLog(100).
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, QPoint(103, 100));
    EXPECT_TRUE(c->IsConstructing());
    EXPECT_EQ(c->ObjectCount(), 1);
    EXPECT_EQ(c->Selected(), 0);
    // The second click fixes the opposite corner and ends construction, which fires OnEndConstruct
    // once.
    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, QPoint(303, 400));
    EXPECT_FALSE(c->IsConstructing());
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
    ExpectPoint(c->Object(0)->Vertex(0), c->ScreenToLog(100), c->ScreenToLog(100));
    ExpectPoint(c->Object(0)->Vertex(2), c->ScreenToLog(300), c->ScreenToLog(400));

    QTest::mouseClick(c->viewport(), Qt::LeftButton, {}, QPoint(403, 100));
    EXPECT_EQ(c->ObjectCount(), 2);
    // A right click during construction discards the unfinished object and clears the selection.
    QTest::mouseClick(c->viewport(), Qt::RightButton, {}, QPoint(403, 100));
    EXPECT_FALSE(c->IsConstructing());
    EXPECT_EQ(c->ObjectCount(), 1);
    EXPECT_EQ(c->Selected(), -1);
}

}  // namespace
