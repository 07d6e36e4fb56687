// TApplication: the application object.
//
// It carries the program's title (taken from the executable's name), its
// icon and version, and is the last catch of exceptions: one that escapes
// the dispatch of an event ends in handleUnhandledException, the place the
// crash reporter takes over, and the event loop goes on.
#pragma once

#include <QApplication>
#include <QString>

namespace vantrel::ui {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    // The title, e.g. "vantrel"; also the caption of the "done" box. Works
    // with any QCoreApplication (the tests use their own).
    static QString Title();

    bool notify(QObject* receiver, QEvent* event) override;
};

// The version of the build, "1.0.0.2".
QString programVersion();

} // namespace vantrel::ui
