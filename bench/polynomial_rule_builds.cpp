// polynomial_rule_builds.cpp: relaxations built from normal forms under polynomial
// rules, in the core alone.
//
// Each case builds one relaxation (best of three, CPU time of the thread):
//   pm1 s Lk    +-1 observables, s settings per party, two parties: A^2 -> 1,
//               B_j A_i -> A_i B_j; objective sum A_i B_j
//   proj s Lk   projectors of a Bell scenario, two parties, s settings of three
//               outcomes (two projectors each): P_a P_b -> 0 within a
//               measurement, parties commuting; objective sum P_0 Q_0
//   pauli n Lk  Pauli operators on n qubits (X Y -> i Z, ...), a Heisenberg ring
// Columns: the moment-matrix size, its moments, the build time.
//
//   build/dev/bench/bench_polynomial_rule_builds            # every case
//   build/dev/bench/bench_polynomial_rule_builds 'proj 3 L3' # one case
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "polynomials/polynomial_rules.hpp"
#include "relaxations/normal_form_relaxation.hpp"

using namespace tessarin;

namespace {

// CPU time of this thread, which load from other processes does not inflate.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;

// Passed as the interruption check of the builds: it always returns success, so a build is never
// stopped.
Status never_interrupted() { return {}; }

// Multiplies the operators left to right starting from the identity, so an empty list gives the
// identity; the multiply results are dereferenced without a check.
NM word(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

// One case: its rewriting rules, the degree-one words that the generating blocks are made of, and
// the objective.
template <Coefficient C>
struct Problem {
    PolynomialRules<NM, C> rules;
    std::vector<NM> variables;
    Polynomial<NM, C> objective;
};

template <Coefficient C>
void commuting(Problem<C>& p, const std::vector<NOp>& first, const std::vector<NOp>& second) {
    // Adds b a -> a b for each pair, so in normal form every operator of `first` stands before
    // every operator of `second`; the result of each insert is discarded.
    for (NOp a : first)
        for (NOp b : second) (void)p.rules.insert(word({b, a}), Polynomial<NM, C>::from_monomial(word({a, b})));
}

// The A operators take indices 0 to s - 1 and the B operators s to 2s - 1, so the two parties
// never share an index; each x x rewrites to the identity, and the objective has s^2 terms, 9 for
// s = 3.
Problem<double> pm1(unsigned settings) {
    Problem<double> p;
    std::vector<NOp> a, b;
    for (unsigned k = 0; k < settings; ++k) {
        a.push_back(NOp::make(U'A', static_cast<std::uint8_t>(k), 0, false, true, false));
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(settings + k), 0, false, true, false));
    }
    for (const auto* party : {&a, &b})
        for (NOp x : *party) (void)p.rules.insert(word({x, x}), Polynomial<NM, double>::from_monomial(NM::identity(0)));
    commuting(p, a, b);
    for (NOp x : a)
        for (NOp y : b) p.objective = p.objective + Polynomial<NM, double>::from_monomial(word({x, y}));
    for (const auto* party : {&a, &b})
        for (NOp x : *party) p.variables.push_back(word({x}));
    return p;
}

// Each party has two projectors per measurement, A with indices 0 to 2s - 1 and B with 2s to 4s -
// 1; both products of a measurement's pair rewrite to the empty polynomial, zero.
Problem<double> projectors(unsigned settings) {
    Problem<double> p;
    std::vector<NOp> a, b;
    for (unsigned k = 0; k < 2 * settings; ++k) {
        a.push_back(NOp::make(U'A', static_cast<std::uint8_t>(k), 0, false, true, true));
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(2 * settings + k), 0, false, true, true));
    }
    for (const auto* party : {&a, &b}) {
        for (unsigned x = 0; x < settings; ++x) {
            const NOp p0 = (*party)[2 * x], p1 = (*party)[2 * x + 1];
            (void)p.rules.insert(word({p0, p1}), Polynomial<NM, double>{});
            (void)p.rules.insert(word({p1, p0}), Polynomial<NM, double>{});
        }
    }
    commuting(p, a, b);
    // The objective pairs the first projector of each measurement of A with that of each
    // measurement of B: 9 terms for three settings.
    for (unsigned x = 0; x < settings; ++x)
        for (unsigned y = 0; y < settings; ++y)
            p.objective = p.objective + Polynomial<NM, double>::from_monomial(word({a[2 * x], b[2 * y]}));
    for (const auto* party : {&a, &b})
        for (NOp x : *party) p.variables.push_back(word({x}));
    return p;
}

