// polynomial_support.hpp: small builders shared by the polynomial and
// constraint tests, written once for the four polynomial instantiations.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "common/text.hpp"
#include "polynomials/polynomial.hpp"

namespace tessarin::testing {

// Runs body.template operator()<P>() for the four instantiations.
template <typename Body>
void for_each_polynomial(Body body) {
    body.template operator()<RealCommutativePolynomial>();
    body.template operator()<ComplexCommutativePolynomial>();
    body.template operator()<RealNonCommutativePolynomial>();
    body.template operator()<ComplexNonCommutativePolynomial>();
}

template <typename P>
using Op = typename P::operator_type;
template <typename P>
using Mon = typename P::monomial_type;
template <typename P>
using Coef = typename P::coefficient_type;

// Operators of a family: hermitian (real) by default.
template <typename P>
Op<P> var(char32_t label, std::uint8_t index, MomentMatrixId id = 0, bool hermitian = true, bool projector = false) {
    return Op<P>::make(label, index, id, false, hermitian, projector);
}

template <typename P>
Coef<P> coef(double value) {
    return to_coefficient<Coef<P>>(value);
}

template <typename P>
Mon<P> mono(std::initializer_list<Op<P>> factors, MomentMatrixId id = 0) {
    if (factors.size() == 0) return Mon<P>::identity(id);
    // Built through the polynomial products would need them; build directly.
    Mon<P> m = Mon<P>::from_operator(*factors.begin());
    if constexpr (P::is_commutative) {
        auto& words = m.entries();
        for (auto it = factors.begin() + 1; it != factors.end(); ++it) {
            bool found = false;
            for (auto& word : words) {
                if (Mon<P>::operator_of(word) == *it) {
                    word = Mon<P>::pack(*it, static_cast<std::uint8_t>(Mon<P>::exponent_of(word) + 1));
                    found = true;
                }
            }
            if (!found) words.push_back(Mon<P>::pack(*it, 1));
        }
        std::sort(words.begin(), words.end());
    } else {
        for (auto it = factors.begin() + 1; it != factors.end(); ++it) m.words().push_back(it->packed());
    }
    return m;
}

// A polynomial from (monomial, coefficient) pairs, accumulated in order.
template <typename P>
P poly(std::initializer_list<std::pair<Mon<P>, Coef<P>>> terms) {
    typename P::Terms list;
    for (const auto& [m, c] : terms) list.push_back({m, c});
    return P::from_terms(std::move(list));
}

// Bit-for-bit equality of coefficients (NaN equal to the same NaN, 0.0 and
// -0.0 distinct).
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
inline bool same_bits(Complex64 a, Complex64 b) { return same_bits(a.re, b.re) && same_bits(a.im, b.im); }

template <typename P>
bool identical(const P& a, const P& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a.terms()[i].monomial == b.terms()[i].monomial)) return false;
        if (!same_bits(a.terms()[i].coefficient, b.terms()[i].coefficient)) return false;
    }
    return true;
}

// The expected text for the family of P.
template <typename P>
std::string family_text(const char* commutative, const char* noncommutative) {
    return P::is_commutative ? commutative : noncommutative;
}

}  // namespace tessarin::testing
