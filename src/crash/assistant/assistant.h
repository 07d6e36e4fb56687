// Bug report assistants: the short sequence of forms shown before a report
// is sent (contact, details, screenshot). The form engine, the forms' stored
// definitions and their handlers live in this folder; the error handling
// calls runAssistant() from its send action.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSettings;
class QWidget;

namespace vantrel::crash {

// The forms' entries kept per error, so that an assistant shown again for
// the same error starts with what the user typed before. Opaque to callers.
class FormCache;
std::shared_ptr<FormCache> makeFormCache();

struct AssistantRequest {
    QString name;                    // e.g. "SendAssistant" (case ignored)
    QStringList definitions;         // values of Assistant1, Assistant2, ... in order
    QImage screenshot;               // null: the screenshot form is left out
    bool attachScreenshot = true;    // the error's current *attach screenshot* flag
    QString tempDir;                 // the reporter's private temporary folder
    // Where the contact form remembers name and address: the values
    // "ContactForm/RememberName" and "ContactForm/RememberEmail" of this
    // store. Null: the user's own store (organisation "Vantrel", application
    // "CrashReporter", native format).
    QSettings* contactStore = nullptr;
    std::shared_ptr<FormCache> cache;   // this error's cache
    QWidget* errorBox = nullptr;     // disabled and not top-most while the assistant runs
};

struct AssistantResult {
    enum class Outcome { Completed, Cancelled, NotFound };
    Outcome outcome = Outcome::NotFound;
    // Entries for the report: header fields ("contact name", "contact email")
    // and sections of their own ("error details"), in form order.
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::vector<std::pair<std::string, std::string>> sections;
    bool attachScreenshot = true;    // as the screenshot form left it
    // The error's screenshot as the screenshot form left it: the request's,
    // or the image as the user last saved it in the editing program.
    QImage screenshot;
};

// Shows the named assistant modally, one form after another, and returns how
// it ended with the entries of a completed assistant. NotFound when no
// definition names it (the action goes on without one). The entries of the
// forms left with Continue go into the cache, completed or cancelled.
// GUI thread only; returns when the last form is closed.
AssistantResult runAssistant(const AssistantRequest& request);

// The definition `Name|Title|Form1|Form2...` among `definitions` whose name
// equals `name`, case ignored; the search stops at the first empty one.
struct AssistantDefinition {
    QString name;
    QString title;
    QStringList forms;
};
std::optional<AssistantDefinition> findAssistant(const QString& name, const QStringList& definitions);

} // namespace vantrel::crash
