// scaled_cells.hpp: moment matrices whose cells hold a scalar times a
// monomial, and the plain layout that builds them (build_generic_scaled).
//
// Under rules pattern -> c * monomial (c a scalar; c = 0: the product
// vanishes), as Pauli phases, anticommutation signs, +-1 observables and
// unitaries give, the normal form of every cell's product is c * m or 0. A
// scaled build records, as the monomial build does, one key per
// upper-triangle cell (2 * key + through adjoint) and, besides it, the cell's
// value v relative to its entry: v = c for a cell met as its key, and
// v = c * conj(c') for a cell met through the adjoint of a key k, where the
// normal form of adjoint(m) is c' * k. A cell whose normal form is 0 holds
// nothing: it is recorded as the key `count` (the number of keys) and dealt
// into a last list that is dropped (place_positions' `zero_list`). Keys,
// ordering and placing are the monomial build's (cells.hpp); then every
// position reads its coefficient from its cell (finish_scaled):
//   - (i, j), i < j: v; its mirror (j, i): conj(v);
//   - a diagonal cell on a real-valued moment: Re(v), the cell being real in
//     every state;
//   - a diagonal cell on a complex moment: v in the list the cell was met
//     in and conj(v) in the other when c is exactly 1, else v / 2 and
//     conj(v) / 2 (the real part of the term, half on the moment, half on its
//     adjoint);
// a position whose coefficient is exactly 0 leaves its list, and an entry
// left without positions leaves the matrix. Keys are made as the build from
// normal forms makes moments (normal_form_relaxation.hpp): a product's
// monomial m is a key, or is met through the adjoint of the key k when the
// normal form of adjoint(m) is c' * k (k != m), or becomes a key, complex in
// a complex build unless the normal form of adjoint(m) is m itself. The
// result equals that build's moment matrix exactly; the keys are returned in
// the order met (ScaledBuild), so that it makes them its moments in the same
// order. Coefficients are stored only when some coefficient is not 1.
//
// The plain scaled layout forms each product and its normal form
// (NormalForms, the rewriter of the build from normal forms) per cell: the
// reference the scaled party layout (scaled_party_layout.hpp) is held to by
// tests/cpp/test_moment_matrix_build.cpp.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/flat_index.hpp"
#include "common/large_allocator.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build/cells.hpp"

