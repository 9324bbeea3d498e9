// test_relaxation.cpp: rewriting, moment and localising matrices and the
// assembly, on small problems computed by hand.
#include <string>
#include <vector>

#include "check.hpp"
#include "relaxation_support.hpp"
#include "relaxations/sdp_relaxation.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {
// Same as word in the other test, but templated on the monomial type, so commutative and
// non-commutative words can both be built.
template <typename M, typename Op>
M mono(std::initializer_list<Op> ops) {
    M m = M::identity(0);
    for (Op op : ops) m = *multiply(m, op);
    return m;
}

// Writes each position as "(row,column)coefficient" followed by a space, so expected strings pin
// both the order and the values.
template <typename C>
std::string show_positions(const PositionMap<C>& positions) {
    std::string out;
    for (const auto& p : positions) {
        out.append(str_format("({},{}){} ", p.row, p.column, p.coefficient));
    }
    return out;
}

// "key: positions | adjoint positions" lines, in key order.
template <typename M, typename C>
std::string show(const MomentMatrix<M, C>& matrix) {
    std::string out;
    for (const auto& e : matrix.entries()) {
        out.append(str_format("{}: {}", e.monomial, show_positions(e.positions)));
        // Adjoint positions are printed after "| " only for entries that have them.
        if (e.has_adjoint) out.append(str_format("| {}", show_positions(e.adjoint_positions)));
        out.push_back('\n');
    }
    return out;
}

// x, y and z share the letter and differ only in the second argument; they display as x_(0), x_(1)
// and x_(2). In the same way A, B and C_ display as A(0), A(1) and A(2).
const COp x = COp::make(U'x', 0, 0, false, true, false);  // real
const COp y = COp::make(U'x', 1, 0, false, true, false);
const COp z = COp::make(U'x', 2, 0, false, true, false);
const NOp A = NOp::make(U'A', 0, 0, false, false, false);
const NOp B = NOp::make(U'A', 1, 0, false, false, false);
const NOp C_ = NOp::make(U'A', 2, 0, false, false, false);

}  // namespace

TEST(rewriting, commutative_greedy) {
    SubstitutionMap<CM> map;
    map.insert_or_assign(*power(x, 2), CM::from_operator(y));
    // Greedy: x^3 contains x^2, which becomes y, giving x y. None leaves the monomial untouched.
    CHECK_EQ(to_display(*rewrite(*power(x, 3), RewritingStrategy::Greedy, map)), std::string("x_(0)x_(1)"));
    CHECK_EQ(to_display(*rewrite(*power(x, 3), RewritingStrategy::None, map)), std::string("x_(0)^3"));

    SubstitutionMap<CM> twice;
    twice.insert_or_assign(*multiply(x, y), CM::from_operator(z));
    auto x2y2 = *multiply(*power(x, 2), *power(y, 2));
    // x^2 y^2 holds x y twice, so the rule fires twice and gives z^2.
    CHECK_EQ(to_display(*rewrite(x2y2, RewritingStrategy::Greedy, twice)), std::string("x_(2)^2"));
}

TEST(rewriting, rule_order_is_weight_then_pattern) {
    // x*y -> x (weight -1) comes before x -> y (weight 0), whatever the map order.
    SubstitutionMap<CM> map;
    map.insert_or_assign(CM::from_operator(x), CM::from_operator(y));
    map.insert_or_assign(*multiply(x, y), CM::from_operator(x));
    // Trace: x y -> x first, then x -> y, so the result is y, displayed x_(1).
    CHECK_EQ(to_display(*rewrite(*multiply(x, y), RewritingStrategy::Greedy, map)), std::string("x_(1)"));
}

// w has a different third argument (1) from x (0). The rule crosses moment matrices, so even
// rewriting y, which the rule cannot match, fails with an error naming both indices.
TEST(rewriting, commutative_rule_across_moment_matrices_fails_every_rewrite) {
    SubstitutionMap<CM> map;
    const COp w = COp::make(U'w', 0, 1, false, true, false);
    map.insert_or_assign(CM::from_operator(x), CM::from_operator(w));
    auto result = rewrite(CM::from_operator(y), RewritingStrategy::Greedy, map);
    CHECK(!result);
    CHECK_EQ(result.error(), std::string("Cannot substitute monomial x_(0) with moment matrix index 0 to monomial "
                                         "w_(0) with moment matrix index 1."));
}

