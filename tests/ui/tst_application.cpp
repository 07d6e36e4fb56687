// The application object: an exception escaping the dispatch of an event
// ends on the road of unhandled exceptions, and the program goes on; the
// title, version and icon it carries.
#include "base/exception.h"
#include "base/unhandled.h"
#include "ui/application.h"

#include <QTest>

namespace {

// Its handler throws only on QEvent::User and passes every other event to QObject::event, so the
// object otherwise behaves normally.
class Throwing : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw vantrel::EAbort("handler failed");
        return QObject::event(e);
    }
};

} // namespace

class ApplicationTest : public QObject {
    Q_OBJECT
private slots:
    void escapedExceptionsEndOnTheRoad()
    {
        QStringList seen;
        vantrel::setUnhandledExceptionHandler([&](std::exception_ptr e, const char* where) {
            seen << QString::fromStdString(vantrel::exceptionMessage(e)) + " in " + where;
        });
        Throwing target;
        // The expected strings end in "in Target", so the object's name is what reaches the
        // handler as `where`.
        target.setObjectName("Target");
        QEvent event(QEvent::User);
        // sendEvent dispatches at once; the throw is caught inside dispatch, which then returns
        // false and records the first entry.
        QVERIFY(!QCoreApplication::sendEvent(&target, &event));
        // A posted event goes through the event loop instead, giving the second entry.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        // Removed before comparing, so no later event reaches a lambda that holds a reference to
        // `seen`.
        vantrel::setUnhandledExceptionHandler({});
        QCOMPARE(seen, (QStringList{"handler failed in Target", "handler failed in Target"}));
    }

    void identity()
    {
        QCOMPARE(vantrel::ui::TApplication::Title(), QString("tst_application"));
        QCOMPARE(QCoreApplication::applicationVersion(), QString("1.0.0.2"));
        const QIcon icon = QApplication::windowIcon();
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
    }
};

int main(int argc, char** argv)
{
    // The application gets only argv[0]; QTest::qExec gets the full arguments.
    int appArgc = 1;
    vantrel::ui::TApplication app(appArgc, argv);
    ApplicationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
