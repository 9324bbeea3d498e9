// flat_export.hpp: moment and localising matrices as flat arrays over the
// real variables of an SDP.
//
// A solver sees a relaxation as a linear matrix function of real variables
// y: one variable per real-valued canonical moment, two (real part, then
// imaginary part) per complex one, numbered through the moment matrices in
// ascending id and, inside each, in entry (monomial) order. A matrix of the
// relaxation is then
//
//   F(y) = sum_k coefficient_k * y[variable_k] * E(row_k, column_k)
//
// with E(i, j) the unit matrix at (i, j) and terms at the same place summed.
// A moment mu = p + i q standing at (i, j) with coefficient c gives the terms
// (i, j, p, c) and (i, j, q, i c); standing there as its adjoint it gives
// (i, j, p, c) and (i, j, q, -i c); a real-valued moment only (i, j, p, c).
// Every position of the matrix is listed, both triangles.
//
// The arrays are plain vectors of fixed-width numbers so that the binding can
// hand them to Python as buffers, with no object per position.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/large_allocator.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "relaxations/moment_matrix.hpp"

namespace tessarin {

// Where the real variables of each moment matrix start.
template <MonomialType M, typename C>
struct VariableLayout {
    // Per moment matrix id: the first variable of its first entry and, per
    // entry, the variable of its real part (its imaginary part follows).
    std::map<MomentMatrixId, std::vector<std::uint32_t>> first_variable;
    // Per moment matrix id and entry: whether the entry has its own variables
    // (0 for a moment already numbered in an earlier matrix: see below).
    std::map<MomentMatrixId, std::vector<std::uint8_t>> owns_variable;
    std::uint32_t variable_count = 0;
};

namespace flat_export_detail {

// Whether a moment matrix holds moments of another moment matrix identifier
// than its key: moment matrices that share moments (one identifier, several
// matrices) are keyed by their position instead.
template <MonomialType M, typename C>
bool holds_foreign_moments(MomentMatrixId key, const MomentMatrix<M, C>& matrix) {
    return matrix.entry_count() != 0 && matrix.storage().ids[0] != key;
}

}  // namespace flat_export_detail

struct FlatMatrix {
    std::uint32_t size = 0;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> columns;
    std::vector<std::uint32_t> variables;
    std::vector<double> real;  // real part of each coefficient
    std::vector<double> imag;  // imaginary part (all zero for real coefficients)
};

// A moment held by several moment matrices (shared moments) is numbered once,
// in the first of them; moment matrices that each hold only the moments of
// their own identifier (every relaxation of get_relaxation) never share one.
template <MonomialType M, typename C>
VariableLayout<M, C> variable_layout(const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices) {
    VariableLayout<M, C> layout;
    std::uint32_t next = 0;
    for (const auto& [id, matrix] : moment_matrices) {
        auto& starts = layout.first_variable[id];
        auto& owns = layout.owns_variable[id];
        const auto& adjoint = matrix.storage().has_adjoint;
        starts.reserve(adjoint.size());
        owns.reserve(adjoint.size());
        const bool foreign = flat_export_detail::holds_foreign_moments(id, matrix);
        for (std::size_t k = 0; k < adjoint.size(); ++k) {
            std::uint32_t earlier = next;
            bool found = false;
            if (foreign) {
                const M monomial = matrix.monomial(k);
                for (const auto& [other_id, other] : moment_matrices) {
                    if (other_id == id) break;
                    const std::size_t at = other.index_of(monomial);
                    if (at != other.entry_count()) {
                        earlier = layout.first_variable.at(other_id)[at];
                        found = true;
                        break;
                    }
                }
            }
            starts.push_back(earlier);
            owns.push_back(found ? 0 : 1);
            if (!found) next += adjoint[k] ? 2u : 1u;
        }
    }
    layout.variable_count = next;
    return layout;
}

namespace flat_export_detail {

inline Complex64 as_complex(double c) { return {c, 0.0}; }
inline Complex64 as_complex(Complex64 c) { return c; }

}  // namespace flat_export_detail

// Where a moment stands: the moment matrix that numbers it and its entry
// there. The moment matrix of its id, or one that holds foreign moments (shared
// moments); nullopt when none holds it.
template <MonomialType M, typename C>
std::optional<std::pair<MomentMatrixId, std::size_t>> locate_moment(
    const M& monomial, const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices) {
    auto owner = moment_matrices.find(monomial.moment_matrix_id());
    if (owner != moment_matrices.end()) {
        const std::size_t index = owner->second.index_of(monomial);
        if (index != owner->second.entry_count()) return std::pair{owner->first, index};
    }
    for (const auto& [id, other] : moment_matrices) {
        if (!flat_export_detail::holds_foreign_moments(id, other)) continue;
        const std::size_t index = other.index_of(monomial);
        if (index != other.entry_count()) return std::pair{id, index};
    }
    return std::nullopt;
}

// The variable of the real part of each canonical moment of `monomials` (its
// imaginary part, for a complex-valued moment, is the next one), or -1 for a
// monomial that is no moment of the relaxation.
template <MonomialType M, typename C>
std::vector<std::int64_t> moment_variables(const std::vector<M>& monomials,
                                           const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices,
                                           const VariableLayout<M, C>& layout) {
    std::vector<std::int64_t> variables;
    variables.reserve(monomials.size());
    for (const M& monomial : monomials) {
        const auto where = locate_moment(monomial, moment_matrices);
        variables.push_back(where ? static_cast<std::int64_t>(layout.first_variable.at(where->first)[where->second])
                                  : std::int64_t{-1});
    }
    return variables;
}

// The variable of each moment without the layout at hand. When no moment
// matrix holds foreign moments, the variables of each matrix follow those of
// the matrices before it and, inside it, go one per entry (two for a
// complex-valued one): only counts are needed, and a prefix count of the
// complex-valued entries of a matrix that has some. Otherwise the layout is
// made.
template <MonomialType M, typename C>
class VariableNumbering {
   public:
    explicit VariableNumbering(const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices) {
        for (const auto& [id, matrix] : moment_matrices) {
            if (flat_export_detail::holds_foreign_moments(id, matrix)) {
                layout_ = variable_layout(moment_matrices);
                count_ = layout_->variable_count;
                identity_ = false;
                return;
            }
        }
        std::uint64_t next = 0;
        for (const auto& [id, matrix] : moment_matrices) {
            const auto& adjoint = matrix.storage().has_adjoint;
            Matrix& m = matrices_[id];
            m.first = next;
            std::uint32_t seen = 0;
            if (std::any_of(adjoint.begin(), adjoint.end(), [](std::uint8_t h) { return h != 0; })) {
                m.before.resize(adjoint.size());
                for (std::size_t k = 0; k < adjoint.size(); ++k) {
                    m.before[k] = seen;
                    seen += adjoint[k] != 0 ? 1 : 0;
                }
            }
            next += adjoint.size() + seen;
            identity_ = identity_ && seen == 0;
        }
        count_ = next;
    }

