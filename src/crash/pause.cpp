#include "crash/pause.h"

#include "crash/event_wait.h"

#include <QApplication>
#include <QEvent>

namespace vantrel::crash {

ThreadPause& ThreadPause::instance()
{
    static ThreadPause* pause = new ThreadPause;  // lives for the process
    return *pause;
}

void ThreadPause::begin()
{
    if (depth_++ > 0 || !qApp)
        return;
    heldWindows_.clear();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            heldWindows_ << w;
    qApp->installEventFilter(this);
}

void ThreadPause::end()
{
    if (depth_ == 0 || --depth_ > 0)
        return;
    if (qApp)
        qApp->removeEventFilter(this);
    // Paint requests were dropped while held: draw everything afresh.
    for (const QPointer<QWidget>& w : std::as_const(heldWindows_))
        if (w)
            w->update();
    heldWindows_.clear();
    emit ended();
}

bool ThreadPause::held(QObject* o) const
{
    // The window an object belongs to: its own, or that of the nearest
    // widget among its parents.
    for (; o; o = o->parent()) {
        if (o->isWidgetType()) {
            QWidget* win = static_cast<QWidget*>(o)->window();
            for (const QPointer<QWidget>& w : heldWindows_)
                if (w == win)
                    return true;
            return false;
        }
    }
    return false;
}

bool ThreadPause::eventFilter(QObject* watched, QEvent* event)
{
    if (depth_ == 0 || !held(watched))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: case QEvent::MouseMove:
    case QEvent::KeyPress: case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: case QEvent::Shortcut:
    case QEvent::Wheel: case QEvent::ContextMenu:
    case QEvent::TouchBegin: case QEvent::TouchUpdate: case QEvent::TouchEnd:
    case QEvent::HoverEnter: case QEvent::HoverMove: case QEvent::HoverLeave:
    case QEvent::Enter: case QEvent::Leave:
    case QEvent::DragEnter: case QEvent::DragMove: case QEvent::Drop:
    case QEvent::Close:
    case QEvent::Paint: case QEvent::UpdateRequest: case QEvent::UpdateLater:
    case QEvent::Timer:
        return true;
    case QEvent::MetaCall:
        break;
    default:
        if (event->type() < QEvent::User)
            return false;
    }
    // A queued call or an event of the program's own: keep it until the
    // pause ends, then let it through.
    QPointer<QObject> receiver(watched);
    waitHandlingEvents([this] { return depth_ == 0; });
    return receiver.isNull();  // a receiver gone meanwhile gets nothing
}

} // namespace vantrel::crash