namespace tessarin {

// A moment matrix of a scaled build and its keys in the order they were met.
template <MonomialType M, typename C>
struct ScaledBuild {
    MomentMatrix<M, C> matrix;
    std::vector<M> keys;
    // Given by the party layout (adjoints_known), which reads them from its
    // tables: per key whether the normal form of its adjoint is the key
    // itself with coefficient 1, and the normal forms of the other keys'
    // adjoints with their key numbers, in key order.
    bool adjoints_known = false;
    std::vector<std::uint8_t> self_adjoint;
    std::vector<std::pair<std::uint32_t, Polynomial<M, C>>> adjoints;
    // Whether every key holds a position of the matrix (no position left it
    // with a coefficient of exactly 0).
    bool every_key_present = false;
};

namespace moment_matrix_detail {

// The cell of a zero product until the number of keys is known.
inline constexpr std::uint32_t kZeroCell = 0xFFFFFFFFu;

// The position of cell (i, j), j >= i, in the upper triangle of an n x n
// matrix row by row (as CellRecord lays its cells out).
inline std::size_t cell_index(std::uint32_t n, std::uint32_t i, std::uint32_t j) {
    return std::size_t{i} * n - std::size_t{i} * (std::size_t{i} - 1) / 2 + (j - i);
}

// The zero cells of a record become key `count`.
inline void number_zero_cells(CellRecord& record, std::size_t count) {
    const std::uint32_t n = record.size();
    const auto zero = static_cast<std::uint32_t>(2 * count);
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t* cells = record.row(i);
        for (std::uint32_t j = 0; j < n - i; ++j)
            if (cells[j] == kZeroCell) cells[j] = zero;
    }
}

// Bit for bit 1 (as MomentMatrix keeps no coefficients when all are).
inline bool is_one_bitwise(double c) { return std::bit_cast<std::uint64_t>(c) == std::bit_cast<std::uint64_t>(1.0); }
inline bool is_one_bitwise(Complex64 c) { return is_one_bitwise(c.re) && std::bit_cast<std::uint64_t>(c.im) == 0; }

template <typename C>
C real_part_of(const C& c) {
    if constexpr (std::is_same_v<C, Complex64>)
        return Complex64{c.re, 0.0};
    else
        return c;
}

// Drops the positions whose coefficient is exactly 0, then the entries left
// without positions.
template <typename Storage>
void drop_zero_positions(Storage& s) {
    const std::size_t count = s.ids.size();
    Storage kept;
    kept.size = s.size;
    kept.alphabet = std::move(s.alphabet);
    kept.places.reserve(s.places.size());
    kept.coefficients.reserve(s.coefficients.size());
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t first = kept.places.size();
        std::uint64_t middle = 0;
        for (int side = 0; side < 2; ++side) {
            for (std::uint64_t at = s.bounds[2 * k + side]; at < s.bounds[2 * k + side + 1]; ++at) {
                if (is_exact_zero(s.coefficients[at])) continue;
                kept.places.push_back(s.places[at]);
                kept.coefficients.push_back(s.coefficients[at]);
            }
            if (side == 0) middle = kept.places.size();
        }
        if (kept.places.size() == first) continue;
        kept.bounds.push_back(middle);
        kept.bounds.push_back(kept.places.size());
        kept.codes.insert(kept.codes.end(), s.codes.begin() + s.word_bounds[k], s.codes.begin() + s.word_bounds[k + 1]);
        kept.word_bounds.push_back(static_cast<std::uint32_t>(kept.codes.size()));
        kept.ids.push_back(s.ids[k]);
        kept.has_adjoint.push_back(s.has_adjoint[k]);
    }
    s = std::move(kept);
}

// The matrix of placed cells (place_cells, place_packed; the record holds
// every cell's list) with the coefficient of every position read from its
// cell: `value(i, j)` the value of cell (i, j), i <= j, relative to its
// entry, `unit(i)` whether the normal form of diagonal cell i has coefficient
// exactly 1 (see the top of this file).
template <MonomialType M, typename C, typename Value, typename Unit>
MomentMatrix<M, C> finish_scaled(const CellRecord& record, typename MomentMatrix<M, C>::Storage s, Value&& value,
                                 Unit&& unit, bool* dropped = nullptr) {
    const std::size_t count = s.ids.size();
    bool split = false;
    for (const std::uint8_t h : s.has_adjoint) split = split || h != 0;
    s.coefficients.resize(s.places.size());
    bool any_zero = false, all_one = true;
    for (std::size_t k = 0; k < count; ++k) {
        const auto own = static_cast<std::uint32_t>(split ? 2 * k : k);
        const bool complex_entry = s.has_adjoint[k] != 0;
        for (int side = 0; side < 2; ++side) {
            for (std::uint64_t at = s.bounds[2 * k + side]; at < s.bounds[2 * k + side + 1]; ++at) {
                const Place p = s.places[at];
                C c;
                if (p.row < p.column) {
                    c = value(p.row, p.column);
                } else if (p.row > p.column) {
                    c = conj(value(p.column, p.row));
                } else if (!complex_entry) {
                    c = real_part_of(value(p.row, p.row));
                } else {
                    const C v = value(p.row, p.row);
                    const C base = unit(p.row) ? v : v * to_coefficient<C>(0.5);
                    const bool met_here = (record.at(p.row, p.row) == own) == (side == 0);
                    c = met_here ? base : conj(base);
                }
                any_zero = any_zero || is_exact_zero(c);
                all_one = all_one && is_one_bitwise(c);
                s.coefficients[at] = c;
            }
        }
    }
    if (dropped != nullptr) *dropped = any_zero;
    if (any_zero) {
        drop_zero_positions(s);
        all_one = true;
        for (const C& c : s.coefficients) all_one = all_one && is_one_bitwise(c);
    }
    if (all_one) s.coefficients = {};
    return MomentMatrix<M, C>(std::move(s));
}

