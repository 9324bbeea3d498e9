// party_rules.hpp: rule sets of commuting parties with rules within each
// party, for the party layout (party_layout.hpp, scaled_party_layout.hpp).
//
// The party layout needs the rewritten product adjoint(g_i) * g_j to be,
// party by party, a function of the party's words. That holds under the
// commutation rules of parties alone (commutation_groups.hpp), and also when
// every other rule acts within one party (its pattern and its replacement are
// words of one party's operators: A A -> 1 for +-1 observables, U U^† -> 1
// for unitaries, X Y -> i Z for the Pauli operators of one site) and the rules
// within each party are confluent. Then the whole rule set is confluent: a
// commutation y x -> x y and a rule within a party overlap only in one
// operator, and rewriting either first ends alike (the other party's operator
// moves past the replacement as it moved past the pattern). With termination
// (rewriting reports a rule set that does not end), every order of rewriting
// reaches the same normal form with the same coefficient (Newman's lemma):
// the parties' normal forms side by side, in group order, whatever order the
// greedy rewriting of the other builds takes.
//
// Confluence within a party is checked on its critical pairs (Knuth-Bendix):
// for every overlap of two patterns (a suffix of one the prefix of the other,
// or one inside the other), the two rewritings of the overlap, each brought to
// normal form by the rules themselves, must agree. Coefficients must be units
// (1, i, -1, -i), or 0 (the product vanishes), so that their products are
// exact in every order; a party with rules holds no projector (the projector
// rule applied at a join is a rule this check does not see).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/noncommutative/commutation_groups.hpp"
#include "polynomials/substitution_map.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// A unit coefficient i^k as k (0..3); kZeroPhase for the coefficient 0. A
// sum of phases is the phase of the product while below kZeroPhase.
inline constexpr std::uint32_t kZeroPhase = 1u << 16;

// The phase of a unit coefficient (or 0), or nothing for any other scalar.
inline std::optional<std::uint32_t> phase_of(double c) {
    if (c == 1.0) return 0u;
    if (c == -1.0) return 2u;
    return std::nullopt;
}
inline std::optional<std::uint32_t> phase_of(Complex64 c) {
    if (c.im == 0.0) return phase_of(c.re);
    if (c.re != 0.0) return std::nullopt;
    if (c.im == 1.0) return 1u;
    if (c.im == -1.0) return 3u;
    return std::nullopt;
}

// A rule on operator words: pattern -> i^phase * replacement, or -> 0 when
// phase is kZeroPhase.
struct WordRule {
    std::vector<std::uint64_t> pattern, replacement;
    MomentMatrixId pattern_id = 0, replacement_id = 0;
    std::uint32_t phase = 0;
};

// The normal form of a word of one party under the rules within it, in
// place, its phase added to `phase`; false when it cannot be had (rewriting
// that does not end, an operator of another moment matrix).
using PartyNormalForm = std::function<bool(std::vector<std::uint64_t>& words, std::uint32_t& phase)>;

// The parties of a rule set: the groups of its commutation rules and, per
// group, whether rules act within it.
struct PartyRuleSplit {
    CommutationGroups groups;
    std::uint32_t parties = 0;
    std::vector<std::uint8_t> ruled;  // by group
};

