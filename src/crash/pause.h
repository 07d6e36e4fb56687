// The pause of the program's threads while an error is handled.
//
// The error box runs on the GUI thread, so the program's windows cannot be
// held by stopping the thread. Instead an application event filter holds
// every window that was on screen when the pause began (and every object
// that belongs to one of them): their input, paint and timer events are
// dropped, so they neither react, repaint nor tick; a queued call or a
// custom event addressed to them waits, in a nested event loop, until the
// pause ends and is delivered then. Windows opened during the pause (the
// error box, the assistants, message boxes) are not held. The crash
// reporter's own objects and library objects outside those windows run on.
//
// GUI thread only. Pauses nest: the windows are let go when the outermost
// one ends.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vantrel::crash {

class ThreadPause : public QObject {
    Q_OBJECT
public:
    static ThreadPause& instance();

    void begin();
    void end();
    bool active() const { return depth_ > 0; }

signals:
    void ended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool held(QObject* o) const;

    int depth_ = 0;
    QList<QPointer<QWidget>> heldWindows_;  // top-level windows on screen when the pause began
};

// Pauses for the lifetime of the object when `on` is true.
class PauseScope {
public:
    explicit PauseScope(bool on) : on_(on) { if (on_) ThreadPause::instance().begin(); }
    ~PauseScope() { release(); }
    void release() { if (on_) { on_ = false; ThreadPause::instance().end(); } }
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;
private:
    bool on_;
};

} // namespace vantrel::crash
