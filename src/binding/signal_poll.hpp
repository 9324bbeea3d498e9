// signal_poll.hpp: Ctrl-C checks for builds that run without the lock.
#pragma once

#include <chrono>
#include <optional>

#include "common/result.hpp"
#include "py_ref.hpp"

namespace tessarin::py {

// Polled by a build between rows and steps while it runs without the
// interpreter lock (ReleasedGil): a signal handler that raises (Ctrl-C) stops
// the build, its exception staying set. Python runs signal handlers in the
// main thread only, so in any other thread a poll is a no-op that never waits
// for the lock (two builds in two threads do not take turns at it); in the
// main thread a poll takes the lock at most once a millisecond.
class SignalPoll {
   public:
    // Made with the lock held; nothing, with the exception set, when a signal
    // handler raised meanwhile.
    static std::optional<SignalPoll> make() {
        PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
        PyRef main = threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
        PyRef ident = main ? PyRef::steal(PyObject_GetAttrString(main.get(), "ident")) : PyRef();
        if (!ident) return std::nullopt;
        const unsigned long main_ident = PyLong_AsUnsignedLong(ident.get());
        if (main_ident == static_cast<unsigned long>(-1) && PyErr_Occurred()) return std::nullopt;
        return SignalPoll(main_ident == PyThread_get_thread_ident());
    }

    Status operator()() {
        if (!main_thread_) return {};
        if (std::chrono::steady_clock::now() < next_) return {};
        HeldGil held;
        if (PyErr_CheckSignals() < 0) return fail_pending();
        next_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        return {};
    }

   private:
    explicit SignalPoll(bool main_thread) : main_thread_(main_thread) {}
    bool main_thread_;
    std::chrono::steady_clock::time_point next_{};
};

}  // namespace tessarin::py