    // The variable of the real part of entry `index` of moment matrix `id`.
    std::uint64_t variable(MomentMatrixId id, std::size_t index) const {
        if (layout_) return layout_->first_variable.at(id)[index];
        const Matrix& m = matrices_.at(id);
        return m.first + index + (m.before.empty() ? 0 : m.before[index]);
    }
    std::uint64_t count() const { return count_; }
    // Every moment is real-valued and numbered in one matrix: the variable of
    // the k-th moment is k.
    bool identity() const { return identity_; }

   private:
    struct Matrix {
        std::uint64_t first = 0;
        std::vector<std::uint32_t> before;  // per entry: complex-valued entries before it (empty: none)
    };
    std::map<MomentMatrixId, Matrix> matrices_;
    std::optional<VariableLayout<M, C>> layout_;
    std::uint64_t count_ = 0;
    bool identity_ = true;
};

// moment_variables without the layout at hand.
template <MonomialType M, typename C>
std::vector<std::int64_t> moment_variables(const std::vector<M>& monomials,
                                           const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices) {
    const VariableNumbering<M, C> numbering(moment_matrices);
    std::vector<std::int64_t> variables;
    variables.reserve(monomials.size());
    for (const M& monomial : monomials) {
        const auto where = locate_moment(monomial, moment_matrices);
        variables.push_back(where ? static_cast<std::int64_t>(numbering.variable(where->first, where->second))
                                  : std::int64_t{-1});
    }
    return variables;
}

namespace flat_export_detail {

// The moment matrix that numbers the moment of entry k of `matrix` and its
// entry there: the moment matrix of its id, or one that holds foreign moments
// (shared moments). Fails when none holds it.
template <MonomialType M, typename C>
Result<std::pair<typename std::map<MomentMatrixId, MomentMatrix<M, C>>::const_iterator, std::size_t>> owner_of(
    const MomentMatrix<M, C>& matrix, std::size_t k,
    const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices) {
    const MomentMatrixId id = matrix.storage().ids[k];
    auto owner = moment_matrices.find(id);
    // A moment matrix holds its own moments in its own order; a localising matrix looks them up.
    if (owner != moment_matrices.end() && &owner->second == &matrix) return std::pair{owner, k};
    const M monomial = matrix.monomial(k);
    std::size_t index = owner == moment_matrices.end() ? 0 : owner->second.index_of(monomial);
    if (owner != moment_matrices.end() && index != owner->second.entry_count()) return std::pair{owner, index};
    for (auto other = moment_matrices.begin(); other != moment_matrices.end(); ++other) {
        if (!holds_foreign_moments(other->first, other->second)) continue;
        index = other->second.index_of(monomial);
        if (index != other->second.entry_count()) return std::pair{other, index};
    }
    return fail(
        str_format("The moment {} is not in the moment matrix {} of the relaxation.", monomial, static_cast<int>(id)));
}

}  // namespace flat_export_detail

// The flat terms of `matrix` (a moment matrix or a localising matrix of the
// same relaxation) over the variables of `layout`. Fails when a moment of the
// matrix is not an entry of the moment matrix of its id. With
// `imag_when_needed`, `imag` stays empty while every imaginary part is zero
// (every term of a real-valued relaxation), which saves writing it.
template <MonomialType M, typename C>
Result<FlatMatrix> flatten(const MomentMatrix<M, C>& matrix,
                           const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices,
                           const VariableLayout<M, C>& layout, bool imag_when_needed = false) {
    using flat_export_detail::as_complex;
    const auto& s = matrix.storage();
    const std::size_t entries = matrix.entry_count();
    FlatMatrix flat;
    flat.size = static_cast<std::uint32_t>(matrix.size());
    std::size_t count = 0;
    for (std::size_t k = 0; k < entries; ++k)
        count += (s.has_adjoint[k] ? 2 : 1) * static_cast<std::size_t>(s.bounds[2 * k + 2] - s.bounds[2 * k]);
    flat.rows.reserve(count);
    flat.columns.reserve(count);
    flat.variables.reserve(count);
    flat.real.reserve(count);
    if (!imag_when_needed) flat.imag.reserve(count);
    auto coefficient = [&](std::uint64_t at) -> Complex64 {
        return s.coefficients.empty() ? Complex64{1.0, 0.0} : as_complex(s.coefficients[at]);
    };
    auto push = [&](std::uint64_t at, std::uint32_t variable, Complex64 c) {
        flat.rows.push_back(s.places[at].row);
        flat.columns.push_back(s.places[at].column);
        flat.variables.push_back(variable);
        flat.real.push_back(c.re);
        if (!imag_when_needed || !flat.imag.empty()) {
            flat.imag.push_back(c.im);
        } else if (c.im != 0.0) {
            flat.imag.reserve(count);
            flat.imag.resize(flat.real.size() - 1, 0.0);
            flat.imag.push_back(c.im);
        }
    };
    for (std::size_t k = 0; k < entries; ++k) {
        TESSARIN_TRY(auto where, flat_export_detail::owner_of(matrix, k, moment_matrices));
        const auto [owner, index] = where;
        const bool real_valued = owner->second.storage().has_adjoint[index] == 0;
        const std::uint32_t variable = layout.first_variable.at(owner->first)[index];
        for (std::uint64_t at = s.bounds[2 * k]; at < s.bounds[2 * k + 1]; ++at) {
            const Complex64 c = coefficient(at);
            push(at, variable, c);
            if (!real_valued) push(at, variable + 1, {0.0 - c.im, c.re});  // i c (0.0 - x: no negative zero)
        }
        for (std::uint64_t at = s.bounds[2 * k + 1]; at < s.bounds[2 * k + 2]; ++at) {
            const Complex64 c = coefficient(at);
            push(at, variable, c);
            if (!real_valued) push(at, variable + 1, {c.im, 0.0 - c.re});  // -i c
        }
    }
    return flat;
}

// The vectors of an export, written right after they are sized (LargeVector's
// resize leaves them uninitialised).
template <typename T>
using ExportVector = LargeVector<T>;

// A positive semidefinite block as conic solvers take it, read in place from
// the storage of a moment or localising matrix (shared, so the view keeps it
// alive): one column per real variable of the SDP, one row per cell of the
// upper triangle in row-major order,
//
//   (i, j), i <= j  ->  i n - i (i - 1) / 2 + (j - i),
//
// which is also the column-major order of the lower triangle (SCS's svec
// order). A term holds the coefficient of its variable at the cell, times
// sqrt 2 off the diagonal, so that the inner product of two symmetric matrices
// is the dot product of their columns. A column lists its cells in ascending
// order, each at most once: the positions of a moment are stored in (row,
// column) order, and only those of the upper triangle are read. stack_columns
// writes the terms.
struct SvecSource {
    std::uint32_t dim = 0;
    std::size_t entries = 0;
    const std::uint64_t* bounds = nullptr;  // entry k: positions [bounds[2k], bounds[2k+1])
    const Place* places = nullptr;
    const void* coefficients = nullptr;  // null: every coefficient is 1
    bool complex_coefficients = false;   // Complex64 coefficients (their imaginary parts all zero)
    // Without `order`, entry k is the moment of variable first_variable + k;
    // otherwise order lists the entries in ascending variable order and
    // variables their variables.
    std::uint64_t first_variable = 0;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> variables;
    std::shared_ptr<const void> storage;

