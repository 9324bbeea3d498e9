// test_flat_export.cpp: matrices flattened over the real variables of the SDP,
// on a 2x2 complex moment matrix written by hand.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "check.hpp"
#include "relaxations/flat_export.hpp"

using namespace tessarin;

namespace {

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using Matrix = MomentMatrix<NM, Complex64>;

const NOp A = NOp::make(U'A', 0, 0, false, false, false);

NM word(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

// "row,column:variable=re+im " for every term, in order.
std::string show(const FlatMatrix& flat) {
    std::string out;
    for (std::size_t k = 0; k < flat.rows.size(); ++k)
        out.append(str_format("{},{}:{}={},{} ", flat.rows[k], flat.columns[k], flat.variables[k], flat.real[k],
                              flat.imag[k]));
    return out;
}

// Generating set {I, A}: M = [[<I>, <A>], [<A*>, <A*A>]], with <A> complex.
std::map<MomentMatrixId, Matrix> moment_matrices() {
    using E = MomentEntry<NM, Complex64>;
    std::vector<E> entries;
    entries.push_back(E{NM::identity(0), {{0, 0, {1, 0}}}, {}, false});
    entries.push_back(E{word({A}), {{0, 1, {1, 0}}}, {{1, 0, {1, 0}}}, true});
    entries.push_back(E{word({A.adjoint(), A}), {{1, 1, {1, 0}}}, {}, false});
    std::sort(entries.begin(), entries.end(), [](const E& a, const E& b) { return a.monomial < b.monomial; });
    std::map<MomentMatrixId, Matrix> matrices;
    matrices.emplace(MomentMatrixId{0}, Matrix(2, std::move(entries)));
    return matrices;
}

}  // namespace

TEST(flat_export, variables_follow_entries_two_per_complex_moment) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    CHECK_EQ(layout.variable_count, 4u);
    const auto& entries = matrices.at(0).entries();
    std::vector<std::uint32_t> expected;
    std::uint32_t next = 0;
    for (const auto& e : entries) {
        expected.push_back(next);
        next += e.has_adjoint ? 2 : 1;
    }
    CHECK(layout.first_variable.at(0) == expected);
}

TEST(flat_export, complex_moment_gives_real_and_imaginary_terms) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    auto flat = flatten(matrices.at(0), matrices, layout);
    CHECK(flat.has_value());
    CHECK_EQ(flat->size, 2u);
    const auto& entries = matrices.at(0).entries();
    const auto at = [&](const NM& m) {
        for (std::size_t e = 0; e < entries.size(); ++e)
            if (entries[e].monomial == m) return layout.first_variable.at(0)[e];
        return 99u;
    };
    const auto i = at(NM::identity(0)), a = at(word({A})), aa = at(word({A.adjoint(), A}));
    // Each entry's terms, whatever the order of the entries.
    std::map<std::uint32_t, std::string> expected = {
        {i, str_format("0,0:{}=1,0 ", i)},
        {a, str_format("0,1:{}=1,0 0,1:{}=0,1 1,0:{}=1,0 1,0:{}=0,-1 ", a, a + 1, a, a + 1)},
        {aa, str_format("1,1:{}=1,0 ", aa)},
    };
    std::string want;
    for (const auto& e : entries) want += expected[at(e.monomial)];
    CHECK_EQ(show(*flat), want);
}

TEST(flat_export, localising_coefficients_multiply_both_parts) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    using E = MomentEntry<NM, Complex64>;
    // A 1x1 localising matrix 2i <A> - 2i <A*>.
    std::vector<E> entries;
    entries.push_back(E{word({A}), {{0, 0, {0, 2}}}, {{0, 0, {0, -2}}}, true});
    Matrix localising(1, std::move(entries));
    auto flat = flatten(localising, matrices, layout);
    CHECK(flat.has_value());
    const auto& all = matrices.at(0).entries();
    std::uint32_t a = 0;
    for (std::size_t e = 0; e < all.size(); ++e)
        if (all[e].monomial == word({A})) a = layout.first_variable.at(0)[e];
    // 2i (p + i q) - 2i (p - i q) = -4 q: the terms sum to -4 on q, 0 on p.
    double on_p = 0, on_q = 0, imag = 0;
    for (std::size_t k = 0; k < flat->rows.size(); ++k) {
        (flat->variables[k] == a ? on_p : on_q) += flat->real[k];
        imag += flat->imag[k];
    }
    CHECK_EQ(on_p, 0.0);
    CHECK_EQ(on_q, -4.0);
    CHECK_EQ(imag, 0.0);
}

