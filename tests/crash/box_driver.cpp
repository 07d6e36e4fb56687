// Loaded into a test's child process with LD_PRELOAD: plays the user. It
// logs every crash reporter window that appears (what it shows) to the file
// VANTREL_TEST_BOX_LOG, and works through a script of steps, one after
// another:
//   KIND:ACTION     when a window of object name KIND is on screen, do
//                   ACTION: escape, enter, close-button, send, continue,
//                   restart, close, ok, copy
//   click:NAME      click the push button NAME in any window
//   wait-file:PATH  wait until PATH exists
//   wait-report     wait until every tab of the error box is filled
//   wait-log:TEXT   wait until the log holds TEXT
//   boxes:KIND:N    wait until N windows of object name KIND have shown
//   crash           crash this process (a null dereference)
//   quit            end the application normally
// The script is VANTREL_TEST_BOX_SCRIPT for the first process that loads the
// driver under this log, VANTREL_TEST_BOX_SCRIPT_2 for the second (a
// restarted instance or the fatal-signal box) and so on.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>
#include <QWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

namespace {

void log(QJsonObject o)
{
    o["t"] = double(QDateTime::currentMSecsSinceEpoch());
    QFile f(qEnvironmentVariable("VANTREL_TEST_BOX_LOG"));
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject describe(QWidget* w)
{
    QJsonObject o {{"box", w->objectName()}, {"title", w->windowTitle()},
                   {"topmost", bool(w->windowFlags() & Qt::WindowStaysOnTopHint)},
                   {"pid", qint64(QCoreApplication::applicationPid())}};
    if (auto* mb = qobject_cast<QMessageBox*>(w)) {
        o["text"] = mb->text();
        o["icon"] = int(mb->icon());
    } else if (auto* label = w->findChild<QLabel*>(QStringLiteral("messageLabel"))) {
        o["text"] = label->text();
    }
    QJsonArray buttons;
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->isVisibleTo(w)) {
            buttons << b->text();
            if (b->isDefault())
                o["default"] = b->text();
        }
    o["buttons"] = buttons;
    if (QWidget* f = w->focusWidget())
        if (auto* b = qobject_cast<QAbstractButton*>(f))
            o["focus"] = b->text();
    if (auto* tabs = w->findChild<QTabWidget*>(QStringLiteral("reportTabs"))) {
        QJsonArray t;
        for (int i = 0; i < tabs->count(); ++i)
            t << tabs->tabText(i);
        o["tabs"] = t;
    }
    o["resizable"] = w->minimumSize() != w->maximumSize();
    o["width"] = w->width();
    return o;
}

// The active modal window of that kind first: with a second box over the
// first, the one on top.
QWidget* findWindow(const QString& kind)
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible() && modal->objectName() == kind)
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == kind)
            return w;
    return nullptr;
}

bool reportComplete(QWidget* box)
{
    for (QPlainTextEdit* page : box->findChildren<QPlainTextEdit*>())
        if (page->toPlainText().isEmpty())
            return false;
    return true;
}

