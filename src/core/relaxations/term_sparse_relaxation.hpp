// term_sparse_relaxation.hpp: a relaxation whose moment and localising
// matrices are split into the blocks of term sparsity and sign symmetries
// (relaxations/term_sparsity.hpp), built from normal forms as in
// relaxations/normal_form_relaxation.hpp, through its steps (the same
// generating sets, placing of constraints, cells, canonical moments, adjoint
// relations, objective and moment constraints).
//
// The record. Each block is the matrix restricted to a subset of its basis;
// the blocks are the positive semidefinite blocks of one SDP, in the fields of
// an ordinary record, so that the solvers, exports and certificates read it as
// they read any relaxation:
//   - moment_matrices[key] is the first block of the first moment matrix of
//     that key (the one that holds the identity), and generating_sets[key]
//     its basis. It also lists, without positions, every other moment of the
//     relaxation of that key: the moment matrices number the moments, and a
//     moment of the other blocks must be one of theirs. Keys are moment
//     matrix identifiers (several moment matrices, cliques of correlative
//     sparsity, may share one).
//   - every other block of a moment matrix is a localising matrix of the
//     operator inequality 1 >= 0 (the polynomial 1 in inequalities[key]);
//   - the blocks of the localising matrix of a constraint p are localising
//     matrices of p, one each (p repeated in equalities or inequalities).
// A moment may be met first in a localising block: it is then a moment of
// the relaxation like the others.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/build_progress.hpp"
#include "relaxations/normal_form_relaxation.hpp"
#include "relaxations/term_sparsity.hpp"

