// Holds off the user while long work runs on the GUI thread.
#include "platform/BusyInput.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>

namespace kolba::platform {

// The filter sits on the application object, so it sees the events of every widget before the
// widget does.
TBusyInput::TBusyInput()
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
    // Only a GUI application has a cursor. m_cursor records whether one was pushed, so the
    // destructor pops only what this object pushed.
    m_cursor = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (m_cursor)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

TBusyInput::~TBusyInput()
{
    if (m_cursor)
        QGuiApplication::restoreOverrideCursor();
}

// Input and Close events are marked ignored and eaten, so no widget or window acts on them. Paint,
// timer and all other events pass on.
bool TBusyInput::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close: event->ignore(); return true;
    default: return false;
    }
}

}  // namespace kolba::platform
