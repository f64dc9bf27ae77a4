// The footer form.
#include "shell/uFooterForm.h"

#include "platform/Shell.h"
#include "shell/dmHead.h"
#include "shell/uLocalization.h"
#include "shell/uUtils.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <stdexcept>

// ---- TFooterStatusBar

namespace {

// A panel's area: its width when there is room, narrower down to a third less
// when the window is narrower, so the status bar never holds the window wider
// than a small screen.
class TPanelArea : public QWidget {
public:
    // The Preferred policy lets the layout shrink the area down to its minimum width when the
    // window is narrow.
    explicit TPanelArea(QWidget* parent) : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // An unchanged width is ignored. The minimum is two thirds of the width, so 200 gives 134 and
    // 50 gives 34. updateGeometry makes the layout ask for the new size hint.
    void SetWidth(int width)
    {
        if (width == m_width)
            return;
        m_width = width;
        setMinimumWidth(width - width / 3);
        setMaximumWidth(width);
        updateGeometry();
    }
    QSize sizeHint() const override { return QSize(m_width, QWidget::sizeHint().height()); }

private:
    // Starting at -1 makes the first SetWidth always apply.
    int m_width = -1;
};

}  // namespace

// Panels are added left to right in the order given and are named StBarPanel0 onward. Each area is
// filtered so that a resize or show places its label and widget again.
TFooterStatusBar::TFooterStatusBar(const QList<TPanelDef>& panels, QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < panels.size(); ++i) {
        TPanel p;
        p.width = panels[i].Width;
        p.alignment = panels[i].Alignment;
        auto* area = new TPanelArea(this);
        area->SetWidth(p.width);
        p.area = area;
        p.area->setObjectName(QStringLiteral("StBarPanel%1").arg(i));
        p.area->installEventFilter(this);
        p.label = new QLabel(p.area);
        p.label->setObjectName(QStringLiteral("StBarPanel%1Text").arg(i));
        p.label->setAlignment(p.alignment | Qt::AlignVCenter);
        addWidget(p.area);
        m_panels.push_back(p);
    }
}

// Every public accessor goes through this check. An index outside 0..count-1 throws
// std::out_of_range naming the index.
const TFooterStatusBar::TPanel& TFooterStatusBar::panel(int i) const
{
    if (i < 0 || i >= m_panels.size())
        throw std::out_of_range("Status bar panel index out of bounds (" + std::to_string(i) + ")");
    return m_panels[i];
}

QString TFooterStatusBar::PanelText(int i) const
{
    return panel(i).label->text();
}

void TFooterStatusBar::SetPanelText(int i, const QString& text)
{
    // panel(i) is called only for its bounds check. The element is then taken again as writable.
    panel(i);
    TPanel& p = m_panels[i];
    p.label->setText(text);
    place(p);
}

TStatusPanelStyle TFooterStatusBar::PanelStyle(int i) const
{
    return panel(i).style;
}

void TFooterStatusBar::SetPanelStyle(int i, TStatusPanelStyle style)
{
    panel(i);
    TPanel& p = m_panels[i];
    p.style = style;
    place(p);
}

int TFooterStatusBar::PanelWidth(int i) const
{
    return panel(i).width;
}

Qt::Alignment TFooterStatusBar::PanelAlignment(int i) const
{
    return panel(i).alignment;
}

QWidget* TFooterStatusBar::Panel(int i) const
{
    return panel(i).area;
}

void TFooterStatusBar::SetPanelWidget(int i, QWidget* widget)
{
    panel(i);
    TPanel& p = m_panels[i];
    p.widget = widget;
    // The widget is moved into the panel's area. A null widget only clears the panel's widget.
    if (widget)
        widget->setParent(p.area);
    place(p);
}

// The text label fills a text-style panel; an owner-drawn panel shows its widget
// over its whole area instead. Whether that widget is visible is its owner's choice.
void TFooterStatusBar::place(TPanel& p)
{
    // A panel keeps its width unless its text or label needs more; a long file
    // name does not widen the window beyond the screen.
    const bool text = p.style == TStatusPanelStyle::Text;
    // Example: a 200-wide panel with text 350 pixels wide needs 358, under the cap of
    // 2*200+100=500. A 50-wide panel with 300-pixel text is capped at 200. Among owner-drawn
    // widgets only labels widen a panel, so the progress bar does not.
    int need = p.width;
    if (text && !p.label->text().isEmpty())
        need = qMax(need, p.label->fontMetrics().horizontalAdvance(p.label->text()) + 8);
    else if (!text && qobject_cast<QLabel*>(p.widget))
        need = qMax(need, p.widget->minimumSizeHint().width() + 8);
    need = qMin(need, 2 * p.width + 100);
    // The cast holds because the constructor makes every area a TPanelArea.
    static_cast<TPanelArea*>(p.area)->SetWidth(need);
    // rect() is the area's current size, which may lag the new width. The Resize event that
    // follows calls place again with the updated size.
    const QRect r = p.area->rect();
    p.label->setGeometry(r);
    // The label shows only in text style. In owner-drawn style the widget is raised above the
    // hidden label.
    p.label->setVisible(text);
    if (p.widget) {
        p.widget->setGeometry(r);
        if (!text)
            p.widget->raise();
    }
}

bool TFooterStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    // Layout changes resize the areas after place ran, so the label and widget follow the area on
    // every Resize and Show.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
        for (TPanel& p : m_panels)
            if (p.area == watched)
                place(p);
    }
    // The event is never swallowed here.
    return QStatusBar::eventFilter(watched, event);
}

// ---- TfrmFooter

