// test_operator.cpp: the operator order, adjoint and packing.
#include <algorithm>
#include <vector>

#include "check.hpp"
#include "polynomials/operator.hpp"

using tessarin::CommutativeOperator;
using tessarin::NonCommutativeOperator;
using tessarin::to_display;

// Sorting x_(1), y_(0), x_(0) gives x_(0), y_(0), x_(1). The index is compared before the label,
// so y_(0) comes ahead of x_(1).
TEST(operator, order_is_index_label_flags_then_moment_matrix) {
    auto x0 = CommutativeOperator::make(U'x', 0, 0, false, false, false);
    auto x1 = CommutativeOperator::make(U'x', 1, 0, false, false, false);
    auto y0 = CommutativeOperator::make(U'y', 0, 0, false, false, false);
    std::vector<CommutativeOperator> ops = {x1, y0, x0};
    std::sort(ops.begin(), ops.end());
    // A commutative operator displays as its label followed by the index in "_( )".
    CHECK_EQ(to_display(ops[0]) + to_display(ops[1]) + to_display(ops[2]), std::string("x_(0)y_(0)x_(1)"));
    // The moment matrix is compared last.
    CHECK(CommutativeOperator::make(U'x', 0, 1, false, false, false) < x1);
    // false before true, adjoint before hermitian before projector.
    CHECK(x0 < x0.adjoint());
    auto hermitian = CommutativeOperator::make(U'x', 0, 0, false, true, false);
    CHECK(x0 < hermitian && hermitian < x0.adjoint());
}

TEST(operator, fields_round_trip_through_the_packing) {
    // U+10FFFF is the largest Unicode code point, and 255 is tried for both the index and the
    // moment-matrix id. Reading each field back checks that no field overlaps another in the
    // packed form.
    auto op = NonCommutativeOperator::make(U'\U0010FFFF', 255, 255, true, false, false);
    CHECK_EQ(op.label(), U'\U0010FFFF');
    CHECK_EQ(op.index(), 255);
    CHECK_EQ(op.moment_matrix_id(), 255);
    CHECK(op.is_adjoint() && !op.is_hermitian() && !op.is_projector());
}

TEST(operator, adjoint) {
    auto a = NonCommutativeOperator::make(U'A', 3, 0, false, false, false);
    // A non-commutative operator displays without the underscore, and its adjoint gains a dagger
    // suffix.
    CHECK_EQ(to_display(a.adjoint()), std::string("A(3)^\u2020"));
    CHECK(a.adjoint().adjoint() == a);
    auto p = NonCommutativeOperator::make(U'P', 0, 0, false, true, true);
    // This operator is flagged hermitian and projector but not adjoint, so taking the adjoint
    // leaves it equal to itself.
    CHECK(p.adjoint() == p);
}
