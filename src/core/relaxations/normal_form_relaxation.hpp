// normal_form_relaxation.hpp: relaxations built from normal forms under
// polynomial rules, with generating sets given as products of operator sets
// and moments shared between moment matrices.
//
// Generating sets. A moment matrix is described by blocks; a block is a
// sequence of factor sets (lists of monomials) and stands for every product of
// one factor from each set, in order. Level L over variables V is the blocks
// [V], [V, V], ..., L of them; "1 + AB" is [V], [A, B]; extra monomials are one
// block of one set. The generating set is the identity followed, block by
// block, by the monomials of the normal forms of the block's products that no
// earlier block gave, sorted within the block. A product whose normal form is
// 0 adds nothing. Under rules of commuting parties (confluent, see
// moment_matrix_build/party_rules.hpp) the same set is made word by word,
// each product from the normal form of its prefix (party_generating_set).
//
// Moments. Every cell (i, j) of a moment matrix is the normal form of
// adjoint(g_i) * g_j, a linear combination of monomials; each monomial m is
// written through a canonical moment, shared by all moment matrices of the
// relaxation:
//   - m itself, when m is already a moment;
//   - else k, when the normal form of adjoint(m) is c * k for a moment k:
//     <m> = conj(c) * conj(<k>), recorded at k's adjoint positions (or at its
//     positions when k is real-valued) with the coefficient times conj(c);
//   - else m becomes a new moment, real-valued in a real relaxation, and in a
//     complex one exactly when the normal form of adjoint(m) is m.
// The cells are visited in the upper triangle row by row, matrix after
// matrix, so the canonical moment is the first met. A diagonal cell holds
// the real part of each term of its normal form, whatever their number (the
// cell is real in every state, its terms need not be), with one exception
// kept for monomial rules: a diagonal cell that is one complex moment m with
// coefficient 1 lists its position among both m's positions and its adjoint
// positions, as the monomial build (get_relaxation) records it, so that the
// two front doors export the same matrices on monomial rules.
//
// Adjoint relations. When the normal form p of adjoint(m) for a moment m is
// not m itself (0, several terms, c * m with c != 1, or c * k for a moment k
// met after m), no cell states conj(<m>) = <p>; it is added as a moment
// equality (<m> = <p> in a real relaxation) when every moment of p is held,
// after the moment constraints and before the normalization. A cell that rewrites to 0
// holds nothing, and a monomial that is identically 0 is not a moment.
// Coefficients that meet at one position are summed; a sum that is exactly 0
// leaves the position, and a moment left without positions leaves the matrix
// (unless NormalFormInput::keep_zero_coefficients, as get_relaxation keeps
// them).
//
// Localising matrices. An operator constraint p goes to the first moment
// matrix whose operators (those of its generating set) include all of p's;
// its localising matrix is indexed by the elements of that generating set of
// degree at most D - ceil(deg p / 2), D the highest degree of the set, and its
// cells are the normal forms of adjoint(h_i) * p * h_j, which must be
// combinations of moments of the moment matrices.
//
// The objective and the moment constraints are brought to normal form and
// written on canonical moments (a monomial standing for the adjoint of a
// complex moment k is written as adjoint(k)); the objective as its real part.
// The record keeps the rules (SdpRelaxation::rules; its strategy is None and
// its substitution map empty): rewrite_by_rules and moment_of read any
// monomial through its normal form, as the record of substitutions does
// through its rewriting.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/build_progress.hpp"
#include "common/flat_index.hpp"
#include "common/log.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build/scaled_party_layout.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace tessarin {

template <MonomialType M>
struct GeneratingBlocks {
    MomentMatrixId key = 0;  // the key of the moment matrix in the relaxation
    MomentMatrixId id = 0;   // the moment matrix identifier of its monomials
    // Each block is a sequence of factor sets.
    std::vector<std::vector<std::vector<M>>> blocks;
};

