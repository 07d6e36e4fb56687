// Bug report assistants: the short sequence of forms shown before a report
// is sent (contact, details, screenshot). The form engine, the forms' stored
// definitions and their handlers live in this folder; the error handling
// calls runAssistant() from its send action.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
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
    QSettings* contactStore = nullptr;  // where the contact form remembers name and address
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
};

// Shows the named assistant modally; NotFound when no definition names it.
AssistantResult runAssistant(const AssistantRequest& request);

} // namespace vantrel::crash
