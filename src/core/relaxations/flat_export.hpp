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

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "common/complex.hpp"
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
        const MomentMatrixId id = s.ids[k];
        auto owner = moment_matrices.find(id);
        // A moment matrix holds its own moments in its own order; a localising matrix looks them up.
        std::size_t index = k;
        bool real_valued = s.has_adjoint[k] == 0;
        if (owner == moment_matrices.end() || &owner->second != &matrix) {
            const M monomial = matrix.monomial(k);
            index = owner == moment_matrices.end() ? 0 : owner->second.index_of(monomial);
            if (owner == moment_matrices.end() || index == owner->second.entry_count()) {
                // Shared moments: a moment matrix that holds foreign moments may hold it.
                auto other = moment_matrices.begin();
                for (; other != moment_matrices.end(); ++other) {
                    if (!flat_export_detail::holds_foreign_moments(other->first, other->second)) continue;
                    index = other->second.index_of(monomial);
                    if (index != other->second.entry_count()) break;
                }
                if (other == moment_matrices.end())
                    return fail(str_format("The moment {} is not in the moment matrix {} of the relaxation.", monomial,
                                           static_cast<int>(id)));
                owner = other;
            }
            real_valued = owner->second.storage().has_adjoint[index] == 0;
        }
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

}  // namespace tessarin
