// noncommutative/products.cpp: the failure messages of non-commutative products.
#include "polynomials/noncommutative/products.hpp"

namespace tessarin::noncommutative_detail {

namespace {
// Shared message of the three degree_overflow overloads; its two placeholders take the left and
// right factor in product order.
constexpr const char* kDegreeOverflow = "Cannot multiply {} with {}: the degree of the product would exceed 255.";
}  // namespace

// Returned when an operator meets an operator of another moment matrix, including an operator
// multiplied with an identity monomial; the ids are given left then right.
Error operator_parties(MomentMatrixId left, MomentMatrixId right) {
    return fail(str_format("Cannot multiply operators from different parties: {} and {}", left, right));
}

// Used when one factor of a monomial product is the identity and the moment matrices differ.
Error monomial_indices(MomentMatrixId left, MomentMatrixId right) {
    return fail(str_format("Cannot multiply monomials from different moment matrix indices: {} and {}", left, right));
}

Error monomial_parties(MomentMatrixId left, MomentMatrixId right) {
    return fail(str_format("Cannot multiply monomials from different parties: {} and {}", left, right));
}

Error degree_overflow(NonCommutativeOperator a, const NonCommutativeMonomial& m) {
    return fail(str_format(kDegreeOverflow, a, m));
}

Error degree_overflow(const NonCommutativeMonomial& m, NonCommutativeOperator b) {
    return fail(str_format(kDegreeOverflow, m, b));
}

Error degree_overflow(const NonCommutativeMonomial& m1, const NonCommutativeMonomial& m2) {
    return fail(str_format(kDegreeOverflow, m1, m2));
}

// The power is refused before any squaring, so the message names m and the requested exponent, not
// an intermediate product.
Error power_overflow(const NonCommutativeMonomial& m, std::uint8_t n) {
    return fail(str_format("Cannot raise {} to the power {}: the degree of the result would exceed 255.", m, n));
}

}  // namespace tessarin::noncommutative_detail