    std::size_t positions() const { return entries == 0 ? 0 : bounds[2 * entries]; }
    std::uint64_t cells() const { return std::uint64_t{dim} * (dim + 1) / 2; }
};

// The SvecSource of `matrix` (a moment matrix or a localising matrix of the
// same relaxation) over the variables of `numbering`. Fails as flatten does,
// and for a matrix too large for 32-bit cells. nullopt when the block is not a
// real symmetric one made of one list per moment (a complex-valued moment, a
// coefficient with an imaginary part, a moment with adjoint positions, or two
// entries of one variable): such a block goes through flatten and the real
// embedding of its Hermitian matrix.
template <MonomialType M, typename C>
Result<std::optional<SvecSource>> svec_source(const MomentMatrix<M, C>& matrix,
                                              const std::map<MomentMatrixId, MomentMatrix<M, C>>& moment_matrices,
                                              const VariableNumbering<M, C>& numbering) {
    const auto& s = matrix.storage();
    const std::size_t entries = matrix.entry_count();
    const std::uint64_t n = matrix.size();
    if (n * (n + 1) / 2 > std::uint64_t{INT32_MAX} || s.places.size() > std::size_t{INT32_MAX})
        return fail(str_format("A matrix of size {} is too large to hand to an SDP solver.", n));
    SvecSource source;
    source.dim = static_cast<std::uint32_t>(n);
    source.entries = entries;
    source.bounds = s.bounds.data();
    source.places = s.places.data();
    source.storage = matrix.shared_storage();
    if (!s.coefficients.empty()) {
        if constexpr (std::is_same_v<C, Complex64>) {
            for (const Complex64& c : s.coefficients)
                if (c.im != 0.0) return std::optional<SvecSource>();
            source.complex_coefficients = true;
        }
        source.coefficients = s.coefficients.data();
    }
    if (entries == 0) return std::optional<SvecSource>(std::move(source));
    // A moment matrix of the relaxation holding its own moments numbers them in its entry order.
    const auto self = moment_matrices.find(s.ids[0]);
    const bool own = self != moment_matrices.end() && &self->second == &matrix &&
                     std::all_of(s.ids.begin(), s.ids.end(), [&](MomentMatrixId id) { return id == s.ids[0]; });
    if (own) {
        if (std::any_of(s.has_adjoint.begin(), s.has_adjoint.end(), [](std::uint8_t h) { return h != 0; }))
            return std::optional<SvecSource>();
        source.first_variable = numbering.variable(self->first, 0);
        return std::optional<SvecSource>(std::move(source));
    }
    std::vector<std::uint32_t> variables(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        TESSARIN_TRY(auto where, flat_export_detail::owner_of(matrix, k, moment_matrices));
        const auto [owner, index] = where;
        if (owner->second.storage().has_adjoint[index] != 0 || s.bounds[2 * k + 1] != s.bounds[2 * k + 2])
            return std::optional<SvecSource>();
        variables[k] = static_cast<std::uint32_t>(numbering.variable(owner->first, index));
    }
    source.order.resize(entries);
    std::iota(source.order.begin(), source.order.end(), 0u);
    std::sort(source.order.begin(), source.order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return variables[a] < variables[b]; });
    source.variables.resize(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        source.variables[k] = variables[source.order[k]];
        if (k > 0 && source.variables[k - 1] == source.variables[k]) return std::optional<SvecSource>();
    }
    return std::optional<SvecSource>(std::move(source));
}

