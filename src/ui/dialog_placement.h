// Where the program's modal boxes and dialogs open: on the screen of the
// active window (or of the main window), centred horizontally, with a given
// share of the free height above them.
#pragma once

class QWidget;

namespace vantrel::ui {

// Moves `dialog` once it is about to show, without resizing it: left =
// screen left + (screen width - width) / 2, top = screen top + (screen height
// - height) / `verticalDivisor`. The file dialogs use 3, the message boxes 2.
// `anchor` picks the screen when no window is active; it may be null.
void placeOnScreenWhenShown(QWidget* dialog, QWidget* anchor, int verticalDivisor);

} // namespace vantrel::ui
