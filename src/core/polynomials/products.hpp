// products.hpp: products in which a polynomial takes part, and powers.
//
// All of them are fallible: a product only exists between values of one
// moment matrix, and a monomial product may itself refuse a pair (its
// message is passed on unchanged). Terms are visited in ascending order, the
// left factor's terms outside, and every monomial product is accumulated with
// manage_entry semantics (TermAccumulator), so products that land on one
// monomial add up and a sum that becomes exactly zero removes the term. No
// list of partial products is built.
//
// A real operand meeting a complex one takes part as its promotion.
//
// The polynomial product and power also take a stop callback (interrupt.hpp),
// polled every kProductPollInterval monomial products and during the final
// sort, and refuse before any work a result that cannot fit in memory
// (term_bound.hpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/interrupt.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/term_bound.hpp"
#include "polynomials/traits.hpp"
#include "polynomials/utils/exponentiation_by_squaring.hpp"
#include "polynomials/utils/manage_entry.hpp"

namespace tessarin {

inline constexpr const char* kPolynomialProductMixedIndicesMessage =
    "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
    "                polynomial.";
inline constexpr const char* kPolynomialProductIndicesMessage =
    "Can't multiply polynomial {} with monomials having moment matrix index {} with polynomial {} with \n"
    "                    monomials having moment matrix index {}";
inline constexpr const char* kOperatorProductMixedIndicesMessage =
    "Cannot multiply a polynomial with monomials having different moment matrix indices with an operator.";
inline constexpr const char* kOperatorProductIndicesMessage =
    "Cannot multiply polynomial {} with monomials having moment matrix index {} with operator {} having moment "
    "matrix index {}.";
inline constexpr const char* kPowerMixedIndicesMessage =
    "Can't compute the power of a polynomial having monomials with different moment matrix indices.";

inline constexpr std::uint32_t kProductPollInterval = 1024;

// P * Q: |P|*|Q| monomial products m1 * m2 (m1 from P), each accumulating the
// coefficient c2 * c1.
template <MonomialType M, Coefficient A, Coefficient B, typename Interrupt>
Result<Polynomial<M, promoted_coefficient_t<A, B>>> multiply(const Polynomial<M, A>& p, const Polynomial<M, B>& q,
                                                             Interrupt&& interrupted) {
    using R = promoted_coefficient_t<A, B>;
    if (p.empty() || q.empty()) return Polynomial<M, R>();
    const auto p_id = p.get_unique_moment_matrix_id();
    const auto q_id = q.get_unique_moment_matrix_id();
    if (!p_id || !q_id) return fail(kPolynomialProductMixedIndicesMessage);
    if (*p_id != *q_id) return fail(str_format(kPolynomialProductIndicesMessage, p, *p_id, q, *q_id));
    TESSARIN_CHECK(check_product_fits(p, q));

    TermAccumulator<M, R> accumulator(std::min<std::size_t>(p.size() * q.size(), std::size_t{1} << 16));
    std::uint32_t until_poll = kProductPollInterval;
    for (const auto& left : p) {
        const R c1 = to_coefficient<R>(left.coefficient);
        for (const auto& right : q) {
            auto product = multiply(left.monomial, right.monomial);
            if (!product) return fail(std::move(product).error());
            accumulator.manage_entry(std::move(*product), to_coefficient<R>(right.coefficient) * c1);
            if (--until_poll == 0) {
                until_poll = kProductPollInterval;
                TESSARIN_CHECK(interrupted());
            }
        }
    }
    TESSARIN_TRY(auto terms, std::move(accumulator).finish(interrupted));
    return Polynomial<M, R>::from_sorted_terms(std::move(terms));
}

template <MonomialType M, Coefficient A, Coefficient B>
Result<Polynomial<M, promoted_coefficient_t<A, B>>> multiply(const Polynomial<M, A>& p, const Polynomial<M, B>& q) {
    return multiply(p, q, NeverInterrupted{});
}

namespace detail {

// P * f for a monomial or an operator f, after the checks: t * f for every
// term t, accumulating t's coefficient.
template <MonomialType M, Coefficient C, typename Factor>
Result<Polynomial<M, C>> multiply_terms_right(const Polynomial<M, C>& p, const Factor& factor) {
    if (p.empty()) return Polynomial<M, C>();
    const auto id = p.get_unique_moment_matrix_id();
    if (!id) return fail(kOperatorProductMixedIndicesMessage);
    if (*id != factor.moment_matrix_id())
        return fail(str_format(kOperatorProductIndicesMessage, p, *id, factor, factor.moment_matrix_id()));
    TermAccumulator<M, C> accumulator(p.size());
    for (const auto& term : p) {
        auto product = multiply(term.monomial, factor);
        if (!product) return fail(std::move(product).error());
        accumulator.manage_entry(std::move(*product), term.coefficient);
    }
    return Polynomial<M, C>::from_sorted_terms(std::move(accumulator).finish());
}

// f * P for a monomial or an operator f: no check beforehand, the first
// failing term product fails the whole.
template <MonomialType M, Coefficient C, typename Factor>
Result<Polynomial<M, C>> multiply_terms_left(const Factor& factor, const Polynomial<M, C>& p) {
    TermAccumulator<M, C> accumulator(p.size());
    for (const auto& term : p) {
        auto product = multiply(factor, term.monomial);
        if (!product) return fail(std::move(product).error());
        accumulator.manage_entry(std::move(*product), term.coefficient);
    }
    return Polynomial<M, C>::from_sorted_terms(std::move(accumulator).finish());
}

}  // namespace detail

// P * m: P must live in m's moment matrix.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, const M& m) {
    return detail::multiply_terms_right(p, m);
}

// P * o: P must live in o's moment matrix; each term t gives t * o (o on the
// right).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const Polynomial<M, C>& p, typename M::operator_type op) {
    return detail::multiply_terms_right(p, op);
}

// m * P: each term t gives m * t.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(const M& m, const Polynomial<M, C>& p) {
    return detail::multiply_terms_left(m, p);
}

// m * P as the algebra's `*` reads it: a commutative m commutes with P, so
// the product is P * m, with P's checks and messages (P must live in m's
// moment matrix); a non-commutative m multiplies each term from the left.
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> monomial_times(const M& m, const Polynomial<M, C>& p) {
    if constexpr (is_commutative_monomial_v<M>)
        return multiply(p, m);
    else
        return multiply(m, p);
}

// o * P: each term t gives o * t (o on the left).
template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> multiply(typename M::operator_type op, const Polynomial<M, C>& p) {
    return detail::multiply_terms_left(op, p);
}

// P^n by squaring on the polynomial product, from the unit {I_g : 1}. The
// zero polynomial stays zero for every n, 0 included.
template <MonomialType M, Coefficient C, typename Interrupt>
Result<Polynomial<M, C>> power(const Polynomial<M, C>& p, std::uint8_t n, Interrupt&& interrupted) {
    using P = Polynomial<M, C>;
    if (p.empty()) return P();
    const auto id = p.get_unique_moment_matrix_id();
    if (!id) return fail(kPowerMixedIndicesMessage);
    TESSARIN_CHECK(check_power_fits(p, n));
    return fallible_exponentiation_by_squaring(
        p, P::from_monomial(M::identity(*id)), n,
        [&interrupted](const P& a, const P& b) { return multiply(a, b, interrupted); });
}

template <MonomialType M, Coefficient C>
Result<Polynomial<M, C>> power(const Polynomial<M, C>& p, std::uint8_t n) {
    return power(p, n, NeverInterrupted{});
}

}  // namespace tessarin
