/*
 * Sets the application object's version and window icon, derives the title from the executable's
 * path, and passes any exception that escapes event dispatch to handleUnhandledException.
 */
#include "ui/application.h"

#include "base/unhandled.h"
#include "ui/command_line.h"

#include <QIcon>

#include <exception>

namespace vantrel::ui {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationVersion(programVersion());
    setWindowIcon(QIcon(QStringLiteral(":/vantrel/vantrel.png")));
}

QString TApplication::Title()
{
    return applicationTitleFromPath(QCoreApplication::applicationFilePath());
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The handler that raised it is abandoned; the loop goes on.
        const QByteArray where = receiver ? receiver->objectName().toUtf8() : QByteArray();
        // A null or unnamed receiver gives an empty location string.
        handleUnhandledException(std::current_exception(), where.constData());
        // False tells the sender that the event was not handled, since its handler never finished.
        return false;
    }
}

QString programVersion()
{
    return QStringLiteral(VANTREL_VERSION);
}

} // namespace vantrel::ui
