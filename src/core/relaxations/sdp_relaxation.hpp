// sdp_relaxation.hpp: the record of one SDP relaxation and its assembly.
//
// set_relaxation fills an empty record from converted inputs, in this order:
//   1. the variables set: per moment matrix, its operators and their adjoints;
//   2-4. the operator constraints, rewritten and grouped by moment matrix;
//   5-6. the moment constraints, with a default normalization <I_k> = 1 for
//        every moment matrix k that no normalization constraint mentions;
//   7-8. the objective, rewritten, which must be hermitian;
//   9. per moment matrix, in ascending identifier: its graded generating set,
//      its moment matrix and the localising matrices of its constraints.
// The first failure stops the assembly; the caller drops the record.
//
// Levels are 8-bit and the local level of a constraint, (2L - degree) / 2, is
// computed in 8 bits: a level above 127, or a constraint of degree above 2L,
// would wrap into a meaningless matrix, so both are refused before anything
// is built.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "common/build_progress.hpp"
#include "common/log.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/polynomial_rewriting.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/generating_set.hpp"
#include "relaxations/localising.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build.hpp"
#include "relaxations/term_sparsity_steps.hpp"

namespace tessarin {

template <MonomialType M, Coefficient C>
struct SdpRelaxation {
    using Poly = Polynomial<M, C>;
    using Matrix = MomentMatrix<M, C>;

