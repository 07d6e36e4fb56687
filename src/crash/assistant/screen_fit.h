// Keeping a top-level window on its screen at any scale: within the
// screen's available area (the desktop's panels left free), its frame
// included, and its title bar never above the top. GUI thread only.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace vantrel::crash {

// The available area of the screen that `window` is on (or will be shown on).
QRect availableArea(const QWidget* window);

// The window system's frame around `window`: the real one once the window is
// framed, before that an allowance for a title bar and borders.
QMargins frameAllowance(const QWidget* window);

// The largest size of `window` (its frame excluded) that fits the area.
QSize roomOnScreen(const QWidget* window);

// Resizes `window` to `wanted`, bounded by the room on its screen.
void resizeWithinScreen(QWidget* window, QSize wanted);

// Centres `window`'s frame on the available area, then moves it inside that
// area, its top edge last, so that the title bar is on screen whatever the
// window's size.
void centreWithinScreen(QWidget* window);

// On X11 a window's frame is known only once the window manager has framed
// the shown window: from then, once per showing, `window` is sized and
// centred again if its frame does not fit the area.
void refitWhenFramed(QWidget* window);

} // namespace vantrel::crash
