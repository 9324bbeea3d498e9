// test_constraint.cpp: constraint records, their text and their conversions.
#include <string>

#include "check.hpp"
#include "log_capture.hpp"
#include "polynomial_support.hpp"
#include "relaxations/constraint.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// The constraint type that matches P's monomial and coefficient types.
template <typename P>
using ConstraintOf = Constraint<Mon<P>, Coef<P>>;

}  // namespace

// The lhs is printed first, then ">=" or "==". Commutative operators print as x_(0) and
// noncommutative ones as A(0).
TEST(constraint, text_form) {
    using P = RealCommutativePolynomial;
    P x = P::from_operator(var<P>('x', 0));
    CHECK_EQ(to_display(ConstraintOf<P>{x, 0.0, ConstraintKind::Inequality}), std::string("Constraint(x_(0) >= 0)"));
    CHECK_EQ(to_display(ConstraintOf<P>{1.0, x, ConstraintKind::Inequality}), std::string("Constraint(1 >= x_(0))"));
    // The empty polynomial P() prints as 0, and the scalar term from scalar_add is printed before
    // x_(0).
    CHECK_EQ(to_display(ConstraintOf<P>{*scalar_add(x, -0.5), P(), ConstraintKind::Equality}),
             std::string("Constraint(-0.5 + x_(0) == 0)"));

    using C = ComplexNonCommutativePolynomial;
    C a = C::from_operator(var<C>('A', 0));
    CHECK_EQ(to_display(ConstraintOf<C>{a, Complex64{0.0, 1.0}, ConstraintKind::Equality}),
             std::string("Constraint(A(0) == 0+1i)"));
    // Complex scalars print as re+im i. A purely imaginary coefficient prints alone, as "-2i",
    // before its monomial.
    CHECK_EQ(to_display(ConstraintOf<C>{Complex64{-1.5, -0.5}, scalar_mul(a, Complex64{0.0, -2.0}),
                                        ConstraintKind::Inequality}),
             std::string("Constraint(-1.5-0.5i >= -2i * A(0))"));
}

// promote turns a real-coefficient constraint into a Complex64 one and keeps the kind. The scalar
// side 2.0 becomes 2+0i, and the operator side becomes the promoted polynomial.
TEST(constraint, promotion) {
    using R = RealNonCommutativePolynomial;
    R a = R::from_operator(var<R>('A', 0));
    auto real = ConstraintOf<R>{2.0, a, ConstraintKind::Inequality};
    CHECK(real.is_inequality() && !real.is_equality());
    auto complex = promote(real);
    static_assert(std::same_as<decltype(complex), Constraint<NonCommutativeMonomial, Complex64>>);
    CHECK(complex.lhs.is_scalar() && complex.lhs.scalar() == (Complex64{2.0, 0.0}));
    CHECK(complex.rhs.is_polynomial() && complex.rhs.polynomial() == promote(a));
    CHECK(complex.kind == ConstraintKind::Inequality);
    CHECK_EQ(to_display(complex), std::string("Constraint(2+0i >= A(0))"));
}

