#include "media/filter_graph.h"

#include "base/unhandled.h"
#include "media/asf_writer.h"
#include "media/pipeline.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantrel::media {

// Events posted by the worker threads, drained on the owner's thread. It is
// shared with the sink of each run, so a run's last event can never outlive
// the queue it goes into.
struct EventQueue {
    std::mutex lock;                  // guards everything below
    // A run posts one event, its end, and the owner takes it: the room
    // made here is never outgrown, so posting does not allocate, and a run
    // that ends because memory ran out still gets its end to its owner.
    std::vector<GraphEvent> events;
    std::function<void()> notify;

    EventQueue() { events.reserve(4); }

    void post(GraphEvent e) noexcept
    {
        std::function<void()> wake;
        {
            std::lock_guard<std::mutex> g(lock);
            try {
                events.push_back(std::move(e));
            } catch (...) {
                return;   // only an owner that never takes its events gets here
            }
            try {
                wake = notify;
            } catch (...) {
                // No wake-up: the event waits for the owner's next look.
            }
        }
        // Called outside the lock: it may take the events at once.
        try {
            if (wake)
                wake();
        } catch (...) {
        }
    }
    bool take(GraphEvent& e)
    {
        std::lock_guard<std::mutex> g(lock);
        if (events.empty())
            return false;
        e = std::move(events.front());
        events.erase(events.begin());
        return true;
    }
};

TFilterGraph::TFilterGraph() : events_(std::make_shared<EventQueue>()) {}

TFilterGraph::~TFilterGraph()
{
    setActive(false);
    for (auto* w : writers_)
        w->graph_ = nullptr;
}

void TFilterGraph::linkWriter(TASFWriter* writer)
{
    if (std::find(writers_.begin(), writers_.end(), writer) == writers_.end())
        writers_.push_back(writer);
}

void TFilterGraph::unlinkWriter(TASFWriter* writer)
{
    // A writer leaving the graph takes its run with it.
    if (pipeline_)
        pipeline_.reset();
    writers_.erase(std::remove(writers_.begin(), writers_.end(), writer), writers_.end());
}

void TFilterGraph::addListener(GraphListener* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
    if (active_)
        listener->graphChanged(GraphListener::Change::Activated);
}

void TFilterGraph::removeListener(GraphListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TFilterGraph::tellListeners(GraphListener::Change change)
{
    auto copy = listeners_;
    for (auto* l : copy)
        l->graphChanged(change);
}

void TFilterGraph::setActive(bool active)
{
    if (active == active_)
        return;
    if (!active) {
        tellListeners(GraphListener::Change::Deactivated);
        pipeline_.reset();
        active_ = false;
        return;
    }
    active_ = true;
    tellListeners(GraphListener::Change::Activated);
}

HRESULT TFilterGraph::RenderFile(const std::string& path)
{
    if (!active_)
        return S_FALSE;
    tellListeners(GraphListener::Change::RenderStarting);
    // The previous run's source is taken out before the new one joins.
    pipeline_.reset();
    if (writers_.empty())
        check(E_VT_NO_STREAM);
    const TASFWriter* writer = writers_.front();
    OutputSettings out;
    out.profile = findProfile(writer->Profile());
    if (!out.profile)
        out.profile = findProfile(wmp_V80_BESTVBRVideo);
    out.path = writer->FileName();
    out.audio = audioChoice_;
    auto pipeline = std::make_unique<Pipeline>();
    const Failure f = pipeline->open(path, out);
    if (!f.ok())
        throw EDirectShowException(f.code, f.text);
    pipeline_ = std::move(pipeline);
    renderedPath_ = path;
    renderedOutput_ = out;
    tellListeners(GraphListener::Change::RenderEnded);
    return S_OK;
}

bool TFilterGraph::Play()
{
    if (!active_)
        return false;
    tellListeners(GraphListener::Change::PlayStarting);
    if (!pipeline_)
        check(E_VT_NOT_RENDERED);
    if (pipeline_->running())
        return true;   // already playing
    if (pipeline_->used()) {
        // The rendered source was played before (to its end, or stopped):
        // playing again converts it again from its start.
        auto again = std::make_unique<Pipeline>();
        const Failure f = again->open(renderedPath_, renderedOutput_);
        if (!f.ok())
            throw EDirectShowException(f.code, f.text);
        pipeline_ = std::move(again);
    }
    std::weak_ptr<EventQueue> queue = events_;
    const HRESULT hr = pipeline_->start([queue](GraphEvent e) {
        if (auto q = queue.lock())
            q->post(std::move(e));
    });
    if (failed(hr))
        throw EDirectShowException(hr, pipeline_->failureText());
    return true;
}

bool TFilterGraph::Stop()
{
    return pipeline_ && pipeline_->stop();
}

bool TFilterGraph::running() const
{
    return pipeline_ && pipeline_->running();
}

HRESULT TFilterGraph::GetDuration(std::int64_t* duration) const
{
    if (!pipeline_ || !duration)
        return E_VT_NOT_RENDERED;
    const std::int64_t d = pipeline_->duration();
    if (d < 0)
        return E_VT_NO_DURATION;
    *duration = d;
    return S_OK;
}

HRESULT TFilterGraph::GetCurrentPosition(std::int64_t* position) const
{
    if (!pipeline_ || !position)
        return E_VT_NOT_RENDERED;
    *position = pipeline_->position();
    return S_OK;
}

HRESULT TFilterGraph::GetStopPosition(std::int64_t* stop) const
{
    if (!pipeline_ || !stop)
        return E_VT_NOT_RENDERED;
    const std::int64_t s = pipeline_->stopPosition();
    if (s < 0)
        return E_VT_NO_DURATION;
    *stop = s;
    return S_OK;
}

HRESULT TFilterGraph::SetPositions(std::int64_t* current, int currentFlags, std::int64_t*, int)
{
    if (!pipeline_)
        return E_VT_NOT_RENDERED;
    if (current && (currentFlags & AM_SEEKING_AbsolutePositioning))
        return pipeline_->seek(*current);
    return S_OK;
}

AudioTrackInfo TFilterGraph::renderedAudio() const
{
    return pipeline_ ? pipeline_->audioTrack() : AudioTrackInfo{};
}

RunStats TFilterGraph::stats() const
{
    return pipeline_ ? pipeline_->stats() : RunStats{};
}

void TFilterGraph::setNotify(std::function<void()> notify)
{
    std::lock_guard<std::mutex> g(events_->lock);
    events_->notify = std::move(notify);
}

void TFilterGraph::handleEvents()
{
    GraphEvent e;
    try {
        while (events_->take(e)) {
            auto copy = listeners_;
            for (auto* l : copy)
                l->graphEvent(e);
            if (OnDSEvent)
                OnDSEvent(this, e);
            if (e.code == EC_COMPLETE && OnGraphComplete)
                OnGraphComplete(this, static_cast<HRESULT>(e.param1), nullptr);
        }
    } catch (...) {
        if (OnEventException)
            OnEventException(std::current_exception());
        else
            handleUnhandledException(std::current_exception(), "FilterGraph");
    }
}

} // namespace vantrel::media
