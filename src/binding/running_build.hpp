// running_build.hpp: the progress records of the builds running now, by the
// thread that runs each.
//
// A RunningBuild, made by an entry point around its build, is the build's
// BuildProgress record, current for its thread (the core publishes its phases
// there) and listed under the thread's identifier for as long as it lives, so
// that the reporter of that call (tessarin._progress, in another thread) reads
// its own build's phase and no other's: two builds in two threads have two
// records under two identifiers.
#pragma once

#include <mutex>
#include <optional>

#include "common/build_progress.hpp"
#include "py_ref.hpp"

namespace tessarin::py {

class RunningBuild {
   public:
    RunningBuild() : ident_(PyThread_get_thread_ident()), scope_(record_) {
        std::lock_guard lock(mutex());
        next_ = head();
        if (next_ != nullptr) next_->previous_ = this;
        head() = this;
    }
    ~RunningBuild() {
        std::lock_guard lock(mutex());
        if (previous_ != nullptr)
            previous_->next_ = next_;
        else
            head() = next_;
        if (next_ != nullptr) next_->previous_ = previous_;
    }
    RunningBuild(const RunningBuild&) = delete;
    RunningBuild& operator=(const RunningBuild&) = delete;

    // The progress of the build running in thread `ident` (the latest one
    // there), or nothing.
    static std::optional<BuildProgress::Snapshot> of_thread(unsigned long ident) {
        std::lock_guard lock(mutex());
        for (const RunningBuild* build = head(); build != nullptr; build = build->next_)
            if (build->ident_ == ident) return build->record_.read();
        return std::nullopt;
    }

   private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static RunningBuild*& head() {
        static RunningBuild* first = nullptr;
        return first;
    }

    unsigned long ident_;
    BuildProgress record_;
    BuildProgressScope scope_;
    RunningBuild* previous_ = nullptr;
    RunningBuild* next_ = nullptr;
};

}  // namespace tessarin::py
