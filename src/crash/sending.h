// Sending one bug report, on a send thread of its own: the attachments are
// built in the private temporary folder, then the two ways are tried in
// order (the mail client with attachments, then the desktop's "mailto"
// handler). Touches no widgets; the caller shows the progress box.
//
// Whether a mail went out cannot be known (the mail program only takes it
// over), so nothing here deletes a report: the saved file stays, and the
// attachments stay in the private folder until the process ends (the next
// start removes them).
#pragma once

#include "crash/settings.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>

namespace vantrel::crash {

struct SendRequest {
    QString report;                    // the complete report
    QImage screenshot;                 // null: no screenshot attachment
    QString exceptionMessage;          // for %exceptMsg%
    const std::atomic<bool>* reportSaved = nullptr;  // set once the report file holds this report
    QString savedTo;                   // where it is saved (empty: not saved)
};

// `preparing(true)` before the attachments are built, `preparing(false)`
// once they are, before any mail program is called. True when a way
// succeeded.
bool sendBugReport(const Settings& settings, const SendRequest& request, const std::function<void(bool)>& preparing);

// A mail text setting with %exceptMsg% ("Unknown" when empty) and
// %bugReport% filled in.
QString expandMailText(const Settings& settings, const char* name, const QString& exceptionMessage,
                       const QString& report);

} // namespace vantrel::crash