namespace tessarin {

// Fills `record` (empty) from the input, with the blocks chosen by
// `options`; with term sparsity or sign symmetries, the record keeps the
// block sizes of each step (SdpRelaxation::term_sparsity_steps).
template <MonomialType M, Coefficient C, typename Interrupt>
Status build_term_sparse_relaxation(SdpRelaxation<M, C>& record, NormalFormInput<M, C> input,
                                    const PolynomialRules<M, C>& rules, const TermSparsityOptions& options,
                                    Interrupt&& interrupted) {
    using Poly = Polynomial<M, C>;
    using namespace normal_form_detail;
    record.substitution_strategy = RewritingStrategy::None;
    record.rules = std::make_shared<const PolynomialRules<M, C>>(rules);
    if (input.matrices.empty()) return fail("A relaxation needs at least one moment matrix.");
    NormalForms<M, C> forms(rules, kMaxRuleSubstitutions, InterruptRef(interrupted));
    const auto known = known_operators(input);
    Moments<M, C> moments(forms, known, true);
    TESSARIN_TRY(auto sets, generating_sets(input.matrices, forms, interrupted));

    // The matrices: moment matrices, then the localising matrices of the
    // equalities and of the inequalities, each in the first moment matrix
    // that holds its operators.
    std::vector<TermSparseMatrix<M, C>> matrices;
    std::vector<std::size_t> home;  // per matrix: its moment matrix
    for (std::size_t t = 0; t < sets.sets.size(); ++t) {
        matrices.push_back({sets.sets[t], Poly::from_monomial(M::identity(input.matrices[t].id)), true});
        home.push_back(t);
    }
    std::vector<Poly> support;
    const std::size_t equality_count = input.operator_equalities.size();
    auto place = [&](const char* kind, const std::vector<Poly>& constraints) -> Status {
        for (std::size_t index = 0; index < constraints.size(); ++index) {
            TESSARIN_TRY(auto placed,
                         place_constraint(kind, index, constraints[index], input.matrices, sets, known[0], forms));
            support.push_back(placed.polynomial);
            matrices.push_back({std::move(placed.basis), std::move(placed.polynomial), false});
            home.push_back(placed.matrix);
        }
        return {};
    };
    TESSARIN_CHECK(place("equality", input.operator_equalities));
    TESSARIN_CHECK(place("inequality", input.operator_inequalities));
    TESSARIN_TRY(auto objective, forms.of(input.objective));
    support.push_back(objective);
    for (const auto& [p, value] : input.moment_equalities) support.push_back(p);
    for (const auto& [p, value] : input.moment_inequalities) support.push_back(p);

    std::vector<TermSparsityStep> steps;
    build_progress::enter(BuildPhase::TermSparsity);
    TESSARIN_TRY(auto blocks, term_sparsity_blocks(matrices, support, rules, forms, options, interrupted, &steps));
    if (options.extension != ChordalExtension::None || options.sign_symmetries)
        record.term_sparsity_steps = std::move(steps);

    // Moment matrix blocks, then localising blocks; a moment first met in a
    // localising block is a moment like the others.
    std::map<MomentMatrixId, MomentMatrix<M, C>> first_blocks;
    for (std::size_t t = 0; t < matrices.size(); ++t) {
        const auto key = input.matrices[home[t]].key;
        const bool equality = !matrices[t].moment_matrix && t < sets.sets.size() + equality_count;
        build_progress::enter(BuildPhase::Blocks, t + 1, matrices.size());
        for (std::size_t b = 0; b < blocks[t].size(); ++b) {
            TESSARIN_TRY(auto block, build_matrix(matrices[t].basis, &blocks[t][b], matrices[t].polynomial,
                                                  matrices[t].moment_matrix, true, "", moments, forms, interrupted,
                                                  input.keep_zero_coefficients));
            if (matrices[t].moment_matrix && b == 0 && !first_blocks.contains(key)) {
                std::vector<M> basis;
                for (auto k : blocks[t][b]) basis.push_back(matrices[t].basis[k]);
                record.generating_sets.emplace(key, std::move(basis));
                first_blocks.emplace(key, std::move(block));
                record.localising_moment_matrices_equalities[key];
                record.localising_moment_matrices_inequalities[key];
                continue;
            }
            if (matrices[t].moment_matrix) {
                record.inequalities[key].push_back(Poly::from_monomial(M::identity(input.matrices[home[t]].id)));
                record.localising_moment_matrices_inequalities[key].push_back(std::move(block));
            } else if (equality) {
                record.equalities[key].push_back(matrices[t].polynomial);
                record.localising_moment_matrices_equalities[key].push_back(std::move(block));
            } else {
                record.inequalities[key].push_back(matrices[t].polynomial);
                record.localising_moment_matrices_inequalities[key].push_back(std::move(block));
            }
        }
    }

    // Every moment of the relaxation listed in the moment matrix of its key:
    // the moments of the blocks that the first blocks do not hold.
    {
        std::map<MomentMatrixId, std::map<M, bool>> carried;  // key -> moment -> complex-valued
        auto collect = [&](MomentMatrixId key, const MomentMatrix<M, C>& matrix) {
            for (const auto& e : matrix.entries()) carried[key].emplace(e.monomial, e.has_adjoint);
        };
        for (const auto& [key, list] : record.localising_moment_matrices_inequalities)
            for (const auto& m : list) collect(key, m);
        for (const auto& [key, list] : record.localising_moment_matrices_equalities)
            for (const auto& m : list) collect(key, m);
        for (auto& [key, first] : first_blocks) {
            std::vector<MomentEntry<M, C>> entries;
            for (const auto& e : first.entries()) {
                MomentEntry<M, C> entry{e.monomial, {}, {}, e.has_adjoint};
                for (const auto& p : e.positions) entry.positions.push_back(p);
                for (const auto& p : e.adjoint_positions) entry.adjoint_positions.push_back(p);
                entries.push_back(std::move(entry));
            }
            for (const auto& [m, complex_valued] : carried[key]) {
                if (first.index_of(m) != first.entry_count()) continue;
                entries.push_back(MomentEntry<M, C>{m, {}, {}, complex_valued});
            }
            std::sort(entries.begin(), entries.end(),
                      [](const MomentEntry<M, C>& a, const MomentEntry<M, C>& b) { return a.monomial < b.monomial; });
            record.moment_matrices.emplace(key, MomentMatrix<M, C>(first.size(), entries));
        }
        // A key whose moments no first block holds: none, since the first
        // moment matrix of every key has a first block.
    }

    build_progress::enter(BuildPhase::Objective);
    TESSARIN_CHECK(write_objective_and_moment_constraints(record, objective, input, moments, forms));
    TESSARIN_LOG(SdpRelaxation, Info, "Finished setting relaxation.");
    return {};
}

}  // namespace tessarin
