// The crop frame dragged with the mouse in a shown page view, read back in
// millimetres; a screenshot of the view goes into the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "TestEnv.h"
#include "views_fixtures.h"
#include "workspace/ImageContaner.h"

namespace {

QString ScreenshotDir()
{
    const char* bin = std::getenv("KOLBA_BINARY_DIR");
    const QString dir = QString::fromLocal8Bit(bin ? bin : ".") + "/screenshots";
    QDir().mkpath(dir);
    return dir;
}

TEST(ViewGui, DragTheCropFrameVertexAndReadItBack)
{
    kolba::test::TestEnv env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("page.png");
    // 1240 x 1754 at 150 dpi: an A4 page.
    ASSERT_TRUE(kolba::test::WriteDocumentPng(file, 1240, 1754, 150));

    TViewImageContaner view;
    view.resize(560, 760);
    view.SetScale(50);
    view.SetWaterMarkShow(false);
    view.SetCurrentImagePath(file);
    view.SetPos0({20, 30});
    view.SetPos1({150, 200});
    std::vector<int> reports;
    view.OnChangePosVertex = [&](QObject*, int index) { reports.push_back(index); };
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    TCurImgParamsPoint params;
    params.Width = 1240;
    params.Height = 1754;
    params.DPI = 150;
    ASSERT_TRUE(view.ShowNewImage(params));
    ASSERT_TRUE(view.CurImageParams().CheckImage);
    ASSERT_NE(view.Frame(), nullptr);
    QApplication::processEvents();

    // Bottom-right vertex from (150, 200) mm to a point 40 px right and 60 px down.
    QWidget* vp = view.viewport();
    const TCellPoint from = view.LogToScreenPt({150, 200});
    const QPoint to(from.X + 40, from.Y + 60);
    QTest::mouseMove(vp, QPoint(from.X, from.Y));
    EXPECT_EQ(vp->cursor().shape(), Qt::SizeFDiagCursor);
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(from.X, from.Y));
    QTest::mouseMove(vp, QPoint(from.X + 20, from.Y + 30));
    QTest::mouseMove(vp, to);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);

    const TFloatPoint expected = view.ScreenToLogPt(to.x(), to.y());
    const TFloatPoint br = view.Frame()->Vertex(2);
    EXPECT_NEAR(static_cast<double>(br.X), static_cast<double>(expected.X), 1e-9);
    EXPECT_NEAR(static_cast<double>(br.Y), static_cast<double>(expected.Y), 1e-9);
    EXPECT_NEAR(static_cast<double>(br.X), 150 + 40 * 25.4 / 96 / 0.5, 0.3);
    EXPECT_NEAR(static_cast<double>(br.Y), 200 + 60 * 25.4 / 96 / 0.5, 0.3);
    const TFloatPoint tl = view.Frame()->Vertex(0);
    EXPECT_NEAR(static_cast<double>(tl.X), 20, 1e-9);
    EXPECT_NEAR(static_cast<double>(tl.Y), 30, 1e-9);
    EXPECT_EQ(reports, std::vector<int>{0});

    // The top-left vertex dragged far beyond the page stops at its corner.
    const TCellPoint tlPx = view.LogToScreenPt({20, 30});
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(tlPx.X, tlPx.Y));
    QTest::mouseMove(vp, QPoint(-200, -200));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(-200, -200));
    EXPECT_NEAR(static_cast<double>(view.Frame()->Vertex(0).X), 0, 1e-9);
    EXPECT_NEAR(static_cast<double>(view.Frame()->Vertex(0).Y), 0, 1e-9);
    EXPECT_EQ(reports.size(), 2u);

    // Put it back inside for the picture, then look at the shown view.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(view.OriginX(), view.OriginY()));
    const TCellPoint back = view.LogToScreenPt({15, 20});
    QTest::mouseMove(vp, QPoint(back.X, back.Y));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(back.X, back.Y));
    QApplication::processEvents();

    const QImage shot = view.grab().toImage();
    const QString png = ScreenshotDir() + "/view_crop_frame.png";
    ASSERT_TRUE(shot.save(png));
    // The frame's left edge is blue or white; the page outside it greyed.
    const QPoint offset = vp->mapTo(&view, QPoint(0, 0));
    const TCellPoint edge = view.LogToScreenPt({15, 100});
    const QColor onEdge = shot.pixelColor(edge.X + offset.x(), edge.Y + offset.y());
    EXPECT_TRUE(onEdge == QColor(49, 106, 197) || onEdge == QColor(Qt::white)) << onEdge.name().toStdString();
    const TCellPoint outside = view.LogToScreenPt({5, 100});
    const QColor grey = shot.pixelColor(outside.X + offset.x(), outside.Y + offset.y());
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_LT(grey.red(), 235);
}

}  // namespace
