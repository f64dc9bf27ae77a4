// Measures each text with the widget's own font and the style's margins.
#include "TextFit.h"

#include "platform/DialogService.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>

namespace kolba::test {
namespace {

// Results are labelled by object name, or by the class name when that is empty, e.g. "QPushButton"
// for an unnamed button.
QString nameOf(const QWidget& w)
{
    return w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
}

// The text as drawn: '&' marks a mnemonic, "&&" is one '&'.
QString shown(QString text)
{
    // "&&" is parked as \x01 first so that removing the single markers does not eat it: "Save &&
    // &Quit" becomes "Save \x01 &Quit", then "Save \x01 Quit", then "Save & Quit".
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// Multi-line text is as wide as its widest line.
int widest(const QFontMetrics& fm, const QString& text)
{
    int w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = qMax(w, fm.horizontalAdvance(line));
    return w;
}

// The width of w that can be seen inside its ancestors.
int visibleWidth(const QWidget& w, const QWidget& window)
{
    // The window itself is clipped by nothing.
    if (&w == &window)
        return w.width();
    // Intersects w's rectangle, in window coordinates, with each ancestor's rectangle and then
    // with the window's. A widget pushed partly outside a parent therefore counts only its visible
    // part: a 200-wide button whose parent shows 150 of it has 150.
    QRect r(w.mapTo(&window, QPoint(0, 0)), w.size());
    for (const QWidget* p = w.parentWidget(); p && p != &window; p = p->parentWidget())
        r &= QRect(p->mapTo(&window, QPoint(0, 0)), p->size());
    r &= window.rect();
    return qMax(0, r.width());
}

// An entry is added only when the need is strictly greater; equal widths fit.
void check(QList<TCutText>& out, const QWidget& w, const QString& text, int need, int have)
{
    if (need > have)
        out.append({nameOf(w), text, need, have});
}

void checkLabel(QList<TCutText>& out, const QLabel& l, int have)
{
    // Empty labels and labels showing a pixmap have no text that can be cut.
    if (l.text().isEmpty() || !l.pixmap().isNull())
        return;
    // Frame, margin on both sides and any positive indent are added to the text width below.
    const int frame = l.width() - l.contentsRect().width() + 2 * l.margin() + qMax(0, l.indent());
    // Word-wrapped labels are checked by height instead, so need and have in their entry are
    // heights.
    if (l.wordWrap()) {
        const int h = l.heightForWidth(l.width());
        if (h > l.height())
            out.append({nameOf(l), l.text(), h, l.height()});
        return;
    }
    int need = 0;
    // Rich text is laid out by a QTextDocument with no margin, and its ideal width is rounded to
    // the nearest pixel; plain text is measured line by line.
    if (Qt::mightBeRichText(l.text()) && l.textFormat() != Qt::PlainText) {
        QTextDocument doc;
        doc.setDefaultFont(l.font());
        doc.setHtml(l.text());
        doc.setDocumentMargin(0);
        need = int(doc.idealWidth() + 0.5);
    } else {
        need = widest(l.fontMetrics(), l.text());
    }
    check(out, l, l.text(), need + frame, have);
}

void checkButton(QList<TCutText>& out, const QAbstractButton& b, int have)
{
    // Measured as drawn, with the mnemonic markers removed.
    const QString text = shown(b.text());
    if (text.isEmpty())
        return;
    const QFontMetrics fm = b.fontMetrics();
    const int advance = widest(fm, text);
    const QStyle* st = b.style();
    QSize contents(advance, fm.height());
    // The icon adds its width plus a 4-pixel gap beside the text.
    if (!b.icon().isNull())
        contents.rwidth() += b.iconSize().width() + 4;
    int need = 0;
    if (auto* tool = qobject_cast<const QToolButton*>(&b)) {
        // Icon-only tool buttons show no text, so nothing can be cut.
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !b.icon().isNull())
            return;
        QStyleOptionToolButton opt;
        opt.initFrom(&b);
        opt.toolButtonStyle = tool->toolButtonStyle();
        // With the text under the icon, the contents are as wide as the wider of the two, not
        // their sum.
        if (opt.toolButtonStyle == Qt::ToolButtonTextUnderIcon)
            contents.setWidth(qMax(advance, b.iconSize().width()));
        need = st->sizeFromContents(QStyle::CT_ToolButton, &opt, contents, &b).width();
        // The split menu arrow takes extra width beside the contents.
        if (tool->popupMode() == QToolButton::MenuButtonPopup)
            need += st->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, &b);
    } else if (qobject_cast<const QCheckBox*>(&b) || qobject_cast<const QRadioButton*>(&b)) {
        QStyleOptionButton opt;
        opt.initFrom(&b);
        const bool radio = qobject_cast<const QRadioButton*>(&b) != nullptr;
        need = st->sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox, &opt, contents, &b).width();
    } else {
        QStyleOptionButton opt;
        opt.initFrom(&b);  // no text: the style's smallest button width is no need of the text
        // Default and auto-default push buttons get extra width from the style, so the option
        // carries that feature.
        if (auto* push = qobject_cast<const QPushButton*>(&b); push && (push->autoDefault() || push->isDefault()))
            opt.features |= QStyleOptionButton::AutoDefaultButton;
        need = st->sizeFromContents(QStyle::CT_PushButton, &opt, contents, &b).width();
    }
    check(out, b, text, need, have);
}

