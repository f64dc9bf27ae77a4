// The program's pictures: its own icon, theme icons by name and the style's fallbacks.
#include "shell/AppIcons.h"

#include "shell/IconStore.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>

namespace kolba::shell {

// Returns at once when the platform already named a theme other than hicolor, which counts here as
// no theme. Otherwise every "icons" folder under the generic data locations is added to the search
// paths, skipping folders already listed. Adwaita is then chosen when any search path holds its
// index.theme.
void ChooseIconTheme()
{
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor"))
        return;
    // Platforms without a desktop theme (offscreen) search no data folders.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                        QStandardPaths::LocateDirectory))
        if (!paths.contains(dir))
            paths << dir;
    QIcon::setThemeSearchPaths(paths);
    // Scans the list as just set, so the data folders added above are searched too.
    for (const QString& dir : QIcon::themeSearchPaths()) {
        if (QFileInfo::exists(dir + QStringLiteral("/Adwaita/index.theme"))) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
            return;
        }
    }
}

// The names are copied into a list that the lambda holds by value, because the store may run it
// only when the icon is first drawn. The store id joins the names and fallbackId. For example,
// {"document-open","folder"} with "style:5" gives "theme:document-open,folder|style:5", so the
// same names with another fallback get their own entry.
QIcon ThemeIcon(std::initializer_list<const char*> names, const QString& fallbackId,
                const std::function<QIcon()>& fallback)
{
    QStringList list;
    for (const char* name : names)
        list << QString::fromLatin1(name);
    const auto make = [list, fallback] {
        for (const QString& n : list)
            if (QIcon::hasThemeIcon(n))
                return QIcon::fromTheme(n);
        // When no theme name is found and there is no fallback, the result is a null icon.
        return fallback ? fallback() : QIcon();
    };
    if (TIconStore* store = TIconStore::Installed())
        return store->Icon(QStringLiteral("theme:") + list.join(QLatin1Char(',')) + QLatin1Char('|') + fallbackId,
                           make);
    return make();
}

QIcon ThemeIcon(std::initializer_list<const char*> names, QStyle::StandardPixmap fallback)
{
    // The fallback's id is its enum value, so each standard picture has its own stored entry. With
    // no application object the fallback is a null icon.
    return ThemeIcon(names, QStringLiteral("style:%1").arg(int(fallback)), [fallback] {
        if (!QApplication::instance())
            return QIcon();
        return QApplication::style()->standardIcon(fallback);
    });
}

QIcon KolbaAppIcon()
{
    // Drawn through Qt's SVG reader, which loads the SVG library when the picture is
    // first drawn (kept pictures need neither).
    const auto make = [] {
        QIcon icon;
        // Seven sizes come from one SVG. If any size fails to read, the whole icon is null rather
        // than partial.
        for (int side : {16, 24, 32, 48, 64, 128, 256}) {
            QImageReader svg(QStringLiteral(":/kolba/kolba.svg"), "svg");
            svg.setScaledSize(QSize(side, side));
            const QImage img = svg.read();
            if (img.isNull())
                return QIcon();
            icon.addPixmap(QPixmap::fromImage(img));
        }
        return icon;
    };
    if (TIconStore* store = TIconStore::Installed())
        return store->Icon(QStringLiteral("kolba:program"), make);
    return make();
}

namespace {

// One page: a framed sheet with a picture-like fill.
void drawSheet(QPainter& p, const QRectF& r, const QColor& fill)
{
    p.setPen(QPen(QColor(52, 71, 94), 1.2));
    p.setBrush(fill);
    p.drawRect(r);
    p.setPen(QPen(QColor(111, 130, 153), 1.2));
    // Lines run every 3 px from 4 below the top, inset 2 at each side. For the whole sheet (top 2,
    // bottom 18) they fall at y 6, 9, 12 and 15.
    for (double y = r.top() + 4; y < r.bottom() - 2; y += 3)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

}  // namespace

QIcon ViewModeIcon(int mode)
{
    constexpr int side = 20;
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor source(255, 255, 255), result(200, 228, 255);
    const QRectF whole(3, 2, 14, 16), left(1.5, 3, 8, 14), right(10.5, 3, 8, 14);
    // Source sheets are white and result sheets light blue. The half sheets leave a 1 px gap
    // between x 9.5 and 10.5. Any mode other than 0 to 3 gets the result sheet inside a blue
    // frame.
    switch (mode) {
    case 0: drawSheet(p, whole, source); break;
    case 1:
        drawSheet(p, left, result);
        drawSheet(p, right, source);
        break;
    case 2:
        drawSheet(p, left, source);
        drawSheet(p, right, result);
        break;
    case 3: drawSheet(p, whole, result); break;
    default:
        drawSheet(p, whole, result);
        p.setPen(QPen(QColor(10, 127, 209), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(1, 0.5, 18, 19));
        break;
    }
    p.end();
    return QIcon(pm);
}

}  // namespace kolba::shell
