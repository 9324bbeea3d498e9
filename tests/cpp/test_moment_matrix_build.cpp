// test_moment_matrix_build.cpp: the moment-matrix build against a plain
// reference build on random problems.
//
// The reference visits the upper triangle row by row, keeps one position list
// per key, and sorts and merges each list at the end: the layout written out
// with nothing clever in it. Both builds must give the same entries in the
// same order with the same positions, for both monomial kinds, real and
// complex, with and without rules (commuting parties, random rules), with
// generating sets whose words are too long for compact keys, and with
// operators that cannot be given compact codes. Scaled builds (rules
// pattern -> c * monomial) are held the same way: the scaled party layout to
// the plain scaled layout, and relaxations built through them to the build
// from normal forms that rewrites every cell on its own.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxation_support.hpp"
#include "relaxations/normal_form_relaxation.hpp"
#include "relaxations/sdp_relaxation.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {
struct Random {
    std::uint64_t state;
    std::uint32_t operator()(std::uint32_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>((state >> 33) % bound);
    }
};

template <MonomialType M, typename C>
Result<MomentMatrix<M, C>> reference_build(const std::vector<M>& set, RewritingStrategy strategy,
                                           const SubstitutionMap<M>& rules) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(set.size());
    MomentMatrixBuilder<M, C> builder(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        for (std::uint32_t j = i; j < n; ++j) {
            M m = set[j];
            if (i != 0) {
                TESSARIN_TRY(auto product, multiply(set[i].adjoint(), set[j]));
                TESSARIN_TRY(m, rewrite(product, strategy, rules));
            }
            TESSARIN_TRY(auto slot, builder.locate(m, strategy, rules));
            if (slot.entry == FlatIndex::kNone) {
                const bool distinct = complex_valued && !(slot.adjoint == m);
                slot.entry = builder.add(std::move(m), distinct);
                slot.through_adjoint = false;
            }
            auto [first, second] = builder.maps(slot);
            first->push_back({i, j, one<C>()});
            (second != nullptr ? second : first)->push_back({j, i, one<C>()});
        }
    }
    return std::move(builder).finish([](C&, const C&) {});
}

template <typename C>
std::string show_positions(const PositionMap<C>& positions) {
    std::string out;
    for (const auto& p : positions) out.append(str_format("({},{}){} ", p.row, p.column, p.coefficient));
    return out;
}

template <typename M, typename C>
std::string show(const MomentMatrix<M, C>& matrix) {
    std::string out = str_format("size {}\n", matrix.size());
    for (const auto& e : matrix.entries()) {
        out.append(str_format("{}: {}", e.monomial, show_positions(e.positions)));
        if (e.has_adjoint) out.append(str_format("| {}", show_positions(e.adjoint_positions)));
        out.push_back('\n');
    }
    return out;
}

template <MonomialType M>
void check_same_build(const std::vector<M>& set, const SubstitutionMap<M>& rules) {
    for (auto strategy : {RewritingStrategy::None, RewritingStrategy::Greedy}) {
        auto real = build_moment_matrix<M, double>(set, strategy, rules, never_interrupted);
        auto real_reference = reference_build<M, double>(set, strategy, rules);
        CHECK(real.has_value() == real_reference.has_value());
        if (real && real_reference) CHECK_EQ(show(*real), show(*real_reference));
        auto complex = build_moment_matrix<M, Complex64>(set, strategy, rules, never_interrupted);
        auto complex_reference = reference_build<M, Complex64>(set, strategy, rules);
        CHECK(complex.has_value() == complex_reference.has_value());
        if (complex && complex_reference) CHECK_EQ(show(*complex), show(*complex_reference));
    }
}

// A generating set from the graded pieces of `operators` up to `level`.
template <MonomialType M>
std::vector<M> generating_set(const std::vector<typename M::operator_type>& operators, std::uint8_t level,
                              const SubstitutionMap<M>& rules) {
    auto pieces = *build_graded_pieces<M>(0, operators, level, RewritingStrategy::Greedy, rules, never_interrupted);
    std::vector<M> set;
    for (const auto& piece : pieces) set.insert(set.end(), piece.begin(), piece.end());
    return set;
}

}  // namespace

