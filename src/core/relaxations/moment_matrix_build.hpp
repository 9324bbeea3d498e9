// moment_matrix_build.hpp: build_moment_matrix, the one entry to the layouts of
// the moment-matrix build (see the map at the top of moment_matrix.hpp).
#pragma once

#include <type_traits>
#include <vector>

#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build/commutative_layout.hpp"
#include "relaxations/moment_matrix_build/party_layout.hpp"
#include "relaxations/moment_matrix_build/plain_layout.hpp"
#include "relaxations/moment_matrix_build/sequence_layout.hpp"

namespace tessarin {

// Builds the moment matrix of a generating set (g_0 the identity) by the
// layout: upper triangle row by row; row 0 takes g_j as it stands, any other
// position the rewritten product adjoint(g_i) * g_j; every coefficient 1.
// `complex_valued` selects the complex rule for new keys (a monomial distinct
// from its rewritten adjoint gets an adjoint position map). `interrupted` is
// polled once per row; when it returns an error the build stops with it.
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_moment_matrix(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                               const SubstitutionMap<M>& substitutions, Interrupt&& interrupted) {
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
        bool one_matrix = true;
        for (const auto& g : generating_set)
            one_matrix = one_matrix && g.moment_matrix_id() == generating_set[0].moment_matrix_id();
        if (one_matrix && n != 0) {
            if (auto built =
                    moment_matrix_detail::build_parties<C>(generating_set, strategy, substitutions, interrupted))
                return std::move(*built);
            return moment_matrix_detail::build_noncommutative<C>(generating_set, strategy, substitutions, interrupted);
        }
    }
    if constexpr (std::is_same_v<M, CommutativeMonomial>) {
        if (n != 0) {
            if (auto built = moment_matrix_detail::build_commutative_packed<C>(generating_set, strategy, substitutions,
                                                                               interrupted))
                return std::move(*built);
        }
    }
    return moment_matrix_detail::build_generic<M, C>(generating_set, strategy, substitutions, interrupted);
}

}  // namespace tessarin