template <MonomialType M, Coefficient C>
struct NormalFormInput {
    using Poly = Polynomial<M, C>;
    Poly objective;
    std::vector<GeneratingBlocks<M>> matrices;
    std::vector<Poly> operator_equalities;
    std::vector<Poly> operator_inequalities;
    std::vector<std::pair<Poly, C>> moment_equalities;
    std::vector<std::pair<Poly, double>> moment_inequalities;
    // The variables given for the matrices: with the operators of the blocks,
    // those the relaxation knows (a message names an operator outside them).
    std::vector<M> variables;
    // Whether a position whose coefficients sum to exactly 0 stays in its
    // matrix with coefficient 0 (the terms of an operator equality that
    // cancel there, as <AB> - <BA> in a real relaxation, where AB and BA are
    // one moment): get_relaxation keeps them, as its monomial build records
    // every term it meets; relax drops them, and a moment left without
    // positions leaves the matrix.
    bool keep_zero_coefficients = false;
    // The first moment matrix through a scaled layout of the moment-matrix
    // build when every rule's replacement is 0 or a scalar times a monomial
    // (moment_matrix_build/scaled_cells.hpp): the same matrix, its moments
    // made in the same order.
    bool scaled_cells = false;
};

namespace normal_form_detail {

using polynomial_rules_detail::MonomialHash;

// The generating set of one moment matrix from its blocks.
template <MonomialType M, Coefficient C, typename Interrupt>
Result<std::vector<M>> generating_set(const GeneratingBlocks<M>& spec, NormalForms<M, C>& forms,
                                      Interrupt& interrupted) {
    std::vector<M> set = {M::identity(spec.id)};
    std::unordered_set<M, MonomialHash> seen = {set[0]};
    std::uint64_t counter = 0;
    for (const auto& block : spec.blocks) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        std::vector<M> piece;
        bool empty_factor = block.empty();
        for (const auto& factors : block) empty_factor = empty_factor || factors.empty();
        if (empty_factor) continue;
        const std::size_t d = block.size();
        std::vector<std::size_t> digits(d, 0);
        for (;;) {
            M product = M::identity(spec.id);
            for (std::size_t k = 0; k < d; ++k) {
                TESSARIN_TRY(product, multiply(product, block[k][digits[k]]));
            }
            TESSARIN_TRY(const auto* form, forms.of(product));
            for (const auto& term : form->terms()) {
                if (seen.insert(term.monomial).second) piece.push_back(term.monomial);
            }
            if ((++counter & 4095) == 0) {
                if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
            }
            std::size_t k = d;
            while (k > 0 && ++digits[k - 1] == block[k - 1].size()) digits[--k] = 0;
            if (k == 0) break;
        }
        std::sort(piece.begin(), piece.end());
        set.insert(set.end(), piece.begin(), piece.end());
    }
    return set;
}

// The operators of a monomial (words for both kinds; a commutative word
// carries its exponent, which is dropped).
template <MonomialType M>
void collect_operators(const M& m, std::set<std::uint64_t>& out) {
    if constexpr (is_commutative_monomial_v<M>) {
        for (auto word : m.entries()) out.insert(word >> 8);
    } else {
        for (auto word : m.words()) out.insert(word);
    }
}

// Why `where` finds no moment for m: an operator of m outside `operators`
// (those the relaxation knows: a variable, or a party, left out), else a
// level too low (or, in a relaxation split into blocks, a step of term
// sparsity too early).
template <MonomialType M>
Error missing_moment(const std::string& where, const M& m, const std::vector<std::set<std::uint64_t>>& operators,
                     bool split = false) {
    std::set<std::uint64_t> own;
    collect_operators(m, own);
    for (const std::uint64_t word : own) {
        bool held = false;
        for (const auto& set : operators) held = held || set.contains(word);
        if (!held) {
            return fail(str_format(
                "{} needs the moment {}, but its operator {} is not among the variables of the relaxation: add {} to "
                "the variables (or to the moment matrix or clique that should hold it).",
                where, m, M::operator_type::from_packed(word), M::operator_type::from_packed(word)));
        }
    }
    if (split) {
        return fail(
            str_format("{} needs the moment {}, which no block of the relaxation holds: raise the level, add monomials "
                       "to the generating set or take a later step of term sparsity.",
                       where, m));
    }
    // A plain level L holds the products of two words of degree at most L.
    const unsigned needed = (unsigned{m.degree()} + 1) / 2;
    return fail(str_format(
        "{} needs the moment {} (degree {}), which no moment matrix of the relaxation holds: raise the level to a "
        "level of at least {}, or add monomials to the generating set.",
        where, m, unsigned{m.degree()}, needed));
}

// How a monomial is written through a canonical moment.
template <MonomialType M, Coefficient C>
struct Resolution {
    const M* key = nullptr;  // the canonical moment, owned by Moments
    std::uint32_t id = 0;    // its number among the canonical moments
    C factor{};              // <m> = factor * <key> or factor * conj(<key>)
    bool through_adjoint = false;
    bool real_valued = true;
};

