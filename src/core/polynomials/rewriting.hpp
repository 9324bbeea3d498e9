// rewriting.hpp: substitution rules and the rewriting of monomials.
//
// A substitution map holds rules pattern -> replacement between monomials of
// one kind, ordered by pattern. Rewriting applies them under a strategy:
//
//   None    the monomial is returned unchanged;
//   Greedy  take the rules in rule order (ascending weight = degree of the
//           replacement minus degree of the pattern, ties in pattern order);
//           apply the first rule that matches, then start again from the first
//           rule; stop when a full pass finds no match.
//
// A commutative rule matches when its pattern divides the monomial (the
// quotient times the replacement is the result); a non-commutative rule
// matches its leftmost contiguous occurrence (prefix * replacement * suffix,
// with the projector rule at both joins).
//
// Greedy rewriting ends only when no rule applies. Rules that can never end
// once they match (an identity pattern; a replacement that still contains its
// pattern) are refused when a map is built for greedy use (check_terminating),
// and one rewrite performs at most kMaxSubstitutions substitutions, so that
// any other non-terminating rule set (cycles such as x -> y, y -> x) ends in an
// error instead of running forever.
#pragma once

#include <algorithm>
#include <string>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"

namespace tessarin {

enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

inline constexpr std::uint32_t kMaxSubstitutions = 1u << 20;

template <MonomialType M>
class SubstitutionMap {
   public:
    struct Rule {
        M pattern;
        M replacement;
    };

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    // The rules in ascending pattern order.
    const std::vector<Rule>& rules() const { return rules_; }

    // Inserts a rule; a pattern already present gets the new replacement.
    void insert_or_assign(M pattern, M replacement) {
        auto at = std::lower_bound(rules_.begin(), rules_.end(), pattern,
                                   [](const Rule& rule, const M& key) { return rule.pattern < key; });
        if (at != rules_.end() && at->pattern == pattern) {
            at->replacement = std::move(replacement);
        } else {
            rules_.insert(at, Rule{std::move(pattern), std::move(replacement)});
        }
        order_valid_ = false;
        index_valid_ = false;
    }

    // Indices into rules() in rule order: ascending weight, stable.
    const std::vector<std::uint32_t>& order() const {
        if (!order_valid_) {
            order_.resize(rules_.size());
            for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
            std::stable_sort(order_.begin(), order_.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return weight(a) < weight(b); });
            order_valid_ = true;
        }
        return order_;
    }

    // For each rule in rule order (its rank), the first packed word of its
    // pattern, sorted by (word, rank): the candidates that may match at a
    // position are the rules whose pattern starts with the word there. Rules
    // with an empty pattern match at position 0; the best of their ranks is
    // `empty_rank` (or kNoRank).
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
    struct FirstWordIndex {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
        std::uint32_t empty_rank = kNoRank;
    };
    const FirstWordIndex& first_word_index() const {
        if (!index_valid_) {
            const auto& ranks = order();
            index_.entries.clear();
            index_.empty_rank = kNoRank;
            for (std::uint32_t rank = 0; rank < ranks.size(); ++rank) {
                const auto& words = pattern_words(rules_[ranks[rank]].pattern);
                if (words.empty()) {
                    if (index_.empty_rank == kNoRank) index_.empty_rank = rank;
                } else {
                    index_.entries.emplace_back(words[0], rank);
                }
            }
            std::sort(index_.entries.begin(), index_.entries.end());
            analyse_commutations();
            index_valid_ = true;
        }
        return index_;
    }

    // Commutation rule sets. When the operators of the rules fall into ordered
    // groups G1 < G2 < ... and the rules are exactly y*x -> x*y for every x of
    // an earlier group and y of a later one (parties that commute, as in Bell
    // scenarios), greedy rewriting is confluent: whatever the order of the
    // swaps, a word made of these operators ends as its operators stably
    // sorted by group, with equal projectors that meet merged. `groups` then
    // maps each operator word to its group (sorted by word); it is empty for
    // any other rule set.
    struct CommutationGroups {
        // Open addressing on the operator word; group kNoRank marks a free slot.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> slots;
        int shift = 64;
        bool empty() const { return slots.empty(); }
        std::uint32_t find(std::uint64_t word) const {
            const std::size_t mask = slots.size() - 1;
            for (std::size_t at = (word * 0x9E3779B97F4A7C15ULL) >> shift;; at = (at + 1) & mask) {
                if (slots[at].second == kNoRank || slots[at].first == word) return slots[at].second;
            }
        }
    };
    const CommutationGroups& commutation_groups() const {
        first_word_index();
        return groups_;
    }