TEST(flat_export, moment_outside_the_moment_matrices_fails) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    using E = MomentEntry<NM, Complex64>;
    std::vector<E> entries;
    entries.push_back(E{word({A, A, A}), {{0, 0, {1, 0}}}, {}, false});
    auto flat = flatten(Matrix(1, std::move(entries)), matrices, layout);
    CHECK(!flat.has_value());
    CHECK_EQ(flat.error(), std::string("The moment A(0)A(0)A(0) is not in the moment matrix 0 of the relaxation."));
}

TEST(flat_export, moment_variables_find_each_moment_or_minus_one) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    const auto& entries = matrices.at(0).entries();
    std::vector<NM> wanted;
    std::vector<std::int64_t> expected;
    for (std::size_t e = entries.size(); e-- > 0;) {  // in reverse, so that the order is the caller's
        wanted.push_back(entries[e].monomial);
        expected.push_back(layout.first_variable.at(0)[e]);
    }
    wanted.push_back(word({A, A, A}));  // no moment of the relaxation
    expected.push_back(-1);
    CHECK(moment_variables(wanted, matrices, layout) == expected);
}

TEST(flat_export, imaginary_parts_only_when_needed) {
    auto matrices = moment_matrices();
    auto layout = variable_layout(matrices);
    // The complex moment matrix needs them, and gets the same terms either way.
    auto full = flatten(matrices.at(0), matrices, layout);
    auto lean = flatten(matrices.at(0), matrices, layout, true);
    CHECK(full.has_value() && lean.has_value());
    CHECK_EQ(show(*lean), show(*full));
    // A 1x1 localising matrix of real-valued moments with real coefficients: all zero, so none.
    using E = MomentEntry<NM, Complex64>;
    std::vector<E> entries;
    entries.push_back(E{NM::identity(0), {{0, 0, {3, 0}}}, {}, false});
    entries.push_back(E{word({A.adjoint(), A}), {{0, 0, {-1, 0}}}, {}, false});
    std::sort(entries.begin(), entries.end(), [](const E& a, const E& b) { return a.monomial < b.monomial; });
    auto real = flatten(Matrix(1, std::move(entries)), matrices, layout, true);
    CHECK(real.has_value());
    CHECK(real->imag.empty());
    std::vector<double> values = real->real;
    std::sort(values.begin(), values.end());
    CHECK(values == (std::vector<double>{-1, 3}));
}

namespace {

// Generating set {I, A} with every moment real-valued: M = [[<I>, <A>], [<A>, <A*A>]].
std::map<MomentMatrixId, Matrix> real_moment_matrices() {
    using E = MomentEntry<NM, Complex64>;
    std::vector<E> entries;
    entries.push_back(E{NM::identity(0), {{0, 0, {1, 0}}}, {}, false});
    entries.push_back(E{word({A}), {{0, 1, {1, 0}}, {1, 0, {1, 0}}}, {}, false});
    entries.push_back(E{word({A.adjoint(), A}), {{1, 1, {1, 0}}}, {}, false});
    std::sort(entries.begin(), entries.end(), [](const E& a, const E& b) { return a.monomial < b.monomial; });
    std::map<MomentMatrixId, Matrix> matrices;
    matrices.emplace(MomentMatrixId{0}, Matrix(2, std::move(entries)));
    return matrices;
}

// "column:cell=value " for every term of a compressed-column matrix.
std::string show(const CompressedColumns& columns) {
    std::string out;
    for (std::size_t c = 0; c + 1 < columns.indptr.size(); ++c)
        for (auto t = columns.indptr[c]; t < columns.indptr[c + 1]; ++t)
            out.append(str_format("{}:{}={} ", c, columns.indices[static_cast<std::size_t>(t)],
                                  columns.data[static_cast<std::size_t>(t)]));
    return out;
}

}  // namespace

