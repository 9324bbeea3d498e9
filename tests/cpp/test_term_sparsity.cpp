// test_term_sparsity.cpp: chordal extensions, parity spans, the blocks of
// term sparsity and sign symmetries, and the record of a term-sparse
// relaxation, on problems worked by hand.
#include <string>
#include <vector>

#include "check.hpp"
#include "relaxation_support.hpp"
#include "relaxations/term_sparse_relaxation.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

using RPoly = Polynomial<CM, double>;
using Blocks = std::vector<std::vector<std::uint32_t>>;

const COp x = COp::make(U'x', 0, 0, false, true, false);
const COp y = COp::make(U'x', 1, 0, false, true, false);

CM mono(std::initializer_list<COp> ops) {
    CM m = CM::identity(0);
    for (COp op : ops) m = *multiply(m, op);
    return m;
}
RPoly poly(std::initializer_list<std::pair<CM, double>> terms) {
    RPoly p;
    for (const auto& [m, c] : terms) p = p + RPoly::from_monomial(m, c);
    return p;
}

Adjacency graph(std::uint32_t n, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> edges) {
    Adjacency adjacent(n);
    for (auto [a, b] : edges) {
        adjacent[a].push_back(b);
        adjacent[b].push_back(a);
    }
    for (auto& list : adjacent) std::sort(list.begin(), list.end());
    return adjacent;
}

// Blocks of the level-1 basis {1, x, y} for an objective.
Blocks level_one_blocks(const RPoly& objective, ChordalExtension extension, bool signs, unsigned step = 1) {
    PolynomialRules<CM, double> rules;
    NormalForms<CM, double> forms(rules);
    std::vector<TermSparseMatrix<CM, double>> matrices = {
        {{CM::identity(0), mono({x}), mono({y})}, RPoly::from_monomial(CM::identity(0)), true}};
    auto blocks =
        term_sparsity_blocks(matrices, {objective}, rules, forms, {extension, step, signs}, never_interrupted);
    CHECK(static_cast<bool>(blocks));
    return (*blocks)[0];
}

}  // namespace

