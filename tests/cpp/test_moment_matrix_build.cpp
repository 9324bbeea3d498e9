// test_moment_matrix_build.cpp: the moment-matrix build against a plain
// reference build on random problems.
//
// The reference visits the upper triangle row by row, keeps one position list
// per key, and sorts and merges each list at the end: the layout written out
// with nothing clever in it. Both builds must give the same entries in the
// same order with the same positions, for both monomial kinds, real and
// complex, with and without rules (commuting parties, random rules), with
// generating sets whose words are too long for compact keys, and with
// operators that cannot be given compact codes.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "relaxation_support.hpp"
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
