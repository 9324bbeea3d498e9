// polynomial.hpp: polynomials, finite sums of monomials with real or complex
// coefficients, and their linear operations.
//
// A polynomial is an ordered map monomial -> coefficient, stored as a flat
// array of terms sorted by the monomial order (strictly ascending, one term
// per monomial). Every walk visits the terms in ascending order; sums and
// differences are one merge of two such arrays. The zero polynomial is the
// empty array and carries no moment matrix; a non-empty polynomial belongs to
// moment matrix g when all its monomials do (get_unique_moment_matrix_id).
//
// A term may hold a zero coefficient (a scalar converted to a polynomial
// keeps it, a tiny product may underflow). Sums drop a term as soon as the
// value stored on it is exactly zero; nothing else removes terms except chop.
//
// The four instantiations (commutative / non-commutative monomials, real /
// complex coefficients) are declared extern here and built once in
// polynomial.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/log.hpp"
#include "common/number_format.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/commutative/monomial.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/noncommutative/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/term.hpp"
#include "polynomials/traits.hpp"
#include "polynomials/utils/manage_entry.hpp"
#include "polynomials/utils/merge_btreemaps.hpp"

namespace tessarin {

template <MonomialType M, Coefficient C>
class Polynomial {
   public:
    using monomial_type = M;
    using coefficient_type = C;
    using operator_type = typename M::operator_type;
    using Term = PolynomialTerm<M, C>;
    using Terms = std::vector<Term>;

    static constexpr bool is_commutative = is_commutative_kind_v<typename operator_type::kind_type>;
    static constexpr bool has_real_coefficients = std::same_as<C, double>;

    // The zero polynomial.
    Polynomial() = default;

    // {monomial of the operator : 1}.
    static Polynomial from_operator(operator_type op) { return from_monomial(M::from_operator(op)); }
    // {monomial : 1}.
    static Polynomial from_monomial(M monomial) { return from_monomial(std::move(monomial), to_coefficient<C>(1.0)); }
    // {monomial : coefficient}, the coefficient kept even when it is zero.
    static Polynomial from_monomial(M monomial, C coefficient) {
        Polynomial p;
        p.terms_.push_back({std::move(monomial), coefficient});
        return p;
    }
    // Terms already in strictly ascending monomial order (not checked).
    static Polynomial from_sorted_terms(Terms terms) {
        Polynomial p;
        p.terms_ = std::move(terms);
        return p;
    }
    // Terms in any order, each accumulated with manage_entry in the order given.
    static Polynomial from_terms(Terms terms) {
        TermAccumulator<M, C> accumulator(terms.size());
        for (auto& term : terms) accumulator.manage_entry(std::move(term.monomial), term.coefficient);
        return from_sorted_terms(std::move(accumulator).finish());
    }

    const Terms& terms() const& { return terms_; }
    Terms&& terms() && { return std::move(terms_); }
    std::size_t size() const { return terms_.size(); }
    bool empty() const { return terms_.empty(); }
    auto begin() const { return terms_.begin(); }
    auto end() const { return terms_.end(); }

    // True for the zero polynomial only: a term whose coefficient is 0 counts.
    bool is_zero() const { return terms_.empty(); }
    // True when chop(delta) would leave no term.
    bool is_zero(double delta) const {
        return std::none_of(terms_.begin(), terms_.end(),
                            [delta](const Term& t) { return survives_chop(t.coefficient, delta); });
    }

    // The coefficient stored on a monomial, or nullptr.
    const C* coefficient_of(const M& monomial) const {
        auto it = std::lower_bound(terms_.begin(), terms_.end(), monomial,
                                   [](const Term& t, const M& m) { return t.monomial < m; });
        if (it == terms_.end() || !(it->monomial == monomial)) return nullptr;
        return &it->coefficient;
    }

    // The moment matrix of every monomial, if there is one: absent for the
    // zero polynomial and when two monomials disagree.
    std::optional<MomentMatrixId> get_unique_moment_matrix_id() const {
        if (terms_.empty()) return std::nullopt;
        const MomentMatrixId id = terms_.front().monomial.moment_matrix_id();
        for (const auto& term : terms_)
            if (term.monomial.moment_matrix_id() != id) return std::nullopt;
        return id;
    }