TEST(term_sparsity, extensions_of_a_four_cycle_and_a_path) {
    // The cycle 0-1-2-3-0 and the isolated vertex 4.
    const auto cycle = graph(5, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
    CHECK(extension_cliques(cycle, ChordalExtension::Block) == (Blocks{{0, 1, 2, 3}, {4}}));
    // One chord makes two triangles.
    const auto chordal = extension_cliques(cycle, ChordalExtension::Chordal);
    CHECK_EQ(chordal.size(), std::size_t{3});
    CHECK_EQ(chordal[0].size(), std::size_t{3});
    CHECK_EQ(chordal[1].size(), std::size_t{3});
    CHECK(chordal[2] == (std::vector<std::uint32_t>{4}));
    // A path is chordal: its edges are its cliques.
    const auto path = graph(4, {{0, 1}, {1, 2}, {2, 3}});
    CHECK(extension_cliques(path, ChordalExtension::Chordal) == (Blocks{{0, 1}, {1, 2}, {2, 3}}));
    CHECK(extension_cliques(path, ChordalExtension::None) == (Blocks{{0, 1, 2, 3}}));
}

TEST(term_sparsity, parity_span_reduces_to_one_representative) {
    ParitySpan span;
    span.add({0b011});
    span.add({0b110});
    span.add({0b101});  // the sum of the two: adds nothing
    CHECK(span.reduce({0b101}).empty());
    CHECK(span.reduce({0b001}) == span.reduce({0b010}));
    CHECK(span.reduce({0b001}) == span.reduce({0b100}));
    CHECK(!span.reduce({0b001}).empty());
    // Bits beyond the first word.
    ParitySpan wide;
    wide.add({0, 1});
    CHECK(wide.reduce({5, 1}) == (Parity{5}));
}

TEST(term_sparsity, blocks_of_small_supports) {
    // x^2 + y^2: no cell off the diagonal holds a moment of the support.
    const RPoly squares = poly({{mono({x, x}), 1.0}, {mono({y, y}), 1.0}});
    CHECK(level_one_blocks(squares, ChordalExtension::Block, false) == (Blocks{{0}, {1}, {2}}));
    // x + x y: edges 1 - x and x - y; one component, two cliques.
    const RPoly chain = poly({{mono({x}), 1.0}, {mono({x, y}), 1.0}});
    CHECK(level_one_blocks(chain, ChordalExtension::Block, false) == (Blocks{{0, 1, 2}}));
    CHECK(level_one_blocks(chain, ChordalExtension::Chordal, false) == (Blocks{{0, 1}, {1, 2}}));
    // Step 2 grows the support by x y and x: the graph stays.
    CHECK(level_one_blocks(chain, ChordalExtension::Chordal, false, 2) == (Blocks{{0, 1}, {1, 2}}));
}

TEST(term_sparsity, sign_symmetries_split_by_class) {
    // x^2 + y^2 + x y: flipping x and y together is a symmetry; 1 is alone, x and y share a class.
    const RPoly f = poly({{mono({x, x}), 1.0}, {mono({y, y}), 1.0}, {mono({x, y}), 1.0}});
    CHECK(level_one_blocks(f, ChordalExtension::None, true) == (Blocks{{0}, {1, 2}}));
    CHECK(level_one_blocks(f, ChordalExtension::None, false) == (Blocks{{0, 1, 2}}));
    // x^2 + y^2 + x: y alone is flipped, and x joins 1.
    const RPoly g = poly({{mono({x, x}), 1.0}, {mono({y, y}), 1.0}, {mono({x}), 1.0}});
    CHECK(level_one_blocks(g, ChordalExtension::None, true) == (Blocks{{0, 1}, {2}}));
}

TEST(term_sparsity, record_holds_blocks_and_carries_every_moment) {
    // x + x y at level 1, chordal: blocks {1, x} and {x, y}.
    PolynomialRules<CM, double> rules;
    NormalFormInput<CM, double> input;
    input.objective = poly({{mono({x}), 1.0}, {mono({x, y}), 1.0}});
    input.matrices.push_back({0, 0, {{{mono({x}), mono({y})}}}});
    input.operator_inequalities.push_back(poly({{CM::identity(0), 1.0}, {mono({x, x}), -1.0}}));
    SdpRelaxation<CM, double> record;
    const TermSparsityOptions options{ChordalExtension::Chordal, 1, false};
    CHECK(static_cast<bool>(build_term_sparse_relaxation(record, std::move(input), rules, options, never_interrupted)));
    const auto& steps = record.term_sparsity_steps;
    CHECK_EQ(steps.size(), std::size_t{1});
    CHECK(steps[0].sizes[0] == (std::vector<std::uint32_t>{2, 2}));
    const auto& first = record.moment_matrices.at(0);
    CHECK_EQ(first.size(), std::size_t{2});  // {1, x}
    CHECK_EQ(record.generating_sets.at(0).size(), std::size_t{2});
    // 1, x, x^2 in the first block; x y and y^2 carried without positions.
    CHECK_EQ(first.entry_count(), std::size_t{5});
    CHECK(first.find(mono({x, y}))->positions.empty());
    // The block {x, y} is a localising matrix of 1 >= 0; 1 - x^2 has a basis {1} of one block.
    const auto& inequalities = record.inequalities.at(0);
    CHECK_EQ(inequalities.size(), std::size_t{2});
    CHECK_EQ(to_display(inequalities[0]), std::string("1"));
    CHECK_EQ(record.localising_moment_matrices_inequalities.at(0)[0].size(), std::size_t{2});
    CHECK_EQ(record.localising_moment_matrices_inequalities.at(0)[1].size(), std::size_t{1});
    CHECK_EQ(to_display(record.objective), to_display(poly({{mono({x}), 1.0}, {mono({x, y}), 1.0}})));
}
