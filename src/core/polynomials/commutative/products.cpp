// commutative/products.cpp: the failure messages of commutative products.
#include "polynomials/commutative/products.hpp"

namespace tessarin::commutative_detail {

namespace {
// Shared by both operator_mismatch overloads: for operator times operator, the "monomial {}" slot
// shows the second operator.
constexpr const char* kOperatorMismatch =
    "Cannot multiply operator {} with moment matrix index {} with monomial {} with moment matrix index {}.";
constexpr const char* kMonomialMismatch =
    "Cannot multiply monomial {} with moment matrix index {} with monomial {} with moment matrix index {}.";
// Unlike the mismatch messages, this names only the two factors and not their moment matrix
// indices.
constexpr const char* kDegreeOverflow = "Cannot multiply {} with {}: the degree of the product would exceed 255.";
}  // namespace

// Every failure built here has the default kind Value, so the binding raises ValueError with the
// formatted text as its message.
Error operator_mismatch(CommutativeOperator a, CommutativeOperator b) {
    return fail(str_format(kOperatorMismatch, a, a.moment_matrix_id(), b, b.moment_matrix_id()));
}

Error operator_mismatch(CommutativeOperator a, const CommutativeMonomial& m) {
    return fail(str_format(kOperatorMismatch, a, a.moment_matrix_id(), m, m.moment_matrix_id()));
}

Error monomial_mismatch(const CommutativeMonomial& m1, const CommutativeMonomial& m2) {
    return fail(str_format(kMonomialMismatch, m1, m1.moment_matrix_id(), m2, m2.moment_matrix_id()));
}

// multiply(m, a) forwards to multiply(a, m), so the operator is named first whichever side it came
// from.
Error degree_overflow(CommutativeOperator a, const CommutativeMonomial& m) {
    return fail(str_format(kDegreeOverflow, a, m));
}

Error degree_overflow(const CommutativeMonomial& m1, const CommutativeMonomial& m2) {
    return fail(str_format(kDegreeOverflow, m1, m2));
}

Error power_overflow(const CommutativeMonomial& m, std::uint8_t n) {
    // n goes through the integral display_to overload, so it prints as a number rather than a
    // character.
    return fail(str_format("Cannot raise {} to the power {}: the degree of the result would exceed 255.", m, n));
}

}  // namespace tessarin::commutative_detail