namespace party_rules_detail {

// Whether the two rewritings of every overlap of `a` and `b` agree.
inline bool joins(const WordRule& a, const WordRule& b, const PartyNormalForm& normal_form) {
    const auto& la = a.pattern;
    const auto& lb = b.pattern;
    auto agree = [&](std::vector<std::uint64_t> left, std::uint32_t left_phase, std::vector<std::uint64_t> right,
                     std::uint32_t right_phase) {
        if (left_phase < kZeroPhase && !normal_form(left, left_phase)) return false;
        if (right_phase < kZeroPhase && !normal_form(right, right_phase)) return false;
        if (left_phase >= kZeroPhase || right_phase >= kZeroPhase)
            return left_phase >= kZeroPhase && right_phase >= kZeroPhase;
        return left == right && (left_phase & 3u) == (right_phase & 3u);
    };
    auto joined = [](std::initializer_list<std::pair<const std::uint64_t*, const std::uint64_t*>> parts) {
        std::vector<std::uint64_t> out;
        for (const auto& [first, last] : parts) out.insert(out.end(), first, last);
        return out;
    };
    // A suffix of la is a prefix of lb: la + lb[k..].
    for (std::size_t k = 1; k < la.size() && k < lb.size(); ++k) {
        if (!std::equal(la.end() - static_cast<std::ptrdiff_t>(k), la.end(), lb.begin())) continue;
        auto left = joined({{a.replacement.data(), a.replacement.data() + a.replacement.size()},
                            {lb.data() + k, lb.data() + lb.size()}});
        auto right = joined({{la.data(), la.data() + la.size() - k},
                             {b.replacement.data(), b.replacement.data() + b.replacement.size()}});
        if (!agree(std::move(left), a.phase, std::move(right), b.phase)) return false;
    }
    // lb inside la (a different rule).
    if (&a != &b && lb.size() <= la.size()) {
        for (std::size_t at = 0; at + lb.size() <= la.size(); ++at) {
            if (!std::equal(lb.begin(), lb.end(), la.begin() + static_cast<std::ptrdiff_t>(at))) continue;
            auto right = joined({{la.data(), la.data() + at},
                                 {b.replacement.data(), b.replacement.data() + b.replacement.size()},
                                 {la.data() + at + lb.size(), la.data() + la.size()}});
            if (!agree(a.replacement, a.phase, std::move(right), b.phase)) return false;
        }
    }
    return true;
}

}  // namespace party_rules_detail

// The parties of `rules` when they are commutation rules of parties (phase
// 0) plus rules within single parties whose rules are confluent, at least two
// parties; nothing otherwise (see the top of this file).
inline std::optional<PartyRuleSplit> split_party_rules(const std::vector<WordRule>& rules,
                                                       const PartyNormalForm& normal_form) {
    using Rule = SubstitutionMap<NonCommutativeMonomial>::Rule;
    std::vector<Rule> swaps;
    std::vector<const WordRule*> within;
    auto monomial = [](const std::vector<std::uint64_t>& words, MomentMatrixId id) {
        auto m = NonCommutativeMonomial::identity(id);
        m.words().append(words.data(), words.data() + words.size());
        return m;
    };
    for (const auto& rule : rules) {
        const auto& p = rule.pattern;
        const auto& r = rule.replacement;
        if (rule.phase == 0 && p.size() == 2 && r.size() == 2 && p[0] == r[1] && p[1] == r[0] && p[0] != p[1] &&
            rule.pattern_id == rule.replacement_id) {
            swaps.push_back(Rule{monomial(p, rule.pattern_id), monomial(r, rule.replacement_id)});
        } else {
            within.push_back(&rule);
        }
    }
    PartyRuleSplit split;
    split.groups = CommutationGroups::of_rules(swaps);
    if (split.groups.empty()) return std::nullopt;
    auto party_of = [&](std::uint64_t word) {
        const std::uint32_t group = split.groups.find(word);
        if (group == CommutationGroups::kNoGroup ||
            split.groups.find(NonCommutativeOperator::from_packed(word).adjoint().packed()) != group ||
            NonCommutativeOperator::from_packed(word).is_projector())
            return CommutationGroups::kNoGroup;
        return group;
    };
    for (const auto& swap : swaps)
        for (const std::uint64_t w : swap.pattern.words())
            split.parties = std::max(split.parties, split.groups.find(w) + 1);
    split.ruled.assign(split.parties, 0);
    std::vector<std::vector<const WordRule*>> by_party(split.parties);
    for (const WordRule* rule : within) {
        if (rule->pattern_id != rule->replacement_id || rule->pattern.empty()) return std::nullopt;
        const std::uint32_t party = party_of(rule->pattern[0]);
        if (party == CommutationGroups::kNoGroup) return std::nullopt;
        for (const auto* words : {&rule->pattern, &rule->replacement})
            for (const std::uint64_t w : *words)
                if (party_of(w) != party) return std::nullopt;
        split.ruled[party] = 1;
        by_party[party].push_back(rule);
    }
    for (const auto& party : by_party)
        for (const WordRule* a : party)
            for (const WordRule* b : party)
                if (!party_rules_detail::joins(*a, *b, normal_form)) return std::nullopt;
    return split;
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