template <MonomialType M>
std::uint64_t monomial_hash(const M& m) {
    return static_cast<std::uint64_t>(MonomialHash{}(m));
}

// The canonical moments, and the monomials written through the adjoint of
// one, in one open-addressing index.
template <MonomialType M, Coefficient C>
class Moments {
   public:
    // `operators`: those the relaxation knows, for the messages; `split`:
    // the relaxation is split into blocks (term sparsity), for the messages.
    Moments(NormalForms<M, C>& forms, const std::vector<std::set<std::uint64_t>>& operators, bool split = false)
        : forms_(&forms), operators_(&operators), split_(split) {}

    // Why `where` finds no moment for m.
    Error missing(const std::string& where, const M& m) const { return missing_moment(where, m, *operators_, split_); }

    // The resolution of `m`; a new moment when `allow_new`, else an error
    // naming `where` when m is no moment.
    Result<Resolution<M, C>> resolve(const M& m, bool allow_new, const std::string& where) {
        const std::uint64_t hash = monomial_hash(m);
        if (const auto* known = find(m, hash)) return known->resolution;
        TESSARIN_TRY(const auto* adjoint, forms_->of(m.adjoint()));
        if (adjoint->size() == 1) {
            const auto& [k, c] = adjoint->terms()[0];
            if (!(k == m)) {
                const Known* key = find(k, monomial_hash(k));
                if (key != nullptr && !key->resolution.through_adjoint) {
                    Resolution<M, C> r = key->resolution;
                    r.factor = conj(c);
                    r.through_adjoint = true;
                    remember(m, hash, r);
                    return r;
                }
            }
        }
        if (!allow_new) return missing(where, m);
        bool real_valued = true;
        if constexpr (!std::is_same_v<C, double>) {
            real_valued = adjoint->size() == 1 && adjoint->terms()[0].monomial == m &&
                          adjoint->terms()[0].coefficient == one<C>();
        }
        Resolution<M, C> r{nullptr, static_cast<std::uint32_t>(present_.size()), one<C>(), false, real_valued};
        present_.push_back(0);
        Known& known = remember(m, hash, r);
        known.resolution.key = &known.monomial;
        const bool self_adjoint =
            adjoint->size() == 1 && adjoint->terms()[0].monomial == m && adjoint->terms()[0].coefficient == one<C>();
        if (!self_adjoint) adjoint_relations_.push_back({known.resolution, *adjoint});
        return known.resolution;
    }

    // Makes `keys` the first moments, in order, in an empty index (a
    // scaled build's keys: none is written through the adjoint of another):
    // `self_adjoint[k]` whether the normal form of adjoint(keys[k]) is
    // keys[k] itself with coefficient 1, `adjoints` the normal forms of the
    // others' adjoints by key number, in order. Every key is present when
    // `present`.
    Status register_keys(std::vector<M> keys, const std::vector<std::uint8_t>& self_adjoint,
                         std::vector<std::pair<std::uint32_t, Polynomial<M, C>>> adjoints, bool present) {
        if (!known_.empty() || self_adjoint.size() != keys.size())
            return fail("Internal error: the keys of a scaled build are registered after other moments.");
        index_ = FlatIndex(keys.size());
        present_.assign(keys.size(), present ? 1 : 0);
        std::size_t next = 0;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const bool self = self_adjoint[k] != 0;
            const bool real_valued = std::is_same_v<C, double> || self;
            const Resolution<M, C> r{nullptr, static_cast<std::uint32_t>(k), one<C>(), false, real_valued};
            const std::uint64_t hash = monomial_hash(keys[k]);
            Known& known = remember(std::move(keys[k]), hash, r);
            known.resolution.key = &known.monomial;
            if (self) continue;
            if (next >= adjoints.size() || adjoints[next].first != k)
                return fail("Internal error: a key of a scaled build has no adjoint.");
            adjoint_relations_.push_back({known.resolution, std::move(adjoints[next++].second)});
        }
        return {};
    }

    // The moments m whose adjoint has a normal form p other than m itself,
    // with p: conj(<m>) = <p> holds in every state, and no cell states it
    // (p may be c * k for a moment k met later, which is then a moment of its
    // own; when k is written through m instead, the relation is empty).
    struct AdjointRelation {
        Resolution<M, C> moment;
        Polynomial<M, C> adjoint;
    };
    const std::vector<AdjointRelation>& adjoint_relations() const { return adjoint_relations_; }

    // Marks a moment as present in some finished moment matrix.
    void mark_present(const M& m) {
        if (const auto* known = find(m, monomial_hash(m))) present_[known->resolution.id] = 1;
    }
    bool present(const Resolution<M, C>& r) const { return present_[r.id] != 0; }

   private:
    struct Known {
        M monomial;
        Resolution<M, C> resolution;
    };

    const Known* find(const M& m, std::uint64_t hash) const {
        const auto at = index_.find(hash, [&](std::uint32_t p) { return known_[p].monomial == m; });
        return at == FlatIndex::kNone ? nullptr : &known_[at];
    }
    Known& remember(M m, std::uint64_t hash, const Resolution<M, C>& r) {
        index_.insert(hash, static_cast<std::uint32_t>(known_.size()));
        known_.push_back(Known{std::move(m), r});
        return known_.back();
    }

    NormalForms<M, C>* forms_;
    const std::vector<std::set<std::uint64_t>>* operators_;
    bool split_;
    std::deque<Known> known_;  // a deque: resolutions point to its monomials
    FlatIndex index_;
    std::vector<char> present_;  // by moment number
    std::vector<AdjointRelation> adjoint_relations_;
};

