#include "crash/event_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vantrel::crash {

void waitHandlingEvents(const std::function<bool()>& done)
{
    // A condition another thread sets without posting anything here is
    // still seen within a tick.
    QTimer tick;
    tick.start(50);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace vantrel::crash