TEST(moment_matrix_build, agrees_with_the_reference_on_random_noncommutative_problems) {
    Random random{7};
    for (int trial = 0; trial < 16; ++trial) {
        // Two or three parties of projectors, hermitian and plain operators.
        std::vector<std::vector<NOp>> parties(2 + random(2));
        std::uint8_t index = 0;
        for (std::size_t p = 0; p < parties.size(); ++p) {
            const auto count = 1 + random(2);
            for (std::uint32_t k = 0; k < count; ++k) {
                const auto kind = random(3);
                parties[p].push_back(
                    NOp::make(static_cast<char32_t>(U'A' + p), index++, 0, false, kind != 2, kind == 0));
            }
        }
        // Every other trial, the parties hold the adjoints of their operators
        // too (the per-party tables); otherwise a plain operator's adjoint is
        // in no party (the word layout).
        if (trial % 2 == 0)
            for (auto& party : parties) {
                const auto size = party.size();
                for (std::size_t k = 0; k < size; ++k)
                    if (party[k].adjoint() != party[k]) party.push_back(party[k].adjoint());
            }
        std::vector<SubstitutionMap<NM>::Rule> rules;
        for (std::size_t p = 0; p < parties.size(); ++p)
            for (std::size_t q = p + 1; q < parties.size(); ++q)
                for (NOp x : parties[p])
                    for (NOp y : parties[q]) rules.push_back({*multiply(y, x), *multiply(x, y)});
        std::vector<NOp> operators;
        for (const auto& party : parties)
            for (NOp op : party) {
                operators.push_back(op);
                operators.push_back(op.adjoint());
            }
        std::sort(operators.begin(), operators.end());
        operators.erase(std::unique(operators.begin(), operators.end()), operators.end());
        if (trial % 3 == 1) {
            // A rule off the commuting-parties form: the general rewriting loop.
            NOp u = operators[random(static_cast<std::uint32_t>(operators.size()))];
            rules.push_back({*multiply(u, u), NM::identity(0)});
        }
        SubstitutionMap<NM> map(rules);
        auto set = generating_set<NM>(operators, static_cast<std::uint8_t>(2 + trial % 2), map);
        check_same_build(set, map);
        if (trial % 2 == 0 && trial % 3 != 1) {
            // Adjoint-closed parties and only their rules: the tables apply.
            auto tables =
                moment_matrix_detail::build_parties<double>(set, RewritingStrategy::Greedy, map, never_interrupted);
            CHECK(tables.has_value());
        }
    }
}

TEST(moment_matrix_build, rules_within_parties_take_the_tables_when_confluent) {
    // Two parties of +-1 observables (A A -> 1) and a unitary (U U^+ -> U^+ U -> 1): confluent
    // rules within parties, the tables apply. A party where A0 A1 -> 1 and A1 A0 -> A0 (A0 A1 A0
    // rewrites to A0 or to 1): not confluent, the general layout. Both agree with the reference.
    const NOp a0 = NOp::make(U'A', 0, 0, false, true, false), a1 = NOp::make(U'A', 1, 0, false, true, false);
    const NOp b0 = NOp::make(U'B', 2, 0, false, true, false), u = NOp::make(U'U', 3, 0, false, false, false);
    const std::vector<std::vector<NOp>> parties = {{a0, a1}, {b0, u, u.adjoint()}};
    auto rules_of = [&](std::vector<SubstitutionMap<NM>::Rule> within) {
        for (std::size_t p = 0; p < parties.size(); ++p)
            for (std::size_t q = p + 1; q < parties.size(); ++q)
                for (NOp x : parties[p])
                    for (NOp y : parties[q]) within.push_back({*multiply(y, x), *multiply(x, y)});
        return SubstitutionMap<NM>(within);
    };
    std::vector<SubstitutionMap<NM>::Rule> squares;
    for (NOp x : {a0, a1, b0}) squares.push_back({*multiply(x, x), NM::identity(0)});
    squares.push_back({*multiply(u, u.adjoint()), NM::identity(0)});
    squares.push_back({*multiply(u.adjoint(), u), NM::identity(0)});
    const std::vector<NOp> operators = {a0, a1, b0, u, u.adjoint()};
    for (int confluent = 0; confluent < 2; ++confluent) {
        auto within = squares;
        if (confluent == 0) {
            within.push_back({*multiply(a0, a1), NM::identity(0)});
            within.push_back({*multiply(a1, a0), NM::from_operator(a0)});
        }
        const auto map = rules_of(within);
        for (const std::uint8_t level : {std::uint8_t{2}, std::uint8_t{3}}) {
            const auto set = generating_set<NM>(operators, level, map);
            check_same_build(set, map);
            auto tables =
                moment_matrix_detail::build_parties<double>(set, RewritingStrategy::Greedy, map, never_interrupted);
            CHECK_EQ(tables.has_value(), confluent == 1);
        }
    }
}

