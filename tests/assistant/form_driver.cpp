/*
 * Polls the active modal widget every 5 ms. When a new visible one comes up, it records the
 * widget's name and runs the next step on it. It rejects the widget and marks the run stuck if it
 * is not a form, if no step is left, or if it stays up for 2000 polls.
 */
#include "form_driver.h"

#include "crash/assistant/form_dialog.h"

#include <QApplication>

using vantrel::crash::FormDialog;

FormDriver::FormDriver(std::vector<Step> steps) : steps_(std::move(steps))
{
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &FormDriver::poll);
    timer_.start();
}

void FormDriver::poll()
{
    if (busy_)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == current_) {
        if (++idleTicks_ > 2000) {   // ten seconds
            stuck_ = true;
            static_cast<QDialog*>(modal)->reject();
        }
        return;
    }
    auto* form = dynamic_cast<FormDialog*>(modal);
    current_ = modal;
    idleTicks_ = 0;
    seen_ << modal->objectName();
    if (!form || next_ >= steps_.size()) {
        stuck_ = true;
        static_cast<QDialog*>(modal)->reject();
        return;
    }
    // While a step is still running, busy_ makes any poll that fires (for instance in an event
    // loop the step enters) return at once.
    busy_ = true;
    steps_[next_++](*form);
    busy_ = false;
}