// All three operators of qubit k share index k, and the labels X, Y, Z tell them apart.
Problem<Complex64> pauli(unsigned qubits) {
    using CPoly = Polynomial<NM, Complex64>;
    Problem<Complex64> p;
    const Complex64 i{0.0, 1.0};
    std::vector<std::vector<NOp>> sites;
    for (unsigned k = 0; k < qubits; ++k) {
        const auto index = static_cast<std::uint8_t>(k);
        std::vector<NOp> site = {NOp::make(U'X', index, 0, false, true, false),
                                 NOp::make(U'Y', index, 0, false, true, false),
                                 NOp::make(U'Z', index, 0, false, true, false)};
        for (NOp a : site) (void)p.rules.insert(word({a, a}), CPoly::from_monomial(NM::identity(0)));
        for (unsigned r = 0; r < 3; ++r) {
            // The cyclic shift r = 0, 1, 2 gives (X, Y, Z), (Y, Z, X), (Z, X, Y), so X Y -> i Z, Y
            // Z -> i X and Z X -> i Y, and the reversed products take -i.
            const NOp a = site[r], b = site[(r + 1) % 3], c = site[(r + 2) % 3];
            (void)p.rules.insert(word({a, b}), CPoly::from_monomial(word({c}), i));
            (void)p.rules.insert(word({b, a}), CPoly::from_monomial(word({c}), -i));
        }
        for (NOp a : site) p.variables.push_back(word({a}));
        sites.push_back(site);
    }
    // Operators of different qubits commute, with the lower qubit placed first.
    for (unsigned k = 0; k < qubits; ++k)
        for (unsigned l = k + 1; l < qubits; ++l) commuting(p, sites[k], sites[l]);
    for (unsigned k = 0; k < qubits; ++k) {
        // The ring joins qubit k to (k + 1) mod n, so for 4 qubits the pairs are 0-1, 1-2, 2-3 and
        // 3-0, each giving X X + Y Y + Z Z: 12 terms.
        const unsigned l = (k + 1) % qubits;
        for (unsigned r = 0; r < 3; ++r)
            p.objective = p.objective + CPoly::from_monomial(word({sites[k][r], sites[l][r]}));
    }
    return p;
}

template <Coefficient C>
void run(const char* name, const Problem<C>& problem, unsigned level) {
    double best = 1e300;
    std::size_t size = 0, moments = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        // The input is moved into the build, so it is built again for each of the three repeats,
        // outside the timed span.
        NormalFormInput<NM, C> input;
        input.objective = problem.objective;
        GeneratingBlocks<NM> blocks;
        // Block d holds d copies of the variable list, for d from 1 to the level.
        for (unsigned d = 1; d <= level; ++d)
            blocks.blocks.push_back(std::vector<std::vector<NM>>(d, problem.variables));
        input.matrices.push_back(std::move(blocks));
        SdpRelaxation<NM, C> record;
        const double start = thread_seconds();
        auto status = build_normal_form_relaxation(record, std::move(input), problem.rules, never_interrupted);
        const double elapsed = thread_seconds() - start;
        if (!status) {
            std::fprintf(stderr, "%s: %s\n", name, status.error().message.c_str());
            std::exit(1);
        }
        best = std::min(best, elapsed);
        // at(0) throws when the build produced no moment matrix; size and moments come from the
        // last of the three builds.
        const auto& matrix = record.moment_matrices.at(0);
        size = matrix.size();
        moments = matrix.entries().size();
    }
    std::printf("%-16s %8zu %10zu %12.4f\n", name, size, moments, best);
}

}  // namespace

int main(int argc, char** argv) {
    // A case runs only when its name equals the argument exactly; an unknown name prints just the
    // header.
    const char* only = argc > 1 ? argv[1] : nullptr;
    std::printf("%-16s %8s %10s %12s\n", "case", "size", "moments", "seconds");
    struct Case {
        std::string name;
        std::function<void(const char*)> run;
    };
    std::vector<Case> cases;
    // Two setting counts times three levels give six pm1 cases.
    for (unsigned s : {3u, 4u})
        for (unsigned level : {2u, 3u, 4u}) {
            cases.push_back({"pm1 " + std::to_string(s) + " L" + std::to_string(level),
                             [s, level](const char* name) { run(name, pm1(s), level); }});
        }
    for (unsigned level : {2u, 3u})
        cases.push_back(
            {"proj 3 L" + std::to_string(level), [level](const char* name) { run(name, projectors(3), level); }});
    cases.push_back({"pauli 4 L2", [](const char* name) { run(name, pauli(4), 2); }});
    cases.push_back({"pauli 6 L3", [](const char* name) { run(name, pauli(6), 3); }});
    for (const auto& c : cases) {
        if (only != nullptr && c.name != only) continue;
        c.run(c.name.c_str());
    }
    return 0;
}