// Places the cells of a scaled build with the keys of `keys` and reads the
// coefficients from `values` (per cell, cell_index order) and `unit` (per
// diagonal cell).
template <MonomialType M, typename C>
MomentMatrix<M, C> finish_generic_scaled(CellRecord& record, KeyCodes keys, bool zeros, const LargeVector<C>& values,
                                         const std::vector<std::uint8_t>& unit) {
    const std::uint32_t n = record.size();
    if (zeros) number_zero_cells(record, keys.size());
    auto storage = place_cells<M, C>(record, std::move(keys), 1, zeros);
    return finish_scaled<M, C>(
        record, std::move(storage), [&](std::uint32_t i, std::uint32_t j) { return values[cell_index(n, i, j)]; },
        [&](std::uint32_t i) { return unit[i] != 0; });
}

// The plain scaled layout, for any monomial kind: per cell the product and
// its normal form under `forms` (whose rules have at most one term each),
// the key found as the build from normal forms finds moments.
template <MonomialType M, typename C, typename Interrupt>
Result<ScaledBuild<M, C>> build_generic_scaled(const std::vector<M>& generating_set, NormalForms<M, C>& forms,
                                               Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    CellRecord record(n);
    KeyPool keys;
    std::vector<M> met;
    FlatIndex index(std::size_t{n} * (n + 1) / 8 + 16);
    auto find = [&](const M& m) {
        const auto& w = monomial_words(m);
        return index.find(index_hash(m),
                          [&](std::uint32_t k) { return keys.equals(k, w.data(), w.size(), m.moment_matrix_id()); });
    };
    LargeVector<C> values(std::size_t{n} * (n + 1) / 2);
    std::vector<std::uint8_t> unit(n, 0);
    bool zeros = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const M row = generating_set[i].adjoint();
        std::uint32_t* cells = record.row(i);
        for (std::uint32_t j = i; j < n; ++j) {
            const std::size_t cell = cell_index(n, i, j);
            TESSARIN_TRY(auto product, multiply(row, generating_set[j]));
            TESSARIN_TRY(const auto form, forms.of_uncached(product));
            if (form.empty()) {
                cells[j - i] = kZeroCell;
                zeros = true;
                continue;
            }
            const M& m = form.terms()[0].monomial;
            const C c = form.terms()[0].coefficient;
            if (i == j) unit[i] = c == one<C>() ? 1 : 0;
            std::uint32_t at = find(m);
            if (at != FlatIndex::kNone) {
                cells[j - i] = 2 * at;
                values[cell] = c * one<C>();
                continue;
            }
            TESSARIN_TRY(const auto* adjoint, forms.of(m.adjoint()));
            if (adjoint->size() == 1 && !(adjoint->terms()[0].monomial == m)) {
                at = find(adjoint->terms()[0].monomial);
                if (at != FlatIndex::kNone) {
                    cells[j - i] = 2 * at + 1;
                    values[cell] = c * conj(adjoint->terms()[0].coefficient);
                    continue;
                }
            }
            bool distinct_adjoint = false;
            if constexpr (complex_valued)
                distinct_adjoint = !(adjoint->size() == 1 && adjoint->terms()[0].monomial == m &&
                                     adjoint->terms()[0].coefficient == one<C>());
            const auto& w = monomial_words(m);
            at = keys.add(w.data(), w.size(), m.moment_matrix_id(), distinct_adjoint);
            index.insert(index_hash(m), at);
            met.push_back(m);
            cells[j - i] = 2 * at;
            values[cell] = c * one<C>();
        }
    }
    ScaledBuild<M, C> built;
    built.matrix = finish_generic_scaled<M, C>(record, coded(std::move(keys)), zeros, values, unit);
    built.keys = std::move(met);
    return built;
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
