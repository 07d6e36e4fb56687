#include "ui/ds_track_bar.h"

#include "base/exception.h"
#include "ui/handler_guard.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace vantrel::ui {

using media::TFilterGraph;

void startTimerOrRaise(QTimer& timer)
{
    timer.start();
    // A refused timer gets no id (QTimer still calls itself active then).
    if (!timer.isActive() || timer.timerId() <= 0)
        throw EOutOfResources("Not enough timers available");
}

TDSTrackBar::TDSTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    // The common track bar's defaults: range 0..10, line 1, page 2, a tick
    // mark at every step below the channel.
    setRange(0, 10);
    setValue(0);
    setSingleStep(1);
    setPageStep(2);
    setTickInterval(1);
    setTickPosition(QSlider::TicksBelow);
    setFocusPolicy(Qt::StrongFocus);
    timer_.setInterval(timerInterval_);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // An error of a tick goes the road of unhandled errors; the timer
        // goes on.
        guardedCall("DSTrackBar1", [this] { followGraph(); });
    });
}

TDSTrackBar::~TDSTrackBar()
{
    setFilterGraph(nullptr);
}

void TDSTrackBar::setFilterGraph(TFilterGraph* graph)
{
    if (graph == graph_)
        return;
    if (graph_) {
        graph_->removeListener(this);
        seeking_ = nullptr;
    }
    graph_ = graph;
    if (graph_)
        graph_->addListener(this);   // tells Activated at once when active
}

void TDSTrackBar::setTimerInterval(int milliseconds)
{
    timerInterval_ = milliseconds > 0 ? milliseconds : 1;
    timer_.setInterval(timerInterval_);
}

void TDSTrackBar::graphChanged(Change change)
{
    switch (change) {
    case Change::Activated:
        seeking_ = graph_;
        break;
    case Change::Deactivated:
        seeking_ = nullptr;
        break;
    case Change::PlayStarting:
        completed_ = false;
        if (isEnabled())
            startTimerOrRaise(timer_);
        break;
    case Change::PauseOrStop:
        timer_.stop();
        break;
    case Change::RenderStarting:
        completed_ = false;
        break;
    case Change::RenderEnded:
        break;
    }
}

void TDSTrackBar::graphEvent(const media::GraphEvent& event)
{
    if (event.code == media::EC_COMPLETE && !media::failed(static_cast<media::HRESULT>(event.param1))) {
        // The whole source is written: the bar shows its end at once, also
        // after a run shorter than one tick, and keeps showing it.
        completed_ = true;
        followGraph();
    }
    if (event.code == media::EC_CLOCK_CHANGED && seeking_) {
        completed_ = false;
        std::int64_t start = 0;
        seeking_->SetPositions(&start, media::AM_SEEKING_AbsolutePositioning, nullptr,
                               media::AM_SEEKING_NoPositioning);
    }
}

void TDSTrackBar::followGraph()
{
    if (leftButtonDown_ || !seeking_)
        return;
    std::int64_t duration = 0;
    std::int64_t position = 0;
    if (media::failed(seeking_->GetDuration(&duration)) ||
        media::failed(seeking_->GetCurrentPosition(&position)))
        return;
    // A completed run stands at its stop position, as a finished graph
    // reports it, not at the last packet's time a step short of it.
    std::int64_t stop = 0;
    if (completed_ && !media::failed(seeking_->GetStopPosition(&stop)))
        position = std::max(position, stop);
    // Milliseconds are 32-bit values on the way, as the common control has them.
    const auto steps = [this](std::int64_t units) {
        return static_cast<std::int32_t>(units / 10000) / timerInterval_;
    };
    setMinimum(0);
    setMaximum(steps(duration));
    setValue(steps(position));
}

void TDSTrackBar::sliderChange(SliderChange change)
{
    if (change == SliderRangeChange)
        updateTickMarks();
    QSlider::sliderChange(change);
}

void TDSTrackBar::updateTickMarks()
{
    // A tick at every step while they can still be told apart; none beyond.
    const qint64 range = qint64(maximum()) - minimum();
    setTickPosition(range > kMaxTickedSteps ? QSlider::NoTicks : QSlider::TicksBelow);
}

void TDSTrackBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || event->buttons() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    leftButtonDown_ = true;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (thumb.contains(event->position().toPoint()) || maximum() == minimum()) {
        QSlider::mousePressEvent(event);   // the thumb is dragged
        return;
    }
    // Anywhere else on the bar, not only on its thin groove, a press moves
    // the thumb a page towards the pointer, and goes on while held.
    const int span = qMax(1, width() - thumb.width());
    const int pointed = QStyle::sliderValueFromPosition(minimum(), maximum(),
                                                        int(event->position().x()) - thumb.width() / 2, span);
    const SliderAction action = pointed > value()   ? SliderPageStepAdd
                                : pointed < value() ? SliderPageStepSub
                                                    : SliderNoAction;
    if (action != SliderNoAction) {
        triggerAction(action);
        setRepeatAction(action);
    }
    event->accept();
}

void TDSTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    QSlider::mouseReleaseEvent(event);
    setRepeatAction(SliderNoAction);
    const bool left = event->button() == Qt::LeftButton;
    // Any button's release ends the pause of the following.
    leftButtonDown_ = false;
    if (left)
        seekToThumb();
}

void TDSTrackBar::seekToThumb()
{
    if (!seeking_ || maximum() <= 0)
        return;   // a bar of no length has no place to seek to
    std::int64_t stop = 0;
    if (media::failed(seeking_->GetStopPosition(&stop)))
        return;   // an unknown end gives no target
    std::int64_t target = stop * value() / maximum();
    completed_ = false;
    seeking_->SetPositions(&target, media::AM_SEEKING_AbsolutePositioning, nullptr,
                           media::AM_SEEKING_NoPositioning);
}

} // namespace vantrel::ui
