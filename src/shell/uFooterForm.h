// The footer form: the status bar with six panels, the progress bar of long
// operations and the new-version link, and the timer that alternates panel 5.
#pragma once

#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

enum class TStatusPanelStyle { Text, OwnerDraw };

// A status bar of panels of set widths (narrower on a narrow window), each showing its text (text style) or the
// widget placed on it (owner-drawn style).
class TFooterStatusBar : public QStatusBar {
    Q_OBJECT
public:
    struct TPanelDef {
        int Width;
        Qt::Alignment Alignment;
    };
    explicit TFooterStatusBar(const QList<TPanelDef>& panels, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(m_panels.size()); }
    QString PanelText(int i) const;
    void SetPanelText(int i, const QString& text);
    TStatusPanelStyle PanelStyle(int i) const;
    void SetPanelStyle(int i, TStatusPanelStyle style);
    int PanelWidth(int i) const;
    Qt::Alignment PanelAlignment(int i) const;
    // The panel's area; a widget placed on it fills it while the panel is owner-drawn.
    QWidget* Panel(int i) const;
    void SetPanelWidget(int i, QWidget* widget);

private:
    struct TPanel {
        QWidget* area = nullptr;
        QLabel* label = nullptr;
        QWidget* widget = nullptr;
        TStatusPanelStyle style = TStatusPanelStyle::Text;
        int width = 0;
        Qt::Alignment alignment;
    };
    const TPanel& panel(int i) const;
    void place(TPanel& p);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QList<TPanel> m_panels;
};

class TfrmFooter : public QWidget {
    Q_OBJECT
public:
    // The work value's FooterStb and FooterPb then point at StBar and pbKontra.
    explicit TfrmFooter(QWidget* parent = nullptr);
    ~TfrmFooter() override;  // the work value no longer points at the widgets

    QWidget* pnlFooter = nullptr;
    TFooterStatusBar* StBar = nullptr;
    QProgressBar* pbKontra = nullptr;
    QLabel* lbCheckNewVersion = nullptr;
    QTimer* tmrPanel5 = nullptr;
    bool changeMode = false;  // which phase of the panel-5 alternation comes next

    // One step of the panel-5 alternation (the timer's tick).
    void tmrPanel5Timer();
    // Opens the maker's web page (the Russian one for the Russian language).
    void lbCheckNewVersionClick();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