TEST(rewriting, noncommutative_leftmost_occurrence) {
    SubstitutionMap<NM> map;
    map.insert_or_assign(*multiply(A, B), NM::from_operator(C_));
    auto abab = mono<NM>({A, B, A, B});
    // Trace: the leftmost A B becomes C, giving C A B; the remaining A B becomes C, giving C C.
    CHECK_EQ(to_display(*rewrite(abab, RewritingStrategy::Greedy, map)), std::string("A(2)A(2)"));
}

TEST(rewriting, projectors_merge_at_the_joins) {
    const NOp P = NOp::make(U'P', 0, 0, false, true, true);
    const NOp Q = NOp::make(U'Q', 1, 0, false, true, true);
    SubstitutionMap<NM> map;  // Q P -> P Q
    map.insert_or_assign(*multiply(Q, P), *multiply(P, Q));
    // P Q P -> P (P Q) = P Q, the projector merged at the join.
    CHECK_EQ(to_display(*rewrite(mono<NM>({P, Q, P}), RewritingStrategy::Greedy, map)), std::string("P(0)Q(1)"));
}

// A pattern equal to the identity matches every monomial, and A -> B A keeps its own pattern;
// check_terminating rejects both before any rewrite is tried.
TEST(rewriting, non_terminating_rules) {
    SubstitutionMap<CM> identity_pattern;
    identity_pattern.insert_or_assign(CM::identity(0), CM::from_operator(x));
    CHECK(!check_terminating(identity_pattern));
    SubstitutionMap<NM> grows;
    grows.insert_or_assign(NM::from_operator(A), mono<NM>({B, A}));
    CHECK(!check_terminating(grows));
    // A cycle passes the map check but is stopped by the substitution bound.
    SubstitutionMap<CM> cycle;
    cycle.insert_or_assign(CM::from_operator(x), CM::from_operator(y));
    cycle.insert_or_assign(CM::from_operator(y), CM::from_operator(x));
    // x -> y and y -> x each pass alone, so the loop shows up only at rewrite time.
    CHECK(check_terminating(cycle));
    auto result = rewrite(CM::from_operator(x), RewritingStrategy::Greedy, cycle);
    CHECK(!result && result.error().message.find("did not terminate") != std::string::npos);
}

// Entry (i, j) is the product of generators i and j. Three generators of degree 0 to 2 give five
// distinct monomials of degree 0 to 4; x^2 appears at (0,2), (1,1) and (2,0).
TEST(moment_matrix, real_commutative_level_two) {
    SubstitutionMap<CM> none;
    std::vector<CM> generating_set = {CM::identity(0), CM::from_operator(x), *power(x, 2)};
    auto matrix = *build_moment_matrix<CM, double>(generating_set, RewritingStrategy::Greedy, none, never_interrupted);
    CHECK_EQ(matrix.size(), std::size_t{3});
    CHECK_EQ(show(matrix), std::string("1: (0,0)1 \n"
                                       "x_(0): (0,1)1 (1,0)1 \n"
                                       "x_(0)^2: (0,2)1 (1,1)1 (2,0)1 \n"
                                       "x_(0)^3: (1,2)1 (2,1)1 \n"
                                       "x_(0)^4: (2,2)1 \n"));
}

TEST(moment_matrix, complex_noncommutative_level_one) {
    // One non-hermitian A: generating set I, A, A^† (A before A^† in operator order).
    SubstitutionMap<NM> none;
    std::vector<NM> generating_set = {NM::identity(0), NM::from_operator(A), NM::from_operator(A.adjoint())};
    auto matrix =
        *build_moment_matrix<NM, Complex64>(generating_set, RewritingStrategy::Greedy, none, never_interrupted);
    // Cell (i, j) holds g_i^† g_j, so (2,0) gives (A^†)^† = A, and A's mirror A^† at (1,0) is
    // filed under A's adjoint positions. A A and A^† A^† are also adjoints of each other; the
    // second one is the key.
    CHECK_EQ(show(matrix), std::string("I_0: (0,0)1+0i \n"
                                       "A(0): (0,1)1+0i (2,0)1+0i | (0,2)1+0i (1,0)1+0i \n"
                                       "A(0)A(0)^\u2020: (2,2)1+0i \n"
                                       "A(0)^\u2020A(0): (1,1)1+0i \n"
                                       "A(0)^\u2020A(0)^\u2020: (1,2)1+0i | (2,1)1+0i \n"));
    // A^† is found as the adjoint of the stored key A, and A is not real-valued.
    auto canonical = *get_canonical(matrix, NM::from_operator(A.adjoint()), RewritingStrategy::None, none);
    CHECK(canonical.found_as_adjoint && !canonical.real_valued);
    CHECK_EQ(to_display(canonical.monomial), std::string("A(0)"));
    // Neither A A A nor its adjoint occurs among the degree-0 to degree-2 products, so the lookup
    // fails.
    auto missing = get_canonical(matrix, mono<NM>({A, A, A}), RewritingStrategy::None, none);
    CHECK_EQ(missing.error(), std::string("Couldn't find monomial A(0)A(0)A(0) or its adjoint in the moment matrix."));
}

