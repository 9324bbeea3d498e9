// noncommutative/commutation_groups.hpp: rule sets of commuting parties.
//
// When the operators of the rules fall into ordered groups G1 < G2 < ... and
// the rules are exactly y*x -> x*y for every x of an earlier group and y of a
// later one (parties that commute, as in Bell scenarios), greedy rewriting is
// confluent: whatever the order of the swaps, a word made of these operators
// ends as its operators stably sorted by group, with equal projectors that
// meet merged. The groups map each operator word to its group; they are empty
// for any other rule set.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/flat_index.hpp"
#include "common/hasher.hpp"

namespace tessarin {

class CommutationGroups {
   public:
    static constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

    bool empty() const { return groups_.empty(); }

    // The group of an operator word, or kNoGroup.
    std::uint32_t find(std::uint64_t word) const {
        const auto at = index_.find(hash_words(&word, 1, 0));  // a bijection of the word
        return at == FlatIndex::kNone ? kNoGroup : groups_[at];
    }

    // The groups of a rule set (rules with .pattern and .replacement operator
    // sequences), or empty groups when the rules are not of that form.
    template <typename Rules>
    static CommutationGroups of_rules(const Rules& rules) {
        // predecessors[y]: the x with a rule y*x -> x*y, in order of first
        // appearance of y.
        std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> predecessors;
        CommutationGroups slots;  // operator word -> its row in `predecessors`
        auto node = [&](std::uint64_t word) -> std::vector<std::uint64_t>& {
            std::uint32_t at = slots.find(word);
            if (at == kNoGroup) {
                at = static_cast<std::uint32_t>(predecessors.size());
                slots.add(word, at);
                predecessors.emplace_back(word, std::vector<std::uint64_t>{});
            }
            return predecessors[at].second;
        };
        for (const auto& rule : rules) {
            const auto& p = rule.pattern.words();
            const auto& r = rule.replacement.words();
            if (p.size() != 2 || r.size() != 2 || p[0] != r[1] || p[1] != r[0] || p[0] == p[1] ||
                rule.pattern.moment_matrix_id() != rule.replacement.moment_matrix_id())
                return {};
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
        CommutationGroups result;
        for (const auto& [w, list] : predecessors) {
            if (list.size() != group_size) {
                earlier.insert(earlier.end(), current.begin(), current.end());
                std::sort(earlier.begin(), earlier.end());
                current.clear();
                ++group;
                group_size = list.size();
            }
            if (list != earlier) return {};
            current.push_back(w);
            result.add(w, group);
        }
        if (group == 0) return {};
        return result;
    }

   private:
    void add(std::uint64_t word, std::uint32_t group) {
        index_.insert(hash_words(&word, 1, 0), static_cast<std::uint32_t>(groups_.size()));
        groups_.push_back(group);
    }

    std::vector<std::uint32_t> groups_;
    FlatIndex index_{0};
};

}  // namespace tessarin