    // Real coefficients: a term stays when |c| > delta (NaN goes, and a NaN
    // delta removes everything). Complex coefficients: each part with
    // |part| <= delta becomes 0.0 first (a NaN part or delta leaves it), then
    // the term stays when hypot(re, im) > delta.
    Polynomial chop(double delta = 1e-10) const {
        Polynomial result;
        result.terms_.reserve(terms_.size());
        for (const auto& term : terms_) {
            const C chopped = chop_parts(term.coefficient, delta);
            if (magnitude(chopped) > delta) result.terms_.push_back({term.monomial, chopped});
        }
        return result;
    }

    // The largest monomial degree (8-bit), 0 for the zero polynomial.
    std::uint8_t degree() const {
        std::uint8_t result = 0;
        for (const auto& term : terms_) result = std::max(result, term.monomial.degree());
        return result;
    }

    // (adjoint of m, conjugate of c) for every term, re-sorted; the monomial
    // adjoint is one-to-one, so no two terms meet.
    Polynomial adjoint() const {
        Polynomial result;
        result.terms_.reserve(terms_.size());
        for (const auto& term : terms_) result.terms_.push_back({term.monomial.adjoint(), conj(term.coefficient)});
        std::sort(result.terms_.begin(), result.terms_.end(),
                  [](const Term& a, const Term& b) { return a.monomial < b.monomial; });
        return result;
    }

    // The terms grouped by the moment matrix of their monomial, in ascending
    // moment matrix order; each group keeps the ascending term order.
    std::vector<std::pair<MomentMatrixId, Polynomial>> by_moment_matrix_id() const {
        std::array<std::uint32_t, 256> counts{};
        for (const auto& term : terms_) ++counts[term.monomial.moment_matrix_id()];
        std::array<std::uint32_t, 256> slot{};
        std::vector<std::pair<MomentMatrixId, Polynomial>> groups;
        for (unsigned id = 0; id < 256; ++id) {
            if (counts[id] == 0) continue;
            slot[id] = static_cast<std::uint32_t>(groups.size());
            groups.emplace_back(static_cast<MomentMatrixId>(id), Polynomial());
            groups.back().second.terms_.reserve(counts[id]);
        }
        for (const auto& term : terms_) groups[slot[term.monomial.moment_matrix_id()]].second.terms_.push_back(term);
        return groups;
    }

    // Exact equality of the term arrays (IEEE comparison of coefficients).
    friend bool operator==(const Polynomial&, const Polynomial&) = default;

    // The text form: "0" for zero, otherwise the terms in ascending order
    // joined by " + " / " - ", e.g. "1 + 2 * x_(0) - x_(1)", "-1i * x_(0)",
    // "(1-2i) * x_(0)", "3 * I".
    friend void display_to(std::string& out, const Polynomial& p) {
        if (p.terms_.empty()) {
            out.push_back('0');
            return;
        }
        bool first = true;
        for (const auto& term : p.terms_) {
            append_term(out, term.monomial, term.coefficient, first);
            first = false;
        }
    }

   private:
    static bool survives_chop(C coefficient, double delta) { return magnitude(chop_parts(coefficient, delta)) > delta; }
    static C chop_parts(C coefficient, double delta) {
        if constexpr (has_real_coefficients) {
            return coefficient;
        } else {
            Complex64 c = coefficient;
            if (std::fabs(c.re) <= delta) c.re = 0.0;
            if (std::fabs(c.im) <= delta) c.im = 0.0;
            return c;
        }
    }
    static double magnitude(C coefficient) {
        if constexpr (has_real_coefficients)
            return std::fabs(coefficient);
        else
            return std::hypot(coefficient.re, coefficient.im);
    }

    // The identity text inside a product: "I" for operators, and nothing
    // needed for commutative constants (written as bare numbers).
    static void append_monomial(std::string& out, const M& monomial) {
        if (monomial.is_identity() && !is_commutative)
            out.push_back('I');
        else
            display_to(out, monomial);
    }