// A moment or localising matrix under construction.
template <MonomialType M, Coefficient C>
class Cells {
   public:
    using Entry = MomentEntry<M, C>;

    // `keep_zeros`: positions whose coefficients sum to exactly 0 stay.
    explicit Cells(std::size_t size, bool keep_zeros = false) : size_(size), keep_zeros_(keep_zeros) {}

    // Adds coefficient * (the monomial resolved as r) at (i, j), and the
    // conjugate at (j, i) when i != j or `mirror_diagonal` (a diagonal cell
    // that is one complex moment: its conjugate is recorded too, as monomial
    // rules that are not closed under adjoints have always done).
    void add(std::uint32_t i, std::uint32_t j, C coefficient, const Resolution<M, C>& r, bool mirror_diagonal = false) {
        if (r.id >= entry_of_.size()) entry_of_.resize(std::max<std::size_t>(r.id + 1, 2 * entry_of_.size()), kNoEntry);
        std::uint32_t& at = entry_of_[r.id];
        if (at == kNoEntry) {
            at = static_cast<std::uint32_t>(entries_.size());
            entries_.push_back(Entry{*r.key, {}, {}, !r.real_valued});
        }
        Entry& e = entries_[at];
        const C value = coefficient * r.factor;
        std::vector<Position<C>>* first = &e.positions;
        std::vector<Position<C>>* second = &e.positions;
        if (!r.real_valued) {
            if (r.through_adjoint) {
                first = &e.adjoint_positions;
            } else {
                second = &e.adjoint_positions;
            }
        }
        first->push_back({i, j, value});
        if (i != j || (mirror_diagonal && first != second)) second->push_back({j, i, conj(value)});
    }

    // Adds the hermitian part of coefficient * (the monomial resolved as r)
    // on the diagonal cell (i, i): the cell is real in every state, but a
    // term with a complex coefficient or moment is not on its own (as <X P>
    // in X^2 P^2 - 2i X P under P X -> X P - i, or c <m> alone on a complex
    // moment m), so the cell holds the real part of each term, once.
    void add_hermitian_part(std::uint32_t i, C coefficient, const Resolution<M, C>& r) {
        if (r.real_valued) {
            Resolution<M, C> unit = r;
            unit.factor = one<C>();
            const C value = to_coefficient<C>(real_of(coefficient * r.factor));
            if (!is_exact_zero(value)) add(i, i, value, unit);
        } else {
            add(i, i, coefficient * to_coefficient<C>(0.5), r, true);
        }
    }

