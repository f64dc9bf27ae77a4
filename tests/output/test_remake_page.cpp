// A page made again from its gallery thumbnail's button (after a turn, in another
// format): the assembly view shows the new page and its new file name.
#include "assembly_fixture.h"

#include "workspace/ImageGalleryENF.h"

#include <gtest/gtest.h>

namespace {

TEST(RemakePage, TheAssemblyThumbnailAndCaptionFollowThePageMadeAgain)
{
    assemblytest::AssemblyFixture f;
    f.addPage("a.png", 100, 100, 200, Qt::red);
    const int second = f.addPage("b.png", 200, 100, 200, Qt::green);  // landscape
    f.wv().AssemblyParams.ImgFormat = 0;
    f.wv().Assembly(false);
    auto& assemblyView = *f.form()->ImageEnMViewAssembly;
    ASSERT_EQ(assemblyView.ImageCount(), 2);
    const int at = assemblyView.IndexOfID(second);
    ASSERT_GE(at, 0);
    EXPECT_EQ(assemblyView.ImageTopText(at), "Assembly_2.png");
    EXPECT_GT(assemblyView.Image(at).width(), assemblyView.Image(at).height());

    // Turned a quarter, the whole turned page framed, made again as TIFF.
    f.setField(second, "Rotate", 90);
    f.setField(second, "pos1_x", 12.7);
    f.setField(second, "pos1_y", 25.4);
    f.wv().AssemblyParams.ImgFormat = 2;
    f.wv().AssemblyParams.ImgFormatTiffOutFormat = 3;
    f.wv().AssemblyParams.ImgFormatTiffPress = 3;
    f.form()->ThumbButtonClick(f.view().IndexOfID(second), 0);

    ASSERT_TRUE(f.assembly().Locate("kod_img", second));
    ASSERT_EQ(f.assembly().FieldByName("name_img").AsString(), "Assembly_2.tiff");
    ASSERT_EQ(assemblyView.ImageCount(), 2);
    EXPECT_EQ(assemblyView.IndexOfID(second), at);
    EXPECT_EQ(assemblyView.ImageTopText(at), "Assembly_2.tiff");
    const QImage shown = assemblyView.Image(at);
    EXPECT_LT(shown.width(), shown.height());  // the turned page
    // The other page is left as it was.
    const int first = 1 - at;
    EXPECT_EQ(assemblyView.ImageTopText(first), "Assembly_1.png");
}

}  // namespace
