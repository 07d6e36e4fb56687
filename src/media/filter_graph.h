// TFilterGraph: the conversion graph.
//
// The graph turns one input file into one Windows Media file through the
// writer linked to it (TASFWriter). RenderFile() opens the input and
// connects its best video and best audio stream to the writer's inputs,
// synchronously; Play() starts the work on the graph's own threads and
// returns at once. The end of a run comes back as an event.
//
// Threads: every public member is called on the owner's thread (the GUI
// thread of the window, the main thread of the command-line converter),
// except that the seeking members may be called from any thread. Worker
// threads never call the owner: they queue events and call the notify
// callback, which must only arrange for handleEvents() to run on the
// owner's thread (the window binds it to a queued call).
#pragma once

#include "media/errors.h"
#include "media/output_settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::media {

class TASFWriter;
class Pipeline;

// Event codes, as the graph manager numbers them.
enum : long {
    EC_COMPLETE = 0x01,       // param1: the run's result (S_OK)
    EC_ERRORABORT = 0x03,     // param1: the failure code; text: its message
    EC_CLOCK_CHANGED = 0x0D,  // the run's clock was replaced: positions restart at 0
};

struct GraphEvent {
    long code = 0;
    std::intptr_t param1 = 0;
    std::intptr_t param2 = 0;
    std::string text;   // for EC_ERRORABORT: the failure's text, without the code;
                        // EDirectShowException(param1, text) gives its message
};

// Seeking flags for SetPositions.
enum : int {
    AM_SEEKING_NoPositioning = 0,
    AM_SEEKING_AbsolutePositioning = 1,
};

// Controls linked to the graph (the track bar) hear of its changes and see
// every event before the graph's own handlers run.
class GraphListener {
public:
    enum class Change { Activated, Deactivated, RenderStarting, RenderEnded, PlayStarting, PauseOrStop };
    virtual ~GraphListener() = default;
    // May throw: an exception from PlayStarting leaves Play() without starting.
    virtual void graphChanged(Change) {}
    virtual void graphEvent(const GraphEvent&) {}
};

// Progress of the current or last run, for the command line's display.
struct RunStats {
    std::int64_t bytesWritten = 0;
    std::int64_t videoFrames = 0;
    std::int64_t audioSamples = 0;
    std::int64_t writtenDuration = 0;   // media time in the output, 100 ns units
    bool inputEndedEarly = false;       // the input stops before the end it announces (cut short)
};

class TFilterGraph {
public:
    TFilterGraph();
    ~TFilterGraph();   // stops a run (leaving no partial file) and deactivates
    TFilterGraph(const TFilterGraph&) = delete;
    TFilterGraph& operator=(const TFilterGraph&) = delete;

    // Settings. AutoCreate is acted on by the owner once it has loaded its
    // components (the window calls setActive(true)).
    bool AutoCreate = false;
    bool GraphEdit = false;
    bool LinearVolume = true;

    bool Active() const { return active_; }
    // Activation links and configures the writers; deactivation stops a run.
    void setActive(bool active);

    // Opens `path` (UTF-8) and connects it to the writer. Returns S_OK;
    // raises EDirectShowException on failure; S_FALSE without an active graph.
    // A source left from an earlier run is taken out first.
    HRESULT RenderFile(const std::string& path);
    // Starts the rendered run on the graph's threads. False when the graph
    // is not active; raises EDirectShowException when starting fails.
    bool Play();
    // Stops the run: no event follows. Returns false when the run was
    // stopped before its output was complete, leaving nothing at the output
    // path; true when the run had already passed the point of no return (the
    // finished file being put in place), in which case it is completed first:
    // the output is in place and the run counts as converted.
    bool Stop();
    bool running() const;

    // Seeking, in units of 100 ns; S_OK or a failure code. Valid once a
    // source is rendered; the current position may be set during a run.
    HRESULT GetDuration(std::int64_t* duration) const;
    HRESULT GetCurrentPosition(std::int64_t* position) const;
    HRESULT GetStopPosition(std::int64_t* stop) const;
    HRESULT SetPositions(std::int64_t* current, int currentFlags, std::int64_t* stop, int stopFlags);

    RunStats stats() const;

    // Which sound track of the input RenderFile() connects: by default the
    // one a player takes; or the Nth, or the first in a language. A render
    // fails when the named track is not there.
    void setAudioChoice(const AudioChoice& choice) { audioChoice_ = choice; }
    // The sound track the rendered source connected (number 0: none).
    AudioTrackInfo renderedAudio() const;

    // Event delivery (see the threading note above).
    void setNotify(std::function<void()> notify);
    void handleEvents();
    std::function<void(TFilterGraph* sender, HRESULT result, void* renderer)> OnGraphComplete;
    std::function<void(TFilterGraph* sender, const GraphEvent& event)> OnDSEvent;
    // Where an exception raised while events are delivered goes (the
    // application's handling); default: the unhandled-exception road.
    std::function<void(std::exception_ptr)> OnEventException;

    void addListener(GraphListener* listener);
    void removeListener(GraphListener* listener);

private:
    friend class TASFWriter;
    void linkWriter(TASFWriter* writer);
    void unlinkWriter(TASFWriter* writer);
    void tellListeners(GraphListener::Change change);

    bool active_ = false;
    std::vector<TASFWriter*> writers_;
    std::vector<GraphListener*> listeners_;
    std::unique_ptr<Pipeline> pipeline_;   // the rendered source and its run
    std::string renderedPath_;             // what RenderFile() last rendered, and where to
    OutputSettings renderedOutput_;
    AudioChoice audioChoice_;
    std::shared_ptr<struct EventQueue> events_;
};

} // namespace vantrel::media