    MomentMatrix<M, C> finish() && {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.monomial < b.monomial; });
        std::vector<Entry> kept;
        kept.reserve(entries_.size());
        for (auto& e : entries_) {
            normalise(e.positions, keep_zeros_);
            normalise(e.adjoint_positions, keep_zeros_);
            if (e.positions.empty() && e.adjoint_positions.empty()) continue;
            kept.push_back(std::move(e));
        }
        return MomentMatrix<M, C>(size_, std::move(kept));
    }

   private:
    static double real_of(double c) { return c; }
    static double real_of(Complex64 c) { return c.re; }
    static void normalise(std::vector<Position<C>>& positions, bool keep_zeros) {
        std::stable_sort(positions.begin(), positions.end(), [](const Position<C>& a, const Position<C>& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
        std::size_t out = 0;
        for (std::size_t i = 0; i < positions.size();) {
            Position<C> merged = positions[i];
            std::size_t j = i + 1;
            for (; j < positions.size() && positions[j].row == merged.row && positions[j].column == merged.column; ++j)
                merged.coefficient = merged.coefficient + positions[j].coefficient;
            if (keep_zeros || !is_exact_zero(merged.coefficient)) positions[out++] = merged;
            i = j;
        }
        positions.resize(out);
    }

    static constexpr std::uint32_t kNoEntry = FlatIndex::kNone;
    std::size_t size_;
    bool keep_zeros_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> entry_of_;  // by moment number
};

// ---------------------------------------------------------------------------
// The steps of a build, shared by build_normal_form_relaxation (below) and
// build_term_sparse_relaxation (relaxations/term_sparse_relaxation.hpp).

// Every operator the relaxation knows of: those of the variables and of the
// blocks of its moment matrices, with their adjoints (one set).
template <MonomialType M, Coefficient C>
std::vector<std::set<std::uint64_t>> known_operators(const NormalFormInput<M, C>& input) {
    std::vector<std::set<std::uint64_t>> known(1);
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
    return known;
}

// Per moment matrix: its generating set, the operators of that set (with
// their adjoints) and its highest degree.
template <MonomialType M>
struct GeneratingSets {
    std::vector<std::vector<M>> sets;
    std::vector<std::set<std::uint64_t>> operators;
    std::vector<unsigned> top_degree;
};

// With `rules` (those of `forms`), a set under rules of commuting parties is
// made word by word (party_generating_set): the same set.
template <MonomialType M, Coefficient C, typename Interrupt>
Result<GeneratingSets<M>> generating_sets(const std::vector<GeneratingBlocks<M>>& specs, NormalForms<M, C>& forms,
                                          Interrupt& interrupted, const PolynomialRules<M, C>* rules = nullptr) {
    GeneratingSets<M> out;
    for (const auto& spec : specs) {
        build_progress::enter(BuildPhase::GeneratingSets, out.sets.size() + 1, specs.size());
        std::vector<M> set;
        std::optional<Status> by_words;
        if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
            if (rules != nullptr)
                by_words = moment_matrix_detail::party_generating_set<C>(spec.blocks, spec.id, *rules, forms,
                                                                         interrupted, set);
        }
        if (by_words) {
            TESSARIN_CHECK(std::move(*by_words));
        } else {
            TESSARIN_TRY(set, generating_set(spec, forms, interrupted));
        }
        std::set<std::uint64_t> ops;
        unsigned degree = 0;
        for (const auto& g : set) {
            collect_operators(g, ops);
            collect_operators(g.adjoint(), ops);
            degree = std::max<unsigned>(degree, g.degree());
        }
        out.operators.push_back(std::move(ops));
        out.top_degree.push_back(degree);
        out.sets.push_back(std::move(set));
    }
    return out;
}

// An operator constraint placed in a moment matrix: its normal form p, the
// first moment matrix whose operators include all of p's (and whose
// identifier is p's), and the basis of its localising matrix there.
template <MonomialType M, Coefficient C>
struct PlacedConstraint {
    Polynomial<M, C> polynomial;
    std::size_t matrix = 0;
    std::vector<M> basis;
};

