// noncommutative/rewriting.hpp: greedy rewriting of operator sequences.
//
// A rule matches its leftmost contiguous occurrence: prefix * replacement *
// suffix, with the projector rule at both joins. Under the rules of commuting
// parties (commutation_groups.hpp) the result is found by one stable sort.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/noncommutative/products.hpp"
#include "polynomials/substitution_map.hpp"

namespace tessarin {

namespace rewriting_detail {

// The leftmost position of `pattern` as a contiguous run of `current`.
inline bool find_run(const NonCommutativeMonomial& current, const NonCommutativeMonomial& pattern,
                     std::uint32_t& position) {
    const auto& c = current.words();
    const auto& p = pattern.words();
    if (p.size() > c.size()) return false;
    if (p.empty()) {
        position = 0;
        return true;
    }
    const std::uint32_t last = c.size() - p.size();
    const auto first = p[0];
    for (std::uint32_t at = 0; at <= last; ++at) {
        if (c[at] != first) continue;
        if (std::equal(p.begin() + 1, p.end(), c.begin() + at + 1)) {
            position = at;
            return true;
        }
    }
    return false;
}

// (prefix * replacement) * suffix of a non-commutative rewrite, written into
// `out` without building the intermediate monomials: the words are spliced
// and the projector rule applied at both joins exactly as the two products
// would. Returns false where either product would fail (another moment
// matrix at a join, a degree above 255); the caller then runs the products
// themselves for their message.
inline bool splice(const std::vector<std::uint64_t>& current, MomentMatrixId current_id, std::uint32_t at,
                   std::uint32_t pattern_size, const NonCommutativeMonomial& replacement,
                   std::vector<std::uint64_t>& out, MomentMatrixId& out_id) {
    using Op = NonCommutativeOperator;
    const auto& r = replacement.words();
    const std::uint32_t suffix_at = at + pattern_size;
    out.clear();
    // prefix * replacement
    MomentMatrixId left_id = current_id;
    if (at == 0 || r.size() == 0) {
        if (current_id != replacement.moment_matrix_id()) return false;
        if (at == 0) {
            out.assign(r.begin(), r.end());
            left_id = replacement.moment_matrix_id();
        } else {
            out.assign(current.begin(), current.begin() + at);
        }
    } else {
        if (Op::from_packed(current[at - 1]).moment_matrix_id() != Op::from_packed(r[0]).moment_matrix_id())
            return false;
        const std::uint32_t skip = merges_at_junction(current[at - 1], r[0]) ? 1 : 0;
        if (at + r.size() - skip > 255) return false;
        out.assign(current.begin(), current.begin() + at);
        out.insert(out.end(), r.begin() + skip, r.end());
    }
    // (prefix * replacement) * suffix
    const std::size_t suffix_size = current.size() - suffix_at;
    if (out.empty() || suffix_size == 0) {
        if (left_id != current_id) return false;
        if (out.empty()) out.assign(current.begin() + suffix_at, current.end());
        out_id = left_id;
        return true;
    }
    if (Op::from_packed(out.back()).moment_matrix_id() != Op::from_packed(current[suffix_at]).moment_matrix_id())
        return false;
    const std::uint32_t skip = merges_at_junction(out.back(), current[suffix_at]) ? 1 : 0;
    if (out.size() + suffix_size - skip > 255) return false;
    out.insert(out.end(), current.begin() + suffix_at + skip, current.end());
    out_id = left_id;
    return true;
}

// The first rule in rule order that occurs in `words`, at its leftmost
// occurrence: (rank, position), or rank kNoRank when no rule matches.
// Positions are scanned left to right; at each, only the rules whose pattern
// starts with the word there are tried, in rank order, and only while their
// rank beats the best found so far.
inline std::pair<std::uint32_t, std::uint32_t> first_match(const std::vector<std::uint64_t>& words,
                                                           const SubstitutionMap<NonCommutativeMonomial>& map) {
    const auto& index = map.first_word_index();
    const auto& rules = map.rules();
    const auto& order = map.order();
    std::uint32_t best = index.empty_rank;
    std::uint32_t best_at = 0;
    const auto size = static_cast<std::uint32_t>(words.size());
    const auto* entries = index.entries.data();
    const auto* entries_end = entries + index.entries.size();
    for (std::uint32_t at = 0; at < size && best != 0; ++at) {
        const std::uint64_t word = words[at];
        const auto* candidate = std::lower_bound(
            entries, entries_end, word,
            [](const std::pair<std::uint64_t, std::uint32_t>& e, std::uint64_t w) { return e.first < w; });
        for (; candidate != entries_end && candidate->first == word && candidate->second < best; ++candidate) {
            const auto& pattern = rules[order[candidate->second]].pattern.words();
            const std::uint32_t length = pattern.size();
            if (length > size - at) continue;
            bool equal = true;
            for (std::uint32_t k = 1; k < length; ++k) {
                if (words[at + k] != pattern[k]) {
                    equal = false;
                    break;
                }
            }
            if (equal) {
                best = candidate->second;
                best_at = at;
                break;  // later candidates have higher ranks
            }
        }
    }
    return {best, best_at};
}

// The greedy result under a commutation rule set (see commutation_groups):
// the operators stably sorted by group, equal projectors that meet merged.
// Sorts `words` in place; false (and `words` untouched) when an operator
// belongs to no group.
inline bool sort_by_groups(std::vector<std::uint64_t>& words, const CommutationGroups& groups) {
    const auto size = static_cast<std::uint32_t>(words.size());
    std::uint32_t group_of[256];
    std::uint32_t highest = 0;
    bool ordered = true;
    for (std::uint32_t k = 0; k < size; ++k) {
        const std::uint32_t group = groups.find(words[k]);
        if (group == CommutationGroups::kNoGroup) return false;
        group_of[k] = group;
        if (k != 0 && group < group_of[k - 1]) ordered = false;
        highest = std::max(highest, group);
    }
    if (ordered) return true;  // products never leave equal projectors side by side
    std::uint64_t sorted[256];
    std::uint32_t out = 0;
    for (std::uint32_t group = 0; group <= highest; ++group) {
        for (std::uint32_t k = 0; k < size; ++k) {
            if (group_of[k] != group) continue;
            if (out != 0 && merges_at_junction(sorted[out - 1], words[k])) continue;
            sorted[out++] = words[k];
        }
    }
    words.assign(sorted, sorted + out);
    return true;
}

}  // namespace rewriting_detail

// Greedy rewriting of the words of a non-commutative monomial of moment
// matrix `id`, in place (`id` may change only as the products of a splice
// change it). The caller has checked that the strategy is Greedy and the map
// not empty.
inline Status rewrite_words(std::vector<std::uint64_t>& current, MomentMatrixId& id,
                            const SubstitutionMap<NonCommutativeMonomial>& map) {
    using Map = SubstitutionMap<NonCommutativeMonomial>;
    if (const auto& groups = map.commutation_groups(); !groups.empty()) {
        if (rewriting_detail::sort_by_groups(current, groups)) return {};
    }
    const auto& rules = map.rules();
    const auto& order = map.order();
    thread_local std::vector<std::uint64_t> next;
    std::uint32_t substitutions = 0;
    for (;;) {
        auto [rank, at] = rewriting_detail::first_match(current, map);
        if (rank == Map::kNoRank) return {};
        const auto& rule = rules[order[rank]];
        if (++substitutions > kMaxSubstitutions) {
            auto monomial = NonCommutativeMonomial::identity(id);
            monomial.words().append(current.data(), current.data() + current.size());
            return rewriting_detail::too_many_substitutions(to_display(monomial));
        }
        MomentMatrixId next_id = id;
        if (!rewriting_detail::splice(current, id, at, rule.pattern.size(), rule.replacement, next, next_id)) {
            // A failing join: the products themselves give the message.
            auto prefix = NonCommutativeMonomial::identity(id);
            prefix.words().append(current.data(), current.data() + at);
            auto suffix = NonCommutativeMonomial::identity(id);
            suffix.words().append(current.data() + at + rule.pattern.size(), current.data() + current.size());
            TESSARIN_TRY(auto joined, multiply(prefix, rule.replacement));
            TESSARIN_TRY(auto result, multiply(joined, suffix));
            next.assign(result.words().begin(), result.words().end());
            next_id = result.moment_matrix_id();
        }
        current.swap(next);
        id = next_id;
    }
}

// Greedy rewriting of a non-commutative monomial.
inline Result<NonCommutativeMonomial> rewrite(const NonCommutativeMonomial& monomial, RewritingStrategy strategy,
                                              const SubstitutionMap<NonCommutativeMonomial>& map) {
    if (strategy == RewritingStrategy::None || map.empty()) return monomial;
    thread_local std::vector<std::uint64_t> current;
    current.assign(monomial.words().begin(), monomial.words().end());
    MomentMatrixId id = monomial.moment_matrix_id();
    TESSARIN_CHECK(rewrite_words(current, id, map));
    auto result = NonCommutativeMonomial::identity(id);
    result.words().append(current.data(), current.data() + current.size());
    return result;
}

}  // namespace tessarin
