// Tool pictures come from the desktop's icon theme, the program has its own icon,
// and menus show captions without the built-in texts' leading blanks.
#include "shell/AppIcons.h"
#include "shell/CaptionStyle.h"
#include "shell/dmHead.h"

#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <memory>

TEST(LooksTest, ToolPicturesComeFromTheIconTheme)
{
    kolba::shell::ChooseIconTheme();
    ASSERT_EQ(QIcon::themeName(), "Adwaita") << "the icon theme package is not installed";
    kolba::test::TestEnv env;
    TDataModHead dm;
    for (QAction* a : dm.Actions()) {
        if (a->property("imageIndex").toInt() >= 0) {
            EXPECT_FALSE(a->icon().isNull()) << a->objectName().toStdString();
        }
    }
    // The tool bar's main pictures are the theme's own, not the style's stand-ins.
    for (const char* name : {"document-open", "document-save", "mail-send", "document-print", "edit-clear",
                             "scanner", "x-office-document"})
        EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromLatin1(name))) << name;
    EXPECT_EQ(dm.acnOpen->icon().name(), "document-open");
    EXPECT_EQ(dm.acnPrint->icon().name(), "document-print");
    // The viewer's and gallery's picture list has a picture for each of its buttons.
    EXPECT_GE(dm.ImgOption.Images.size(), 11);
    for (const QIcon& i : dm.ImgOption.Images)
        EXPECT_FALSE(i.isNull());
}

TEST(LooksTest, ProgramIconIsDrawnAtEverySize)
{
    const QIcon icon = kolba::shell::KolbaAppIcon();
    ASSERT_FALSE(icon.isNull());
    for (int side : {16, 48, 256}) {
        const QImage img = icon.pixmap(side, side).toImage();
        EXPECT_EQ(img.width(), side);
        // Not blank: the centre of the page is painted.
        EXPECT_GT(qAlpha(img.pixel(side / 2, side / 2)), 0) << side;
    }
}

TEST(LooksTest, MenusShowCaptionsWithoutLeadingBlanks)
{
    auto widthOf = [](QStyle* style, const QString& caption) {
        QMenu menu;
        menu.setStyle(style);
        menu.addAction(caption);
        return menu.sizeHint().width();
    };
    TCaptionStyle caption(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::unique_ptr<QStyle> plainStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QStyle* plain = plainStyle.get();
    const QString open = "Open the working folders of the program";
    EXPECT_NEAR(widthOf(&caption, "        " + open), widthOf(&caption, open), 2);
    EXPECT_GT(widthOf(plain, "        " + open), widthOf(plain, open) + 10);  // what the blanks would cost
}