template <MonomialType M, Coefficient C>
Result<PlacedConstraint<M, C>> place_constraint(const char* kind, std::size_t index, const Polynomial<M, C>& constraint,
                                                const std::vector<GeneratingBlocks<M>>& specs,
                                                const GeneratingSets<M>& sets, const std::set<std::uint64_t>& known,
                                                NormalForms<M, C>& forms) {
    TESSARIN_TRY(auto p, forms.of(constraint));
    std::set<std::uint64_t> ops;
    for (const auto& term : p.terms()) collect_operators(term.monomial, ops);
    const auto id = p.get_unique_moment_matrix_id();
    std::size_t t = 0;
    for (; t < sets.sets.size(); ++t) {
        if (id && *id != specs[t].id) continue;
        if (std::includes(sets.operators[t].begin(), sets.operators[t].end(), ops.begin(), ops.end())) break;
    }
    for (const std::uint64_t word : ops) {
        if (!known.contains(word)) {
            return fail(str_format(
                "The operator {} constraint at index {} ({}) involves the operator {}, which is not among the "
                "variables of the relaxation: add it to the variables.",
                kind, index, p, M::operator_type::from_packed(word)));
        }
    }
    if (t == sets.sets.size()) {
        return fail(
            str_format("The operator {} constraint at index {} ({}) involves operators that no moment matrix holds "
                       "together: give a moment matrix (or clique) that contains all of its variables.",
                       kind, index, p));
    }
    const unsigned degree = p.degree();
    if (degree > 2 * sets.top_degree[t]) {
        return fail(
            str_format("The operator {} constraint at index {} has degree {}, more than twice the highest degree {} of "
                       "the generating set of its moment matrix: its localising matrix would be meaningless. Use a "
                       "level of at least {}.",
                       kind, index, degree, sets.top_degree[t], (degree + 1) / 2));
    }
    const unsigned local = sets.top_degree[t] - (degree + 1) / 2;
    std::vector<M> h;
    for (const auto& g : sets.sets[t])
        if (g.degree() <= local) h.push_back(g);
    return PlacedConstraint<M, C>{std::move(p), t, std::move(h)};
}

// The matrix of `polynomial` on the elements of `basis` at the positions
// `rows` (all of them when null): a moment matrix when `moment_matrix` (the
// polynomial, the identity, is then not read), else a localising matrix. Its
// cell (i, j) is the normal form of adjoint(b_i) * polynomial * b_j written
// through canonical moments, a diagonal cell as its real part. With
// `new_moments` a monomial that no moment stands for becomes one; without,
// it fails naming `where`, as does a moment that no finished matrix holds.
// The moments of the result are marked present; `interrupted()` is polled
// per row. `keep_zeros`: NormalFormInput::keep_zero_coefficients.
template <MonomialType M, Coefficient C, typename Interrupt>
Result<MomentMatrix<M, C>> build_matrix(const std::vector<M>& basis, const std::vector<std::uint32_t>* rows,
                                        const Polynomial<M, C>& polynomial, bool moment_matrix, bool new_moments,
                                        const std::string& where, Moments<M, C>& moments, NormalForms<M, C>& forms,
                                        Interrupt& interrupted, bool keep_zeros) {
    using Poly = Polynomial<M, C>;
    const auto n = static_cast<std::uint32_t>(rows != nullptr ? rows->size() : basis.size());
    auto element = [&](std::uint32_t i) -> const M& { return rows != nullptr ? basis[(*rows)[i]] : basis[i]; };
    Cells<M, C> cells(n, keep_zeros);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        build_progress::rows(i, n);
        const M row = element(i).adjoint();
        for (std::uint32_t j = i; j < n; ++j) {
            Poly cell;
            if (moment_matrix) {
                TESSARIN_TRY(auto product, multiply(row, element(j)));
                TESSARIN_TRY(cell, forms.of_uncached(product));
            } else {
                typename Poly::Terms terms;
                for (const auto& [m, c] : polynomial.terms()) {
                    TESSARIN_TRY(auto left, multiply(row, m));
                    TESSARIN_TRY(auto word, multiply(left, element(j)));
                    TESSARIN_TRY(const auto* form, forms.of(word));
                    for (const auto& term : form->terms()) terms.push_back({term.monomial, c * term.coefficient});
                }
                cell = Poly::from_terms(std::move(terms));
            }
            for (const auto& [m, c] : cell.terms()) {
                TESSARIN_TRY(auto r, moments.resolve(m, new_moments, where));
                if (!new_moments && !moments.present(r)) return moments.missing(where, m);
                if (i != j)
                    cells.add(i, j, c, r);
                else if (moment_matrix && cell.size() == 1 && c == one<C>() && !r.real_valued)
                    cells.add(i, i, c, r, true);  // as the monomial build records it
                else
                    cells.add_hermitian_part(i, c, r);
            }
        }
    }
    auto matrix = std::move(cells).finish();
    for (const auto& e : matrix.entries()) moments.mark_present(e.monomial);
    return matrix;
}

