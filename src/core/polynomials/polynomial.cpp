// polynomial.cpp: the four polynomial instantiations, built once.
#include "polynomials/polynomial.hpp"

namespace tessarin {

// These explicit instantiation definitions pair with the extern template declarations in the
// header, so each of the four polynomial types is compiled here once rather than in every
// including file.
template class Polynomial<CommutativeMonomial, double>;
template class Polynomial<CommutativeMonomial, Complex64>;
template class Polynomial<NonCommutativeMonomial, double>;
template class Polynomial<NonCommutativeMonomial, Complex64>;

}  // namespace tessarin

// Compile-time checks that these types satisfy the trait concepts; a failing check stops this file
// from compiling.
static_assert(tessarin::PolynomialTrait<tessarin::RealCommutativePolynomial>);
static_assert(tessarin::PolynomialTrait<tessarin::ComplexNonCommutativePolynomial>);
static_assert(tessarin::AdjointTrait<tessarin::RealNonCommutativePolynomial>);
static_assert(tessarin::AdjointTrait<tessarin::CommutativeMonomial>);
static_assert(tessarin::TryIntoReal<tessarin::Complex64>);