// One piece of a matrix stacked by stack_columns: a compressed-column matrix
// (indptr, indices, data), or an SvecSource, whose rows go to `row_offset`
// onward, its data multiplied by `scale`.
struct ColumnPiece {
    const std::int32_t* indptr = nullptr;  // columns + 1
    const std::int32_t* indices = nullptr;
    const double* data = nullptr;
    std::size_t nnz = 0;  // the length of indices and data
    const SvecSource* source = nullptr;
    std::int64_t rows = 0;
    std::int64_t row_offset = 0;
    double scale = 1.0;
};

struct CompressedColumns {
    ExportVector<std::int32_t> indptr;
    ExportVector<std::int32_t> indices;
    ExportVector<double> data;
};

namespace flat_export_detail {

// Writes the terms of the upper-triangle positions [first, last) of a source
// from `out` on and returns the new end; `row_cells[i]` is the row of the
// stacked matrix of cell (i, 0) (that of (i, i) less i). Every position is
// written and the cursor moves past those of the upper triangle: no branch on
// the triangle, whose cells alternate unpredictably. `out` has room for every
// position.
template <int Kind>  // 0: all-one coefficients, 1: double, 2: Complex64
std::size_t write_svec(const SvecSource& source, std::uint64_t first, std::uint64_t last, const std::int32_t* row_cells,
                       double scale, std::int32_t* indices, double* data, std::size_t out) {
    const double root2 = std::sqrt(2.0);
    const double off_one = scale * root2;
    for (std::uint64_t at = first; at < last; ++at) {
        const std::uint32_t i = source.places[at].row, j = source.places[at].column;
        indices[out] = row_cells[i] + static_cast<std::int32_t>(j);
        if constexpr (Kind == 0) {
            data[out] = i == j ? scale : off_one;
        } else {
            double c;
            if constexpr (Kind == 1)
                c = static_cast<const double*>(source.coefficients)[at];
            else
                c = static_cast<const Complex64*>(source.coefficients)[at].re;
            data[out] = scale * (i == j ? c : c * root2);
        }
        out += i <= j ? 1 : 0;
    }
    return out;
}

}  // namespace flat_export_detail

