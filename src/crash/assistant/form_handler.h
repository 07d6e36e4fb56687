// The built-in form handlers and what they share of the error. A form names
// its handler in `OnAction`; the form engine sends it the form's events.
// Everything here runs on the GUI thread.
#pragma once

#include <QImage>
#include <QString>

#include <memory>

class QSettings;

namespace vantrel::crash {

class FormDialog;

// How a form was left.
enum class FormResult { Completed, Skipped, Cancelled };

// The error as the handlers of one assistant see it. Owned by the running
// assistant; handlers read and change it in place.
struct AssistantContext {
    QImage screenshot;              // the error's screenshot; the editor's result replaces it
    bool attachScreenshot = true;   // the error's *attach screenshot* flag
    QString tempDir;                // the reporter's private temporary folder
    QSettings* contactStore = nullptr;  // never null while handlers run
};

// A form handler receives the form's events in this order: created (once,
// before the form is first shown), shown, any number of item events, closed.
class FormHandler {
public:
    virtual ~FormHandler() = default;
    virtual void formCreated(FormDialog&) {}
    virtual void formShown(FormDialog&) {}
    // `item` is the name of the item that changed or was clicked; empty for
    // a tick of the form's timer.
    virtual void itemEvent(FormDialog&, const QString& item) { (void)item; }
    virtual void formClosed(FormDialog&, FormResult) {}
};

// The handler bound to the name in a form's `OnAction` ("CrashReporter.
// HandleContactForm", "CrashReporter.HandleScreenshotForm"); null for an
// empty or unknown name. The handler keeps a reference to `context`.
std::unique_ptr<FormHandler> makeFormHandler(const QString& onAction, AssistantContext& context);

} // namespace vantrel::crash
