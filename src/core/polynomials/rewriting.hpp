// rewriting.hpp: the rewriting of monomials by substitution rules.
//
// Rewriting applies the rules of a substitution map (substitution_map.hpp)
// under a strategy:
//
//   None    the monomial is returned unchanged;
//   Greedy  take the rules in rule order (ascending weight = degree of the
//           replacement minus degree of the pattern, ties in pattern order);
//           apply the first rule that matches, then start again from the first
//           rule; stop when a full pass finds no match.
//
// A commutative rule matches when its pattern divides the monomial (the
// quotient times the replacement is the result; commutative/rewriting.hpp); a
// non-commutative rule matches its leftmost contiguous occurrence (prefix *
// replacement * suffix, with the projector rule at both joins;
// noncommutative/rewriting.hpp).
//
// Greedy rewriting ends only when no rule applies. Rules that can never end
// once they match (an identity pattern; a replacement that still contains its
// pattern) are refused when a map is built for greedy use (check_terminating),
// and one rewrite performs at most kMaxSubstitutions substitutions, so that
// any other non-terminating rule set (cycles such as x -> y, y -> x) ends in an
// error instead of running forever.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/commutative/rewriting.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/noncommutative/rewriting.hpp"
#include "polynomials/substitution_map.hpp"

namespace tessarin {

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
