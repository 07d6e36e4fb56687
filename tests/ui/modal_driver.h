// Drives the modal boxes and dialogs a test or the test program meets: each
// queued step is run on the modal widget that is active when it comes up,
// from a fresh event (so a step may itself open a nested box), and every box
// seen is logged as "caption|text".
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QAbstractButton>

#include <deque>
#include <functional>

class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget* modal)>;

    explicit ModalDriver(QObject* parent = nullptr) : QObject(parent)
    {
        poll_.setInterval(10);
        connect(&poll_, &QTimer::timeout, this, &ModalDriver::check);
        poll_.start();
    }

    void then(Step step) { steps_.push_back(std::move(step)); }
    // Answers the next message box with `button`.
    void answer(QMessageBox::StandardButton button)
    {
        then([button](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                box->button(button)->click();
        });
    }
    bool idle() const { return steps_.empty() && !pending_; }

    QStringList boxes;   // "caption|text" of every message box that came up
    // Checked after each step; true closes the dialog the step left open.
    std::function<bool()> abandonWhen;
    // The default step, for modal widgets no step was queued for (null: leave them).
    Step fallback;

private:
    void check()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || pending_ || modal == lastSeen_)
            return;
        Step step;
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        } else if (fallback) {
            step = fallback;
        } else {
            return;
        }
        pending_ = true;
        lastSeen_ = modal;
        QPointer<QWidget> target = modal;
        QTimer::singleShot(0, this, [this, target, step] {
            pending_ = false;
            if (auto* box = qobject_cast<QMessageBox*>(target.data()))
                boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            if (target)
                step(target);
            // A step that failed its checks leaves the dialog behind: close
            // it, so that the waiting code can go on and report.
            if (target && abandonWhen && abandonWhen())
                if (auto* dialog = qobject_cast<QDialog*>(target.data()))
                    dialog->reject();
            // A widget that stays up after its step is handled again.
            if (target && target->isVisible() && QApplication::activeModalWidget() == target)
                lastSeen_ = nullptr;
        });
    }

    QTimer poll_;
    std::deque<Step> steps_;
    bool pending_ = false;
    QPointer<QWidget> lastSeen_;
};
