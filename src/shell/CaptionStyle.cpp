// The application style that trims the tool bar's leading blanks from captions.
#include "shell/CaptionStyle.h"

#include "shell/IconStore.h"

#include <QGuiApplication>
#include <QPointer>

#include <QStyleOptionMenuItem>
#include <QStyleOptionToolButton>

namespace {

// Skips only leading whitespace: "   Open" becomes "Open", an all-blank caption becomes empty, and
// trailing blanks stay.
QString withoutLeadingBlanks(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.mid(i);
}

}  // namespace

// Menu items and tool button labels are drawn from a copy whose text is cut, so the caller's
// option keeps its caption. Tool buttons also lose trailing blanks. Other elements, or options of
// another type, go to the base style unchanged.
void TCaptionStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem copy(*item);
            copy.text = withoutLeadingBlanks(copy.text);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    if (element == CE_ToolButtonLabel) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            QStyleOptionToolButton copy(*button);
            copy.text = withoutLeadingBlanks(copy.text).trimmed();
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

// Menu item sizes shrink by the width of the cut blanks; for example, "  Save" loses the advance
// of two spaces. qMax keeps the width from going below zero.
QSize TCaptionStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            QStyleOptionMenuItem copy(*item);
            const QString shown = withoutLeadingBlanks(copy.text);
            // The menu measured the full caption; take the blanks' width off again.
            const int blanks = copy.fontMetrics.horizontalAdvance(copy.text.left(copy.text.size() - shown.size()));
            copy.text = shown;
            return QProxyStyle::sizeFromContents(type, &copy, QSize(qMax(0, size.width() - blanks), size.height()),
                                                 widget);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

// With a store, the picture is asked of the store under "standard:<enum>:<direction>", so
// left-to-right and right-to-left versions are kept apart. Without a store the base style answers
// directly.
QIcon TCaptionStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option, const QWidget* widget) const
{
    kolba::shell::TIconStore* store = kolba::shell::TIconStore::Installed();
    if (!store)
        return QProxyStyle::standardIcon(standardIcon, option, widget);
    // The styles' standard pictures depend on the layout direction alone; the
    // icon is made later, when the widget may be gone.
    const Qt::LayoutDirection direction = option   ? option->direction
                                          : widget ? widget->layoutDirection()
                                                   : QGuiApplication::layoutDirection();
    // The store may run the lambda after the style is destroyed. The guarded pointer then yields a
    // null icon instead of calling a dead object.
    const QPointer<const TCaptionStyle> self(this);
    return store->Icon(QStringLiteral("standard:%1:%2").arg(int(standardIcon)).arg(int(direction)),
                       [self, standardIcon, direction] {
                           if (!self)
                               return QIcon();
                           QStyleOption opt;
                           opt.direction = direction;
                           // Calls the base implementation by name, so this override is not
                           // entered again and the store is not asked a second time. No widget is
                           // passed, since it may be gone by then.
                           return self->QProxyStyle::standardIcon(standardIcon, &opt, nullptr);
                       });
}
