// Drives the modal forms of an assistant from inside their event loops: each
// step runs on the next modal dialog that comes up. A dialog that is still
// up long after its step ran is cancelled, so a broken step fails the test
// instead of hanging it. (The window's tests answer their boxes with
// ModalDriver, tests/ui/modal_driver.h, which knows nothing of forms.)
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace vantrel::crash { class FormDialog; }

class FormDriver : public QObject {
public:
    using Step = std::function<void(vantrel::crash::FormDialog&)>;
    explicit FormDriver(std::vector<Step> steps);

    int stepsRun() const { return next_; }
    bool stuck() const { return stuck_; }
    // Object names of the dialogs met, in order.
    const QStringList& seen() const { return seen_; }

private:
    void poll();

    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    bool stuck_ = false;
    int idleTicks_ = 0;
    QPointer<QWidget> current_;
    QStringList seen_;
    QTimer timer_;
};