// The pieces stacked one below the other into one compressed-column matrix of
// `columns` columns: column c lists the terms of column c of each piece in
// turn, so a column stays sorted when each piece's is and the pieces' rows
// follow one another. Fails for a compressed-column piece whose indptr is not
// a non-decreasing sequence from 0 to its nnz or whose row indices leave its
// rows, for a source piece whose rows are not its triangle's cells or whose
// variables reach past the columns, and for more than 2^31 - 1 rows or terms.
inline Result<CompressedColumns> stack_columns(const std::vector<ColumnPiece>& pieces, std::size_t columns) {
    std::size_t room = 0;  // every term, and every position of the sources
    for (const ColumnPiece& p : pieces) {
        // Each size is checked before the sum, which could overflow otherwise.
        if (p.row_offset < 0 || p.rows < 0 || p.rows > std::int64_t{INT32_MAX} ||
            p.row_offset > std::int64_t{INT32_MAX} - p.rows)
            return fail("The stacked matrix has too many rows.");
        if (p.source != nullptr) {
            const SvecSource& source = *p.source;
            if (static_cast<std::int64_t>(source.cells()) != p.rows)
                return fail("A piece of a block must have the rows of its triangle.");
            const std::uint64_t last = source.order.empty()
                                           ? (source.entries == 0 ? 0 : source.first_variable + source.entries)
                                           : std::uint64_t{source.variables.back()} + 1;
            if (last > columns) return fail("A piece of a block has variables past the columns.");
            room += source.positions();
            continue;
        }
        if (p.indptr[0] != 0 || static_cast<std::size_t>(p.indptr[columns]) != p.nnz)
            return fail("A piece's indptr must run from 0 to the number of its terms.");
        for (std::size_t c = 0; c < columns; ++c)
            if (p.indptr[c + 1] < p.indptr[c]) return fail("A piece's indptr must not decrease.");
        for (std::size_t t = 0; t < p.nnz; ++t)
            if (p.indices[t] < 0 || p.indices[t] >= p.rows) return fail("A piece has a row index outside its rows.");
        room += p.nnz;
    }
    if (room > std::size_t{INT32_MAX}) return fail("The stacked matrix has too many terms.");
    CompressedColumns out;
    out.indptr.resize(columns + 1);
    out.indices.resize(room);
    out.data.resize(room);
    std::int32_t* indices = out.indices.data();
    double* data = out.data.data();
    std::vector<std::size_t> cursor(pieces.size(), 0);  // a source's next step in its order
    std::vector<std::vector<std::int32_t>> row_cells(pieces.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].source == nullptr) continue;
        const std::uint64_t n = pieces[k].source->dim;
        row_cells[k].resize(n);
        for (std::uint64_t i = 0; i < n; ++i)
            row_cells[k][i] = static_cast<std::int32_t>(static_cast<std::uint64_t>(pieces[k].row_offset) +
                                                        i * (2 * n + 1 - i) / 2 - i);
    }
    std::size_t at = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        out.indptr[c] = static_cast<std::int32_t>(at);
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const ColumnPiece& p = pieces[k];
            const auto offset = static_cast<std::int32_t>(p.row_offset);
            if (p.source == nullptr) {
                const auto first = static_cast<std::size_t>(p.indptr[c]);
                const auto last = static_cast<std::size_t>(p.indptr[c + 1]);
                for (std::size_t t = first; t < last; ++t, ++at) {
                    indices[at] = p.indices[t] + offset;
                    data[at] = p.scale * p.data[t];
                }
                continue;
            }
            const SvecSource& source = *p.source;
            std::size_t entry;
            if (source.order.empty()) {
                if (c < source.first_variable || c - source.first_variable >= source.entries) continue;
                entry = c - source.first_variable;
            } else {
                if (cursor[k] == source.entries || source.variables[cursor[k]] != c) continue;
                entry = source.order[cursor[k]++];
            }
            const std::uint64_t first = source.bounds[2 * entry], last = source.bounds[2 * entry + 1];
            const std::int32_t* cells = row_cells[k].data();
            if (source.coefficients == nullptr)
                at = flat_export_detail::write_svec<0>(source, first, last, cells, p.scale, indices, data, at);
            else if (!source.complex_coefficients)
                at = flat_export_detail::write_svec<1>(source, first, last, cells, p.scale, indices, data, at);
            else
                at = flat_export_detail::write_svec<2>(source, first, last, cells, p.scale, indices, data, at);
        }
    }
    out.indptr[columns] = static_cast<std::int32_t>(at);
    out.indices.resize(at);
    out.data.resize(at);
    return out;
}

}  // namespace tessarin
