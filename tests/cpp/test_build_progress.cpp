// test_build_progress.cpp: the phase a build publishes for a reporter in
// another thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <tuple>

#include "check.hpp"
#include "common/build_progress.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/normal_form_relaxation.hpp"

using namespace tessarin;

namespace {

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using RPoly = Polynomial<NM, double>;

NM word(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

}  // namespace

TEST(build_progress, a_reader_sees_whole_updates_only) {
    // The writer keeps row == part and rows == parts == part + 1 after each
    // pair of updates (row 0 of 0 between them) while the reader watches it
    // change a few thousand times (or for two seconds on a busy machine): no
    // snapshot mixes two updates.
    BuildProgress record;
    std::atomic<bool> done{false};
    std::uint64_t bad = 0;
    std::thread reader([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::uint64_t last = 0, changes = 0;
        while (changes < 5000 && std::chrono::steady_clock::now() < end) {
            const auto s = record.read();
            const bool whole =
                s.phase == BuildPhase::None ||
                (s.parts == s.part + 1 && ((s.row == 0 && s.rows == 0) || (s.row == s.part && s.rows == s.parts)));
            if (!whole) ++bad;
            if (s.part != last) ++changes;
            last = s.part;
        }
        done.store(true);
    });
    for (std::uint64_t k = 1; !done.load(std::memory_order_relaxed); ++k) {
        record.enter(BuildPhase::MomentMatrix, k, k + 1);
        record.rows(k, k + 1);
        if (k % 8 == 0) std::this_thread::yield();  // as a build works between updates
    }
    reader.join();
    CHECK_EQ(bad, std::uint64_t{0});
}

TEST(build_progress, the_current_record_is_per_thread_and_scoped) {
    build_progress::enter(BuildPhase::MomentMatrix, 1, 1);  // no record: nothing
    CHECK(build_progress::current() == nullptr);
    BuildProgress outer, inner, other;
    {
        BuildProgressScope scope(outer);
        {
            BuildProgressScope nested(inner);
            build_progress::enter(BuildPhase::Objective);
        }
        build_progress::enter(BuildPhase::LocalisingMatrix, 2, 3);
        build_progress::rows(4, 5);
        std::thread([&] {
            CHECK(build_progress::current() == nullptr);
            BuildProgressScope own(other);
            build_progress::enter(BuildPhase::AdjointRelations);
        }).join();
    }
    CHECK(build_progress::current() == nullptr);
    CHECK(inner.read().phase == BuildPhase::Objective);
    CHECK(other.read().phase == BuildPhase::AdjointRelations);
    const auto s = outer.read();
    CHECK(s.phase == BuildPhase::LocalisingMatrix);
    CHECK_EQ(std::tie(s.part, s.parts, s.row, s.rows), std::make_tuple(2u, 3u, 4u, 5u));
}

TEST(build_progress, a_normal_form_build_publishes_its_phases) {
    // A level-2 moment matrix of X, Y (1, X, Y, XX, XY, YX, YY: 7 rows) and the
    // localising matrix of X >= 0 (1, X, Y: 3 rows); the stop callback, polled
    // at the start of each row, reads the record meanwhile (rows done before it).
    const NOp X = NOp::make(U'X', 0, 0, false, true, false);
    const NOp Y = NOp::make(U'Y', 0, 0, false, true, false);
    PolynomialRules<NM, double> rules;
    NormalFormInput<NM, double> input;
    input.objective = RPoly::from_monomial(word({X, Y})) + RPoly::from_monomial(word({Y, X}));
    input.operator_inequalities.push_back(RPoly::from_monomial(word({X})));
    input.matrices.push_back({0, 0, {{{word({X}), word({Y})}}, {{word({X}), word({Y})}, {word({X}), word({Y})}}}});
    BuildProgress record;
    BuildProgressScope scope(record);
    std::set<std::tuple<BuildPhase, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>> seen;
    auto poll = [&]() -> Status {
        const auto s = record.read();
        seen.emplace(s.phase, s.part, s.parts, s.row, s.rows);
        return {};
    };
    SdpRelaxation<NM, double> relaxation;
    CHECK(static_cast<bool>(build_normal_form_relaxation(relaxation, std::move(input), rules, poll)));
    CHECK_EQ(relaxation.moment_matrices.at(0).size(), std::size_t{7});
    CHECK(seen.contains({BuildPhase::MomentMatrix, 1, 1, 5, 7}));
    CHECK(seen.contains({BuildPhase::LocalisingMatrix, 1, 1, 1, 3}));
    CHECK(record.read().phase == BuildPhase::AdjointRelations);
}
