// scaled_party_layout.hpp: the party layout for rules whose replacements are
// a scalar times a monomial (build_scaled_parties), and the entry to the
// scaled layouts (build_scaled_moment_matrix).
//
// Precondition: the rules are commutation rules of parties plus confluent
// rules within single parties with unit coefficients (1, i, -1, -i) or 0
// (party_rules.hpp), at least two parties, every operator of the generating
// set in a party with its adjoint and no projector in a party with rules,
// every generating word in normal form, the rewritten adjoint pairing words
// (an involution) and keys within 64 bits; otherwise build_scaled_parties
// returns nothing and the plain scaled layout (scaled_cells.hpp) builds the
// matrix. A cell is then, as in the monomial party layout, the tuple of its
// parties' keys, and its phase the sum of its parties' phases (PartyTables):
// no product is formed and nothing is rewritten per cell. Held to the plain
// scaled layout by tests/cpp/test_moment_matrix_build.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/large_allocator.hpp"
#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/moment_matrix_build/pair_index.hpp"
#include "relaxations/moment_matrix_build/party_layout.hpp"
#include "relaxations/moment_matrix_build/party_rules.hpp"
#include "relaxations/moment_matrix_build/party_tables.hpp"
#include "relaxations/moment_matrix_build/scaled_cells.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// i^k for k = 0..3.
template <typename C>
C unit_of_phase(std::uint32_t phase) {
    if constexpr (std::is_same_v<C, Complex64>) {
        constexpr Complex64 units[4] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
        return units[phase & 3u];
    } else {
        return (phase & 2u) != 0 ? -1.0 : 1.0;  // a real build has phases 0 and 2 only
    }
}

// The normal form of a word of one party through `forms`, the rewriter of the
// build from normal forms (only the party's rules can match it); `failed` is
// set when rewriting fails.
template <typename C>
PartyNormalForm party_normal_form(NormalForms<NonCommutativeMonomial, C>& forms, MomentMatrixId id, bool& failed) {
    using M = NonCommutativeMonomial;
    return [&forms, &failed, id](std::vector<std::uint64_t>& words, std::uint32_t& phase) {
        auto m = M::identity(id);
        m.words().append(words.data(), words.data() + words.size());
        auto form = forms.of(m);
        if (!form) {
            failed = true;
            return false;
        }
        const auto& p = **form;
        if (p.empty()) {
            phase += kZeroPhase;
            words.clear();
            return true;
        }
        const auto unit = phase_of(p.terms()[0].coefficient);
        if (!unit || p.terms()[0].monomial.moment_matrix_id() != id) return false;
        phase += *unit;
        const auto& w = p.terms()[0].monomial.words();
        words.assign(w.begin(), w.end());
        return true;
    };
}

// The rules as word rules with unit phases, split into parties
// (split_party_rules), every word of one party brought to normal form through
// `forms` (only the party's rules can match it); nothing when they do not
// split so, or rewriting failed.
template <typename C>
std::optional<PartyRuleSplit> scaled_party_split(const PolynomialRules<NonCommutativeMonomial, C>& polynomial_rules,
                                                 NormalForms<NonCommutativeMonomial, C>& forms, MomentMatrixId id) {
    std::vector<WordRule> rules;
    for (const auto& rule : polynomial_rules.rules()) {
        WordRule word_rule;
        word_rule.pattern.assign(rule.pattern.words().begin(), rule.pattern.words().end());
        word_rule.pattern_id = rule.pattern.moment_matrix_id();
        if (rule.replacement.empty()) {
            word_rule.replacement_id = word_rule.pattern_id;
            word_rule.phase = kZeroPhase;
        } else {
            if (rule.replacement.size() != 1) return std::nullopt;
            const auto& term = rule.replacement.terms()[0];
            const auto phase = phase_of(term.coefficient);
            if (!phase) return std::nullopt;
            word_rule.replacement.assign(term.monomial.words().begin(), term.monomial.words().end());
            word_rule.replacement_id = term.monomial.moment_matrix_id();
            word_rule.phase = *phase;
        }
        rules.push_back(std::move(word_rule));
    }
    bool failed = false;
    const PartyNormalForm normal_form = party_normal_form(forms, id, failed);
    std::optional<PartyRuleSplit> split = split_party_rules(rules, normal_form);
    if (!split || failed) return std::nullopt;
    return split;
}

