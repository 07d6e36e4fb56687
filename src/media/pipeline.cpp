#include "media/pipeline.h"

namespace vantrel::media {

struct Pipeline::Impl {};

Pipeline::Pipeline() : d(std::make_unique<Impl>()) {}
Pipeline::~Pipeline() = default;
HRESULT Pipeline::open(const std::string&, const OutputSettings&) { return E_VT_NO_STREAM; }
HRESULT Pipeline::start(EventSink) { return E_VT_NOT_RENDERED; }
void Pipeline::stop() {}
bool Pipeline::running() const { return false; }
std::int64_t Pipeline::duration() const { return -1; }
std::int64_t Pipeline::position() const { return 0; }
std::int64_t Pipeline::stopPosition() const { return -1; }
HRESULT Pipeline::seek(std::int64_t) { return E_VT_NOT_RENDERED; }
RunStats Pipeline::stats() const { return {}; }

} // namespace vantrel::media
