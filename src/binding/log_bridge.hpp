// log_bridge.hpp: forwards the core's log records to Python's `logging`.
#pragma once

#include "py_ref.hpp"

namespace tessarin::py {

// Installs the bridge as the core's log sink. Returns false with an error set
// when `logging` cannot be reached.
bool install_log_bridge();

}  // namespace tessarin::py