// p written on canonical moments: a monomial standing for the adjoint of a
// complex moment k is written as adjoint(k). With `real_part`, the real part
// of p: c <k> becomes Re(c) <k> on a real-valued moment, and
// (c <k> + conj(c) conj(<k>)) / 2 on a complex one. A hermitian objective
// equals its real part in every state; written so, it is real-valued term by
// term even where its realness needs the adjoint relations (2i <AB> under
// B A -> -A B). A moment that no finished matrix holds fails naming `where`.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> on_canonical_moments(const Polynomial<M, C>& p, Moments<M, C>& moments,
                                              const std::string& where, bool real_part = false) {
    typename Polynomial<M, C>::Terms terms;
    for (const auto& [m, c] : p.terms()) {
        TESSARIN_TRY(auto r, moments.resolve(m, false, where));
        if (!moments.present(r)) return moments.missing(where, m);
        const C value = c * r.factor;
        const M written = r.through_adjoint && !r.real_valued ? r.key->adjoint() : *r.key;
        if constexpr (!std::is_same_v<C, double>) {
            if (real_part) {
                if (r.real_valued) {
                    if (value.re != 0.0) terms.push_back({written, C{value.re, 0.0}});
                } else {
                    terms.push_back({written, value * C{0.5, 0.0}});
                    terms.push_back({written.adjoint(), conj(value) * C{0.5, 0.0}});
                }
                continue;
            }
        }
        terms.push_back({written, value});
    }
    return Polynomial<M, C>::from_terms(std::move(terms));
}

// The objective (its normal form `objective`, which must be hermitian) as
// its real part, then the moment equalities and inequalities, the adjoint
// relations and the normalization <I> = 1 of every moment matrix identifier,
// into the record, once its matrices are built.
template <MonomialType M, Coefficient C>
Status write_objective_and_moment_constraints(SdpRelaxation<M, C>& record, const Polynomial<M, C>& objective,
                                              const NormalFormInput<M, C>& input, Moments<M, C>& moments,
                                              NormalForms<M, C>& forms) {
    using Poly = Polynomial<M, C>;
    {
        TESSARIN_TRY(auto difference, forms.of(objective - objective.adjoint()));
        if (!difference.empty()) {
            return fail(str_format(
                "The objective polynomial must be hermitian but its difference with its adjoint is {}.", difference));
        }
    }
    TESSARIN_TRY(record.objective, on_canonical_moments(objective, moments, "The objective", true));
    for (std::size_t index = 0; index < input.moment_equalities.size(); ++index) {
        const auto& [p, value] = input.moment_equalities[index];
        TESSARIN_TRY(auto form, forms.of(p));
        TESSARIN_TRY(auto q, on_canonical_moments(form, moments, str_format("The moment equality at index {}", index)));
        record.moment_equalities.emplace_back(std::move(q), value);
    }
    for (std::size_t index = 0; index < input.moment_inequalities.size(); ++index) {
        const auto& [p, value] = input.moment_inequalities[index];
        TESSARIN_TRY(auto form, forms.of(p));
        TESSARIN_TRY(auto q,
                     on_canonical_moments(form, moments, str_format("The moment inequality at index {}", index)));
        record.moment_inequalities.emplace_back(std::move(q), value);
    }
    // conj(<m>) = <normal form of adjoint(m)> for the moments whose adjoint is
    // no single other moment, where every moment of that normal form is held.
    build_progress::enter(BuildPhase::AdjointRelations);
    for (const auto& [moment, adjoint] : moments.adjoint_relations()) {
        if (!moments.present(moment)) continue;
        auto written = on_canonical_moments(adjoint, moments, "");
        if (!written) continue;
        const M& m = *moment.key;
        Poly left = Poly::from_monomial(std::is_same_v<C, double> ? m : m.adjoint());
        Poly relation = left - *written;
        if (!relation.empty()) record.moment_equalities.emplace_back(std::move(relation), C{});
    }
    std::set<MomentMatrixId> ids;
    for (const auto& spec : input.matrices) ids.insert(spec.id);
    for (auto id : ids) record.moment_equalities.emplace_back(Poly::from_monomial(M::identity(id)), one<C>());
    return {};
}

}  // namespace normal_form_detail

