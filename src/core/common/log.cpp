// log.cpp: the sink pointer of the logging facade.
#include "common/log.hpp"

namespace tessarin::log {

namespace {
const Sink* g_sink = nullptr;
}

void set_sink(const Sink* sink) noexcept { g_sink = sink; }
const Sink* current_sink() noexcept { return g_sink; }

}  // namespace tessarin::log
