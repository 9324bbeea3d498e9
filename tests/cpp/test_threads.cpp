// test_threads.cpp: builds in several threads at once on shared values, each
// split across threads of its own, against a build in one thread. Run under
// ThreadSanitizer by scripts/tsan.sh.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "polynomials/products.hpp"
#include "relaxation_support.hpp"
#include "relaxations/sdp_relaxation.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// Runs body(k) in `count` threads at once and waits for them.
template <typename Body>
void in_threads(unsigned count, Body body) {
    // Each thread gets its own copy of body with its index k, and all are joined before returning,
    // so captured references outlive the threads.
    std::vector<std::thread> threads;
    for (unsigned k = 0; k < count; ++k) threads.emplace_back(body, k);
    for (auto& t : threads) t.join();
}

// Every entry of a matrix with its positions, as text.
template <typename M, typename C>
std::string show_matrix(const MomentMatrix<M, C>& matrix) {
    // The text holds the size, every monomial and every position with its coefficient, so equal
    // text means equal matrices.
    std::string out = str_format("size {}\n", matrix.size());
    for (const auto& e : matrix.entries()) {
        out.append(str_format("{}:", e.monomial));
        for (const auto& p : e.positions) out.append(str_format(" ({},{}){}", p.row, p.column, p.coefficient));
        out.push_back('\n');
    }
    return out;
}

// The graded pieces are joined in order into one generating set; a failed build is not handled
// here.
std::vector<NM> graded_set(const std::vector<NOp>& operators, std::uint8_t level, const SubstitutionMap<NM>& rules) {
    auto pieces = *build_graded_pieces<NM>(0, operators, level, RewritingStrategy::Greedy, rules, never_interrupted);
    std::vector<NM> set;
    for (const auto& piece : pieces) set.insert(set.end(), piece.begin(), piece.end());
    return set;
}

}  // namespace

TEST(threads, split_builds_in_several_threads_on_shared_values) {
    // Chained Bell parties of 5 projectors at level 3: above the size where
    // a build splits its rows across threads.
    std::vector<NOp> a, b;
    for (std::uint8_t k = 0; k < 5; ++k) {
        a.push_back(NOp::make(U'A', k, 0, false, true, true));
        // B operators take indices 5 to 9, so they never share an index with an A operator.
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(5 + k), 0, false, true, true));
    }
    std::vector<SubstitutionMap<NM>::Rule> rules;
    for (NOp x : a)
        for (NOp y : b) rules.push_back({*multiply(y, x), *multiply(x, y)});
    const SubstitutionMap<NM> map(rules);
    std::vector<NOp> operators = a;
    operators.insert(operators.end(), b.begin(), b.end());
    const auto set = graded_set(operators, 3, map);
    // The cells of one triangle, n(n+1)/2 for a set of n, must reach kParallelCells, or the builds
    // below would not split across threads.
    CHECK(set.size() * (set.size() + 1) / 2 >= moment_matrix_detail::kParallelCells);

    // The thread setting is saved here and restored at the end so other tests see it unchanged.
    const unsigned setting = moment_matrix_detail::build_threads();
    // One build thread gives the reference matrix.
    moment_matrix_detail::set_build_threads(1);
    const std::string alone =
        show_matrix(*build_moment_matrix<NM, double>(set, RewritingStrategy::Greedy, map, never_interrupted));
    // Three builds with two threads each run up to six threads on the same set and map.
    moment_matrix_detail::set_build_threads(2);
    std::vector<std::string> seen(3);
    in_threads(3, [&](unsigned k) {
        auto matrix = build_moment_matrix<NM, double>(set, RewritingStrategy::Greedy, map, never_interrupted);
        // Each thread writes only its own slot of seen.
        seen[k] = matrix ? show_matrix(*matrix) : std::string("failed");
    });
    for (const auto& text : seen) CHECK_EQ(text, alone);
    moment_matrix_detail::set_build_threads(setting);
}

TEST(threads, products_and_normal_forms_of_shared_values) {
    using P = Polynomial<NM, double>;
    const NOp x = NOp::make(U'X', 0, 0, false, false, false);
    const NOp y = NOp::make(U'X', 1, 0, false, false, false);
    const NOp z = NOp::make(U'X', 2, 0, false, false, false);
    const P p = add(add(P::from_operator(x), P::from_operator(y)), P::from_operator(z));
    PolynomialRules<NM, double> rules;
    (void)rules.insert(NM::from_operator(x), add(P::from_operator(y), P::from_operator(z)));
    (void)rules.insert(*multiply(z, y), P::from_monomial(*multiply(y, z)));
    const P alone_power = *power(p, 6);
    NormalForms<NM, double> reference(rules);
    const P alone_form = *reference.of(alone_power);
    // A vector of char, not of bool, gives each thread a separate byte; the bits of a vector of
    // bool may share a word, and concurrent writes to them would race.
    std::vector<char> same(4, 0);
    in_threads(4, [&](unsigned k) {
        auto q = power(p, 6);
        // Each thread has its own NormalForms, while the rules are shared by all.
        NormalForms<NM, double> forms(rules);
        auto form = q ? forms.of(*q) : Result<P>(fail("power failed"));
        same[k] = q && form && *q == alone_power && *form == alone_form;
    });
    for (char ok : same) CHECK(ok);
}
