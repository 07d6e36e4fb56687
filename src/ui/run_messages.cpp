/*
 * Builds the texts of a failed run and shows them, or a plain message, in modal boxes that block
 * until answered. Both boxes are application-modal, show their text as plain text and are placed
 * through placeOnScreenWhenShown() before exec() runs them.
 */
#include "ui/run_messages.h"

#include "ui/application.h"
#include "ui/dialog_placement.h"

#include <QMessageBox>
#include <QPushButton>

namespace vantrel::ui {

namespace {

constexpr const char* kRenderError =
    "An error occured while trying to render the file. This is usually because you do not have "
    "installed the needed DirectX/DirectShow Filters (these are also known as codecs). If you are "
    "sure everything is installed and you can play both wmv and the avi file you try to convert in "
    "a video player, then click yes to create a bug report which you can send to the author. "
    "Otherwise press no or cancel and please install the needed codecs/filters.";

constexpr const char* kConvertError =
    "An error occured while trying to convert. This is usually because you do not have installed "
    "the needed DirectX/DirectShow Filters (these are also known as codecs). If you are sure "
    "everything is installed and you can play both wmv and the avi file you try to convert in a "
    "video player, then click yes to create a bug report which you can send to the author. "
    "Otherwise press no or cancel and please install the needed codecs/filters.";

} // namespace

QString runErrorText(RunErrorKind kind, const QString& message)
{
    // Any kind other than Render gets the conversion text.
    return QString::fromLatin1(kind == RunErrorKind::Render ? kRenderError : kConvertError) +
           QStringLiteral("\r\n") + message;
}

bool askToReportRunError(QWidget* owner, RunErrorKind kind, const QString& message)
{
    // The box lives on the stack; exec() runs its own event loop until an answer is given.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), runErrorText(kind, message),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.setTextFormat(Qt::PlainText);   // an error's text is shown as it stands
    box.setWindowModality(Qt::ApplicationModal);
    // Enter answers Yes and Escape answers Cancel.
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    placeOnScreenWhenShown(&box, owner, 2);
    // No and Cancel both give false, so only Yes asks for a report.
    return box.exec() == QMessageBox::Yes;
}

void showMessage(QWidget* owner, const QString& text)
{
    // The caption comes from TApplication::Title(), unlike the error box's fixed "Error".
    QMessageBox box(QMessageBox::NoIcon, TApplication::Title(), text, QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    placeOnScreenWhenShown(&box, owner, 2);
    box.exec();
}

} // namespace vantrel::ui