namespace {

TKolbaWorkValue* workValue()
{
    // Gives null when DataModHead or its KolbaWorkValue is missing, and every caller checks for
    // that.
    return DataModHead && DataModHead->KolbaWorkValue ? DataModHead->KolbaWorkValue.get() : nullptr;
}

}  // namespace

TfrmFooter::TfrmFooter(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmFooter"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pnlFooter = new QWidget(this);
    pnlFooter->setObjectName(QStringLiteral("pnlFooter"));
    // The stretch above the panel keeps the status bar at the bottom of the docked form.
    layout->addStretch(1);
    layout->addWidget(pnlFooter);
    auto* inner = new QVBoxLayout(pnlFooter);
    inner->setContentsMargins(0, 0, 0, 0);

    const Qt::Alignment c = Qt::AlignHCenter, l = Qt::AlignLeft;
    // Panel widths are 200, 200, 150, 50, 100 and 200. Panels 0 to 3 are centred, and panel 4
    // (progress) and panel 5 (messages and the new-version link) are left-aligned.
    StBar = new TFooterStatusBar({{200, c}, {200, c}, {150, c}, {50, c}, {100, l}, {200, l}}, pnlFooter);
    StBar->setObjectName(QStringLiteral("StBar"));
    inner->addWidget(StBar);

    // The progress bar starts hidden. SetPanelWidget moves it into panel 4's area, and panel 4
    // stays text style unless someone changes it.
    pbKontra = new QProgressBar(this);
    pbKontra->setObjectName(QStringLiteral("pbKontra"));
    pbKontra->setTextVisible(false);
    pbKontra->hide();
    StBar->SetPanelWidget(4, pbKontra);

    lbCheckNewVersion = new QLabel(this);
    lbCheckNewVersion->setObjectName(QStringLiteral("lbCheckNewVersion"));
    lbCheckNewVersion->setCursor(Qt::PointingHandCursor);
    QFont lf(QStringLiteral("Tahoma"));
    lf.setPointSize(8);
    lbCheckNewVersion->setFont(lf);
    lbCheckNewVersion->setStyleSheet(QStringLiteral("color: navy;"));
    lbCheckNewVersion->hide();
    lbCheckNewVersion->installEventFilter(this);
    StBar->SetPanelWidget(5, lbCheckNewVersion);

    tmrPanel5 = new QTimer(this);
    tmrPanel5->setObjectName(QStringLiteral("tmrPanel5"));
    connect(tmrPanel5, &QTimer::timeout, this, [this] { tmrPanel5Timer(); });
    // The first panel-5 step comes 30 seconds after the form is built.
    tmrPanel5->start(30000);

    // Long operations reach the status bar and the progress bar through the work value.
    if (TKolbaWorkValue* wv = workValue()) {
        wv->FooterStb = StBar;
        wv->FooterPb = pbKontra;
    }
}

TfrmFooter::~TfrmFooter()
{
    // Pointers are cleared only when they still point at this form's widgets, so another footer's
    // registration is kept.
    if (TKolbaWorkValue* wv = workValue()) {
        if (wv->FooterStb == StBar)
            wv->FooterStb = nullptr;
        if (wv->FooterPb == pbKontra)
            wv->FooterPb = nullptr;
    }
}

// The alternation has two phases. With changeMode false, panel 5 is cleared and the next tick is
// in 20 s. With it true, the link is shown if wanted and the next tick is in 120 s. From the start
// this gives: clear at 30 s, link at 50 s, clear at 170 s, and so on.
void TfrmFooter::tmrPanel5Timer()
{
    // Stopping first lets direct calls, such as the one from ShowCurImage, restart the timer from
    // zero.
    tmrPanel5->stop();
    if (!changeMode) {
        StBar->SetPanelStyle(5, TStatusPanelStyle::Text);
        lbCheckNewVersion->hide();
        StBar->SetPanelText(5, QString());
        tmrPanel5->start(20000);
        changeMode = true;
        return;
    }
    // The tooltip is set on every tick, so a language change reaches it by the next link phase.
    lbCheckNewVersion->setToolTip(TextOf(QStringLiteral("msgNewVersionKolbaMore")));
    const TKolbaWorkValue* wv = workValue();
    // The link is shown only when the work value asks for it. Otherwise panel 5 goes back to text
    // style with the link hidden.
    if (wv && wv->FooterNewVersionVisible) {
        lbCheckNewVersion->setText(wv->FooterNewVersion);
        StBar->SetPanelStyle(5, TStatusPanelStyle::OwnerDraw);
        lbCheckNewVersion->show();
    } else {
        lbCheckNewVersion->hide();
        StBar->SetPanelStyle(5, TStatusPanelStyle::Text);
    }
    tmrPanel5->start(120000);
    changeMode = false;
}

void TfrmFooter::lbCheckNewVersionClick()
{
    const TKolbaWorkValue* wv = workValue();
    // The language name is compared upper-cased, so any case of "russian" selects the Russian
    // page.
    const bool russian = wv && wv->CurLang.toUpper() == QLatin1String("RUSSIAN");
    const QString site = MakerWebPage(wv ? wv->AppName : QString(), russian);
    if (!site.isEmpty())
        kolba::platform::Shell().OpenDocument(site);
}

bool TfrmFooter::eventFilter(QObject* watched, QEvent* event)
{
    // The link gets the same hover underline and left-release click as the About box links.
    if (watched == lbCheckNewVersion) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave: {
            QFont f = lbCheckNewVersion->font();
            f.setUnderline(event->type() == QEvent::Enter);
            lbCheckNewVersion->setFont(f);
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                lbCheckNewVersionClick();
            break;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
