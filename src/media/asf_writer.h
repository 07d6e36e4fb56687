// TASFWriter: the Windows Media writer linked to a graph.
//
// It holds the output's settings; the graph applies them when it becomes
// active and when a source is rendered. Every output is an indexed ASF file
// with Windows Media Video 8 and Windows Media Audio 2, encoded in one pass.
#pragma once

#include "media/profiles.h"

#include <string>

namespace vantrel::media {

class TFilterGraph;

class TASFWriter {
public:
    explicit TASFWriter(std::string name = "ASFWriter1");
    ~TASFWriter();   // takes itself out of its graph
    TASFWriter(const TASFWriter&) = delete;
    TASFWriter& operator=(const TASFWriter&) = delete;

    const std::string& name() const { return name_; }

    TFilterGraph* FilterGraph() const { return graph_; }
    void setFilterGraph(TFilterGraph* graph);

    TWMPofiles8 Profile() const { return profile_; }
    void setProfile(TWMPofiles8 profile) { profile_ = profile; }

    // The output path (UTF-8). The file is written beside it under a
    // temporary name and renamed into place once complete.
    const std::string& FileName() const { return fileName_; }
    void setFileName(const std::string& fileName) { fileName_ = fileName; }

    // Network sink: only when both are non-zero (not offered here).
    int Port = 0;
    int MaxUsers = 0;
    bool AutoIndex = true;   // every file is indexed whatever this says (see the README)
    bool MultiPass = false;
    bool DontCompress = false;

private:
    friend class TFilterGraph;
    std::string name_;
    TFilterGraph* graph_ = nullptr;
    TWMPofiles8 profile_ = wmp_V80_BESTVBRVideo;
    std::string fileName_;
};

} // namespace vantrel::media