    static void append_term(std::string& out, const M& monomial, double c, bool first) {
        // NaN is never negative.
        const bool negative = c < 0;
        if (negative)
            out.append(first ? "-" : " - ");
        else if (!first)
            out.append(" + ");
        const double a = std::fabs(c);
        if (is_commutative && monomial.is_identity()) {
            append_real(out, a);
        } else if (a == 1.0) {
            append_monomial(out, monomial);
        } else {
            append_real(out, a);
            out.append(" * ");
            append_monomial(out, monomial);
        }
    }

    static void append_term(std::string& out, const M& monomial, Complex64 c, bool first) {
        // Only a pure negative real or a pure negative imaginary number takes
        // a term sign; every other pair is written as it is.
        bool negative = false;
        if (c.im == 0.0 && c.re < 0) {
            c = {-c.re, 0.0};
            negative = true;
        } else if (c.im < 0 && c.re == 0.0) {
            c = {0.0, -c.im};
            negative = true;
        }
        if (negative)
            out.append(first ? "-" : " - ");
        else if (!first)
            out.append(" + ");
        if (is_commutative && monomial.is_identity()) {
            if (c.im == 0.0) {
                append_real(out, c.re);
            } else if (c.re != 0.0) {
                append_complex(out, c);
            } else {
                append_real(out, c.im);
                out.push_back('i');
            }
            return;
        }
        if (c.re == 1.0 && c.im == 0.0) {
            append_monomial(out, monomial);
            return;
        }
        if (c.im == 0.0) {
            append_real(out, c.re);
        } else if (c.re != 0.0) {
            out.push_back('(');
            append_complex(out, c);
            out.push_back(')');
        } else {
            append_real(out, c.im);
            out.push_back('i');
        }
        out.append(" * ");
        append_monomial(out, monomial);
    }

