// polynomial.cpp: the four polynomial instantiations, built once.
#include "polynomials/polynomial.hpp"

namespace tessarin {

template class Polynomial<CommutativeMonomial, double>;
template class Polynomial<CommutativeMonomial, Complex64>;
template class Polynomial<NonCommutativeMonomial, double>;
template class Polynomial<NonCommutativeMonomial, Complex64>;

}  // namespace tessarin
