// substitution_map.hpp: substitution rules, ordered and indexed for rewriting.
//
// A substitution map holds rules pattern -> replacement between monomials of
// one kind, ordered by pattern (one rule per pattern). Rewriting (rewriting.hpp)
// takes them in rule order: ascending weight = degree of the replacement minus
// degree of the pattern, ties in pattern order.
//
// The tables that rewriting reads (the rule order; for operator sequences the
// first-word index and the commutation groups) are derived from the rules
// whenever the rules change, never on a read: a map is an immutable value
// once built, safe to share between threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/noncommutative/commutation_groups.hpp"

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

    SubstitutionMap() = default;
    // The rules in any order; of several rules with one pattern the last wins.
    explicit SubstitutionMap(std::vector<Rule> rules) : rules_(std::move(rules)) {
        std::stable_sort(rules_.begin(), rules_.end(),
                         [](const Rule& a, const Rule& b) { return a.pattern < b.pattern; });
        std::size_t out = 0;
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            if (out != 0 && rules_[out - 1].pattern == rules_[i].pattern)
                rules_[out - 1] = std::move(rules_[i]);
            else if (out != i)
                rules_[out++] = std::move(rules_[i]);
            else
                ++out;
        }
        rules_.resize(out);
        derive_tables();
    }

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    // The rules in ascending pattern order.
    const std::vector<Rule>& rules() const { return rules_; }

    // Inserts a rule; a pattern already present gets the new replacement. The
    // derived tables are rebuilt: to build a large map, pass all rules to the
    // constructor instead.
    void insert_or_assign(M pattern, M replacement) {
        auto at = std::lower_bound(rules_.begin(), rules_.end(), pattern,
                                   [](const Rule& rule, const M& key) { return rule.pattern < key; });
        if (at != rules_.end() && at->pattern == pattern) {
            at->replacement = std::move(replacement);
        } else {
            rules_.insert(at, Rule{std::move(pattern), std::move(replacement)});
        }
        derive_tables();
    }

    // Indices into rules() in rule order: ascending weight, stable.
    const std::vector<std::uint32_t>& order() const { return order_; }

    // For each rule in rule order (its rank), the first packed word of its
    // pattern, sorted by (word, rank): the candidates that may match at a
    // position are the rules whose pattern starts with the word there. Rules
    // with an empty pattern match at position 0; the best of their ranks is
    // `empty_rank` (or kNoRank). Filled for operator sequences only.
    static constexpr std::uint32_t kNoRank = 0xFFFFFFFFu;
    struct FirstWordIndex {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> entries;
        std::uint32_t empty_rank = kNoRank;
    };
    const FirstWordIndex& first_word_index() const { return index_; }

    // The commutation groups of the rules (commutation_groups.hpp); empty
    // unless the rules are exactly those of commuting parties of operator
    // sequences.
    const CommutationGroups& commutation_groups() const { return groups_; }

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
    void derive_tables() {
        order_.resize(rules_.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return weight(a) < weight(b); });
        index_ = FirstWordIndex{};
        groups_ = CommutationGroups{};
        if constexpr (!is_commutative_monomial_v<M>) {
            for (std::uint32_t rank = 0; rank < order_.size(); ++rank) {
                const auto& words = rules_[order_[rank]].pattern.words();
                if (words.empty()) {
                    if (index_.empty_rank == kNoRank) index_.empty_rank = rank;
                } else {
                    index_.entries.emplace_back(words[0], rank);
                }
            }
            std::sort(index_.entries.begin(), index_.entries.end());
            groups_ = CommutationGroups::of_rules(rules_);
        }
    }

    std::vector<Rule> rules_;
    std::vector<std::uint32_t> order_;
    FirstWordIndex index_;
    CommutationGroups groups_;
};

namespace rewriting_detail {

[[gnu::cold]] inline Error too_many_substitutions(const std::string& input) {
    return fail(
        str_format("Rewriting {} did not terminate: more than {} substitutions were applied. The substitution rules "
                   "probably form a cycle (such as x -> y and y -> x).",
                   input, kMaxSubstitutions));
}

}  // namespace rewriting_detail

}  // namespace tessarin
