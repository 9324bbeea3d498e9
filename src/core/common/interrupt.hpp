// interrupt.hpp: the stop callback of long computations.
//
// A long operation of the core takes a callable `interrupted()` returning a
// Status and polls it every few milliseconds of work; when it returns an
// error, the operation drops what it built and returns that error. The
// binding's callback checks for signals (Ctrl-C) and leaves the Python
// exception set; C++ callers that never stop pass NeverInterrupted.
#pragma once

#include "common/result.hpp"

namespace tessarin {

struct NeverInterrupted {
    Status operator()() const { return {}; }
};

}  // namespace tessarin
