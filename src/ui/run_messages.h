// Every message of a conversion run: the two error boxes that ask whether to
// report the error, and the "done" box.
#pragma once

#include <QString>

class QWidget;

namespace vantrel::ui {

enum class RunErrorKind { Render, Convert };

// The box's full text: the fixed explanation, CR LF, then `message`.
QString runErrorText(RunErrorKind kind, const QString& message);

// Shows the error box (caption "Error", error icon, Yes/No/Cancel with Yes
// the default, Escape and the close button answering Cancel), centred on
// the screen, and waits. True when the user answered Yes.
bool askToReportRunError(QWidget* owner, RunErrorKind kind, const QString& message);

// Shows `text` in a modal box with one OK button, no icon and the
// application's title as caption, and waits until it is closed.
void showMessage(QWidget* owner, const QString& text);

} // namespace vantrel::ui