    Terms terms_;
};

// ---------------------------------------------------------------------------
// Coefficient conversion

// The polynomial with every coefficient converted to R (a real c becomes
// (c, 0.0)); the same type passes through.
template <Coefficient R, MonomialType M, Coefficient C>
Polynomial<M, R> convert_coefficients(Polynomial<M, C> p) {
    if constexpr (std::same_as<R, C>) {
        return p;
    } else {
        typename Polynomial<M, R>::Terms terms;
        terms.reserve(p.size());
        for (auto& term : std::move(p).terms())
            terms.push_back({std::move(term.monomial), to_coefficient<R>(term.coefficient)});
        return Polynomial<M, R>::from_sorted_terms(std::move(terms));
    }
}

// Real to complex coefficients, same monomials, each c becoming (c, 0.0).
template <MonomialType M>
Polynomial<M, Complex64> promote(const Polynomial<M, double>& p) {
    return convert_coefficients<Complex64>(p);
}

// ---------------------------------------------------------------------------
// Negation, sums and differences

template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(Polynomial<M, C>&& p) {
    auto terms = std::move(p).terms();
    for (auto& term : terms) term.coefficient = -term.coefficient;
    return Polynomial<M, C>::from_sorted_terms(std::move(terms));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(const Polynomial<M, C>& p) {
    return -Polynomial<M, C>(p);
}

// Sum and difference of two polynomials of one family, promoted to complex
// coefficients when either side has them.
template <MonomialType M, Coefficient A, Coefficient B>
Polynomial<M, promoted_coefficient_t<A, B>> add(const Polynomial<M, A>& left, const Polynomial<M, B>& right) {
    using R = promoted_coefficient_t<A, B>;
    return Polynomial<M, R>::from_sorted_terms(
        merge_btreemaps<M, R>(std::span(left.terms()), std::span(right.terms()), [](R a, R b) { return a + b; }));
}
template <MonomialType M, Coefficient A, Coefficient B>
Polynomial<M, promoted_coefficient_t<A, B>> sub(const Polynomial<M, A>& left, const Polynomial<M, B>& right) {
    using R = promoted_coefficient_t<A, B>;
    return Polynomial<M, R>::from_sorted_terms(
        merge_btreemaps<M, R>(std::span(left.terms()), std::span(right.terms()), [](R a, R b) { return a - b; }));
}

template <MonomialType M, Coefficient C>
Polynomial<M, C> operator+(const Polynomial<M, C>& left, const Polynomial<M, C>& right) {
    return add(left, right);
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> operator-(const Polynomial<M, C>& left, const Polynomial<M, C>& right) {
    return sub(left, right);
}

// With a monomial or an operator on either side: it takes part as {m : 1}.
template <MonomialType M, Coefficient C>
Polynomial<M, C> add(const Polynomial<M, C>& p, const M& m) {
    return add(p, Polynomial<M, C>::from_monomial(m));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> add(const M& m, const Polynomial<M, C>& p) {
    return add(Polynomial<M, C>::from_monomial(m), p);
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> sub(const Polynomial<M, C>& p, const M& m) {
    return sub(p, Polynomial<M, C>::from_monomial(m));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> sub(const M& m, const Polynomial<M, C>& p) {
    return sub(Polynomial<M, C>::from_monomial(m), p);
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> add(const Polynomial<M, C>& p, typename M::operator_type op) {
    return add(p, Polynomial<M, C>::from_operator(op));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> add(typename M::operator_type op, const Polynomial<M, C>& p) {
    return add(Polynomial<M, C>::from_operator(op), p);
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> sub(const Polynomial<M, C>& p, typename M::operator_type op) {
    return sub(p, Polynomial<M, C>::from_operator(op));
}
template <MonomialType M, Coefficient C>
Polynomial<M, C> sub(typename M::operator_type op, const Polynomial<M, C>& p) {
    return sub(Polynomial<M, C>::from_operator(op), p);
}

// ---------------------------------------------------------------------------
// Scalars

inline constexpr const char* kAmbiguousScalarSumMessage =
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    "                Use the dedicated identity operator instead.";

namespace detail {

// The scalar sum P + x built in one pass over P, every coefficient of P
// passed through `map` (conversion to R, or negation) on the way.
template <Coefficient R, MonomialType M, Coefficient C, typename Map>
Result<Polynomial<M, R>> scalar_add_mapped(const Polynomial<M, C>& p, R x, Map map) {
    using Terms = typename Polynomial<M, R>::Terms;
    Terms terms;
    if (is_exact_zero(x)) {
        terms.reserve(p.size());
        for (const auto& term : p) terms.push_back({term.monomial, map(term.coefficient)});
        return Polynomial<M, R>::from_sorted_terms(std::move(terms));
    }
    if (p.empty()) {
        TESSARIN_LOG(Polynomial, Warn, "{} was added to a zero polynomial, its moment matrix index has been set to 0.",
                     x);
        return Polynomial<M, R>::from_monomial(M::identity(0), x);
    }
    // The moment matrix check runs inside the copy: one pass over P.
    const MomentMatrixId id = p.begin()->monomial.moment_matrix_id();
    terms.reserve(p.size() + 1);
    auto it = p.begin();
    // I_g is the smallest monomial of moment matrix g, so it is the first term
    // when present; x accumulates on it with manage_entry semantics.
    if (it->monomial.is_identity()) {
        const R sum = map(it->coefficient) + x;
        if (!is_exact_zero(sum)) terms.push_back({it->monomial, sum});
        ++it;
    } else {
        terms.push_back({M::identity(id), x});
    }
    for (; it != p.end(); ++it) {
        if (it->monomial.moment_matrix_id() != id) return fail(kAmbiguousScalarSumMessage);
        terms.push_back({it->monomial, map(it->coefficient)});
    }
    return Polynomial<M, R>::from_sorted_terms(std::move(terms));
}

}  // namespace detail

// P + x. A real polynomial meeting a complex scalar is promoted; a real
// scalar meeting a complex polynomial is taken as (x, 0.0). A zero x returns
// P unchanged; adding to the zero polynomial warns and lands on I_0; otherwise
// x accumulates on I_g, which fails when P's monomials mix moment matrices.
template <MonomialType M, Coefficient C, Coefficient S>
Result<Polynomial<M, promoted_coefficient_t<C, S>>> scalar_add(const Polynomial<M, C>& p, S x) {
    using R = promoted_coefficient_t<C, S>;
    return detail::scalar_add_mapped<R>(p, to_coefficient<R>(x), [](C c) { return to_coefficient<R>(c); });
}

// P - x: the scalar sum with -x (both parts negated for a complex x).
template <MonomialType M, Coefficient C, Coefficient S>
Result<Polynomial<M, promoted_coefficient_t<C, S>>> scalar_sub(const Polynomial<M, C>& p, S x) {
    using R = promoted_coefficient_t<C, S>;
    return detail::scalar_add_mapped<R>(p, -to_coefficient<R>(x), [](C c) { return to_coefficient<R>(c); });
}

// x - P: the negation of (promoted) P, then the scalar sum with x. A real x
// with a complex P is -(P + (-x, -0.0)) instead: the signed zeros of the
// imaginary parts come out as in P - x negated, and the warning of a zero P
// shows -x.
template <MonomialType M, Coefficient C, Coefficient S>
Result<Polynomial<M, promoted_coefficient_t<C, S>>> scalar_rsub(S x, const Polynomial<M, C>& p) {
    using R = promoted_coefficient_t<C, S>;
    if constexpr (std::same_as<C, Complex64> && std::same_as<S, double>) {
        auto shifted = scalar_add(p, Complex64{-x, -0.0});
        if (!shifted) return fail(std::move(shifted).error());
        return -std::move(*shifted);
    } else {
        return detail::scalar_add_mapped<R>(p, to_coefficient<R>(x), [](C c) { return -to_coefficient<R>(c); });
    }
}

namespace detail {
// Every coefficient multiplied by factor (coefficient on the left); no term
// is removed even if a product underflows to zero.
template <Coefficient R, MonomialType M, Coefficient C>
Polynomial<M, R> scale_terms(const Polynomial<M, C>& p, R factor) {
    typename Polynomial<M, R>::Terms terms;
    terms.reserve(p.size());
    for (const auto& term : p) terms.push_back({term.monomial, to_coefficient<R>(term.coefficient) * factor});
    return Polynomial<M, R>::from_sorted_terms(std::move(terms));
}
}  // namespace detail

// P * x: zero for an exactly zero x, otherwise every c becomes c * x.
template <MonomialType M, Coefficient C, Coefficient S>
Polynomial<M, promoted_coefficient_t<C, S>> scalar_mul(const Polynomial<M, C>& p, S x) {
    using R = promoted_coefficient_t<C, S>;
    if (is_exact_zero(x)) return {};
    return detail::scale_terms<R>(p, to_coefficient<R>(x));
}

// P / x for a real x: the reciprocal r = 1 / x is computed once; an exactly
// zero r (x infinite) gives the zero polynomial, otherwise every coefficient
// is multiplied by r (by (r, 0.0) for complex coefficients). A zero x is no
// error: the coefficients become infinite or NaN.
template <MonomialType M, Coefficient C>
Polynomial<M, C> scalar_div(const Polynomial<M, C>& p, double x) {
    const double r = 1.0 / x;
    if (r == 0.0) return {};
    return detail::scale_terms<C>(p, to_coefficient<C>(r));
}

// P / z for a complex z = (a, b): the reciprocal (a / e, 0 - b / e) with
// e = a*a + b*b; zero when both its parts are exactly zero.
template <MonomialType M, Coefficient C>
Polynomial<M, Complex64> scalar_div(const Polynomial<M, C>& p, Complex64 z) {
    const double e = z.re * z.re + z.im * z.im;
    const Complex64 reciprocal{z.re / e, 0.0 - z.im / e};
    if (is_exact_zero(reciprocal)) return {};
    return detail::scale_terms<Complex64>(p, reciprocal);
}

// ---------------------------------------------------------------------------
// The four instantiations

extern template class Polynomial<CommutativeMonomial, double>;
extern template class Polynomial<CommutativeMonomial, Complex64>;
extern template class Polynomial<NonCommutativeMonomial, double>;
extern template class Polynomial<NonCommutativeMonomial, Complex64>;

using RealCommutativePolynomial = Polynomial<CommutativeMonomial, double>;
using ComplexCommutativePolynomial = Polynomial<CommutativeMonomial, Complex64>;
using RealNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, double>;
using ComplexNonCommutativePolynomial = Polynomial<NonCommutativeMonomial, Complex64>;

}  // namespace tessarin
