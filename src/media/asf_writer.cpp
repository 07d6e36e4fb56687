/*
 * Keeps the writer linked to at most one graph, moving the link whenever the graph changes.
 */
#include "media/asf_writer.h"

#include "media/filter_graph.h"

namespace vantrel::media {

TASFWriter::TASFWriter(std::string name) : name_(std::move(name)) {}

TASFWriter::~TASFWriter()
{
    setFilterGraph(nullptr);
}

void TASFWriter::setFilterGraph(TFilterGraph* graph)
{
    // Setting the same graph again changes nothing.
    if (graph == graph_)
        return;
    if (graph_)
        graph_->unlinkWriter(this);
    graph_ = graph;
    if (graph_)
        graph_->linkWriter(this);
}

} // namespace vantrel::media
