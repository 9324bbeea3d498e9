// bell_quartic_build_ladder.cpp: the moment-matrix build of Bell problems and
// commutative quartics, per cell, from 10^3 to 10^6
// moments.
//
// Each case builds the generating set (not timed) and then the moment matrix
// of one relaxation (timed, best of three, CPU time of the thread):
//   chained m Lk   the chained Bell game, m two-outcome projector settings per
//                  party, parties commuting through the rules B_j A_i -> A_i B_j
//   i3322 Lk       I3322 in the same form, 3 settings per party
//   quartic n Lk   n real commutative variables, no rules
// Columns: the matrix size n, its distinct moments, the upper-triangle cells
// n(n+1)/2, the build time, nanoseconds per cell (best of three, and the first
// of the three: the first build of a process also pays for fresh memory) and
// the bytes the built matrix holds per cell. The load average is printed
// before and after.
//
//   build/dev/bench/bench_bell_quartic_build_ladder            # every case
//   build/dev/bench/bench_bell_quartic_build_ladder quick      # the cases under a second
//   build/dev/bench/bench_bell_quartic_build_ladder 'chained 5 L4'   # one case
//   build/dev/bench/bench_bell_quartic_build_ladder 'chained 5 L4' 2 # one case, rows split across 2 threads:
//                                                        # then the time is wall time
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "relaxations/generating_set.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build.hpp"

using namespace tessarin;

namespace {

// The machine is shared: the figures are the CPU time of this thread, which
// other processes do not inflate (wall time does, by the load average).
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using COp = CommutativeOperator;
using CM = CommutativeMonomial;

Status never_interrupted() { return {}; }

template <typename T>
T must(Result<T> result) {
    if (!result) {
        std::fprintf(stderr, "unexpected failure: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return std::move(*result);
}

const char* g_only = nullptr;
unsigned g_threads = 1;

// The load average of the last minute, as /proc/loadavg gives it.
std::string load_average() {
    std::string text = "?";
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        char buffer[32] = {};
        if (std::fscanf(file, "%31s", buffer) == 1) text = buffer;
        std::fclose(file);
    }
    return text;
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <MonomialType M>
void run(const char* name, const std::vector<typename M::operator_type>& operators, const SubstitutionMap<M>& rules,
         std::uint8_t level) {
    if (g_only != nullptr && std::strcmp(g_only, name) != 0) return;
    auto pieces =
        must(build_graded_pieces<M>(0, operators, level, RewritingStrategy::Greedy, rules, never_interrupted));
    std::vector<M> set;
    for (const auto& piece : pieces) set.insert(set.end(), piece.begin(), piece.end());
    double best = 1e300, first = 0;
    std::size_t moments = 0, bytes = 0;
    for (int round = 0; round < 3; ++round) {
        auto clock = g_threads > 1 ? wall_seconds : thread_seconds;
        const double start = clock();
        auto matrix = must(build_moment_matrix<M, double>(set, RewritingStrategy::Greedy, rules, never_interrupted));
        const double seconds = clock() - start;
        if (round == 0) first = seconds;
        best = std::min(best, seconds);
        moments = matrix.entries().size();
        if constexpr (requires { matrix.storage().bytes(); }) bytes = matrix.storage().bytes();
    }
    const double n = static_cast<double>(set.size());
    const double cells = n * (n + 1) / 2;
    std::printf("%-16s %7zu %9zu %11.0f %9.3f %8.1f %8.1f %7.1f\n", name, set.size(), moments, cells, best,
                best * 1e9 / cells, first * 1e9 / cells, static_cast<double>(bytes) / cells);
    std::fflush(stdout);
}

// Two parties of `settings` projectors each, B commuting past A.
void bell(const char* name, unsigned settings, std::uint8_t level) {
    std::vector<NOp> a, b;
    for (unsigned k = 0; k < settings; ++k) {
        a.push_back(NOp::make(U'A', static_cast<std::uint8_t>(k), 0, false, true, true));
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(settings + k), 0, false, true, true));
    }
    std::vector<SubstitutionMap<NM>::Rule> rules;
    for (NOp x : a)
        for (NOp y : b) rules.push_back({must(multiply(y, x)), must(multiply(x, y))});
    std::vector<NOp> operators = a;
    operators.insert(operators.end(), b.begin(), b.end());
    std::sort(operators.begin(), operators.end());
    run<NM>(name, operators, SubstitutionMap<NM>(rules), level);
}

void quartic(const char* name, unsigned variables, std::uint8_t level) {
    std::vector<COp> operators;
    for (unsigned k = 0; k < variables; ++k)
        operators.push_back(COp::make(U'x', static_cast<std::uint8_t>(k), 0, false, true, false));
    run<CM>(name, operators, SubstitutionMap<CM>(), level);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "quick") == 0;
    if (argc > 1 && !quick) g_only = argv[1];
    if (argc > 2) g_threads = static_cast<unsigned>(std::atoi(argv[2]));
    moment_matrix_detail::set_build_threads(g_threads);
    std::printf("load average %s at start\n", load_average().c_str());
    std::printf("%-16s %7s %9s %11s %9s %8s %8s %7s\n", "case", "size", "moments", "cells",
                g_threads > 1 ? "wall s" : "cpu s", "ns/cell", "1st ns/c", "B/cell");
    bell("chsh L4", 2, 4);
    bell("i3322 L3", 3, 3);
    bell("chained 4 L3", 4, 3);
    bell("i3322 L4", 3, 4);
    bell("chained 5 L3", 5, 3);
    quartic("quartic 10 L3", 10, 3);
    quartic("quartic 16 L3", 16, 3);
    if (!quick) {
        bell("i3322 L5", 3, 5);
        quartic("quartic 20 L3", 20, 3);
        bell("chained 5 L4", 5, 4);
    }
    std::printf("load average %s at the end\n", load_average().c_str());
}