TEST(moment_matrix_build, agrees_with_the_reference_past_compact_keys) {
    // Words of up to 20 operators over two hermitian operators (2-bit codes,
    // 32 operators a key): the longest products take the general index.
    Random random{11};
    const NOp a = NOp::make(U'A', 0, 0, false, true, false), b = NOp::make(U'A', 1, 0, false, true, true);
    std::vector<NM> set = {NM::identity(0)};
    for (int k = 0; k < 40; ++k) {
        NM word = NM::identity(0);
        const auto length = random(21);
        for (std::uint32_t l = 0; l < length; ++l) word = *multiply(word, random(2) == 0 ? a : b);
        set.push_back(word);
    }
    check_same_build(set, SubstitutionMap<NM>());
    // Two operators that share an index: no compact codes at all.
    const NOp c = NOp::make(U'C', 0, 0, false, false, false);
    std::vector<NM> shared = {NM::identity(0),      NM::from_operator(a),
                              NM::from_operator(c), NM::from_operator(c.adjoint()),
                              *multiply(a, c),      *multiply(c, a)};
    check_same_build(shared, SubstitutionMap<NM>());
}

TEST(moment_matrix_build, party_words_too_long_to_pack_take_the_dictionary) {
    // Two commuting parties of two hermitian operators (2-bit codes) with
    // party words of up to 20 operators: a product of up to 40 operators of a
    // party does not pack into 64 bits, so the party numbers its words.
    Random random{5};
    std::vector<NOp> a = {NOp::make(U'A', 0, 0, false, true, false), NOp::make(U'A', 1, 0, false, true, true)};
    std::vector<NOp> b = {NOp::make(U'B', 2, 0, false, true, false), NOp::make(U'B', 3, 0, false, true, true)};
    std::vector<SubstitutionMap<NM>::Rule> rules;
    for (NOp x : a)
        for (NOp y : b) rules.push_back({*multiply(y, x), *multiply(x, y)});
    SubstitutionMap<NM> map(rules);
    std::vector<NM> set = {NM::identity(0)};
    for (int k = 0; k < 30; ++k) {
        NM word = NM::identity(0);
        for (const auto* party : {&a, &b}) {
            const auto length = random(21);
            for (std::uint32_t l = 0; l < length; ++l) word = *multiply(word, (*party)[random(2)]);
        }
        if (std::find(set.begin(), set.end(), word) == set.end()) set.push_back(word);
    }
    auto tables = moment_matrix_detail::make_party_tables(set, map.commutation_groups(), 2);
    CHECK(tables.has_value());
    if (tables) CHECK(!tables->parties[0].packed || !tables->parties[1].packed);
    check_same_build(set, map);
}