TEST(localising, ball_constraint_of_degree_two_at_level_one) {
    using P = Polynomial<CM, double>;
    SubstitutionMap<CM> none;
    GradedPieces<CM> pieces = {{CM::identity(0)}, {CM::from_operator(x)}};
    std::vector<CM> generating_set = {CM::identity(0), CM::from_operator(x)};
    auto matrix = *build_moment_matrix<CM, double>(generating_set, RewritingStrategy::Greedy, none, never_interrupted);
    P p = *scalar_rsub(1.0, P::from_monomial(*power(x, 2)));  // 1 - x^2, degree 2 = 2L: local level 0
    // Local level 0 uses only the degree-0 piece, which gives a 1x1 matrix; cell (0,0) holds each
    // term of p with its coefficient: 1 for the identity and -1 for x^2.
    auto localising =
        *get_localising_moment_matrix(p, 0, pieces, matrix, RewritingStrategy::Greedy, none, never_interrupted);
    CHECK_EQ(localising.size(), std::size_t{1});
    CHECK_EQ(show(localising), std::string("1: (0,0)1 \nx_(0)^2: (0,0)-1 \n"));
}

TEST(localising, complex_mirror_gets_the_conjugate) {
    using P = Polynomial<NM, Complex64>;
    SubstitutionMap<NM> none;
    GradedPieces<NM> pieces = {{NM::identity(0)}, {NM::from_operator(A), NM::from_operator(A.adjoint())}};
    std::vector<NM> generating_set = {NM::identity(0), NM::from_operator(A), NM::from_operator(A.adjoint())};
    auto matrix =
        *build_moment_matrix<NM, Complex64>(generating_set, RewritingStrategy::Greedy, none, never_interrupted);
    P p = P::from_monomial(NM::identity(0), Complex64{2, 3});
    // At local level 1 the matrix covers I, A and A^†, and every cell is scaled by the constant
    // 2+3i.
    auto localising =
        *get_localising_moment_matrix(p, 1, pieces, matrix, RewritingStrategy::Greedy, none, never_interrupted);
    // (0,1) holds A with 2+3i; its mirror (1,0) the adjoint, 2-3i.
    const auto entry = localising.find(NM::from_operator(A));
    CHECK(entry != nullptr && entry->has_adjoint);
    // Positions below the diagonal mirror those above and carry the conjugate. A at (2,0) gets
    // 2-3i, and A^† at (1,0) gets 2-3i as well.
    CHECK_EQ(show_positions(entry->positions), std::string("(0,1)2+3i (2,0)2-3i "));
    CHECK_EQ(show_positions(entry->adjoint_positions), std::string("(0,2)2+3i (1,0)2-3i "));
}

namespace {

// A one-variable problem: minimise x at the given level, with no constraints added.
template <typename C>
RelaxationInput<CM, C> one_variable_problem(std::uint8_t level) {
    RelaxationInput<CM, C> input;
    input.level = level;
    input.variables = {x};
    input.objective = Polynomial<CM, C>::from_operator(x);
    return input;
}

}  // namespace

TEST(assembly, generating_sets_and_default_normalization) {
    SdpRelaxation<CM, double> record;
    SubstitutionMap<CM> map;
    map.insert_or_assign(*power(x, 2), CM::identity(0));
    // At level 2 the candidate generators are 1, x and x^2. Because x^2 rewrites to the identity,
    // which is already in the set, only two remain.
    CHECK(set_relaxation(record, one_variable_problem<double>(2), map, never_interrupted));
    // x*x rewrites to the identity and is skipped.
    const auto& set = record.generating_sets.at(0);
    CHECK_EQ(set.size(), std::size_t{2});
    CHECK_EQ(record.moment_equalities.size(), std::size_t{1});
    CHECK_EQ(to_display(record.moment_equalities[0].first), std::string("1"));
    // With no constraints, no localising equalities are recorded for matrix 0.
    CHECK(record.localising_moment_matrices_equalities.at(0).empty());
}

