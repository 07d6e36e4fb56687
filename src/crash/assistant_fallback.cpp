// Stands in for the assistant module until it is built: no assistant is
// defined, so a send goes on without one.
#include "crash/assistant/assistant.h"

namespace vantrel::crash {

class FormCache {};

std::shared_ptr<FormCache> makeFormCache()
{
    return std::make_shared<FormCache>();
}

AssistantResult runAssistant(const AssistantRequest&)
{
    return {};
}

} // namespace vantrel::crash