    // degree(replacement) - degree(pattern), with 8-bit degrees.
    std::int16_t weight(std::uint32_t i) const {
        return static_cast<std::int16_t>(static_cast<std::int16_t>(rules_[i].replacement.degree()) -
                                         static_cast<std::int16_t>(rules_[i].pattern.degree()));
    }

    friend bool operator==(const SubstitutionMap& a, const SubstitutionMap& b) {
        return a.rules_.size() == b.rules_.size() &&
               std::equal(a.rules_.begin(), a.rules_.end(), b.rules_.begin(), [](const Rule& x, const Rule& y) {
                   return x.pattern == y.pattern && x.replacement == y.replacement;
               });
    }

   private:
    std::vector<Rule> rules_;
    void analyse_commutations() const {
        groups_ = CommutationGroups{};
        if constexpr (requires(const M& m) { m.words(); }) {
            // predecessors[y]: the x with a rule y*x -> x*y.
            std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> predecessors;
            auto node = [&](std::uint64_t word) -> std::vector<std::uint64_t>& {
                for (auto& [w, list] : predecessors)
                    if (w == word) return list;
                predecessors.emplace_back(word, std::vector<std::uint64_t>{});
                return predecessors.back().second;
            };
            for (const auto& rule : rules_) {
                const auto& p = rule.pattern.words();
                const auto& r = rule.replacement.words();
                if (p.size() != 2 || r.size() != 2 || p[0] != r[1] || p[1] != r[0] || p[0] == p[1] ||
                    rule.pattern.moment_matrix_id() != rule.replacement.moment_matrix_id())
                    return;
                node(p[1]);
                node(p[0]).push_back(p[1]);
            }
            for (auto& [w, list] : predecessors) std::sort(list.begin(), list.end());
            std::stable_sort(predecessors.begin(), predecessors.end(),
                             [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
            // Each operator's predecessors must be exactly the operators of the
            // earlier groups.
            std::vector<std::uint64_t> earlier, current;
            std::uint32_t group = 0;
            std::size_t group_size = predecessors.empty() ? 0 : predecessors.front().second.size();
            std::vector<std::pair<std::uint64_t, std::uint32_t>> groups;
            for (const auto& [w, list] : predecessors) {
                if (list.size() != group_size) {
                    earlier.insert(earlier.end(), current.begin(), current.end());
                    std::sort(earlier.begin(), earlier.end());
                    current.clear();
                    ++group;
                    group_size = list.size();
                }
                if (list != earlier) return;
                current.push_back(w);
                groups.emplace_back(w, group);
            }
            if (group == 0) return;
            std::size_t capacity = 8;
            int shift = 61;
            while (capacity < groups.size() * 4) {
                capacity *= 2;
                --shift;
            }
            groups_.slots.assign(capacity, {0, kNoRank});
            groups_.shift = shift;
            for (const auto& [word, g] : groups) {
                std::size_t at = (word * 0x9E3779B97F4A7C15ULL) >> shift;
                while (groups_.slots[at].second != kNoRank) at = (at + 1) & (capacity - 1);
                groups_.slots[at] = {word, g};
            }
        }
    }

    static const auto& pattern_words(const M& m) {
        if constexpr (requires { m.words(); })
            return m.words();
        else
            return m.entries();
    }

    mutable std::vector<std::uint32_t> order_;
    mutable bool order_valid_ = false;
    mutable FirstWordIndex index_;
    mutable CommutationGroups groups_;
    mutable bool index_valid_ = false;
};

namespace rewriting_detail {

// Does `pattern` divide `current`? If so, the quotient (with the pattern's
// moment matrix) is written to `quotient`. Both maps are walked together.
inline bool divide(const CommutativeMonomial& current, const CommutativeMonomial& pattern,
                   CommutativeMonomial& quotient) {
    const auto& c = current.entries();
    const auto& p = pattern.entries();
    if (p.size() > c.size()) return false;
    auto& q = quotient.entries();
    q.clear();
    std::uint32_t i = 0, j = 0;
    while (j < p.size()) {
        if (i == c.size()) return false;
        auto cop = c[i] >> 8, pop = p[j] >> 8;
        if (cop < pop) {
            q.push_back(c[i++]);
        } else if (cop == pop) {
            auto ce = c[i] & 0xFF, pe = p[j] & 0xFF;
            if (ce < pe) return false;
            if (ce != pe) q.push_back((cop << 8) | (ce - pe));
            ++i;
            ++j;
        } else {
            return false;  // an operator present only in the pattern
        }
    }
    for (; i < c.size(); ++i) q.push_back(c[i]);
    quotient.set_moment_matrix_id(pattern.moment_matrix_id());
    return true;
}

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

[[gnu::cold]] inline Error too_many_substitutions(const std::string& input) {
    return fail(str_format(
        "Rewriting {} did not terminate: more than {} substitutions were applied. The substitution rules "
        "probably form a cycle (such as x -> y and y -> x).",
        input, kMaxSubstitutions));
}

}  // namespace rewriting_detail

// Greedy rewriting of a commutative monomial.
inline Result<CommutativeMonomial> rewrite(const CommutativeMonomial& monomial, RewritingStrategy strategy,
                                           const SubstitutionMap<CommutativeMonomial>& map) {
    if (strategy == RewritingStrategy::None || map.empty()) return monomial;
    const auto& rules = map.rules();
    const auto& order = map.order();
    CommutativeMonomial current = monomial;
    CommutativeMonomial quotient;
    std::uint32_t substitutions = 0;
    for (;;) {
        bool matched = false;
        for (auto index : order) {
            const auto& rule = rules[index];
            if (rule.pattern.moment_matrix_id() != rule.replacement.moment_matrix_id()) {
                return fail(str_format(
                    "Cannot substitute monomial {} with moment matrix index {} to monomial {} with moment "
                    "matrix index {}.",
                    rule.pattern, rule.pattern.moment_matrix_id(), rule.replacement,
                    rule.replacement.moment_matrix_id()));
            }
            if (!rewriting_detail::divide(current, rule.pattern, quotient)) continue;
            if (++substitutions > kMaxSubstitutions) return rewriting_detail::too_many_substitutions(to_display(monomial));
            TESSARIN_TRY(current, multiply(quotient, rule.replacement));
            matched = true;
            break;
        }
        if (!matched) return current;
    }
}

namespace rewriting_detail {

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
        const Op last = Op::from_packed(current[at - 1]);
        const Op first = Op::from_packed(r[0]);
        if (last.moment_matrix_id() != first.moment_matrix_id()) return false;
        const std::uint32_t skip = (last == first && last.is_projector()) ? 1 : 0;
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
    const Op last = Op::from_packed(out.back());
    const Op first = Op::from_packed(current[suffix_at]);
    if (last.moment_matrix_id() != first.moment_matrix_id()) return false;
    const std::uint32_t skip = (last == first && last.is_projector()) ? 1 : 0;
    if (out.size() + suffix_size - skip > 255) return false;
    out.insert(out.end(), current.begin() + suffix_at + skip, current.end());
    out_id = left_id;
    return true;
}

}  // namespace rewriting_detail

namespace rewriting_detail {

// The first rule in rule order that occurs in `words`, at its leftmost
// occurrence: (rank, position), or rank kNoRank when no rule matches.
// Positions are scanned left to right; at each, only the rules whose pattern
// starts with the word there are tried, in rank order, and only while their
// rank beats the best found so far.
inline std::pair<std::uint32_t, std::uint32_t> first_match(
    const std::vector<std::uint64_t>& words, const SubstitutionMap<NonCommutativeMonomial>& map) {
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
inline bool sort_by_groups(std::vector<std::uint64_t>& words,
                           const SubstitutionMap<NonCommutativeMonomial>::CommutationGroups& groups) {
    const auto size = static_cast<std::uint32_t>(words.size());
    std::uint32_t group_of[256];
    std::uint32_t highest = 0;
    bool ordered = true;
    for (std::uint32_t k = 0; k < size; ++k) {
        const std::uint32_t group = groups.find(words[k]);
        if (group == SubstitutionMap<NonCommutativeMonomial>::kNoRank) return false;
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
            if (out != 0 && sorted[out - 1] == words[k] &&
                NonCommutativeOperator::from_packed(words[k]).is_projector())
                continue;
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

// Refuses, for greedy use, the rules that can never terminate once they match:
// an identity pattern (it matches every monomial), and a replacement that
// still contains its pattern (it matches again after every substitution).
template <MonomialType M>
Status check_terminating(const SubstitutionMap<M>& map) {
    for (const auto& rule : map.rules()) {
        if (rule.pattern.is_identity()) {
            return fail(str_format(
                "The substitution {} -> {} can never be applied to the end: its pattern is the identity, which "
                "every monomial contains, so greedy rewriting would never terminate.",
                rule.pattern, rule.replacement));
        }
        bool contains = false;
        if constexpr (is_commutative_monomial_v<M>) {
            CommutativeMonomial quotient;
            auto replacement = rule.replacement;
            replacement.set_moment_matrix_id(rule.pattern.moment_matrix_id());
            contains = rewriting_detail::divide(replacement, rule.pattern, quotient);
        } else {
            std::uint32_t at = 0;
            contains = rewriting_detail::find_run(rule.replacement, rule.pattern, at);
        }
        if (contains) {
            return fail(str_format(
                "The substitution {} -> {} can never be applied to the end: its replacement still contains its "
                "pattern, so greedy rewriting would never terminate.",
                rule.pattern, rule.replacement));
        }
    }
    return {};
}

}  // namespace tessarin