// Each block breaks one input so that a single, specific error is reported first.
TEST(assembly, errors_in_step_order) {
    using P = Polynomial<CM, double>;
    SubstitutionMap<CM> none;
    {
        SdpRelaxation<CM, double> record;
        auto input = one_variable_problem<double>(1);
        const COp w = COp::make(U'w', 0, 1, false, true, false);
        // x belongs to moment matrix 0 and w to matrix 1, so equality 0 fails before the empty
        // polynomial at index 1 is ever checked.
        input.operator_equalities.push_back(P::from_operator(x) + P::from_operator(w));
        input.operator_equalities.push_back(P());
        auto status = set_relaxation(record, input, none, never_interrupted);
        CHECK_EQ(status.error(), std::string("The polynomial at index 0 in the operator equality constraints isn't "
                                             "defined using a unique moment matrix identifier."));
    }
    {
        SdpRelaxation<CM, double> record;
        auto input = one_variable_problem<double>(1);
        // Index 3 names no moment matrix, since the problem only sets up matrix 0.
        const COp w = COp::make(U'w', 0, 3, false, true, false);
        input.operator_inequalities.push_back(P::from_operator(w));
        auto status = set_relaxation(record, input, none, never_interrupted);
        CHECK_EQ(status.error(),
                 std::string("The polynomial at index 0 in the operator inequality constraints is defined using the "
                             "moment matrix identifier 3 which isn't associated with a moment matrix."));
    }
    {
        SdpRelaxation<CM, double> record;
        auto input = one_variable_problem<double>(1);
        // v is made with the fifth flag false. Its adjoint is then a different monomial, so the
        // objective v - v^* is not zero.
        const COp v = COp::make(U'v', 0, 0, false, false, false);  // not real
        input.variables = {v};
        input.objective = P::from_operator(v);
        auto status = set_relaxation(record, input, none, never_interrupted);
        CHECK_EQ(status.error(), std::string("The objective polynomial must be hermitian but its difference with its "
                                             "adjoint is v_(0) - v_(0)^*."));
    }
    {
        SdpRelaxation<CM, double> record;
        auto input = one_variable_problem<double>(1);
        // The degree limit is twice the level: x^3 has degree 3, and level 1 allows at most 2.
        input.operator_inequalities.push_back(P::from_monomial(*power(x, 3)));
        auto status = set_relaxation(record, input, none, never_interrupted);
        CHECK(!status &&
              status.error().message.find("has degree 3, more than twice the relaxation level 1") != std::string::npos);
    }
    {
        SdpRelaxation<CM, double> record;
        // Level 128 is refused; only the failure is checked, not the message.
        CHECK(!set_relaxation(record, one_variable_problem<double>(128), none, never_interrupted));
    }
}

TEST(assembly, interruption_stops_the_build) {
    SdpRelaxation<CM, double> record;
    SubstitutionMap<CM> none;
    // fail gives an error of kind Value, and the callback's message is returned as it stands.
    auto stop = []() -> Status { return fail("stopped"); };
    auto status = set_relaxation(record, one_variable_problem<double>(2), none, stop);
    CHECK_EQ(status.error(), std::string("stopped"));
    CHECK(status.error().kind == ErrorKind::Value);

    // A callback that stops for an error of its own: the kind comes back unchanged.
    auto pending = []() -> Status { return fail_pending(); };
    // The same record is reused; a Pending error with an empty message passes through unchanged,
    // so a caller can tell it apart from a failure in the build.
    auto stopped = set_relaxation(record, one_variable_problem<double>(2), none, pending);
    CHECK(!stopped && stopped.error().kind == ErrorKind::Pending && stopped.error().message.empty());
}