// Fills `record` (empty) from the input. `interrupted()` is polled per block,
// every 4096 products and per matrix row.
template <MonomialType M, Coefficient C, typename Interrupt>
Status build_normal_form_relaxation(SdpRelaxation<M, C>& record, NormalFormInput<M, C> input,
                                    const PolynomialRules<M, C>& rules, Interrupt&& interrupted) {
    using Poly = Polynomial<M, C>;
    using namespace normal_form_detail;
    record.substitution_strategy = RewritingStrategy::None;
    record.rules = std::make_shared<const PolynomialRules<M, C>>(rules);
    if (input.matrices.empty()) return fail("A relaxation needs at least one moment matrix.");
    std::set<MomentMatrixId> keys;
    for (const auto& spec : input.matrices)
        if (!keys.insert(spec.key).second) return fail(str_format("Two moment matrices have the key {}.", spec.key));
    NormalForms<M, C> forms(rules, kMaxRuleSubstitutions, InterruptRef(interrupted));
    const auto known = known_operators(input);
    Moments<M, C> moments(forms, known);
    TESSARIN_TRY(auto sets, generating_sets(input.matrices, forms, interrupted, &rules));

    // Moment matrices: the first through a scaled layout of the moment-matrix
    // build when asked and the rules allow, the others cell by cell.
    const Poly identity;  // not read for a moment matrix
    for (std::size_t t = 0; t < sets.sets.size(); ++t) {
        const auto key = input.matrices[t].key;
        record.localising_moment_matrices_equalities[key];
        record.localising_moment_matrices_inequalities[key];
        build_progress::enter(BuildPhase::MomentMatrix, t + 1, sets.sets.size());
        if (t == 0 && input.scaled_cells) {
            if (auto scaled = build_scaled_moment_matrix(sets.sets[t], rules, forms, interrupted)) {
                if (!*scaled) return Error(std::move(*scaled).error());
                auto& built = **scaled;
                // The party layout's keys become the first moments at once,
                // with their adjoints' normal forms from its tables; the
                // plain layout's one by one, each checked to be new.
                if (built.adjoints_known) {
                    TESSARIN_CHECK(moments.register_keys(std::move(built.keys), built.self_adjoint,
                                                         std::move(built.adjoints), built.every_key_present));
                } else {
                    for (const auto& made : built.keys) {
                        TESSARIN_TRY(auto r, moments.resolve(made, true, ""));
                        if (r.through_adjoint || !(*r.key == made))
                            return fail(
                                str_format("Internal error: the scaled build made {} a moment out of order.", made));
                    }
                }
                if (!built.adjoints_known || !built.every_key_present)
                    for (const auto& e : built.matrix.entries()) moments.mark_present(e.monomial);
                record.moment_matrices.emplace(key, std::move(built.matrix));
                continue;
            }
        }
        TESSARIN_TRY(auto matrix, build_matrix(sets.sets[t], nullptr, identity, true, true, "", moments, forms,
                                               interrupted, input.keep_zero_coefficients));
        record.moment_matrices.emplace(key, std::move(matrix));
    }

    // Localising matrices, on the moments of the moment matrices.
    auto localising = [&](const char* kind, const std::vector<Poly>& constraints,
                          std::map<MomentMatrixId, std::vector<Poly>>& groups,
                          std::map<MomentMatrixId, std::vector<MomentMatrix<M, C>>>& out) -> Status {
        for (std::size_t index = 0; index < constraints.size(); ++index) {
            build_progress::enter(BuildPhase::LocalisingMatrix, index + 1, constraints.size());
            TESSARIN_TRY(auto placed,
                         place_constraint(kind, index, constraints[index], input.matrices, sets, known[0], forms));
            const std::string where =
                str_format("The localising matrix of the operator {} constraint at index {}", kind, index);
            TESSARIN_TRY(auto matrix, build_matrix(placed.basis, nullptr, placed.polynomial, false, false, where,
                                                   moments, forms, interrupted, input.keep_zero_coefficients));
            const auto key = input.matrices[placed.matrix].key;
            out[key].push_back(std::move(matrix));
            groups[key].push_back(std::move(placed.polynomial));
        }
        return {};
    };
    TESSARIN_CHECK(localising("equality", input.operator_equalities, record.equalities,
                              record.localising_moment_matrices_equalities));
    TESSARIN_CHECK(localising("inequality", input.operator_inequalities, record.inequalities,
                              record.localising_moment_matrices_inequalities));

    build_progress::enter(BuildPhase::Objective);
    TESSARIN_TRY(auto objective, forms.of(input.objective));
    TESSARIN_CHECK(write_objective_and_moment_constraints(record, objective, input, moments, forms));
    for (std::size_t t = 0; t < sets.sets.size(); ++t)
        record.generating_sets.emplace(input.matrices[t].key, std::move(sets.sets[t]));
    TESSARIN_LOG(SdpRelaxation, Info, "Finished setting relaxation.");
    return {};
}

}  // namespace tessarin
