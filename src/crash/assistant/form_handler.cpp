/*
 * Maps a form's OnAction name to a newly built handler by searching a fixed table without regard
 * to case. Each table entry pairs a name with a factory that constructs that handler type on the
 * shared context.
 */
#include "crash/assistant/form_handler.h"

#include "crash/assistant/contact_form_handler.h"
#include "crash/assistant/screenshot_form_handler.h"

namespace vantrel::crash {

namespace {

struct HandlerEntry {
    const char* name;
    std::unique_ptr<FormHandler> (*make)(AssistantContext&);
};

template <class H>
std::unique_ptr<FormHandler> make(AssistantContext& context)
{
    return std::make_unique<H>(context);
}

constexpr HandlerEntry kHandlers[] = {
    {"CrashReporter.HandleContactForm", &make<ContactFormHandler>},
    {"CrashReporter.HandleScreenshotForm", &make<ScreenshotFormHandler>},
};

} // namespace

std::unique_ptr<FormHandler> makeFormHandler(const QString& onAction, AssistantContext& context)
{
    // The first matching entry wins. An empty or unlisted name falls through to null, so the form
    // runs without a handler.
    for (const auto& entry : kHandlers)
        if (onAction.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.make(context);
    return nullptr;
}

} // namespace vantrel::crash
