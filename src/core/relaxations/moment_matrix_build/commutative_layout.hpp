// commutative_layout.hpp: the layout for commutative monomials of one moment
// matrix on packed exponent keys (build_commutative_packed).
//
// Precondition: see build_commutative_packed; otherwise it returns nothing
// and the plain layout builds the matrix. Held to the plain build by
// tests/cpp/test_moment_matrix_build.cpp.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/flat_index.hpp"
#include "common/index_iterator.hpp"
#include "common/large_allocator.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/moment_matrix_build/cells.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// The layout for commutative monomials of one moment matrix when nothing is
// rewritten, on packed exponent keys. Every operator of the generating set
// and of its adjoints gets a field of a 64-bit key, fields in operator order
// from the low bits up, each wide enough for the largest exponent a product
// can give it (one bit for a projector). The product adjoint(g_i) * g_j is
// then the sum of the two keys (an or on projector fields: p * p = p), and its
// adjoint adjoint(g_j) * g_i, found the same way. Returns nothing when rules
// apply, the fields pass 64 bits, a product could pass the degree limit, or
// the adjoint does not pair operators (projector with projector); the caller
// then takes the general layout.
template <typename C, typename Interrupt>
std::optional<Result<MomentMatrix<CommutativeMonomial, C>>> build_commutative_packed(
    const std::vector<CommutativeMonomial>& generating_set, RewritingStrategy strategy,
    const SubstitutionMap<CommutativeMonomial>& substitutions, Interrupt&& interrupted) {
    using Result_ = Result<MomentMatrix<CommutativeMonomial, C>>;
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    if (strategy != RewritingStrategy::None && !substitutions.empty()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();
    unsigned max_degree = 0;
    std::vector<CommutativeMonomial> adjoints;
    adjoints.reserve(n);
    std::vector<std::uint64_t> operators;  // packed operators
    for (const auto& g : generating_set) {
        if (g.moment_matrix_id() != id) return std::nullopt;
        max_degree = std::max<unsigned>(max_degree, g.degree());
        adjoints.push_back(g.adjoint());
        for (const std::uint64_t w : g.entries()) operators.push_back(w >> 8);
        for (const std::uint64_t w : adjoints.back().entries()) operators.push_back(w >> 8);
    }
    if (2 * max_degree > commutative_detail::kMaxDegree) return std::nullopt;
    std::sort(operators.begin(), operators.end());
    operators.erase(std::unique(operators.begin(), operators.end()), operators.end());
    for (const std::uint64_t op : operators) {
        const CommutativeOperator o = CommutativeOperator::from_packed(op), a = o.adjoint();
        if (a.adjoint() != o || a.is_projector() != o.is_projector()) return std::nullopt;
    }
    auto field_of = [&](std::uint64_t word) {
        return static_cast<std::size_t>(std::lower_bound(operators.begin(), operators.end(), word >> 8) -
                                        operators.begin());
    };
    // The largest exponent of every operator on each side of a product.
    std::vector<unsigned> left(operators.size(), 0), right(operators.size(), 0);
    for (std::uint32_t j = 0; j < n; ++j) {
        for (const std::uint64_t w : generating_set[j].entries())
            right[field_of(w)] = std::max(right[field_of(w)], commutative_detail::exponent_of(w));
        for (const std::uint64_t w : adjoints[j].entries())
            left[field_of(w)] = std::max(left[field_of(w)], commutative_detail::exponent_of(w));
    }
    std::vector<unsigned> shift(operators.size() + 1, 0), largest(operators.size());
    std::uint64_t projectors = 0;
    for (std::size_t f = 0; f < operators.size(); ++f) {
        const bool projector = CommutativeOperator::from_packed(operators[f]).is_projector();
        largest[f] = projector ? 1 : left[f] + right[f];
        const auto width = static_cast<unsigned>(std::bit_width(largest[f]));
        shift[f + 1] = shift[f] + width;
        if (shift[f + 1] > 64) return std::nullopt;
        if (projector) projectors |= low_bits(width) << shift[f];
    }
    auto pack = [&](const CommutativeMonomial& m) {
        std::uint64_t key = 0;
        for (const std::uint64_t w : m.entries())
            key |= std::uint64_t{commutative_detail::exponent_of(w)} << shift[field_of(w)];
        return key;
    };
    std::vector<std::uint64_t> right_key(n), left_key(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        right_key[j] = pack(generating_set[j]);
        left_key[j] = pack(adjoints[j]);
    }
    adjoints = {};
    const std::uint64_t others = ~projectors;
    auto product = [&](std::uint64_t a, std::uint64_t b) {
        return ((a & others) + (b & others)) | ((a | b) & projectors);
    };
    // Row 0 takes g_j as it stands.
    auto row_keys = [&](std::uint32_t i, std::uint64_t* keys, std::uint64_t* adjoint_keys) {
        if (i == 0) {
            for (std::uint32_t j = 0; j < n; ++j) {
                keys[j] = right_key[j];
                adjoint_keys[j] = left_key[j];
            }
            return;
        }
        const std::uint64_t row_left = left_key[i], row_right = right_key[i];
        for (std::uint32_t j = i; j < n; ++j) {
            keys[j] = product(row_left, right_key[j]);
            adjoint_keys[j] = product(left_key[j], row_right);
        }
    };
    CellRecord record(n);
    LargeVector<std::uint64_t> first_keys;
    LargeVector<std::uint8_t> has_adjoint;
    if (auto status = record_pairs(record, complex_valued, row_keys, first_keys, has_adjoint, interrupted); !status)
        return Result_(Error(std::move(status).error()));

    // The keys in codes: the alphabet is every word (operator, exponent) a
    // field can hold, ascending as the fields are; a key's codes are those of
    // its fields from the low bits up.
    std::vector<std::uint64_t> alphabet;
    std::vector<std::uint32_t> first_code(operators.size());
    for (std::size_t f = 0; f < operators.size(); ++f) {
        first_code[f] = static_cast<std::uint32_t>(alphabet.size());
        for (unsigned e = 1; e <= largest[f]; ++e) alphabet.push_back(operators[f] << 8 | e);
    }
    std::vector<std::uint8_t> field_at(64, 0);
    for (std::size_t f = 0; f < operators.size(); ++f)
        for (unsigned b = shift[f]; b < shift[f + 1]; ++b) field_at[b] = static_cast<std::uint8_t>(f);
    auto for_codes = [&](std::uint64_t key, auto&& take) {
        for (std::uint64_t rest = key; rest != 0;) {
            const std::size_t f = field_at[static_cast<unsigned>(std::countr_zero(rest))];
            const unsigned width = shift[f + 1] - shift[f];
            const auto exponent = static_cast<std::uint32_t>((rest >> shift[f]) & low_bits(width));
            take(first_code[f] + exponent - 1);
            rest &= ~(low_bits(width) << shift[f]);
        }
    };
    const auto bits = static_cast<unsigned>(std::bit_width(alphabet.size()));
    unsigned longest = 0;
    for (const std::uint64_t key : first_keys) {
        unsigned length = 0;
        for_codes(key, [&](std::uint32_t) { ++length; });
        longest = std::max(longest, length);
    }
    if (longest * bits <= 64) {
        PackedKeys keys;
        keys.bits = bits;
        keys.length = longest;
        keys.id = id;
        keys.words.resize(first_keys.size());
        for (std::size_t k = 0; k < first_keys.size(); ++k) {
            std::uint64_t word = 0;
            unsigned length = 0;
            for_codes(first_keys[k], [&](std::uint32_t code) {
                word = shifted_in(word, bits, std::uint64_t{code} + 1);
                ++length;
            });
            keys.words[k] = shifted_in(word, (longest - length) * bits);
        }
        keys.alphabet = std::move(alphabet);
        keys.has_adjoint = std::move(has_adjoint);
        return Result_(finish_packed<CommutativeMonomial, C>(std::move(record), std::move(keys)));
    }
    KeyCodes keys;
    keys.alphabet = std::move(alphabet);
    keys.ids.assign(first_keys.size(), id);
    keys.has_adjoint = std::move(has_adjoint);
    keys.word_bounds.reserve(first_keys.size() + 1);
    for (const std::uint64_t key : first_keys) {
        for_codes(key, [&](std::uint32_t code) { keys.codes.push_back(code); });
        keys.word_bounds.push_back(static_cast<std::uint32_t>(keys.codes.size()));
    }
    return Result_(finish_cells<CommutativeMonomial, C>(std::move(record), std::move(keys)));
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
