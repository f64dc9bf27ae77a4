// Keyboard and mouse routing of the main window.
#include "shell/uApplicationEvents.h"

#include "Pattern/uCommands.h"
#include "shell/dmHead.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

// True when watched is the handle itself or any widget inside it. A null handle or an object that
// is not a widget gives false.
bool isOrInside(QObject* watched, QWidget* handle)
{
    if (!handle)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    return w && (w == handle || handle->isAncestorOf(w));
}

}  // namespace

TApplicationEvents::TApplicationEvents(QObject* parent) : QObject(parent)
{
    // An application-wide filter sees every event of every object before its target does. That is
    // why one instance can watch the viewer and the gallery.
    if (qApp)
        qApp->installEventFilter(this);
}

TApplicationEvents::~TApplicationEvents()
{
    // Removing the filter stops qApp from calling into this object after it is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Precondition: the event is a KeyPress or a mouse event, because anything other than KeyPress is
// cast to QMouseEvent. The detail is the key code, or x*65536+y of the global position, so (10,20)
// gives 655380.
bool TApplicationEvents::seenBefore(QEvent* event)
{
    auto* input = static_cast<QInputEvent*>(event);
    int detail = 0;
    if (event->type() == QEvent::KeyPress)
        detail = static_cast<QKeyEvent*>(event)->key();
    else
        detail = static_cast<QMouseEvent*>(event)->globalPosition().toPoint().x() * 65536 +
                 static_cast<QMouseEvent*>(event)->globalPosition().toPoint().y();
    // A zero timestamp never counts as a repeat. Every event becomes the new "last" one, even when
    // it was a repeat.
    const bool seen = input->timestamp() != 0 && event->type() == m_lastType && input->timestamp() == m_lastStamp &&
                      detail == m_lastDetail;
    m_lastType = event->type();
    m_lastStamp = input->timestamp();
    m_lastDetail = detail;
    return seen;
}

bool TApplicationEvents::eventFilter(QObject* watched, QEvent* event)
{
    // Without the work value there are no handles to compare against, so the event passes
    // untouched.
    if (!DataModHead || !DataModHead->KolbaWorkValue)
        return false;
    const TmdKolbaWorkValue& wv = *DataModHead->KolbaWorkValue;
    if (event->type() == QEvent::KeyPress) {
        // Only keys inside the page view count. Up and Down become viewer commands, and other keys
        // pass on without a command.
        if (!isOrInside(watched, wv.ImageViewHanlde) || seenBefore(event))
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up)
            AppMediator().Send<TImageen_VK_UP>();
        else if (key == Qt::Key_Down)
            AppMediator().Send<TImageen_VK_DOWN>();
    } else if (event->type() == QEvent::MouseMove) {
        // The gallery is checked first, so a widget inside both handles sends only the gallery
        // command.
        const bool gallery = isOrInside(watched, wv.ImageGaleryImageenHanlde);
        const bool viewer = isOrInside(watched, wv.ImageViewHanlde);
        if ((!gallery && !viewer) || seenBefore(event))
            return false;
        if (gallery)
            AppMediator().Send<TImageGallery_SetFocusPage>();
        else
            AppMediator().Send<TImageViewer_SetFocus>();
    }
    return false;
}
