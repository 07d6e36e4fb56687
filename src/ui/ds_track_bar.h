// TDSTrackBar: a track bar that follows a filter graph.
//
// Bound to a graph (setFilterGraph), it holds the graph's seeking while the
// graph is active. Once the graph is told to play, a timer asks the graph
// for its duration and position every TimerInterval milliseconds and shows
// both in whole steps of that interval. Releasing the left mouse button
// seeks the graph to the thumb's place; keys move the thumb without seeking.
//
// Threads: GUI thread only. The graph tells the bar of its changes and
// events on the same thread (GraphListener).
#pragma once

#include "media/filter_graph.h"

#include <QSlider>
#include <QTimer>

namespace vantrel::ui {

class TDSTrackBar : public QSlider, public media::GraphListener {
    Q_OBJECT
public:
    explicit TDSTrackBar(QWidget* parent = nullptr);
    ~TDSTrackBar() override;

    media::TFilterGraph* FilterGraph() const { return graph_; }
    void setFilterGraph(media::TFilterGraph* graph);

    int TimerInterval() const { return timerInterval_; }
    void setTimerInterval(int milliseconds);

    bool timerRunning() const { return timer_.isActive(); }

    // One tick of the timer: unless the left button is held on the bar,
    // takes the graph's duration and position as the range's maximum and
    // the position. Left unchanged when the graph cannot tell either.
    void followGraph();

    // Ranges above this many steps draw no tick marks.
    static constexpr int kMaxTickedSteps = 10000;

    // GraphListener. PlayStarting raises EOutOfResources when no timer can
    // be had; the graph then does not start.
    void graphChanged(Change change) override;
    void graphEvent(const media::GraphEvent& event) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void sliderChange(SliderChange change) override;

private:
    void seekToThumb();
    void updateTickMarks();

    media::TFilterGraph* graph_ = nullptr;     // the bound graph
    media::TFilterGraph* seeking_ = nullptr;   // the graph while it is active
    QTimer timer_;
    int timerInterval_ = 1000;
    bool leftButtonDown_ = false;
    bool completed_ = false;   // the graph's run completed; no play or seek since
};

// Starts `timer`; raises EOutOfResources ("Not enough timers available")
// when the system refuses it (a timer of a thread without an event loop).
void startTimerOrRaise(QTimer& timer);

} // namespace vantrel::ui