void checkCombo(QList<TCutText>& out, const QComboBox& c, int have)
{
    // Editable combos show typed text, so their entries are not checked.
    if (c.isEditable())
        return;
    // Every entry, as the closed list would show it in its text field.
    const QFontMetrics fm = c.fontMetrics();
    QStyleOptionComboBox opt;
    opt.initFrom(&c);
    const QRect field = c.style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, &c);
    // The edit field is narrowed by however much of the combo is clipped away. For example, a
    // field of 120 in a combo 150 wide with 130 visible gives a room of 100.
    const int room = field.width() - (c.width() - have);
    // Every entry is checked, not only the current one, since any of them may be shown.
    for (int i = 0; i < c.count(); ++i) {
        const QString text = c.itemText(i);
        int need = fm.horizontalAdvance(text);
        if (!c.itemIcon(i).isNull())
            need += c.iconSize().width() + 4;
        check(out, c, text, need, room);
    }
}

void checkGroup(QList<TCutText>& out, const QGroupBox& g, int have)
{
    if (g.title().isEmpty())
        return;
    const QString text = shown(g.title());
    QStyleOptionGroupBox opt;
    opt.initFrom(&g);
    opt.text = text;
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    // The title is measured with a trailing space; a checkable box adds the indicator and its
    // spacing.
    int w = g.fontMetrics().horizontalAdvance(text + QLatin1Char(' '));
    if (g.isCheckable())
        w += g.style()->pixelMetric(QStyle::PM_IndicatorWidth, &opt, &g) +
             g.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &opt, &g);
    // The style turns the title width into the width the whole box needs.
    const int need = g.style()->sizeFromContents(QStyle::CT_GroupBox, &opt, QSize(w, 0), &g).width();
    check(out, g, text, need, have);
}

void checkTabs(QList<TCutText>& out, const QTabBar& bar, const QWidget& window)
{
    // Each tab's room is its own span clipped to the bar's visible width, so the have passed to
    // CutTexts is not used.
    const int barWidth = visibleWidth(bar, window);
    const int hspace = bar.style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, &bar);
    for (int i = 0; i < bar.count(); ++i) {
        if (!bar.isTabVisible(i))
            continue;
        const QString text = shown(bar.tabText(i));
        // Need is the text plus the style's horizontal tab padding, plus any side buttons and the
        // icon with a 4-pixel gap.
        int need = bar.fontMetrics().horizontalAdvance(text) + hspace;
        for (auto side : {QTabBar::LeftSide, QTabBar::RightSide})
            if (const QWidget* button = bar.tabButton(i, side))
                need += button->sizeHint().width();
        if (!bar.tabIcon(i).isNull())
            need += bar.iconSize().width() + 4;
        const QRect r = bar.tabRect(i);
        // The tab's span is clipped to 0..barWidth. For example, a tab at x 300..399 on a bar with
        // 350 visible gets min(400, 350) - 300 = 50.
        const int have = qMax(0, qMin(r.right() + 1, barWidth) - qMax(r.left(), 0));
        check(out, bar, text, need, have);
    }
}

}  // namespace

QList<TCutText> CutTexts(QWidget& window)
{
    QList<TCutText> out;
    // The title is measured by the platform's WindowTitleWidth against the full window width, and
    // only for a top-level widget.
    if (!window.windowTitle().isEmpty() && window.isWindow()) {
        const int need = kolba::platform::WindowTitleWidth(window);
        if (need > window.width())
            out.append({nameOf(window) + QStringLiteral(" (title)"), window.windowTitle(), need, window.width()});
    }
    // The window goes first so its own text is checked too. Hidden widgets are skipped, as are
    // children that belong to another top-level window.
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        if (!w->isVisible() || (w != &window && w->window() != &window))
            continue;
        const int have = visibleWidth(*w, window);
        // The first matching type wins, so check boxes, radio buttons and tool buttons all go
        // through checkButton. Widgets of any other type are not checked.
        if (auto* l = qobject_cast<QLabel*>(w))
            checkLabel(out, *l, have);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            checkButton(out, *b, have);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            checkCombo(out, *c, have);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            checkGroup(out, *g, have);
        else if (auto* t = qobject_cast<QTabBar*>(w))
            checkTabs(out, *t, window);
    }
    return out;
}

// One line per entry, joined by newlines; an empty list gives an empty string.
QString Describe(const QList<TCutText>& cuts)
{
    QStringList lines;
    for (const TCutText& c : cuts)
        lines << QStringLiteral("%1: '%2' needs %3, has %4").arg(c.widget, c.text).arg(c.need).arg(c.have);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace kolba::test