// into_polynomial_diff returns lhs − rhs as one polynomial, with a scalar side moved onto the
// identity monomial. For example, x ≥ 1 gives −1 + x and 2 ≥ y gives 2 − y, and the noncommutative
// families print that identity as I.
TEST(constraint, into_polynomial_diff) {
    for_each_polynomial([]<typename P>() {
        // A new capture for each instantiation starts with an empty store, so the check below sees
        // only this family's records.
        LogCapture logs;
        P x = P::from_operator(var<P>('x', 0));
        P y = P::from_operator(var<P>('x', 1));
        auto diff = into_polynomial_diff(ConstraintOf<P>{x, y, ConstraintKind::Equality});
        CHECK(diff.has_value() && *diff == x - y);
        auto minus_one = into_polynomial_diff(ConstraintOf<P>{x, coef<P>(1.0), ConstraintKind::Inequality});
        CHECK(minus_one.has_value());
        if (minus_one) CHECK_EQ(to_display(*minus_one), family_text<P>("-1 + x_(0)", "-I + x(0)"));
        auto from_scalar = into_polynomial_diff(ConstraintOf<P>{coef<P>(2.0), y, ConstraintKind::Inequality});
        CHECK(from_scalar.has_value());
        if (from_scalar) CHECK_EQ(to_display(*from_scalar), family_text<P>("2 - x_(1)", "2 * I - x(1)"));
        CHECK(logs.records().empty());

        // With no polynomial side, there is no monomial to attach the difference to, so the
        // conversion fails.
        auto scalars = into_polynomial_diff(ConstraintOf<P>{coef<P>(2.0), coef<P>(1.0), ConstraintKind::Equality});
        CHECK(!scalars.has_value());
        if (!scalars) CHECK_EQ(scalars.error(), std::string("Both sides of an operator constraint cannot be scalars."));

        // Through the scalar sum: a polynomial mixing moment matrices fails,
        // a zero polynomial side warns.
        P mixed = x + P::from_operator(var<P>('y', 0, 1));
        // The operators of x and y belong to moment matrices 0 and 1. Subtracting the scalar 1
        // then has no single identity to use, and the conversion fails.
        auto ambiguous = into_polynomial_diff(ConstraintOf<P>{mixed, coef<P>(1.0), ConstraintKind::Inequality});
        CHECK(!ambiguous.has_value());
        if (!ambiguous)
            CHECK_EQ(ambiguous.error(), std::string("Adding a scalar to a polynomial with monomials having different "
                                                    "moment matrix indices is ambiguous. \n                Use the "
                                                    "dedicated identity operator instead."));
        // Subtracting 4 from the zero polynomial yields −4 on the identity of matrix 0 and logs
        // exactly one warning. The scalar in that warning is printed as "-4" or "-4+0i", depending
        // on the coefficient type.
        auto warned = into_polynomial_diff(ConstraintOf<P>{P(), coef<P>(4.0), ConstraintKind::Equality});
        CHECK(warned.has_value() && *warned == P::from_monomial(Mon<P>::identity(0), coef<P>(-4.0)));
        CHECK_EQ(logs.records().size(), 1u);
        if (logs.records().size() == 1)
            CHECK_EQ(logs.records()[0].message,
                     std::string(P::has_real_coefficients ? "-4" : "-4+0i") +
                         " was added to a zero polynomial, its moment matrix index has been set to 0.");
    });
}

// into_poly_scalar_tuple puts the polynomial side first and the scalar second. An equality keeps
// its signs either way round, so 2 == p gives (p, 2).
TEST(constraint, into_poly_scalar_tuple) {
    for_each_polynomial([]<typename P>() {
        P p = *scalar_add(P::from_operator(var<P>('x', 0)), 3.0);
        auto tuple = into_poly_scalar_tuple(ConstraintOf<P>{p, coef<P>(0.5), ConstraintKind::Inequality});
        CHECK(tuple.has_value() && tuple->first == p && tuple->second == coef<P>(0.5));
        auto equality = into_poly_scalar_tuple(ConstraintOf<P>{coef<P>(2.0), p, ConstraintKind::Equality});
        CHECK(equality.has_value() && equality->first == p && equality->second == coef<P>(2.0));
        // 2 >= p becomes -p >= -2.
        auto flipped = into_poly_scalar_tuple(ConstraintOf<P>{coef<P>(2.0), p, ConstraintKind::Inequality});
        // With the scalar on the left of an inequality, both parts are negated to keep the
        // direction: 2 ≥ p becomes (−p, −2).
        CHECK(flipped.has_value() && flipped->first == -p && flipped->second == coef<P>(-2.0));

        // The conversion requires exactly one scalar side, so two polynomials and two scalars each
        // fail with their own message.
        auto polys = into_poly_scalar_tuple(ConstraintOf<P>{p, p, ConstraintKind::Equality});
        CHECK(!polys.has_value());
        if (!polys)
            CHECK_EQ(polys.error(), std::string("Cannot convert this constraint to a (polynomial, scalar) form as both "
                                                "sides are polynomials."));
        auto scalars = into_poly_scalar_tuple(ConstraintOf<P>{coef<P>(1.0), coef<P>(1.0), ConstraintKind::Equality});
        CHECK(!scalars.has_value());
        if (!scalars)
            CHECK_EQ(scalars.error(),
                     std::string("Cannot convert this constraint to a (polynomial, scalar) form as both "
                                 "sides are scalars."));
    });
    // A complex scalar is negated in both parts.
    using C = ComplexCommutativePolynomial;
    C x = C::from_operator(var<C>('x', 0));
    // Negating {1.0, −0.0} gives {−1.0, 0.0}. same_bits tells 0.0 from −0.0, so this also checks
    // that the imaginary part is negated.
    auto flipped = into_poly_scalar_tuple(ConstraintOf<C>{Complex64{1.0, -0.0}, x, ConstraintKind::Inequality});
    CHECK(flipped.has_value() && same_bits(flipped->second, Complex64{-1.0, 0.0}));
}
