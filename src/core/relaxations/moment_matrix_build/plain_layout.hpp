// plain_layout.hpp: the layout on monomial values, for any monomial kind
// (build_generic): a product, a rewriting and two lookups per cell. The
// reference the other layouts are held to.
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

// The layout on monomial values, for any monomial kind.
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_generic(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                         const SubstitutionMap<M>& substitutions, Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    CellRecord record(n);
    KeyPool keys;
    FlatIndex index(std::size_t{n} * (n + 1) / 8 + 16);
    auto find = [&](const M& m) {
        const auto& w = monomial_words(m);
        return index.find(index_hash(m),
                          [&](std::uint32_t k) { return keys.equals(k, w.data(), w.size(), m.moment_matrix_id()); });
    };

    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const M row_adjoint = i == 0 ? M{} : generating_set[i].adjoint();
        std::uint32_t* cells = record.row(i);
        for (std::uint32_t j = i; j < n; ++j) {
            M m;
            if (i == 0) {
                m = generating_set[j];
            } else {
                TESSARIN_TRY(auto product, multiply(row_adjoint, generating_set[j]));
                TESSARIN_TRY(m, rewrite(product, strategy, substitutions));
            }
            std::uint32_t at = find(m);
            if (at != FlatIndex::kNone) {
                cells[j - i] = 2 * at;
                continue;
            }
            TESSARIN_TRY(auto adjoint, rewrite(m.adjoint(), strategy, substitutions));
            at = find(adjoint);
            if (at != FlatIndex::kNone) {
                cells[j - i] = 2 * at + 1;
                continue;
            }
            // Complex rule: a monomial distinct from its rewritten adjoint
            // records the mirrored position in its adjoint list.
            bool distinct_adjoint = false;
            if constexpr (complex_valued) distinct_adjoint = !(adjoint == m);
            const auto& w = monomial_words(m);
            at = keys.add(w.data(), w.size(), m.moment_matrix_id(), distinct_adjoint);
            index.insert(index_hash(m), at);
            cells[j - i] = 2 * at;
        }
    }
    return finish_cells<M, C>(std::move(record), coded(std::move(keys)));
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