// The scaled party layout (see the top of this file).
template <typename C, typename Interrupt>
std::optional<Result<ScaledBuild<NonCommutativeMonomial, C>>> build_scaled_parties(
    const std::vector<NonCommutativeMonomial>& generating_set,
    const PolynomialRules<NonCommutativeMonomial, C>& polynomial_rules, NormalForms<NonCommutativeMonomial, C>& forms,
    Interrupt&& interrupted) {
    using M = NonCommutativeMonomial;
    using Built = Result<ScaledBuild<M, C>>;
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    if (n == 0 || polynomial_rules.empty()) return std::nullopt;
    const MomentMatrixId id = generating_set[0].moment_matrix_id();
    std::optional<PartyRuleSplit> split = scaled_party_split(polynomial_rules, forms, id);
    if (!split) return std::nullopt;
    bool failed = false;
    const PartyNormalForm normal_form = party_normal_form(forms, id, failed);
    const CommutationGroups& groups = split->groups;

    // The party of every operator, checked; every word in normal form.
    std::uint32_t parties = 0;
    for (const auto& g : generating_set) {
        if (g.size() > 127) return std::nullopt;
        for (const std::uint64_t w : g.words()) {
            const auto party = groups.find(w);
            if (party == CommutationGroups::kNoGroup ||
                groups.find(NonCommutativeOperator::from_packed(w).adjoint().packed()) != party)
                return std::nullopt;
            if (split->ruled[party] != 0 && NonCommutativeOperator::from_packed(w).is_projector()) return std::nullopt;
            parties = std::max(parties, party + 1);
        }
        auto form = forms.of(g);
        if (!form) return std::nullopt;
        const auto& p = **form;
        if (p.size() != 1 || !(p.terms()[0].monomial == g) || !(p.terms()[0].coefficient == one<C>()))
            return std::nullopt;
    }
    if (parties < 2) return std::nullopt;
    std::optional<PartyTables> made =
        make_party_tables(generating_set, groups, parties, true, &split->ruled, &normal_form);
    if (!made || failed) return std::nullopt;
    const PartyTables& tables = *made;
    if (!tables.involution()) return std::nullopt;

    // The cells, row by row: a key found as itself or through its adjoint
    // by one probe of the pair index (see record_pair_rows), the cell's value
    // as a phase, and zero cells.
    CellRecord record(n);
    LargeVector<std::uint64_t> first_keys, first_adjoints;
    LargeVector<std::uint8_t> has_adjoint, adjoint_phase_of_key;
    LargeVector<std::uint8_t> phase_of_cell(std::size_t{n} * (n + 1) / 2);
    std::vector<std::uint8_t> unit(n, 0);
    bool zeros = false;
    {
        PairIndex index(std::size_t{n} * (n + 1) / 8 + 16);
        std::vector<std::uint64_t> keys(n), adjoints(n), hashes(n);
        std::vector<std::uint32_t> phases(n), adjoint_phases(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (auto stop = interrupted(); !stop) return Built(Error(std::move(stop).error()));
            tables.row_keys(i, n, keys.data(), adjoints.data());
            tables.row_phases(i, n, phases.data(), adjoint_phases.data());
            for (std::uint32_t j = i; j < n; ++j) hashes[j] = PairIndex::hash(keys[j], adjoints[j]);
            for (std::uint32_t j = i; j < std::min(n, i + kPrefetchDistance); ++j) index.prefetch(hashes[j]);
            std::uint32_t* cells = record.row(i);
            std::uint8_t* cell_phases = phase_of_cell.data() + cell_index(n, i, i);
            for (std::uint32_t j = i; j < n; ++j) {
                if (j + kPrefetchDistance < n) index.prefetch(hashes[j + kPrefetchDistance]);
                if (phases[j] >= kZeroPhase) {
                    cells[j - i] = kZeroCell;
                    zeros = true;
                    continue;
                }
                if (i == j) unit[i] = (phases[j] & 3u) == 0 ? 1 : 0;
                std::uint32_t at = index.find(hashes[j], keys[j], adjoints[j]);
                if (at == FlatIndex::kNone) {
                    const auto entry = static_cast<std::uint32_t>(first_keys.size());
                    first_keys.push_back(keys[j]);
                    first_adjoints.push_back(adjoints[j]);
                    adjoint_phase_of_key.push_back(static_cast<std::uint8_t>(adjoint_phases[j] & 3u));
                    has_adjoint.push_back(
                        complex_valued && !(adjoints[j] == keys[j] && (adjoint_phases[j] & 3u) == 0) ? 1 : 0);
                    index.insert(hashes[j], keys[j], entry);
                    at = 2 * entry;
                }
                cells[j - i] = at;
                // Through the adjoint: c * conj(c') = i^(p - q).
                cell_phases[j - i] =
                    static_cast<std::uint8_t>(((at & 1u) != 0 ? phases[j] - adjoint_phases[j] : phases[j]) & 3u);
            }
        }
    }

    // The keys, and the normal forms of their adjoints, which the tables
    // hold: handed to the build from normal forms with the keys, so that it
    // makes them its moments without rewriting them again.
    ScaledBuild<M, C> built;
    built.keys.reserve(first_keys.size());
    built.adjoints_known = true;
    built.self_adjoint.resize(first_keys.size());
    std::vector<std::uint64_t> words;
    auto monomial_of = [&](std::uint64_t key) {
        tables.words_of(key, words);
        auto m = M::identity(id);
        m.words().append(words.data(), words.data() + words.size());
        return m;
    };
    for (std::size_t k = 0; k < first_keys.size(); ++k) {
        built.keys.push_back(monomial_of(first_keys[k]));
        const bool self = first_adjoints[k] == first_keys[k] && adjoint_phase_of_key[k] == 0;
        built.self_adjoint[k] = self ? 1 : 0;
        if (!self)
            built.adjoints.emplace_back(static_cast<std::uint32_t>(k),
                                        Polynomial<M, C>::from_monomial(monomial_of(first_adjoints[k]),
                                                                        unit_of_phase<C>(adjoint_phase_of_key[k])));
    }
    if (zeros) number_zero_cells(record, first_keys.size());
    typename MomentMatrix<M, C>::Storage storage;
    if (auto packed = packed_party_keys(tables, first_keys, has_adjoint, id))
        storage = place_packed<M, C>(record, std::move(*packed), 1, zeros);
    else
        storage = place_cells<M, C>(record, keys_of(tables, first_keys, has_adjoint, id), 1, zeros);
    bool dropped = false;
    built.matrix = finish_scaled<M, C>(
        record, std::move(storage),
        [&](std::uint32_t i, std::uint32_t j) { return unit_of_phase<C>(phase_of_cell[cell_index(n, i, j)]); },
        [&](std::uint32_t i) { return unit[i] != 0; }, &dropped);
    built.every_key_present = !dropped;
    return Built(std::move(built));
}

