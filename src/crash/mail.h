// The two ways of handing a bug report to the user's mail program:
// `xdg-email` with both attachments, and the desktop's handler for
// "mailto:" addresses with the whole report as the body. Both are blocking
// and run on the send thread; neither touches widgets.
#pragma once

#include <QString>
#include <QStringList>

namespace vantrel::crash {

struct Mail {
    QStringList recipients;
    QString subject;
    QString body;          // the body of a mail with attachments
    QString report;        // the whole report: the body of a "mailto:" mail
    QString savedTo;       // where the report is saved, named when the body is cut
    QStringList attachments;
};

// xdg-email --utf8 --subject S --body B --attach F... RECIPIENT...
// True when it ran and exited with 0: the mail was handed over to a mail
// program, which need not mean that it was sent.
bool sendWithMailClient(const Mail& mail);

// "mailto:" + recipients + "?subject=" + subject + "&body=" + report, both
// percent-encoded. A report too long for one argument of a command line is
// cut at a line end, with a last line saying where it is saved in full.
QString mailtoAddress(const Mail& mail);

// The command line of the registered handler for x-scheme-handler/mailto
// with `address` put in place of its %u (or appended); empty when no
// handler is registered or its desktop entry cannot be read.
QStringList mailtoHandlerCommand(const QString& address);

// Starts the mailto handler with the mail's address. True when it started.
bool sendWithMailtoHandler(const Mail& mail);

// The longest "mailto:" address made, in bytes.
inline constexpr int kMaxMailtoBytes = 32 * 1024;

} // namespace vantrel::crash
