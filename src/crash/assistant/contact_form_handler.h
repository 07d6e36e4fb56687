#pragma once

#include "crash/assistant/form_handler.h"

namespace vantrel::crash {

// The contact form ("CrashReporter.HandleContactForm"): fills in the name and
// address remembered from an earlier run, checks the address as it is typed,
// and on Continue remembers both or forgets them as "remember me" says. The
// values live in the contact store's group "ContactForm" as RememberName and
// RememberEmail.
class ContactFormHandler : public FormHandler {
public:
    explicit ContactFormHandler(AssistantContext& context) : context_(context) {}

    void formCreated(FormDialog& form) override;
    void itemEvent(FormDialog& form, const QString& item) override;
    void formClosed(FormDialog& form, FormResult result) override;

    static const QString kNameKey;    // "ContactForm/RememberName"
    static const QString kEmailKey;   // "ContactForm/RememberEmail"

private:
    AssistantContext& context_;
};

} // namespace vantrel::crash
