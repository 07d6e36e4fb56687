#pragma once

#include "crash/assistant/form_handler.h"

#include <QPointer>
#include <QProcess>

#include <filesystem>
#include <optional>

namespace vantrel::crash {

// The screenshot form ("CrashReporter.HandleScreenshotForm"): shows the
// error's screenshot, lets the user edit it in the desktop's image program
// and takes the saved result back on the form's timer, and sets the error's
// *attach screenshot* flag from the check box when the form closes.
class ScreenshotFormHandler : public FormHandler {
public:
    explicit ScreenshotFormHandler(AssistantContext& context);
    ~ScreenshotFormHandler() override;

    void formCreated(FormDialog& form) override;
    void itemEvent(FormDialog& form, const QString& item) override;
    void formClosed(FormDialog& form, FormResult result) override;

    // The bitmap handed to the editing program.
    QString bitmapPath() const;

private:
    struct Stamp {
        std::filesystem::file_time_type time;
        std::uintmax_t size;
        bool operator==(const Stamp&) const = default;
    };
    std::optional<Stamp> currentStamp() const;
    void editImage();
    void reloadIfSaved(FormDialog& form);
    void releaseEditor();

    AssistantContext& context_;
    QPointer<QProcess> editor_;      // the program started from this form, while it runs
    std::optional<Stamp> known_;     // the bitmap as last written or read
};

} // namespace vantrel::crash
