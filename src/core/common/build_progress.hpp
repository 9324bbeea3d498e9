// build_progress.hpp: the phase of a running relaxation build, for a reporter
// in another thread.
//
// A build publishes where it is (a phase, "part k of n" within it, "row i of
// r" within the part) into the BuildProgress record made current for its
// thread by a BuildProgressScope; with no current record (C++ callers, worker
// threads) the calls do nothing. Updates are a few relaxed atomic stores under
// a sequence counter: no allocation, no formatting, cheap enough per row. One
// thread writes a record; any thread may read a consistent snapshot of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tessarin {

enum class BuildPhase : std::uint8_t {
    None,
    GeneratingSets,    // part: the moment matrix
    MomentMatrix,      // part: the moment matrix, row: its row
    LocalisingMatrix,  // part: the constraint, row: its row
    TermSparsity,      // the blocks of the term sparsity pattern
    Blocks,            // part: the moment or localising matrix, row: its row in a block
    Objective,         // the objective and the moment constraints
    AdjointRelations,
};

// A short text naming the phase ("moment matrix"); static storage.
constexpr const char* build_phase_name(BuildPhase phase) {
    switch (phase) {
        case BuildPhase::None: return "";
        case BuildPhase::GeneratingSets: return "generating set";
        case BuildPhase::MomentMatrix: return "moment matrix";
        case BuildPhase::LocalisingMatrix: return "localising matrix";
        case BuildPhase::TermSparsity: return "term sparsity pattern";
        case BuildPhase::Blocks: return "blocks of matrix";
        case BuildPhase::Objective: return "objective and moment constraints";
        case BuildPhase::AdjointRelations: return "adjoint relations";
    }
    return "";
}

class BuildProgress {
   public:
    struct Snapshot {
        BuildPhase phase = BuildPhase::None;
        std::uint64_t part = 0, parts = 0;  // 1-based part of parts; 0 of 0 when the phase has none
        std::uint64_t row = 0, rows = 0;    // rows done of rows; 0 of 0 when the part has none
    };

    // Enters part `part` (1-based) of `parts` of a phase; no rows yet.
    void enter(BuildPhase phase, std::uint64_t part = 0, std::uint64_t parts = 0) noexcept {
        begin_write();
        phase_.store(static_cast<std::uint8_t>(phase), std::memory_order_relaxed);
        part_.store(part, std::memory_order_relaxed);
        parts_.store(parts, std::memory_order_relaxed);
        row_.store(0, std::memory_order_relaxed);
        rows_.store(0, std::memory_order_relaxed);
        end_write();
    }

    // `row` rows done of `rows` in the current part.
    void rows(std::uint64_t row, std::uint64_t rows) noexcept {
        begin_write();
        row_.store(row, std::memory_order_relaxed);
        rows_.store(rows, std::memory_order_relaxed);
        end_write();
    }

    // A consistent snapshot, read again while the writer is midway (a build
    // updates between pieces of work, so the reader soon finds it between
    // two updates).
    Snapshot read() const noexcept {
        Snapshot s;
        for (unsigned attempt = 1;; ++attempt) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            s.phase = static_cast<BuildPhase>(phase_.load(std::memory_order_relaxed));
            s.part = part_.load(std::memory_order_relaxed);
            s.parts = parts_.load(std::memory_order_relaxed);
            s.row = row_.load(std::memory_order_relaxed);
            s.rows = rows_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) return s;
            if (attempt % 64 == 0) std::this_thread::yield();
        }
    }

   private:
    void begin_write() noexcept {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    void end_write() noexcept {
        sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    std::atomic<std::uint64_t> sequence_{0};  // odd while a write is midway
    std::atomic<std::uint8_t> phase_{0};
    std::atomic<std::uint64_t> part_{0}, parts_{0}, row_{0}, rows_{0};
};

namespace build_progress {

inline BuildProgress*& current_slot() noexcept {
    thread_local BuildProgress* current = nullptr;
    return current;
}

// The record of the build running in this thread, or null.
inline BuildProgress* current() noexcept { return current_slot(); }

inline void enter(BuildPhase phase, std::uint64_t part = 0, std::uint64_t parts = 0) noexcept {
    if (BuildProgress* p = current()) p->enter(phase, part, parts);
}

inline void rows(std::uint64_t row, std::uint64_t rows) noexcept {
    if (BuildProgress* p = current()) p->rows(row, rows);
}

}  // namespace build_progress

// Makes `record` the current one of this thread for the scope's lifetime.
class BuildProgressScope {
   public:
    explicit BuildProgressScope(BuildProgress& record) noexcept : previous_(build_progress::current_slot()) {
        build_progress::current_slot() = &record;
    }
    ~BuildProgressScope() { build_progress::current_slot() = previous_; }
    BuildProgressScope(const BuildProgressScope&) = delete;
    BuildProgressScope& operator=(const BuildProgressScope&) = delete;

   private:
    BuildProgress* previous_;
};

}  // namespace tessarin