TEST(rewriting, commutation_rules_agree_with_the_general_greedy_loop) {
    // Three parties of projectors and non-projectors; every later party
    // commutes past every earlier one.
    std::vector<std::vector<NOp>> parties = {
        {NOp::make(U'A', 0, 0, false, true, true), NOp::make(U'A', 1, 0, false, true, true)},
        {NOp::make(U'B', 0, 0, false, true, true), NOp::make(U'B', 1, 0, false, false, false)},
        {NOp::make(U'C', 0, 0, false, true, false), NOp::make(U'C', 1, 0, false, true, true)},
    };
    // Both maps get y x -> x y for each operator y of a later party and each x of an earlier one.
    SubstitutionMap<NM> fast, general;
    for (std::size_t i = 0; i < parties.size(); ++i)
        for (std::size_t j = i + 1; j < parties.size(); ++j)
            for (NOp x : parties[i])
                for (NOp y : parties[j]) {
                    fast.insert_or_assign(*multiply(y, x), *multiply(x, y));
                    general.insert_or_assign(*multiply(y, x), *multiply(x, y));
                }
    // A rule that never matches these words keeps `general` off the fast path.
    const NOp z = NOp::make(U'Z', 9, 0, false, true, false);
    // With this extra rule, commutation_groups on general comes back empty, so general must take
    // the general greedy loop. fast has only commutation rules and keeps its groups.
    general.insert_or_assign(mono<NM>({z, z, z}), NM::from_operator(z));
    CHECK(!fast.commutation_groups().empty());
    CHECK(general.commutation_groups().empty());

    std::vector<NOp> all;
    for (const auto& party : parties) all.insert(all.end(), party.begin(), party.end());
    std::uint64_t state = 12345;
    // A linear congruential step with a fixed seed returns the high bits of the state. The words
    // are therefore the same on every run, so any mismatch can be reproduced.
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state >> 33);
    };
    // Words of length 0 to 9 are drawn from all six operators; both maps must succeed and give
    // equal results.
    for (int trial = 0; trial < 2000; ++trial) {
        NM word = NM::identity(0);
        const auto length = next() % 10;
        for (std::uint32_t k = 0; k < length; ++k) word = *multiply(word, all[next() % all.size()]);
        auto a = rewrite(word, RewritingStrategy::Greedy, fast);
        auto b = rewrite(word, RewritingStrategy::Greedy, general);
        CHECK(a && b && *a == *b);
    }
}

TEST(moment_matrix, word_layout_agrees_with_the_generic_layout) {
    // Projector parties with commutation rules, and a non-hermitian operator
    // with a rule of its own, in real and complex relaxations.
    const NOp a0 = NOp::make(U'A', 0, 0, false, true, true), a1 = NOp::make(U'A', 1, 0, false, true, true);
    // u is made with the last two flags false, unlike the projectors, and its rule u u^† -> 1 is
    // added only to mixed.
    const NOp b0 = NOp::make(U'B', 2, 0, false, true, true), u = NOp::make(U'U', 3, 0, false, false, false);
    SubstitutionMap<NM> parties, mixed;
    for (NOp a : {a0, a1}) parties.insert_or_assign(*multiply(b0, a), *multiply(a, b0));
    mixed = parties;
    mixed.insert_or_assign(*multiply(u, u.adjoint()), NM::identity(0));
    std::vector<NOp> operators = {a0, a1, b0, u, u.adjoint()};
    // The operators, including u's adjoint, are sorted by their own ordering before the graded
    // pieces are built.
    std::sort(operators.begin(), operators.end());
    for (const auto* map : {&parties, &mixed}) {
        auto pieces = *build_graded_pieces<NM>(0, operators, 3, RewritingStrategy::Greedy, *map, never_interrupted);
        std::vector<NM> set;
        // The graded pieces are joined in order into one generating set, so both builders see
        // exactly the same generators.
        for (const auto& piece : pieces) set.insert(set.end(), piece.begin(), piece.end());
        auto fast = *build_moment_matrix<NM, Complex64>(set, RewritingStrategy::Greedy, *map, never_interrupted);
        auto slow = *moment_matrix_detail::build_generic<NM, Complex64>(set, RewritingStrategy::Greedy, *map,
                                                                        never_interrupted);
        CHECK_EQ(show(fast), show(slow));
        auto fast_real = *build_moment_matrix<NM, double>(set, RewritingStrategy::Greedy, *map, never_interrupted);
        auto slow_real =
            *moment_matrix_detail::build_generic<NM, double>(set, RewritingStrategy::Greedy, *map, never_interrupted);
        CHECK_EQ(show(fast_real), show(slow_real));
    }
}