class Driver : public QObject {
public:
    Driver()
    {
        QFile logFile(qEnvironmentVariable("VANTREL_TEST_BOX_LOG"));
        int instance = 1;
        if (logFile.open(QIODevice::ReadOnly))
            instance += logFile.readAll().count("\"driver\":\"start\"");
        const QByteArray var = instance == 1 ? QByteArray("VANTREL_TEST_BOX_SCRIPT")
                                             : "VANTREL_TEST_BOX_SCRIPT_" + QByteArray::number(instance);
        steps_ = qEnvironmentVariable(var.constData()).split(u',', Qt::SkipEmptyParts);
        log({{"driver", "start"}, {"instance", instance}, {"pid", qint64(QCoreApplication::applicationPid())}});
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(5);
    }

private:
    void tick()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (w->objectName().startsWith(QLatin1String("crash")) || qobject_cast<QDialog*>(w))
                && !seen_.contains(w)) {
                seen_.insert(w);
                ++shown_[w->objectName()];
                log(describe(w));
            }
        if (!steps_.isEmpty() && perform(steps_.first())) {
            log({{"driver", "done"}, {"step", steps_.first()}});
            steps_.removeFirst();
        }
    }

    // Tries the step; true when it is done. Actions are posted, so that a
    // nested event loop they open (the error box, a message box) never
    // runs inside this timer's tick.
    bool perform(const QString& step)
    {
        const QString kind = step.section(u':', 0, 0);
        const QString arg = step.section(u':', 1);
        if (step == QLatin1String("quit")) {
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            return true;
        }
        if (kind == QLatin1String("wait-file"))
            return QFile::exists(arg);
        if (kind == QLatin1String("wait-log")) {
            QFile f(qEnvironmentVariable("VANTREL_TEST_BOX_LOG"));
            return f.open(QIODevice::ReadOnly) && f.readAll().contains(arg.toUtf8());
        }
        if (kind == QLatin1String("boxes")) {
            return shown_.value(arg.section(u':', 0, 0)) >= arg.section(u':', 1).toInt();
        }
        if (step == QLatin1String("crash")) {
            static int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        if (kind == QLatin1String("click")) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = w->findChild<QPushButton*>(arg); b && b->isVisible()) {
                    // As a user would: once the window is on the screen,
                    // painted and sent to the display server, so that an
                    // error the click causes finds it there (a visible
                    // widget may not be exposed yet on a busy machine).
                    QWindow* window = w->windowHandle();
                    if (!window || !window->isExposed())
                        return false;
                    const qint64 now = QDateTime::currentMSecsSinceEpoch();
                    const qint64 since = exposedAt_.value(w, 0);
                    if (since == 0) {
                        exposedAt_.insert(w, now);
                        b->repaint();
                        return false;
                    }
                    if (now - since < kShownMs)
                        return false;
                    QTimer::singleShot(0, b, &QPushButton::click);
                    return true;
                }
            return false;
        }
        QWidget* box = findWindow(kind == QLatin1String("wait-report") ? QStringLiteral("crashErrorBox") : kind);
        if (!box)
            return false;
        // A window over it (a message box, an assistant) goes first.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != box)
            return false;
        if (kind == QLatin1String("wait-report"))
            return reportComplete(box);
        QTimer::singleShot(0, box, [box, arg] {
            if (arg == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else if (arg == QLatin1String("enter")) {
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
            } else if (arg == QLatin1String("close-button")) {
                box->close();
            } else if (arg == QLatin1String("copy")) {
                QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
                log({{"clipboard", QGuiApplication::clipboard()->text()}});
            } else if (arg == QLatin1String("ok")) {
                QTest::keyClick(box, Qt::Key_Return);
            } else if (arg.startsWith(QLatin1String("set:"))) {
                const QString name = arg.mid(4).section(u'=', 0, 0), text = arg.section(u'=', 1);
                if (auto* e = box->findChild<QLineEdit*>(name))
                    e->setText(text);
                else if (auto* p = box->findChild<QPlainTextEdit*>(name))
                    p->setPlainText(text);
                else if (auto* t = box->findChild<QTextEdit*>(name))
                    t->setPlainText(text);
            } else if (auto* b = box->findChild<QPushButton*>(arg + QLatin1String("Button"))) {
                b->click();
            } else if (auto* named = box->findChild<QPushButton*>(arg)) {
                named->click();
            }
        });
        return true;
    }

    QTimer timer_;
    QStringList steps_;
    QSet<QWidget*> seen_;
    QHash<QWidget*, qint64> exposedAt_;   // when a window to click in was first seen exposed
    static constexpr qint64 kShownMs = 200;
    QHash<QString, int> shown_;   // windows logged, by object name
};

void startDriver()
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        new Driver;  // lives as long as the process
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startDriver)