TEST(flat_export, svec_terms_of_a_block_below_other_rows) {
    auto matrices = real_moment_matrices();
    const VariableNumbering<NM, Complex64> numbering(matrices);
    CHECK(numbering.identity());
    auto source = svec_source(matrices.at(0), matrices, numbering);
    CHECK(source.has_value() && source->has_value());
    // Each entry's term in the column of its variable: the cell of its upper-triangle position ((0, 0)
    // -> 0, (0, 1) -> 1, (1, 1) -> 2), one row below the row above the block, times sqrt 2 off the
    // diagonal and by the scale -1.
    std::map<std::uint64_t, std::string> expected;
    const auto& entries = matrices.at(0).entries();
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const auto p = entries[e].positions[0];
        const int cell = p.row != p.column ? 1 : (p.row == 0 ? 0 : 2);
        const double value = p.row == p.column ? -1.0 : -std::sqrt(2.0);
        expected[numbering.variable(0, e)] = str_format("{}={}", 1 + cell, value);
    }
    // One row above the block: 5 at variable 2.
    const std::vector<std::int32_t> indptr{0, 0, 0, 1}, indices{0};
    const std::vector<double> data{5.0};
    std::vector<ColumnPiece> pieces(2);
    pieces[0] = ColumnPiece{indptr.data(), indices.data(), data.data(), 1, nullptr, 1, 0, 1.0};
    pieces[1] = ColumnPiece{nullptr, nullptr, nullptr, 0, &**source, 3, 1, -1.0};
    auto stacked = stack_columns(pieces, 3);
    CHECK(stacked.has_value());
    std::string want;
    for (std::uint64_t c = 0; c < 3; ++c) {
        if (c == 2) want.append("2:0=5 ");
        want.append(str_format("{}:{} ", c, expected[c]));
    }
    CHECK_EQ(show(*stacked), want);
    // Too few columns for the block's variables.
    CHECK(!stack_columns(pieces, 2).has_value());
}

TEST(flat_export, stack_columns_checks_the_sizes_before_adding_them) {
    // Offsets and row counts whose sum overflows a signed 64-bit integer are refused, not wrapped.
    const std::vector<std::int32_t> indptr{0, 0};
    const std::int64_t big = std::int64_t{1} << 62, most = std::numeric_limits<std::int64_t>::max();
    for (const auto& [rows, offset] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {big, big}, {most, 1}, {1, most}, {std::int64_t{INT32_MAX} + 1, 0}, {1, INT32_MAX}}) {
        const std::vector<ColumnPiece> pieces{
            ColumnPiece{indptr.data(), nullptr, nullptr, 0, nullptr, rows, offset, 1.0}};
        CHECK(!stack_columns(pieces, 1).has_value());
    }
    const std::vector<ColumnPiece> fits{
        ColumnPiece{indptr.data(), nullptr, nullptr, 0, nullptr, INT32_MAX - 1, 1, 1.0}};
    CHECK(stack_columns(fits, 1).has_value());
}

TEST(flat_export, svec_source_leaves_complex_blocks_to_the_embedding) {
    // A complex-valued moment, and a localising matrix with an imaginary coefficient: no source.
    auto matrices = moment_matrices();
    const VariableNumbering<NM, Complex64> numbering(matrices);
    CHECK(!numbering.identity());
    auto source = svec_source(matrices.at(0), matrices, numbering);
    CHECK(source.has_value() && !source->has_value());
    auto real = real_moment_matrices();
    const VariableNumbering<NM, Complex64> real_numbering(real);
    using E = MomentEntry<NM, Complex64>;
    std::vector<E> entries;
    entries.push_back(E{word({A}), {{0, 0, {0, 2}}}, {}, false});
    auto localising = svec_source(Matrix(1, std::move(entries)), real, real_numbering);
    CHECK(localising.has_value() && !localising->has_value());
}
