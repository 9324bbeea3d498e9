// interrupt.hpp: the stop callback of long computations.
//
// A long operation of the core takes a callable `interrupted()` returning a
// Status and polls it every few milliseconds of work; when it returns an
// error, the operation drops what it built and returns that error. The
// binding's callback checks for signals (Ctrl-C) and leaves the Python
// exception set; C++ callers that never stop pass NeverInterrupted.
#pragma once

#include <type_traits>

#include "common/result.hpp"

namespace tessarin {

struct NeverInterrupted {
    Status operator()() const { return {}; }
};

// A stop callback held by reference (the callable must outlive it), for
// objects that keep one without becoming templates; empty, it never stops.
class InterruptRef {
   public:
    InterruptRef() = default;
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, InterruptRef>)
    explicit InterruptRef(F& interrupted)
        : context_(const_cast<void*>(static_cast<const void*>(&interrupted))),
          call_([](void* context) -> Status { return (*static_cast<F*>(context))(); }) {}

    Status operator()() const { return call_ == nullptr ? Status{} : call_(context_); }

   private:
    void* context_ = nullptr;
    Status (*call_)(void*) = nullptr;
};

}  // namespace tessarin
