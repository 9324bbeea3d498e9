// generating_set.hpp: the graded pieces of the generating set of one moment
// matrix.
//
// Piece 0 is the identity of the moment matrix; piece d holds, in monomial
// order, the rewritten products of d operators that no earlier piece holds.
// The products are enumerated as sequences over the operator set (operator
// order, the last position varying fastest) and multiplied from left to
// right; the running prefix products are kept per position, so each sequence
// costs one product.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/flat_index.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/moment_matrix.hpp"

namespace tessarin {

template <MonomialType M>
using GradedPieces = std::vector<std::vector<M>>;

// `operators`: the operator set of moment matrix `id`, in operator order.
// `interrupted()` is polled once per piece and every 4096 sequences.
template <MonomialType M, typename Interrupt>
Result<GradedPieces<M>> build_graded_pieces(MomentMatrixId id, const std::vector<typename M::operator_type>& operators,
                                            std::uint8_t level, RewritingStrategy strategy,
                                            const SubstitutionMap<M>& substitutions, Interrupt&& interrupted) {
    GradedPieces<M> pieces;
    pieces.push_back({M::identity(id)});
    // Every monomial of every piece so far, with a hash index for the
    // "already in an earlier piece" test.
    std::vector<M> seen = {M::identity(id)};
    FlatIndex index(64);
    index.insert(index_hash(seen[0]), 0);

    const auto width = static_cast<std::uint32_t>(operators.size());
    for (unsigned d = 1; d <= level; ++d) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        TESSARIN_LOG(SdpRelaxation, Debug, "Generating monomials of length {}.", d);
        std::vector<M> piece;
        if (width != 0) {
            std::vector<std::uint32_t> digits(d, 0);
            std::vector<M> prefix(d);  // prefix[k]: the product of the first k + 1 operators
            std::uint32_t valid = 0;   // prefix[0 .. valid) are up to date
            std::uint64_t counter = 0;
            for (;;) {
                for (std::uint32_t k = valid; k < d; ++k) {
                    if (k == 0) {
                        prefix[0] = M::from_operator(operators[digits[0]]);
                    } else {
                        TESSARIN_TRY(prefix[k], multiply(prefix[k - 1], operators[digits[k]]));
                    }
                }
                valid = d;
                const M& product = prefix[d - 1];
                TESSARIN_LOG(SdpRelaxation, Trace, "New monomial: {}.", product);
                TESSARIN_TRY(auto rewritten, rewrite(product, strategy, substitutions));
                TESSARIN_LOG(SdpRelaxation, Trace, "Rewritten monomial: {}.", rewritten);
                auto hash = index_hash(rewritten);
                if (index.find(hash, [&](std::uint32_t at) { return seen[at] == rewritten; }) == FlatIndex::kNone) {
                    TESSARIN_LOG(SdpRelaxation, Trace, "Adding the rewritten monomial to the indexing set at level {}.",
                                 d);
                    index.insert(hash, static_cast<std::uint32_t>(seen.size()));
                    seen.push_back(rewritten);
                    piece.push_back(std::move(rewritten));
                }
                if ((++counter & 4095) == 0) {
                    if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
                }
                // Advance the odometer: the last position varies fastest.
                std::uint32_t k = d;
                while (k > 0 && ++digits[k - 1] == width) digits[--k] = 0;
                if (k == 0) break;
                valid = k - 1;
            }
        }
        std::sort(piece.begin(), piece.end());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace tessarin
