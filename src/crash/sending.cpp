/*
 * Builds the mail for one bug report and hands it to a mail program. sendBugReport fills subject
 * and body from the settings' texts. It copies the error's saved report file into the private
 * temporary folder as the attachment, or writes the report there when no copy can serve, and adds
 * a palette PNG of the screenshot. It then calls preparing(false) before trying the mail client
 * and then the mailto handler.
 */
#include "crash/sending.h"

#include "crash/mail.h"
#include "crash/paths.h"
#include "crash/saving.h"
#include "crash/screenshot.h"

#include <QDir>
#include <QFile>

namespace vantrel::crash {

QString expandMailText(const Settings& settings, const char* name, const QString& exceptionMessage,
                       const QString& report)
{
    QString t = settings.text(name);
    // The match is case-insensitive, so %EXCEPTMSG% is filled too.
    t.replace(QLatin1String("%exceptMsg%"), exceptionMessage.isEmpty() ? QStringLiteral("Unknown") : exceptionMessage,
              Qt::CaseInsensitive);
    t.replace(QLatin1String("%bugReport%"), report, Qt::CaseInsensitive);
    return t;
}

bool sendBugReport(const Settings& settings, const SendRequest& request, const std::function<void(bool)>& preparing)
{
    preparing(true);
    ensurePrivateTempDir();
    const QDir temp(privateTempDir());
    // This error's own saved report: the latest file may be another
    // process's by now.
    const QString reportFile = request.savedTo;
    Mail mail;
    // Split at commas with empty pieces dropped, then trimmed: "x, y" gives "x" and "y".
    mail.recipients = settings.text("MailAddr").split(u',', Qt::SkipEmptyParts);
    for (QString& r : mail.recipients)
        r = r.trimmed();
    mail.subject = expandMailText(settings, "MailSubj", request.exceptionMessage, request.report);
    mail.body = expandMailText(settings, "MailBody", request.exceptionMessage, request.report);
    mail.report = request.report;
    mail.savedTo = request.savedTo;

    QString copiedFrom;
    if (settings.flag("AttachBugRep")) {
        const QString attachment = temp.filePath(settings.text("BugRepSendAs"));
        // Removed first, so a leftover from an earlier send cannot pass for this one's attachment.
        QFile::remove(attachment);
        if (settings.flag("AttachBugRepFile") && !reportFile.isEmpty() && QFile::exists(reportFile)
            && QFile::copy(reportFile, attachment))
            copiedFrom = reportFile;
        // The copy already holds this report once it has been saved.
        const bool saved = request.reportSaved && *request.reportSaved;
        // Written when no copy was made, or when the copy may predate this report. With
        // AppendBugReps and a copy, the report is added after the copied content; otherwise the
        // attachment holds the report alone.
        if (!saved || copiedFrom.isEmpty())
            writeBugReportFile(attachment, request.report, settings.flag("AppendBugReps") && !copiedFrom.isEmpty());
        // Attached only if the copy or the write left a file.
        if (QFile::exists(attachment))
            mail.attachments << attachment;
    }
    if (!request.screenshot.isNull()) {
        const QString png = temp.filePath(settings.text("ScrShotSendAs"));
        if (writePalettePng(request.screenshot, png))
            mail.attachments << png;
    }
    preparing(false);

    // The mailto handler is tried only when the mail client way is off or fails.
    if (settings.flag("MailViaMapi") && sendWithMailClient(mail))
        return true;
    return settings.flag("MailViaMailto") && sendWithMailtoHandler(mail);
}

} // namespace vantrel::crash
