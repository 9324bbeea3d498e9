// polynomial_rewriting.hpp: rewriting every monomial of a polynomial.
//
// Each term (m, c) becomes the one-term polynomial {rewrite(m) : c}, and these
// are added in term order with polynomial addition. Terms whose monomials
// rewrite to one monomial therefore combine, their coefficients summed in
// term order starting from 0; as with every polynomial sum, a monomial whose
// sum is exactly zero is dropped. A polynomial of one term is that one term
// (no addition takes place, so a zero coefficient stays).
#pragma once

#include <algorithm>
#include <vector>

#include "common/log.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/rewriting.hpp"

namespace tessarin {

template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> rewrite(const Polynomial<M, C>& polynomial, RewritingStrategy strategy,
                                 const SubstitutionMap<M>& substitutions) {
    using Term = typename Polynomial<M, C>::Term;
    if (polynomial.empty()) return polynomial;
    TESSARIN_LOG(Polynomial, Trace, "Rewriting polynomial {}.", polynomial);
    if (strategy == RewritingStrategy::None || substitutions.empty()) {
        // Every monomial rewrites to itself: the sum of the one-term
        // polynomials is the polynomial without its exact-zero terms.
        if (polynomial.size() == 1) return polynomial;
        typename Polynomial<M, C>::Terms kept;
        kept.reserve(polynomial.size());
        for (const auto& term : polynomial.terms()) {
            const C value = C{} + term.coefficient;
            if (!is_exact_zero(value)) kept.push_back({term.monomial, value});
        }
        return Polynomial<M, C>::from_sorted_terms(std::move(kept));
    }
    std::vector<Term> rewritten;
    rewritten.reserve(polynomial.size());
    for (const auto& term : polynomial.terms()) {
        TESSARIN_TRY(auto monomial, rewrite(term.monomial, strategy, substitutions));
        rewritten.push_back({std::move(monomial), term.coefficient});
    }
    if (rewritten.size() == 1) return Polynomial<M, C>::from_sorted_terms(std::move(rewritten));
    std::stable_sort(rewritten.begin(), rewritten.end(),
                     [](const Term& a, const Term& b) { return a.monomial < b.monomial; });
    typename Polynomial<M, C>::Terms summed;
    summed.reserve(rewritten.size());
    for (std::size_t i = 0; i < rewritten.size();) {
        C value{};
        std::size_t j = i;
        for (; j < rewritten.size() && rewritten[j].monomial == rewritten[i].monomial; ++j)
            value = value + rewritten[j].coefficient;
        if (!is_exact_zero(value)) summed.push_back({std::move(rewritten[i].monomial), value});
        i = j;
    }
    auto result = Polynomial<M, C>::from_sorted_terms(std::move(summed));
    TESSARIN_LOG(Polynomial, Trace, "Rewrote polynomial into {}.", result);
    return result;
}

}  // namespace tessarin
