// term.hpp: one term of a polynomial, a monomial with its coefficient.
//
// Polynomials keep their terms in a flat array sorted by monomial, so a term
// is a plain pair laid out next to its neighbours; the monomial keeps up to a
// few operators inline, so walking a polynomial touches contiguous memory.
#pragma once

namespace tessarin {

template <typename M, typename C>
struct PolynomialTerm {
    M monomial;
    C coefficient;

    friend bool operator==(const PolynomialTerm&, const PolynomialTerm&) = default;
};

}  // namespace tessarin
