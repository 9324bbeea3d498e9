// term_sparse_relaxation.hpp: a relaxation whose moment and localising
// matrices are split into the blocks of term sparsity and sign symmetries
// (relaxations/term_sparsity.hpp), built from normal forms as in
// relaxations/normal_form_relaxation.hpp (same generating sets, cells,
// canonical moments, adjoint relations, objective and moment constraints).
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
// `options`; `steps`, when given, receives the block sizes of each step.
template <MonomialType M, Coefficient C, typename Interrupt>
Status build_term_sparse_relaxation(SdpRelaxation<M, C>& record, NormalFormInput<M, C> input,
                                    const PolynomialRules<M, C>& rules, const TermSparsityOptions& options,
                                    Interrupt&& interrupted, std::vector<TermSparsityStep>* steps = nullptr) {
    using Poly = Polynomial<M, C>;
    using namespace normal_form_detail;
    record.substitution_strategy = RewritingStrategy::None;
    record.rules = std::make_shared<const PolynomialRules<M, C>>(rules);
    if (input.matrices.empty()) return fail("A relaxation needs at least one moment matrix.");
    NormalForms<M, C> forms(rules, kMaxRuleSubstitutions, InterruptRef(interrupted));
    std::vector<std::set<std::uint64_t>> known(1);  // every operator the relaxation knows of
    for (const auto& v : input.variables) {
        collect_operators(v, known[0]);
        collect_operators(v.adjoint(), known[0]);
    }
    for (const auto& spec : input.matrices)
        for (const auto& block : spec.blocks)
            for (const auto& factors : block)
                for (const auto& f : factors) {
                    collect_operators(f, known[0]);
                    collect_operators(f.adjoint(), known[0]);
                }
    Moments<M, C> moments(forms, known);

    // Generating sets, and the operators of each.
    std::vector<std::vector<M>> sets;
    std::vector<std::set<std::uint64_t>> operators;
    std::vector<unsigned> top_degree;
    for (const auto& spec : input.matrices) {
        build_progress::enter(BuildPhase::GeneratingSets, sets.size() + 1, input.matrices.size());
        TESSARIN_TRY(auto set, generating_set(spec, forms, interrupted));
        std::set<std::uint64_t> ops;
        unsigned degree = 0;
        for (const auto& g : set) {
            collect_operators(g, ops);
            collect_operators(g.adjoint(), ops);
            degree = std::max<unsigned>(degree, g.degree());
        }
        operators.push_back(std::move(ops));
        top_degree.push_back(degree);
        sets.push_back(std::move(set));
    }

    // The matrices: moment matrices, then the localising matrices of the
    // equalities and of the inequalities, each in the first moment matrix
    // that holds its operators.
    std::vector<TermSparseMatrix<M, C>> matrices;
    std::vector<std::size_t> home;  // per matrix: its moment matrix
    for (std::size_t t = 0; t < sets.size(); ++t) {
        matrices.push_back({sets[t], Poly::from_monomial(M::identity(input.matrices[t].id)), true});
        home.push_back(t);
    }
    std::vector<Poly> support;
    const std::size_t equality_count = input.operator_equalities.size();
    auto place = [&](const char* kind, const std::vector<Poly>& constraints) -> Status {
        for (std::size_t index = 0; index < constraints.size(); ++index) {
            TESSARIN_TRY(auto p, forms.of(constraints[index]));
            std::set<std::uint64_t> ops;
            for (const auto& term : p.terms()) collect_operators(term.monomial, ops);
            const auto id = p.get_unique_moment_matrix_id();
            std::size_t t = 0;
            for (; t < sets.size(); ++t) {
                if (id && *id != input.matrices[t].id) continue;
                if (std::includes(operators[t].begin(), operators[t].end(), ops.begin(), ops.end())) break;
            }
            if (t == sets.size()) {
                return fail(str_format(
                    "The operator {} constraint at index {} ({}) involves operators that no moment matrix holds "
                    "together: give a moment matrix (or clique) that contains all of its variables.",
                    kind, index, p));
            }
            const unsigned degree = p.degree();
            if (degree > 2 * top_degree[t]) {
                return fail(str_format(
                    "The operator {} constraint at index {} has degree {}, more than twice the highest degree {} of "
                    "the generating set of its moment matrix: its localising matrix would be meaningless.",
                    kind, index, degree, top_degree[t]));
            }
            const unsigned local = top_degree[t] - (degree + 1) / 2;
            std::vector<M> h;
            for (const auto& g : sets[t])
                if (g.degree() <= local) h.push_back(g);
            support.push_back(p);
            matrices.push_back({std::move(h), std::move(p), false});
            home.push_back(t);
        }
        return {};
    };
    TESSARIN_CHECK(place("equality", input.operator_equalities));
    TESSARIN_CHECK(place("inequality", input.operator_inequalities));
    TESSARIN_TRY(auto objective, forms.of(input.objective));
    support.push_back(objective);
    for (const auto& [p, value] : input.moment_equalities) support.push_back(p);
    for (const auto& [p, value] : input.moment_inequalities) support.push_back(p);

    build_progress::enter(BuildPhase::TermSparsity);
    TESSARIN_TRY(auto blocks, term_sparsity_blocks(matrices, support, rules, forms, options, interrupted, steps));

    // The cells of one block.
    auto build_block = [&](const TermSparseMatrix<M, C>& matrix,
                           const std::vector<std::uint32_t>& clique) -> Result<MomentMatrix<M, C>> {
        const auto n = static_cast<std::uint32_t>(clique.size());
        Cells<M, C> cells(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
            build_progress::rows(i, n);
            const M row = matrix.basis[clique[i]].adjoint();
            for (std::uint32_t j = i; j < n; ++j) {
                const M& column = matrix.basis[clique[j]];
                Poly cell;
                if (matrix.moment_matrix) {
                    TESSARIN_TRY(auto product, multiply(row, column));
                    TESSARIN_TRY(cell, forms.of_uncached(product));
                } else {
                    typename Poly::Terms terms;
                    for (const auto& [m, c] : matrix.polynomial.terms()) {
                        TESSARIN_TRY(auto left, multiply(row, m));
                        TESSARIN_TRY(auto word, multiply(left, column));
                        TESSARIN_TRY(const auto* form, forms.of(word));
                        for (const auto& term : form->terms()) terms.push_back({term.monomial, c * term.coefficient});
                    }
                    cell = Poly::from_terms(std::move(terms));
                }
                for (const auto& [m, c] : cell.terms()) {
                    TESSARIN_TRY(auto r, moments.resolve(m, true, ""));
                    if (i == j && cell.size() > 1)
                        cells.add_hermitian_part(i, c, r);
                    else
                        cells.add(i, j, c, r, matrix.moment_matrix && cell.size() == 1);
                }
            }
        }
        auto built = std::move(cells).finish();
        for (const auto& e : built.entries()) moments.mark_present(e.monomial);
        return built;
    };

    // Moment matrix blocks, then localising blocks.
    std::map<MomentMatrixId, MomentMatrix<M, C>> first_blocks;
    for (std::size_t t = 0; t < matrices.size(); ++t) {
        const auto key = input.matrices[home[t]].key;
        const bool equality = !matrices[t].moment_matrix && t < sets.size() + equality_count;
        build_progress::enter(BuildPhase::Blocks, t + 1, matrices.size());
        for (std::size_t b = 0; b < blocks[t].size(); ++b) {
            TESSARIN_TRY(auto block, build_block(matrices[t], blocks[t][b]));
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

    // Written on canonical moments.
    auto canonical = [&](const Poly& p, const std::string& where) -> Result<Poly> {
        typename Poly::Terms terms;
        for (const auto& [m, c] : p.terms()) {
            TESSARIN_TRY(auto r, moments.resolve(m, false, where));
            if (!moments.present(r)) {
                return fail(
                    str_format("{} needs the moment {}, which no block of the relaxation holds: raise the level, "
                               "add monomials to the generating set or take a later step of term sparsity.",
                               where, m));
            }
            const C value = c * r.factor;
            if (r.through_adjoint && !r.real_valued)
                terms.push_back({r.key->adjoint(), value});
            else
                terms.push_back({*r.key, value});
        }
        return Poly::from_terms(std::move(terms));
    };

    {
        TESSARIN_TRY(auto difference, forms.of(objective - objective.adjoint()));
        if (!difference.empty()) {
            return fail(str_format(
                "The objective polynomial must be hermitian but its difference with its adjoint is {}.", difference));
        }
    }
    build_progress::enter(BuildPhase::Objective);
    TESSARIN_TRY(record.objective, canonical(objective, "The objective"));
    for (std::size_t index = 0; index < input.moment_equalities.size(); ++index) {
        auto& [p, value] = input.moment_equalities[index];
        TESSARIN_TRY(auto form, forms.of(p));
        TESSARIN_TRY(auto q, canonical(form, str_format("The moment equality at index {}", index)));
        record.moment_equalities.emplace_back(std::move(q), value);
    }
    for (std::size_t index = 0; index < input.moment_inequalities.size(); ++index) {
        auto& [p, value] = input.moment_inequalities[index];
        TESSARIN_TRY(auto form, forms.of(p));
        TESSARIN_TRY(auto q, canonical(form, str_format("The moment inequality at index {}", index)));
        record.moment_inequalities.emplace_back(std::move(q), value);
    }
    build_progress::enter(BuildPhase::AdjointRelations);
    for (const auto& [moment, adjoint] : moments.adjoint_relations()) {
        if (!moments.present(moment)) continue;
        auto written = canonical(adjoint, "");
        if (!written) continue;
        const M& m = *moment.key;
        Poly left = Poly::from_monomial(std::is_same_v<C, double> ? m : m.adjoint());
        Poly relation = left - *written;
        if (!relation.empty()) record.moment_equalities.emplace_back(std::move(relation), C{});
    }
    std::set<MomentMatrixId> ids;
    for (const auto& spec : input.matrices) ids.insert(spec.id);
    for (auto id : ids) record.moment_equalities.emplace_back(Poly::from_monomial(M::identity(id)), one<C>());
    TESSARIN_LOG(SdpRelaxation, Info, "Finished setting relaxation.");
    return {};
}

}  // namespace tessarin
