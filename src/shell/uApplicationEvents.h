// Keyboard and mouse routing of the main window: turns input on the viewer's
// page view and the gallery's thumbnail view into commands.
#pragma once

#include <QEvent>
#include <QObject>

class TApplicationEvents : public QObject {
    Q_OBJECT
public:
    explicit TApplicationEvents(QObject* parent = nullptr);
    ~TApplicationEvents() override;

    // Never marks an event handled.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An event that Qt hands on to parent widgets is seen once per widget; it
    // counts once.
    bool seenBefore(QEvent* event);
    QEvent::Type m_lastType = QEvent::None;
    quint64 m_lastStamp = 0;
    int m_lastDetail = 0;
};
