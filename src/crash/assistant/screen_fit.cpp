/*
 * Sizes and places a top-level window within the available area of its screen, counting the window
 * system's frame. The frame margins come from the difference between the frame and client
 * geometry, or from an estimate before the window is framed. The size is bounded by the area less
 * the margins, and centring clamps the frame into the area. A per-window event filter repeats both
 * once the real frame is known after a show.
 */
#include "crash/assistant/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace vantrel::crash {

QRect availableArea(const QWidget* window)
{
    // A window not yet on a screen uses the primary screen. With no screen at all, the area is an
    // empty rectangle, which the callers treat as unknown.
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins frameAllowance(const QWidget* window)
{
    const QRect frame = window->frameGeometry(), client = window->geometry();
    // Equal geometries mean the window manager has not framed the window yet. Otherwise each
    // margin is the distance between a client edge and the matching frame edge.
    if (frame != client)
        return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                frame.bottom() - client.bottom()};
    // Not framed yet: what window managers commonly add.
    const int border = 4;
    // The estimate uses 4-pixel borders and a top margin of the style's title bar height plus two
    // borders. For example, a 20-pixel title bar gives 28.
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) + 2 * border;
    return {border, title, border, border};
}

QSize roomOnScreen(const QWidget* window)
{
    const QMargins m = frameAllowance(window);
    return availableArea(window).size().shrunkBy(m);
}

void resizeWithinScreen(QWidget* window, QSize wanted)
{
    const QSize room = roomOnScreen(window);
    // With no screen, or margins larger than the area, the room has negative size and is invalid,
    // so the wanted size is used unbounded.
    window->resize(room.isValid() ? wanted.boundedTo(room) : wanted);
}

void centreWithinScreen(QWidget* window)
{
    const QRect area = availableArea(window);
    if (area.isEmpty())
        return;
    const QMargins margins = frameAllowance(window);
    QRect frame(QPoint(0, 0), window->size().grownBy(margins));
    frame.moveCenter(area.center());
    // Right and bottom are clamped before left and top. A frame larger than the area therefore
    // ends with its left and top edges on the area's edges; for example, a 1200-pixel-tall frame
    // in a 1000-pixel area overhangs at the bottom only.
    if (frame.right() > area.right())
        frame.moveRight(area.right());
    if (frame.bottom() > area.bottom())
        frame.moveBottom(area.bottom());
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    // The window itself is placed inside the frame's place: window managers
    // that ignore where a frame is asked to go still keep the title bar on
    // screen then.
    window->setGeometry(QRect(frame.topLeft() + QPoint(margins.left(), margins.top()), window->size()));
}

namespace {

class FrameWatch : public QObject {
public:
    using QObject::QObject;

    // Show arms the watch and falls through. The first Show, Move or Resize after that, with the
    // window visible and framed, disarms it and refits the window only if its frame leaves the
    // area. The moves and resizes the refit causes then find the watch disarmed, so they cannot
    // loop.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            armed_ = true;
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            if (armed_ && window->isVisible() && window->frameGeometry() != window->geometry()) {
                armed_ = false;
                if (!availableArea(window).contains(window->frameGeometry())) {
                    resizeWithinScreen(window, window->size());
                    centreWithinScreen(window);
                }
            }
            break;
        default:
            break;
        }
        // Returning false lets the window handle every event as usual.
        return false;
    }

private:
    bool armed_ = false;
};

} // namespace

void refitWhenFramed(QWidget* window)
{
    // The watcher is a child of the window, so it is deleted along with the window.
    window->installEventFilter(new FrameWatch(window));
}

} // namespace vantrel::crash