    Poly objective;
    SubstitutionMap<M> substitutions;
    RewritingStrategy substitution_strategy = RewritingStrategy::Greedy;
    // The polynomial rules of a relaxation built from normal forms (relax):
    // its monomials are read through their normal forms under these rules
    // (rewrite_by_rules below); empty for one built with substitutions, whose
    // rules are `substitutions`. Shared: the record never changes it.
    std::shared_ptr<const PolynomialRules<M, C>> rules;
    std::map<MomentMatrixId, std::vector<Poly>> equalities;
    std::map<MomentMatrixId, std::vector<Poly>> inequalities;
    std::vector<std::pair<Poly, C>> moment_equalities;
    std::vector<std::pair<Poly, double>> moment_inequalities;
    std::map<MomentMatrixId, std::vector<M>> generating_sets;
    std::map<MomentMatrixId, Matrix> moment_matrices;
    std::map<MomentMatrixId, std::vector<Matrix>> localising_moment_matrices_equalities;
    std::map<MomentMatrixId, std::vector<Matrix>> localising_moment_matrices_inequalities;
    // The block sizes of every step of term sparsity (or of the sign classes)
    // of a relaxation split into blocks (relaxations/term_sparsity_steps.hpp);
    // empty for any other relaxation.
    std::vector<TermSparsityStep> term_sparsity_steps;
};

template <MonomialType M, Coefficient C>
struct RelaxationInput {
    using Poly = Polynomial<M, C>;
    std::uint8_t level = 0;
    std::vector<typename M::operator_type> variables;
    Poly objective;
    std::vector<Poly> operator_equalities;
    std::vector<Poly> operator_inequalities;
    std::vector<std::pair<Poly, C>> moment_equalities;
    std::vector<std::pair<Poly, double>> moment_inequalities;
    std::vector<std::pair<Poly, C>> normalization_equalities;
    std::vector<std::pair<Poly, double>> normalization_inequalities;
};

namespace sdp_relaxation_detail {

template <MonomialType M, Coefficient C>
Status partition(const char* kind, std::uint8_t level, std::vector<Polynomial<M, C>>& polynomials,
                 const std::map<MomentMatrixId, std::set<typename M::operator_type>>& variables,
                 SdpRelaxation<M, C>& record, std::map<MomentMatrixId, std::vector<Polynomial<M, C>>>& groups) {
    for (std::size_t n = 0; n < polynomials.size(); ++n) {
        auto id = polynomials[n].get_unique_moment_matrix_id();
        if (!id) {
            return fail(str_format(
                "The polynomial at index {} in the operator {} constraints isn't defined using a unique moment "
                "matrix identifier.",
                n, kind));
        }
        if (!variables.contains(*id)) {
            return fail(str_format(
                "The polynomial at index {} in the operator {} constraints is defined using the moment matrix "
                "identifier {} which isn't associated with a moment matrix.",
                n, kind, *id));
        }
        TESSARIN_TRY(auto rewritten, rewrite(polynomials[n], record.substitution_strategy, record.substitutions));
        if (rewritten.degree() > 2 * unsigned{level}) {
            return fail(str_format(
                "The polynomial at index {} in the operator {} constraints has degree {}, more than twice the "
                "relaxation level {}: its localising matrix would be meaningless. Use a level of at least {}.",
                n, kind, rewritten.degree(), level, (rewritten.degree() + 1) / 2));
        }
        groups[*id].push_back(std::move(rewritten));
    }
    return {};
}

}  // namespace sdp_relaxation_detail

// Fills `record` (empty, strategy set). `interrupted()` is polled at a coarse
// grain (per generating-set level, per matrix row); an error it returns ends
// the assembly with that message.
template <MonomialType M, Coefficient C, typename Interrupt>
Status set_relaxation(SdpRelaxation<M, C>& record, RelaxationInput<M, C> input, SubstitutionMap<M> substitutions,
                      Interrupt&& interrupted) {
    using Op = typename M::operator_type;
    using Poly = Polynomial<M, C>;
    const std::uint8_t level = input.level;
    if (level > 127) {
        return fail(str_format(
            "The relaxation level {} is too high: the degrees of a relaxation are 8-bit, so the level must be at "
            "most 127.",
            level));
    }

    // 1. Variables set.
    std::map<MomentMatrixId, std::set<Op>> variables;
    for (const Op v : input.variables) {
        const Op a = v.adjoint();
        auto [it, created] = variables.try_emplace(v.moment_matrix_id());
        if (created) {
            TESSARIN_LOG(SdpRelaxation, Trace,
                         "Creating moment matrix with identifier {} and adding {} and its adjoint {} to the "
                         "variables set.",
                         v.moment_matrix_id(), v, a);
        } else {
            TESSARIN_LOG(SdpRelaxation, Trace, "Adding {} to the variables set.", v);
            TESSARIN_LOG(SdpRelaxation, Trace, "Adding the adjoint {} to the variable set.", a);
        }
        it->second.insert(v);
        it->second.insert(a);
    }

    // 2. Substitutions.
    record.substitutions = std::move(substitutions);

    // 3-4. Operator constraints.
    TESSARIN_LOG(SdpRelaxation, Debug, "Partitioning operator equalities constraints.");
    TESSARIN_CHECK(sdp_relaxation_detail::partition("equality", level, input.operator_equalities, variables, record,
                                                    record.equalities));
    TESSARIN_LOG(SdpRelaxation, Debug, "Partitioning operator inequalities constraints.");
    TESSARIN_CHECK(sdp_relaxation_detail::partition("inequality", level, input.operator_inequalities, variables, record,
                                                    record.inequalities));

    // 5. Default normalization constraints.
    std::set<MomentMatrixId> covered;
    for (const auto& [p, value] : input.normalization_equalities)
        for (const auto& term : p.terms()) covered.insert(term.monomial.moment_matrix_id());
    for (const auto& [p, value] : input.normalization_inequalities)
        for (const auto& term : p.terms()) covered.insert(term.monomial.moment_matrix_id());
    for (const auto& [k, operators] : variables) {
        if (covered.contains(k)) continue;
        TESSARIN_LOG(SdpRelaxation, Debug,
                     "Setting default normalization constraint for the moment matrix at index {}.", k);
        input.normalization_equalities.emplace_back(Poly::from_monomial(M::identity(k)), one<C>());
    }

    // 6. Moment constraints: the caller's, then the normalizations.
    auto append_rewritten = [&](auto& target, auto& source) -> Status {
        for (auto& [p, value] : source) {
            TESSARIN_TRY(auto rewritten, rewrite(p, record.substitution_strategy, record.substitutions));
            target.emplace_back(std::move(rewritten), value);
        }
        return {};
    };
    TESSARIN_CHECK(append_rewritten(record.moment_equalities, input.moment_equalities));
    TESSARIN_CHECK(append_rewritten(record.moment_equalities, input.normalization_equalities));
    TESSARIN_CHECK(append_rewritten(record.moment_inequalities, input.moment_inequalities));
    TESSARIN_CHECK(append_rewritten(record.moment_inequalities, input.normalization_inequalities));

    // 7. Objective.
    TESSARIN_LOG(SdpRelaxation, Debug, "Rewriting objective.");
    TESSARIN_TRY(record.objective, rewrite(input.objective, record.substitution_strategy, record.substitutions));

    // 8. Hermitian check, exact.
    TESSARIN_LOG(SdpRelaxation, Debug, "Checking if objective is hermitian.");
    {
        Poly difference = record.objective - record.objective.adjoint();
        TESSARIN_TRY(auto rewritten, rewrite(difference, record.substitution_strategy, record.substitutions));
        if (!rewritten.empty()) {
            return fail(str_format(
                "The objective polynomial must be hermitian but its difference with its adjoint is {}.", rewritten));
        }
    }

    // 9. Per moment matrix.
    std::uint64_t part = 0;
    for (const auto& [k, operator_set] : variables) {
        ++part;
        build_progress::enter(BuildPhase::GeneratingSets, part, variables.size());
        std::vector<Op> operators(operator_set.begin(), operator_set.end());
        TESSARIN_LOG(SdpRelaxation, Debug, "Generating indexing set for moment matrix identifier {}.", k);
        TESSARIN_TRY(auto pieces, build_graded_pieces<M>(k, operators, level, record.substitution_strategy,
                                                         record.substitutions, interrupted));
        std::vector<M> generating_set;
        for (const auto& piece : pieces) generating_set.insert(generating_set.end(), piece.begin(), piece.end());
        build_progress::enter(BuildPhase::MomentMatrix, part, variables.size());
        TESSARIN_TRY(auto matrix, (build_moment_matrix<M, C>(generating_set, record.substitution_strategy,
                                                             record.substitutions, interrupted)));

        auto localising = [&](const char* message, const std::vector<Poly>* group,
                              std::vector<MomentMatrix<M, C>>& out) -> Status {
            TESSARIN_LOG(SdpRelaxation, Debug, "{}", message);
            if (group == nullptr) return {};
            for (const auto& p : *group) {
                build_progress::enter(BuildPhase::LocalisingMatrix, static_cast<std::uint64_t>(&p - group->data()) + 1,
                                      group->size());
                const auto local_level = static_cast<std::uint8_t>(
                    static_cast<std::uint8_t>(static_cast<std::uint8_t>(2 * level) - p.degree()) / 2);
                TESSARIN_TRY(auto m,
                             get_localising_moment_matrix(p, local_level, pieces, matrix, record.substitution_strategy,
                                                          record.substitutions, interrupted));
                out.push_back(std::move(m));
            }
            return {};
        };
        auto find_group = [](auto& groups, MomentMatrixId id) -> const std::vector<Poly>* {
            auto it = groups.find(id);
            return it == groups.end() ? nullptr : &it->second;
        };
        TESSARIN_CHECK(localising("Computing localizing matrices for equality constraints.",
                                  find_group(record.equalities, k), record.localising_moment_matrices_equalities[k]));
        TESSARIN_CHECK(localising("Computing localizing matrices for inequality constraints.",
                                  find_group(record.inequalities, k),
                                  record.localising_moment_matrices_inequalities[k]));
        record.moment_matrices.emplace(k, std::move(matrix));
        record.generating_sets.emplace(k, std::move(generating_set));
    }

    TESSARIN_LOG(SdpRelaxation, Info, "Finished setting relaxation.");
    return {};
}

// A monomial read by the relaxation's own rules: its normal form under the
// polynomial rules of a relaxation built from normal forms, or its rewriting
// under the substitutions otherwise (a polynomial of one term).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> rewrite_by_rules(const SdpRelaxation<M, C>& record, const M& monomial) {
    if (record.rules) {
        NormalForms<M, C> forms(*record.rules);
        return forms.of_uncached(monomial);
    }
    TESSARIN_TRY(auto rewritten, rewrite(monomial, record.substitution_strategy, record.substitutions));
    return Polynomial<M, C>::from_monomial(std::move(rewritten));
}

// A polynomial read by the relaxation's own rules (see rewrite_by_rules).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> rewrite_by_rules(const SdpRelaxation<M, C>& record, const Polynomial<M, C>& polynomial) {
    if (record.rules) {
        NormalForms<M, C> forms(*record.rules);
        return forms.of(polynomial);
    }
    return rewrite(polynomial, record.substitution_strategy, record.substitutions);
}

}  // namespace tessarin