// The generating set of `blocks`, into `set` (GeneratingBlocks::blocks in
// normal_form_relaxation.hpp: the identity, then block by block the
// monomials of the normal forms of the block's products that no earlier block
// gave, sorted within the block) under rules that split into parties
// (scaled_party_split), every factor a word of operators of moment matrix
// `id` in parties, no projector among them, no product longer than 255
// operators; nothing otherwise, or when rewriting fails (the build from
// normal forms then forms every product and reports the failure).
//
// The products of a block are made factor set by factor set, each from the
// normal forms of the products of the factor sets before it, and the products
// of a block whose factor sets begin with those of the block before it from
// that block's: under these rules the whole rule set is confluent
// (party_rules.hpp), so the normal form of w * x is that of
// normal_form(w) * x, and a product whose prefix vanishes vanishes. A normal
// form u is its parties' words in group order, each in normal form within its
// party, so that of u * x, x of party p, is u with party p's word w replaced
// by the normal form of w * x: only w * x is rewritten, and its coefficient,
// a unit, does not matter here. Equal to the set from every product's normal
// form (held so by tests/cpp/test_moment_matrix_build.cpp).
template <typename C, typename Interrupt>
std::optional<Status> party_generating_set(const std::vector<std::vector<std::vector<NonCommutativeMonomial>>>& blocks,
                                           MomentMatrixId id, const PolynomialRules<NonCommutativeMonomial, C>& rules,
                                           NormalForms<NonCommutativeMonomial, C>& forms, Interrupt& interrupted,
                                           std::vector<NonCommutativeMonomial>& set) {
    using M = NonCommutativeMonomial;
    using Hash = polynomial_rules_detail::MonomialHash;
    if (rules.empty()) return std::nullopt;
    for (const auto& block : blocks) {
        unsigned degree = 0;
        for (const auto& factors : block) {
            unsigned longest = 0;
            for (const auto& f : factors) {
                if (f.moment_matrix_id() != id) return std::nullopt;
                longest = std::max<unsigned>(longest, f.size());
                for (const std::uint64_t w : f.words()) {
                    const auto op = NonCommutativeOperator::from_packed(w);
                    if (op.is_projector() || op.moment_matrix_id() != id) return std::nullopt;
                }
            }
            degree += longest;
        }
        if (degree > 255) return std::nullopt;
    }
    std::optional<PartyRuleSplit> split = scaled_party_split(rules, forms, id);
    if (!split) return std::nullopt;
    const CommutationGroups& groups = split->groups;
    for (const auto& block : blocks)
        for (const auto& factors : block)
            for (const auto& f : factors)
                for (const std::uint64_t w : f.words())
                    if (groups.find(w) == CommutationGroups::kNoGroup) return std::nullopt;

    // u * x in normal form into `out`; false when it vanishes, or (with
    // `failed` set) when rewriting fails.
    bool failed = false;
    std::vector<std::uint64_t> segment;
    auto extend = [&](const M& u, std::uint64_t x, M& out) {
        const std::uint32_t party = groups.find(x);
        const auto& words = u.words();
        const auto length = static_cast<std::uint32_t>(words.size());
        std::uint32_t lo = 0;
        while (lo < length && groups.find(words[lo]) < party) ++lo;
        std::uint32_t hi = lo;
        while (hi < length && groups.find(words[hi]) == party) ++hi;
        auto w = M::identity(id);
        w.words().append(words.begin() + static_cast<std::ptrdiff_t>(lo),
                         words.begin() + static_cast<std::ptrdiff_t>(hi));
        w.words().push_back(x);
        auto form = forms.of(w);
        if (!form) {
            failed = true;
            return false;
        }
        const auto& p = **form;
        if (p.empty()) return false;
        if (p.size() != 1 || p.terms()[0].monomial.moment_matrix_id() != id) {
            failed = true;
            return false;
        }
        const auto& reduced = p.terms()[0].monomial.words();
        out = M::identity(id);
        out.words().append(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(lo));
        out.words().append(reduced.begin(), reduced.end());
        out.words().append(words.begin() + static_cast<std::ptrdiff_t>(hi), words.end());
        return true;
    };

    set = {M::identity(id)};
    std::unordered_set<M, Hash> seen = {set[0]};
    const std::vector<std::vector<M>>* previous = nullptr;
    std::vector<M> previous_products;
    std::uint64_t counter = 0;
    for (const auto& block : blocks) {
        if (auto stop = interrupted(); !stop) return Status(Error(std::move(stop).error()));
        bool empty_factor = block.empty();
        for (const auto& factors : block) empty_factor = empty_factor || factors.empty();
        if (empty_factor) continue;
        std::size_t depth = 0;
        std::vector<M> products = {M::identity(id)};
        if (previous != nullptr && previous->size() <= block.size() &&
            std::equal(previous->begin(), previous->end(), block.begin())) {
            depth = previous->size();
            products = std::move(previous_products);
        }
        for (; depth < block.size(); ++depth) {
            std::vector<M> next;
            std::unordered_set<M, Hash> met;
            M v, t;
            for (const M& u : products) {
                for (const M& f : block[depth]) {
                    v = u;
                    bool nonzero = true;
                    for (const std::uint64_t x : f.words()) {
                        nonzero = extend(v, x, t);
                        if (!nonzero) break;
                        std::swap(v, t);
                    }
                    if (failed) return std::nullopt;
                    if (nonzero && met.insert(v).second) next.push_back(v);
                    if ((++counter & 4095) == 0) {
                        if (auto stop = interrupted(); !stop) return Status(Error(std::move(stop).error()));
                    }
                }
            }
            products = std::move(next);
        }
        std::vector<M> piece;
        for (const M& m : products)
            if (seen.insert(m).second) piece.push_back(m);
        std::sort(piece.begin(), piece.end());
        set.insert(set.end(), piece.begin(), piece.end());
        previous = &block;
        previous_products = std::move(products);
    }
    return Status{};
}

}  // namespace moment_matrix_detail

// The moment matrix of a generating set in normal form (g_0 the identity)
// under rules whose replacements are each 0 or a scalar times a monomial, by
// a scaled layout (scaled_cells.hpp): the party layout where it applies, else
// the plain one; nothing when some rule's replacement has several terms.
// `forms` is the rewriter of the build from normal forms (its cache is
// shared). `interrupted` is polled once per row.
template <MonomialType M, typename C, typename Interrupt>
std::optional<Result<ScaledBuild<M, C>>> build_scaled_moment_matrix(const std::vector<M>& generating_set,
                                                                    const PolynomialRules<M, C>& rules,
                                                                    NormalForms<M, C>& forms, Interrupt&& interrupted) {
    for (const auto& rule : rules.rules())
        if (rule.replacement.size() > 1) return std::nullopt;
    if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
        if (auto built = moment_matrix_detail::build_scaled_parties<C>(generating_set, rules, forms, interrupted))
            return built;
    }
    return moment_matrix_detail::build_generic_scaled<M, C>(generating_set, forms, interrupted);
}

}  // namespace tessarin
