// localising.hpp: the localising moment matrix of a constraint polynomial.
//
// For a constraint polynomial p of moment matrix k, the entry (i, j) is the
// moment polynomial of adjoint(h_i) * p * h_j over a prefix h of the
// generating set of k: its first (local level + 1) graded pieces. Its keys are
// the canonical monomials of the moment matrix of k, so a key is real-valued
// here exactly when it is there. Coefficients of one position are summed over
// the terms that share a key; the mirrored position (j, i) receives the
// conjugate.
#pragma once

#include <cstdint>
#include <vector>

#include "common/log.hpp"
#include "polynomials/polynomial_rewriting.hpp"
#include "polynomials/products.hpp"
#include "relaxations/generating_set.hpp"
#include "relaxations/moment_matrix.hpp"

namespace tessarin {

template <MonomialType M, Coefficient C, typename Interrupt>
Result<MomentMatrix<M, C>> get_localising_moment_matrix(const Polynomial<M, C>& p, std::uint8_t local_level,
                                                        const GradedPieces<M>& pieces,
                                                        const MomentMatrix<M, C>& moment_matrix,
                                                        RewritingStrategy strategy,
                                                        const SubstitutionMap<M>& substitutions,
                                                        Interrupt&& interrupted) {
    const std::size_t k = std::min<std::size_t>(static_cast<std::uint8_t>(local_level + 1), pieces.size());
    std::vector<M> h;
    for (std::size_t d = 0; d < k; ++d) h.insert(h.end(), pieces[d].begin(), pieces[d].end());
    const auto s = static_cast<std::uint32_t>(h.size());
    MomentMatrixBuilder<M, C> builder(s, std::size_t{s} * (s + 1) / 2 * p.size() / 2 + 16);

    for (std::uint32_t i = 0; i < s; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const M row_adjoint = h[i].adjoint();
        TESSARIN_TRY(auto left, multiply(row_adjoint, p));
        for (std::uint32_t j = i; j < s; ++j) {
            TESSARIN_LOG(SdpRelaxation, Trace, "Rewriting {} * {} * {}, before inserting it to the localizing matrix.",
                         row_adjoint, p, h[j]);
            TESSARIN_TRY(auto product, multiply(left, h[j]));
            TESSARIN_TRY(auto q, rewrite(product, strategy, substitutions));
            TESSARIN_LOG(SdpRelaxation, Trace, "Adding the rewritten polynomial {} to the localizing matrix.", q);
            for (const auto& [m, c] : q.terms()) {
                TESSARIN_TRY(auto slot, builder.locate(m, strategy, substitutions));
                if (slot.entry == FlatIndex::kNone) {
                    auto canonical = get_canonical(moment_matrix, m, strategy, substitutions);
                    if (!canonical)
                        return fail(str_format("Couldn't find the monomial {} in the moment matrix index.", m));
                    builder.add(std::move(canonical->monomial), !canonical->real_valued);
                    TESSARIN_TRY(slot, builder.locate(m, strategy, substitutions));
                }
                auto [first, second] = builder.maps(slot);
                // An absent position counts as 0: the sum starts from zero.
                first->push_back({i, j, C{} + c});
                if (i != j) (second != nullptr ? second : first)->push_back({j, i, C{} + conj(c)});
            }
        }
    }
    return std::move(builder).finish([](C& kept, const C& next) { kept = kept + next; });
}

}  // namespace tessarin
