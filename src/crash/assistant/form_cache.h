#pragma once

#include "crash/assistant/assistant.h"
#include "crash/assistant/form_dialog.h"

namespace vantrel::crash {

// The entries of the forms last left with Continue for one error, by form
// name. Lives as long as the error; GUI thread only.
class FormCache {
public:
    std::map<QString, FormEntries> forms;
};

} // namespace vantrel::crash
