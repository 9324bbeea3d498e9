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

// A stop callback held by reference (a callable object, which must outlive
// it, or a function), for objects that keep one without becoming templates;
// empty, it never stops.
class InterruptRef {
   public:
    InterruptRef() = default;
    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, InterruptRef>)
    explicit InterruptRef(F& interrupted) {
        if constexpr (std::is_function_v<F>) {
            target_.function = reinterpret_cast<void (*)()>(&interrupted);
            call_ = [](const Target& target) -> Status { return reinterpret_cast<F*>(target.function)(); };
        } else {
            target_.object = const_cast<void*>(static_cast<const void*>(&interrupted));
            call_ = [](const Target& target) -> Status { return (*static_cast<F*>(target.object))(); };
        }
    }

    Status operator()() const { return call_ == nullptr ? Status{} : call_(target_); }

   private:
    union Target {
        void* object;
        void (*function)();
    };
    Target target_{nullptr};
    Status (*call_)(const Target&) = nullptr;
};

}  // namespace tessarin