TEST(moment_matrix_build, agrees_with_the_reference_on_random_commutative_problems) {
    Random random{3};
    for (int trial = 0; trial < 8; ++trial) {
        std::vector<COp> operators;
        const auto count = 2 + random(3);
        for (std::uint32_t k = 0; k < count; ++k)
            operators.push_back(
                COp::make(U'x', static_cast<std::uint8_t>(k), 0, false, random(4) != 0, random(3) == 0));
        std::vector<COp> closed = operators;
        for (COp op : operators) closed.push_back(op.adjoint());
        std::sort(closed.begin(), closed.end());
        closed.erase(std::unique(closed.begin(), closed.end()), closed.end());
        SubstitutionMap<CM> map;
        if (trial % 2 == 1) map.insert_or_assign(*power(operators[0], 2), CM::from_operator(operators[1]));
        // Levels 2 to 4: exponent fields of the packed keys up to 4 bits.
        auto set = generating_set<CM>(closed, static_cast<std::uint8_t>(2 + trial % 3), map);
        check_same_build(set, map);
    }
}

TEST(moment_matrix_build, rows_split_across_threads_give_the_same_matrix) {
    // Chained Bell parties of 5 projectors at level 3 (436 rows, 95,266 cells:
    // above the size where the build splits), real and complex.
    std::vector<NOp> a, b;
    for (std::uint8_t k = 0; k < 5; ++k) {
        a.push_back(NOp::make(U'A', k, 0, false, true, true));
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(5 + k), 0, false, true, true));
    }
    std::vector<SubstitutionMap<NM>::Rule> rules;
    for (NOp x : a)
        for (NOp y : b) rules.push_back({*multiply(y, x), *multiply(x, y)});
    SubstitutionMap<NM> map(rules);
    std::vector<NOp> operators = a;
    operators.insert(operators.end(), b.begin(), b.end());
    auto set = generating_set<NM>(operators, 3, map);
    CHECK(set.size() * (set.size() + 1) / 2 >= moment_matrix_detail::kParallelCells);
    const std::string real = show(*reference_build<NM, double>(set, RewritingStrategy::Greedy, map));
    const std::string complex = show(*reference_build<NM, Complex64>(set, RewritingStrategy::Greedy, map));
    for (unsigned threads : {2u, 3u, 1u}) {
        moment_matrix_detail::set_build_threads(threads);
        CHECK_EQ(show(*build_moment_matrix<NM, double>(set, RewritingStrategy::Greedy, map, never_interrupted)), real);
        CHECK_EQ(show(*build_moment_matrix<NM, Complex64>(set, RewritingStrategy::Greedy, map, never_interrupted)),
                 complex);
    }
}

