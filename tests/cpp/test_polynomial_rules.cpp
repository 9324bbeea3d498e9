// test_polynomial_rules.cpp: normal forms under polynomial rules, relaxations
// built from them, and the cliques of a chordal extension.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/normal_form_relaxation.hpp"
#include "relaxations/sparsity.hpp"

using namespace tessarin;

namespace {

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using CPoly = Polynomial<NM, Complex64>;
using RPoly = Polynomial<NM, double>;

// Returns a default-constructed Status, which the builds below accept as success, so no build in
// these tests is ever cut short.
Status never_interrupted() { return {}; }

// Multiplies the listed operators onto the identity from left to right, so the list order is the
// word order; each product is dereferenced as if it always succeeds.
NM word(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

// All five operators are made with the same flags except that P and Q differ in the last one; Q
// reuses P's letter but has a different second argument, so it is a distinct operator.
const NOp X = NOp::make(U'X', 0, 0, false, true, false);
const NOp Y = NOp::make(U'Y', 0, 0, false, true, false);
const NOp Z = NOp::make(U'Z', 0, 0, false, true, false);
const NOp P = NOp::make(U'P', 0, 0, false, true, true);
const NOp Q = NOp::make(U'P', 1, 0, false, true, true);

// Nine rules in all: each of X, Y, Z squares to the identity, and each ordered pair gives plus or
// minus i times the third; insert results are discarded because none of these rules is refused.
PolynomialRules<NM, Complex64> pauli() {
    PolynomialRules<NM, Complex64> rules;
    const Complex64 i{0.0, 1.0};
    for (NOp a : {X, Y, Z}) (void)rules.insert(word({a, a}), CPoly::from_monomial(NM::identity(0)));
    // Each row (a, b, c) means a b = i c and b a = -i c; the row {Z, X, Y} gives Z X -> i Y and X
    // Z -> -i Y.
    const NOp cyclic[3][3] = {{X, Y, Z}, {Y, Z, X}, {Z, X, Y}};
    for (const auto& [a, b, c] : cyclic) {
        (void)rules.insert(word({a, b}), CPoly::from_monomial(word({c}), i));
        (void)rules.insert(word({b, a}), CPoly::from_monomial(word({c}), -i));
    }
    return rules;
}

}  // namespace

TEST(polynomial_rules, pauli_products) {
    auto rules = pauli();
    NormalForms<NM, Complex64> forms(rules);
    CHECK_EQ(to_display(**forms.of(word({X, Y}))), std::string("1i * Z(0)"));
    // Trace: X Y -> i Z, leaving i Z X; then Z X -> i Y, so the coefficient is i * i = -1.
    CHECK_EQ(to_display(**forms.of(word({X, Y, X}))), std::string("-Y(0)"));
    CHECK_EQ(to_display(**forms.of(word({X, Y, Z}))), std::string("1i * I"));
    CHECK_EQ(to_display(**forms.of(word({Z, Z, Z, Z}))), std::string("I"));
}

// Each of X -> Y and Y -> X is accepted alone, so a cycle is found only while reducing Z X -> Z Y
// -> Z X. X -> Y X is refused at insert because its replacement still contains X and so could be
// rewritten again forever.
TEST(polynomial_rules, cycles_and_self_containing_rules_are_refused) {
    PolynomialRules<NM, double> rules;
    CHECK(static_cast<bool>(rules.insert(word({X}), RPoly::from_monomial(word({Y})))));
    CHECK(static_cast<bool>(rules.insert(word({Y}), RPoly::from_monomial(word({X})))));
    NormalForms<NM, double> forms(rules);
    auto result = forms.of(word({Z, X}));
    CHECK(!result);
    CHECK(result.error().message.find("form a cycle") != std::string::npos);
    PolynomialRules<NM, double> growing;
    auto refused = growing.insert(word({X}), RPoly::from_monomial(word({Y, X})));
    CHECK(!refused);
    CHECK(refused.error().message.find("still contains its pattern") != std::string::npos);
}

TEST(polynomial_rules, the_substitution_limit_is_per_monomial) {
    // Y X -> X Y: sorting Y Y X X takes 4 substitutions, Y X X and Y Y X 2 each.
    PolynomialRules<NM, double> rules;
    CHECK(static_cast<bool>(rules.insert(word({Y, X}), RPoly::from_monomial(word({X, Y})))));
    // The second argument caps the substitutions spent on a single monomial.
    NormalForms<NM, double> forms(rules, 3);
    // The calls are repeated, both cached and through of_uncached, to show that the count does not
    // build up across calls; Y Y X Z also needs only 2 substitutions.
    for (int round = 0; round < 3; ++round) {
        CHECK(static_cast<bool>(forms.of(word({Y, X, X}))));
        CHECK(static_cast<bool>(forms.of(word({Y, Y, X}))));
        CHECK(static_cast<bool>(forms.of_uncached(word({Y, Y, X, Z}))));
    }
    CHECK_EQ(to_display(**forms.of(word({Y, Y, X}))), std::string("X(0)Y(0)Y(0)"));
    auto result = forms.of(word({Y, Y, X, X}));
    CHECK(!result);
    CHECK(result.error().message.find("more than 3 substitutions") != std::string::npos);
}

TEST(polynomial_rules, the_first_rule_in_rule_order_applies_at_its_leftmost_occurrence) {
    // Z Z -> 1 (weight -2) comes before Y X -> X Y (weight 0) though it occurs later in the word;
    // of two rules of one weight the smaller pattern comes first.
    PolynomialRules<NM, double> rules;
    CHECK(static_cast<bool>(rules.insert(word({Y, X}), RPoly::from_monomial(word({X, Y})))));
    CHECK(static_cast<bool>(rules.insert(word({Z, Z}), RPoly::from_monomial(NM::identity(0), 2.0))));
    CHECK(static_cast<bool>(rules.insert(word({X, Z}), RPoly::from_monomial(word({Z, X}), -1.0))));
    NormalForms<NM, double> forms(rules);
    // Trace: Z Z -> 2 first, giving 2 Y X; then Y X -> X Y, giving 2 X Y.
    CHECK_EQ(to_display(**forms.of(word({Y, X, Z, Z}))), std::string("2 * X(0)Y(0)"));
    // X Z -> -Z X is tried before Y X -> X Y (X < Y): Y X Z -> -Y Z X, then nothing matches.
    CHECK_EQ(to_display(**forms.of(word({Y, X, Z}))), std::string("-Y(0)Z(0)X(0)"));
}

// P Q and Q P are mapped to the empty, zero polynomial, so those products vanish rather than
// becoming new monomials.
TEST(polynomial_rules, orthogonal_projectors_leave_empty_cells) {
    PolynomialRules<NM, double> rules;
    (void)rules.insert(word({P, Q}), RPoly{});
    (void)rules.insert(word({Q, P}), RPoly{});
    NormalFormInput<NM, double> input;
    input.objective = RPoly::from_monomial(word({P})) + RPoly::from_monomial(word({Q}));
    input.matrices.push_back({0, 0, {{{word({P}), word({Q})}}}});
    SdpRelaxation<NM, double> record;
    CHECK(static_cast<bool>(build_normal_form_relaxation(record, std::move(input), rules, never_interrupted)));
    const auto& matrix = record.moment_matrices.at(0);
    CHECK_EQ(matrix.size(), std::size_t{3});
    // Three cells stay unmatched: (P, Q) and (Q, P) have no entry at all.
    CHECK_EQ(matrix.entry_count(), std::size_t{3});  // I, P, Q: the cells (P, Q) and (Q, P) hold nothing
    for (const auto& e : matrix.entries())
        for (const auto& p : e.positions) CHECK(!(p.row == 1 && p.column == 2) && !(p.row == 2 && p.column == 1));
    CHECK_EQ(record.moment_equalities.size(), std::size_t{1});
}

// The supports form the 4-cycle 0-1-2-3-0 plus the lone vertex 4. A chordal extension adds one
// chord, splitting the cycle into two triangles, and {4} makes the third clique.
TEST(sparsity, chordal_cliques_cover_every_support) {
    const std::vector<std::vector<std::uint32_t>> supports = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4}};
    auto cliques = chordal_cliques(5, supports);
    CHECK_EQ(cliques.size(), std::size_t{3});
    // Each support must lie entirely inside at least one clique.
    for (const auto& support : supports) {
        bool covered = false;
        for (const auto& clique : cliques) {
            covered = covered || std::all_of(support.begin(), support.end(), [&](std::uint32_t v) {
                          return std::find(clique.begin(), clique.end(), v) != clique.end();
                      });
        }
        CHECK(covered);
    }
}
