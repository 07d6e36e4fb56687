// Pipeline: one rendered source and its run, owned by TFilterGraph.
//
// Threads: open() runs on the owner's thread; start() launches the stage
// threads (demux+decode, convert, encode+mux); positions may be read and
// set from any thread; the destructor stops and joins every thread and
// removes an unfinished output.
#pragma once

#include "media/errors.h"
#include "media/filter_graph.h"
#include "media/output_settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantrel::media {


class Pipeline {
public:
    using EventSink = std::function<void(GraphEvent)>;

    Pipeline();
    ~Pipeline();

    // Opens the input and plans the streams for `out`. Never throws.
    Failure open(const std::string& input, const OutputSettings& out);
    // Starts the run; `sink` receives EC_COMPLETE or EC_ERRORABORT once.
    // A pipeline runs once: E_VT_RUNNING when it was started before.
    HRESULT start(EventSink sink);
    // True once start() succeeded.
    bool used() const;
    // Stops and joins the run. True when the run had passed its point of no
    // return and its output is in place; false when nothing was changed.
    bool stop();
    bool running() const;

    std::int64_t duration() const;      // 100 ns units; -1 unknown
    std::int64_t position() const;      // 100 ns units of the source
    std::int64_t stopPosition() const;  // 100 ns units
    HRESULT seek(std::int64_t position);
    RunStats stats() const;
    AudioTrackInfo audioTrack() const;   // the sound track taken (open() chose it)
    // The clear text of the failure that open() or start() returned, or
    // that ended the run.
    std::string failureText() const;

private:
    void finish();   // on the encoder thread, once every stage has ended
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vantrel::media