namespace {

template <typename C>
using Rules = PolynomialRules<NM, C>;

NM word_of(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

template <typename C>
C scalar(double re, double im = 0.0) {
    if constexpr (std::is_same_v<C, Complex64>)
        return Complex64{re, im};
    else
        return re;
}

// The rules of commuting parties, y x -> x y for x of an earlier party.
template <typename C>
void commute(Rules<C>& rules, const std::vector<std::vector<NOp>>& parties) {
    for (std::size_t p = 0; p < parties.size(); ++p)
        for (std::size_t q = p + 1; q < parties.size(); ++q)
            for (NOp x : parties[p])
                for (NOp y : parties[q])
                    (void)rules.insert(word_of({y, x}), Polynomial<NM, C>::from_monomial(word_of({x, y})));
}

// A scaled problem: its operators by party and its rules.
template <typename C>
struct Scaled {
    std::vector<std::vector<NOp>> parties;
    Rules<C> rules;
};

// Pauli operators on `sites` qubits (complex).
Scaled<Complex64> pauli_sites(std::uint8_t sites) {
    Scaled<Complex64> problem;
    const Complex64 i{0.0, 1.0};
    for (std::uint8_t k = 0; k < sites; ++k) {
        const NOp x = NOp::make(U'X', k, 0, false, true, false), y = NOp::make(U'Y', k, 0, false, true, false),
                  z = NOp::make(U'Z', k, 0, false, true, false);
        problem.parties.push_back({x, y, z});
        for (NOp a : {x, y, z})
            (void)problem.rules.insert(word_of({a, a}), Polynomial<NM, Complex64>::from_monomial(NM::identity(0)));
        const NOp cyclic[3][3] = {{x, y, z}, {y, z, x}, {z, x, y}};
        for (const auto& [a, b, c] : cyclic) {
            (void)problem.rules.insert(word_of({a, b}), Polynomial<NM, Complex64>::from_monomial(word_of({c}), i));
            (void)problem.rules.insert(word_of({b, a}), Polynomial<NM, Complex64>::from_monomial(word_of({c}), -i));
        }
    }
    commute(problem.rules, problem.parties);
    return problem;
}

// Two parties of +-1 observables; in the first two of them anticommute, in
// the second a non-hermitian nilpotent operator (N N -> 0) sits beside one.
template <typename C>
Scaled<C> signs_and_zeros() {
    Scaled<C> problem;
    const NOp a0 = NOp::make(U'A', 0, 0, false, true, false), a1 = NOp::make(U'A', 1, 0, false, true, false);
    const NOp b0 = NOp::make(U'B', 2, 0, false, true, false), n = NOp::make(U'N', 3, 0, false, false, false);
    problem.parties = {{a0, a1}, {b0, n, n.adjoint()}};
    for (NOp a : {a0, a1, b0})
        (void)problem.rules.insert(word_of({a, a}), Polynomial<NM, C>::from_monomial(NM::identity(0)));
    (void)problem.rules.insert(word_of({a1, a0}), Polynomial<NM, C>::from_monomial(word_of({a0, a1}), scalar<C>(-1)));
    (void)problem.rules.insert(word_of({n, n}), Polynomial<NM, C>{});
    (void)problem.rules.insert(word_of({n.adjoint(), n.adjoint()}), Polynomial<NM, C>{});
    commute(problem.rules, problem.parties);
    return problem;
}

// One party where B A -> i A B (complex), or two orthogonal projectors
// (P Q -> 0, real): no commuting parties, the plain scaled layout.
Scaled<Complex64> phase_rule() {
    Scaled<Complex64> problem;
    const NOp a = NOp::make(U'A', 0, 0, false, true, false), b = NOp::make(U'B', 1, 0, false, true, false);
    problem.parties = {{a, b}};
    (void)problem.rules.insert(word_of({b, a}), Polynomial<NM, Complex64>::from_monomial(word_of({a, b}), {0.0, 1.0}));
    return problem;
}
Scaled<double> orthogonal_projectors() {
    Scaled<double> problem;
    const NOp p = NOp::make(U'P', 0, 0, false, true, true), q = NOp::make(U'P', 1, 0, false, true, true);
    const NOp r = NOp::make(U'R', 2, 0, false, true, false);
    problem.parties = {{p, q, r}};
    (void)problem.rules.insert(word_of({p, q}), Polynomial<NM, double>{});
    (void)problem.rules.insert(word_of({q, p}), Polynomial<NM, double>{});
    return problem;
}

template <typename C>
std::vector<NOp> operators_of(const Scaled<C>& problem) {
    std::vector<NOp> all;
    for (const auto& party : problem.parties) all.insert(all.end(), party.begin(), party.end());
    return all;
}

// The generating set at `level` as the build from normal forms makes it.
template <typename C>
std::vector<NM> scaled_set(const Scaled<C>& problem, std::uint32_t level, NormalForms<NM, C>& forms) {
    GeneratingBlocks<NM> spec;
    const auto all = operators_of(problem);
    std::vector<NM> factor;
    for (NOp op : all) factor.push_back(NM::from_operator(op));
    for (std::uint32_t d = 1; d <= level; ++d) spec.blocks.push_back(std::vector<std::vector<NM>>(d, factor));
    auto interrupted = never_interrupted;
    return *normal_form_detail::generating_set(spec, forms, interrupted);
}

template <typename C>
std::string show_record(const SdpRelaxation<NM, C>& record) {
    std::string out;
    for (const auto& [key, matrix] : record.moment_matrices) out += show(matrix);
    for (const auto* group :
         {&record.localising_moment_matrices_equalities, &record.localising_moment_matrices_inequalities})
        for (const auto& [key, matrices] : *group)
            for (const auto& matrix : matrices) out += show(matrix);
    out += to_display(record.objective) + "\n";
    for (const auto& [p, value] : record.moment_equalities) out += to_display(p) + " = " + to_display(value) + "\n";
    return out;
}

// The relaxation at `level` with a random hermitian objective and operator
// inequality, by the build from normal forms and with its first moment matrix
// through a scaled layout: the same record.
template <typename C>
bool check_scaled_relaxation(const Scaled<C>& problem, std::uint32_t level, Random& random) {
    using Poly = Polynomial<NM, C>;
    const auto all = operators_of(problem);
    auto pick = [&] {
        NM m = NM::identity(0);
        for (std::uint32_t d = 0, length = 1 + random(2 * level); d < length; ++d)
            m = *multiply(m, all[random(static_cast<std::uint32_t>(all.size()))]);
        return m;
    };
    Poly objective;
    for (int t = 0; t < 4; ++t) {
        const Poly term = Poly::from_monomial(pick(), scalar<C>(0.25 * (1 + random(4))));
        objective = objective + term + term.adjoint();
    }
    const NM h = level > 1 ? pick() : NM::from_operator(all[0]);
    SdpRelaxation<NM, C> records[2];
    std::string failures[2];
    for (int scaled = 0; scaled < 2; ++scaled) {
        NormalFormInput<NM, C> input;
        input.objective = objective;
        GeneratingBlocks<NM> spec;
        std::vector<NM> factor;
        for (NOp op : all) factor.push_back(NM::from_operator(op));
        for (std::uint32_t d = 1; d <= level; ++d) spec.blocks.push_back(std::vector<std::vector<NM>>(d, factor));
        input.matrices.push_back(spec);
        const Poly one_poly = Poly::from_monomial(NM::identity(0), scalar<C>(2.0));
        input.operator_inequalities.push_back(one_poly - Poly::from_monomial(h) - Poly::from_monomial(h.adjoint()));
        input.scaled_cells = scaled == 1;
        auto built = build_normal_form_relaxation(records[scaled], std::move(input), problem.rules, never_interrupted);
        failures[scaled] = built ? std::string() : built.error().message;
    }
    // A failing build (an objective not hermitian under the rules) fails alike.
    CHECK_EQ(failures[1], failures[0]);
    if (failures[0].empty()) CHECK_EQ(show_record(records[1]), show_record(records[0]));
    return failures[0].empty();
}

}  // namespace

TEST(moment_matrix_build, scaled_party_layout_agrees_with_the_plain_scaled_layout) {
    auto check = [](const auto& problem, std::uint32_t level) {
        using C = typename std::remove_cvref_t<decltype(problem.rules)>::Poly::coefficient_type;
        NormalForms<NM, C> forms(problem.rules);
        const auto set = scaled_set(problem, level, forms);
        auto parties = moment_matrix_detail::build_scaled_parties<C>(set, problem.rules, forms, never_interrupted);
        CHECK(parties.has_value());
        if (!parties) return;
        auto plain = moment_matrix_detail::build_generic_scaled<NM, C>(set, forms, never_interrupted);
        CHECK(static_cast<bool>(*parties) && static_cast<bool>(plain));
        CHECK_EQ(show((*parties)->matrix), show(plain->matrix));
        CHECK((*parties)->keys == plain->keys);
    };
    check(pauli_sites(2), 2);
    check(pauli_sites(3), 3);
    check(signs_and_zeros<double>(), 3);
    check(signs_and_zeros<Complex64>(), 3);
}

// Two parties of two projectors each (B A -> A B): no word-by-word set.
Scaled<double> projector_parties() {
    Scaled<double> problem;
    std::vector<NOp> a, b;
    for (std::uint8_t k = 0; k < 2; ++k) {
        a.push_back(NOp::make(U'A', k, 0, false, true, true));
        b.push_back(NOp::make(U'B', static_cast<std::uint8_t>(2 + k), 0, false, true, true));
    }
    problem.parties = {a, b};
    commute(problem.rules, problem.parties);
    return problem;
}

// The generating set made word by word under rules of commuting parties is
// the one made from every product's normal form: plain levels (the variables
// in both orders), and blocks beyond them (a block of two parties' sets, a
// factor of two operators, a level after a block that is not its prefix).
template <typename C>
bool check_generating_set_by_words(const Scaled<C>& problem, std::uint32_t level) {
    const auto all = operators_of(problem);
    std::vector<NM> forward, backward, first, last, pairs;
    for (NOp op : all) forward.push_back(NM::from_operator(op));
    backward.assign(forward.rbegin(), forward.rend());
    for (NOp op : problem.parties.front()) first.push_back(NM::from_operator(op));
    for (NOp op : problem.parties.back()) last.push_back(NM::from_operator(op));
    for (NOp x : all) pairs.push_back(word_of({all.front(), x}));
    std::vector<GeneratingBlocks<NM>> specs(3);
    for (std::uint32_t d = 1; d <= level; ++d) {
        specs[0].blocks.push_back(std::vector<std::vector<NM>>(d, forward));
        specs[1].blocks.push_back(std::vector<std::vector<NM>>(d, backward));
    }
    specs[2].blocks = {{forward}, {last, first}, {pairs, forward}, {forward, forward}, {}, {forward, {}}};
    bool ok = true;
    for (const auto& spec : specs) {
        NormalForms<NM, C> reference_forms(problem.rules), forms(problem.rules);
        auto interrupted = never_interrupted;
        auto expected = normal_form_detail::generating_set(spec, reference_forms, interrupted);
        std::vector<NM> set;
        auto by_words =
            moment_matrix_detail::party_generating_set<C>(spec.blocks, spec.id, problem.rules, forms, interrupted, set);
        ok = ok && expected.has_value() && by_words.has_value() && by_words->has_value() && set == *expected;
    }
    return ok;
}

TEST(moment_matrix_build, generating_sets_by_words_equal_those_from_every_product) {
    CHECK(check_generating_set_by_words(pauli_sites(3), 2));
    CHECK(check_generating_set_by_words(pauli_sites(3), 3));
    CHECK(check_generating_set_by_words(pauli_sites(2), 4));
    CHECK(check_generating_set_by_words(signs_and_zeros<double>(), 3));
    CHECK(check_generating_set_by_words(signs_and_zeros<Complex64>(), 4));
    // Rules that do not split into commuting parties, or projectors: the
    // build from normal forms makes the set.
    auto interrupted = never_interrupted;
    for (const auto& rules : {projector_parties().rules, orthogonal_projectors().rules}) {
        GeneratingBlocks<NM> spec;
        const auto problem = projector_parties();
        std::vector<NM> factor;
        for (NOp op : operators_of(problem)) factor.push_back(NM::from_operator(op));
        spec.blocks = {{factor}, {factor, factor}};
        NormalForms<NM, double> forms(rules);
        std::vector<NM> set;
        CHECK(
            !moment_matrix_detail::party_generating_set<double>(spec.blocks, spec.id, rules, forms, interrupted, set));
    }
    {
        const auto problem = phase_rule();
        GeneratingBlocks<NM> spec;
        std::vector<NM> factor;
        for (NOp op : operators_of(problem)) factor.push_back(NM::from_operator(op));
        spec.blocks = {{factor}, {factor, factor}};
        NormalForms<NM, Complex64> forms(problem.rules);
        std::vector<NM> set;
        CHECK(!moment_matrix_detail::party_generating_set<Complex64>(spec.blocks, spec.id, problem.rules, forms,
                                                                     interrupted, set));
    }
}

TEST(moment_matrix_build, scaled_relaxations_equal_those_built_from_normal_forms) {
    Random random{13};
    for (int trial = 0; trial < 3; ++trial) {
        // Consistent algebras: the objective is hermitian, both builds succeed.
        CHECK(check_scaled_relaxation(pauli_sites(static_cast<std::uint8_t>(2 + trial % 2)), 2, random));
        CHECK(check_scaled_relaxation(signs_and_zeros<double>(), 2 + trial % 2, random));
        CHECK(check_scaled_relaxation(signs_and_zeros<Complex64>(), 2, random));
        check_scaled_relaxation(phase_rule(), 2 + trial % 2, random);
        CHECK(check_scaled_relaxation(orthogonal_projectors(), 2, random));
    }
}
