// Tool pictures come from the desktop's icon theme, the program has its own icon,
// and menus show captions without the built-in texts' leading blanks.
#include "shell/AppIcons.h"
#include "shell/CaptionStyle.h"
#include "shell/IconStore.h"
#include "shell/dmHead.h"

#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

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
    for (const char* name : {"document-open", "document-save", "mail-send", "document-print", "edit-clear", "scanner",
                             "x-office-document"})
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

namespace {

using kolba::shell::TIconStore;

// The pictures of an icon that the tool bar and the window ask for.
struct TDrawn {
    QImage normal24, disabled24, normal16;
    QSize actual;
    QList<QSize> sizes;
    QString name;
    bool null = true;
};

TDrawn Draw(QIcon icon)
{
    TDrawn d;
    d.normal24 = icon.pixmap(24, 24).toImage();
    d.disabled24 = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
    d.normal16 = icon.pixmap(16, 16).toImage();
    d.actual = icon.actualSize(QSize(48, 48));
    d.sizes = icon.availableSizes();
    d.name = icon.name();
    d.null = icon.isNull();
    return d;
}

void ExpectSame(const TDrawn& a, const TDrawn& b)
{
    EXPECT_EQ(a.normal24.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              b.normal24.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(a.disabled24.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              b.disabled24.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(a.normal16.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              b.normal16.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    EXPECT_EQ(a.actual, b.actual);
    EXPECT_EQ(a.sizes, b.sizes);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.null, b.null);
}

}  // namespace

// A returning start draws the kept pictures without making the icon; what it
// draws is what the icon itself draws.
TEST(IconStoreTest, KeptPicturesAreTheIconsOwnAndSpareItsMaking)
{
    kolba::shell::ChooseIconTheme();
    kolba::test::TestEnv env;
    const QString path = env.root() + "/cache/icons.cache";
    const QString key = TIconStore::CurrentKey();
    struct Case {
        const char* id;
        std::function<QIcon()> make;
    };
    const std::vector<Case> cases = {
        {"theme", [] { return QIcon::fromTheme("document-open"); }},
        {"program", [] { return kolba::shell::KolbaAppIcon(); }},  // pictures added by size
        {"empty", [] { return QIcon(); }},
    };
    std::vector<TDrawn> direct;
    int made = 0;
    {
        TIconStore first(path, key);
        for (const Case& c : cases) {
            direct.push_back(Draw(c.make()));
            ExpectSame(Draw(first.Icon(c.id,
                                       [&] {
                                           ++made;
                                           return c.make();
                                       })),
                       direct.back());
        }
        EXPECT_EQ(made, 3);
    }  // saved when it goes
    ASSERT_TRUE(QFile::exists(path));
    made = 0;
    TIconStore second(path, key);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].id);
        ExpectSame(Draw(second.Icon(cases[i].id,
                                    [&] {
                                        ++made;
                                        return cases[i].make();
                                    })),
                   direct[i]);
    }
    EXPECT_EQ(made, 0);
    // A size not drawn before makes the icon once.
    QIcon icon = second.Icon("theme", [&] {
        ++made;
        return QIcon::fromTheme("document-open");
    });
    EXPECT_EQ(icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              QIcon::fromTheme("document-open")
                  .pixmap(32, 32)
                  .toImage()
                  .convertToFormat(QImage::Format_ARGB32_Premultiplied));
    icon.pixmap(40, 40);
    EXPECT_EQ(made, 1);
}

// Pictures of another theme state, and a damaged file, are not used: the icon is made again.
TEST(IconStoreTest, StaleOrDamagedFilesAreNotUsed)
{
    kolba::test::TestEnv env;
    const QString path = env.root() + "/icons.cache";
    const QIcon red = [] {
        QPixmap pm(24, 24);
        pm.fill(Qt::red);
        return QIcon(pm);
    }();
    QByteArray good;
    {
        TIconStore store(path, "key one");
        store.Icon("x", [&] { return red; }).pixmap(24, 24);
        ASSERT_TRUE(store.Save());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        good = f.readAll();
    }
    QHash<QString, TIconStore::TEntry> entries;
    ASSERT_TRUE(TIconStore::Parse(good, "key one", entries));
    EXPECT_EQ(entries.value("x").pixmaps.size(), 1);
    const QByteArray flippedPixel = [&] {
        QByteArray b = good;
        b[b.size() - 40] = char(~b[b.size() - 40]);
        return b;
    }();
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* key;
        bool used;
    };
    const std::vector<Case> cases = {
        {"same key", good, "key one", true},
        {"pixel changed, still well formed", flippedPixel, "key one", true},
        {"another key", good, "key two", false},
        {"cut short", good.left(good.size() / 2), "key one", false},
        {"one byte more", good + 'x', "key one", false},
        {"not a store", QByteArray("PNG\x89 not a store"), "key one", false},
        {"empty", QByteArray(), "key one", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.bytes);
        }
        int made = 0;
        TIconStore store(path, c.key);
        const QImage img = store
                               .Icon("x",
                                     [&] {
                                         ++made;
                                         return red;
                                     })
                               .pixmap(24, 24)
                               .toImage();
        EXPECT_EQ(made, c.used ? 0 : 1);
        EXPECT_EQ(img.size(), QSize(24, 24));
        if (!c.used) {
            EXPECT_EQ(img.pixelColor(3, 3), QColor(Qt::red));
        }
    }
}

// Tool pictures made through an installed store are still the theme's own.
TEST(IconStoreTest, ThemePicturesThroughTheStore)
{
    kolba::shell::ChooseIconTheme();
    kolba::test::TestEnv env;
    // The application object would own it; other tests make their icons without one.
    std::unique_ptr<TIconStore> store(TIconStore::Install(env.root() + "/icons.cache"));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(TIconStore::Installed(), store.get());
    TDataModHead dm;
    EXPECT_EQ(dm.acnOpen->icon().name(), "document-open");
    EXPECT_FALSE(dm.acnPrint->icon().isNull());
    ExpectSame(Draw(dm.acnPrint->icon()), Draw(QIcon::fromTheme("document-print")));
    // A name the theme lacks falls back to the style's picture.
    const QIcon missing = kolba::shell::ThemeIcon({"no-such-icon-anywhere"}, QStyle::SP_DirIcon);
    ExpectSame(Draw(missing), Draw(QApplication::style()->standardIcon(QStyle::SP_DirIcon)));
    store.reset();
    EXPECT_EQ(TIconStore::Installed(), nullptr);
}
