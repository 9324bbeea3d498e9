// commutative/rewriting.hpp: greedy rewriting of commutative monomials.
//
// A rule matches when its pattern divides the monomial: the quotient times the
// replacement is the result.
#pragma once

#include <cstdint>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/commutative/products.hpp"
#include "polynomials/substitution_map.hpp"

namespace tessarin {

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
                return fail(
                    str_format("Cannot substitute monomial {} with moment matrix index {} to monomial {} with moment "
                               "matrix index {}.",
                               rule.pattern, rule.pattern.moment_matrix_id(), rule.replacement,
                               rule.replacement.moment_matrix_id()));
            }
            if (!rewriting_detail::divide(current, rule.pattern, quotient)) continue;
            if (++substitutions > kMaxSubstitutions)
                return rewriting_detail::too_many_substitutions(to_display(monomial));
            TESSARIN_TRY(current, multiply(quotient, rule.replacement));
            matched = true;
            break;
        }
        if (!matched) return current;
    }
}

}  // namespace tessarin
