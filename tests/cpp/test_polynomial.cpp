// test_polynomial.cpp: the polynomial map, its linear operations, text form
// and inspection, over the four instantiations.
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>

#include "check.hpp"
#include "log_capture.hpp"
#include "polynomial_support.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/utils/manage_entry.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// This is the exact refusal text for a nonzero scalar added to a polynomial whose terms span
// several moment matrices. The embedded newline and indentation are part of it, so the checks
// compare it byte for byte.
const char* kAmbiguous =
    "Adding a scalar to a polynomial with monomials having different moment matrix indices is ambiguous. \n"
    "                Use the dedicated identity operator instead.";

}  // namespace

TEST(polynomial, from_operator_and_moment_matrix) {
    // The generic lambda runs the same checks once for each polynomial type for_each_polynomial
    // supplies.
    for_each_polynomial([]<typename P>() {
        // The third argument of var sets the moment-matrix id, here 2. from_operator gives a
        // single term with coefficient 1 on that operator's monomial.
        auto x = var<P>('x', 0, 2);
        P p = P::from_operator(x);
        CHECK_EQ(p.size(), 1u);
        CHECK(p.terms()[0].monomial == Mon<P>::from_operator(x));
        CHECK(p.terms()[0].coefficient == coef<P>(1.0));
        CHECK(p.get_unique_moment_matrix_id() == std::optional<MomentMatrixId>(2));
        // The zero polynomial has no terms, and so no unique id.
        CHECK(!P().get_unique_moment_matrix_id());
        // The terms on matrices 0 and 1 stay separate, and the sum reports no unique id rather
        // than picking one of them.
        P mixed = add(P::from_operator(var<P>('x', 0, 0)), P::from_operator(var<P>('x', 0, 1)));
        CHECK_EQ(mixed.size(), 2u);
        CHECK(!mixed.get_unique_moment_matrix_id());
        // The identity monomial carries its own moment-matrix id, here 3, so a constant-only
        // polynomial still reports one.
        CHECK(P::from_monomial(Mon<P>::identity(3)).get_unique_moment_matrix_id() == std::optional<MomentMatrixId>(3));
    });
}

TEST(polynomial, differences_cancel) {
    for_each_polynomial([]<typename P>() {
        auto x = var<P>('x', 0);
        auto y = var<P>('x', 1);
        P p = poly<P>({{mono<P>({x}), coef<P>(0.1)}, {mono<P>({x, y}), coef<P>(-3.0)}, {mono<P>({}), coef<P>(7.0)}});
        // Every coefficient cancels to exactly zero, including 0.1 - 0.1, so no term is left.
        CHECK((p - p).is_zero());
        CHECK(add(p, scalar_mul(p, -1.0)).is_zero());
        // An infinite or NaN coefficient leaves NaN behind.
        P q = poly<P>({{mono<P>({x}), coef<P>(kInf)}, {mono<P>({y}), coef<P>(kNaN)}});
        // inf - inf and NaN - NaN both give NaN. These terms stay, because only an exact zero
        // removes a term.
        P d = q - q;
        CHECK_EQ(d.size(), 2u);
        // The self-comparison is false for NaN, so it is what detects the surviving NaN
        // coefficients here.
        for (const auto& term : d) CHECK(!is_exact_zero(term.coefficient) && !(term.coefficient == term.coefficient));
        // A zero coefficient on either operand disappears in a sum, and a
        // right-only term of a difference is negated.
        P zero_term = P::from_monomial(mono<P>({x}), coef<P>(0.0));
        CHECK((zero_term + P()).is_zero());
        CHECK((P() + zero_term).is_zero());
        P minus_zero = P::from_monomial(mono<P>({x}), coef<P>(-0.0));
        // Negating -0.0 gives +0.0, which is still an exact zero, so the term is dropped.
        CHECK((P() - minus_zero).is_zero());
        P r = P::from_operator(y) - P::from_operator(x);
        // The x term, present only on the right, appears negated. Terms follow monomial order,
        // x_(0) before x_(1), whatever the operand order.
        CHECK_EQ(to_display(r), family_text<P>("-x_(0) + x_(1)", "-x(0) + x(1)"));
    });
}

TEST(polynomial, sums_with_monomials_and_operators) {
    for_each_polynomial([]<typename P>() {
        auto x = var<P>('x', 0);
        auto y = var<P>('x', 1);
        P p = P::from_operator(x);
        // add and sub also take a bare operator or a monomial as either operand.
        CHECK_EQ(to_display(add(p, y)), family_text<P>("x_(0) + x_(1)", "x(0) + x(1)"));
        CHECK_EQ(to_display(sub(y, p)), family_text<P>("-x_(0) + x_(1)", "-x(0) + x(1)"));
        // Subtracting p's own monomial cancels the only term, and an empty polynomial prints as
        // "0".
        CHECK_EQ(to_display(sub(p, mono<P>({x}))), std::string("0"));
        CHECK_EQ(to_display(add(mono<P>({x, y}), p)), family_text<P>("x_(0) + x_(0)x_(1)", "x(0) + x(0)x(1)"));
        // Commutative types print the identity monomial as "1", and non-commutative types print it
        // as "I".
        CHECK_EQ(to_display(sub(mono<P>({}), p)), family_text<P>("1 - x_(0)", "I - x(0)"));
        // Operators of different moment matrices add up without complaint.
        CHECK_EQ(add(p, var<P>('x', 0, 1)).size(), 2u);
    });
}

TEST(polynomial, mixed_real_complex_sums_promote) {
    auto x = var<RealCommutativePolynomial>('x', 0);
    RealCommutativePolynomial r = RealCommutativePolynomial::from_operator(x);
    ComplexCommutativePolynomial c =
        ComplexCommutativePolynomial::from_monomial(mono<ComplexCommutativePolynomial>({x}), Complex64{-1.0, 2.0});
    // Real plus complex yields a complex polynomial: 1 + (-1+2i) = 2i. The zero real part is
    // dropped from the text.
    ComplexCommutativePolynomial sum = add(r, c);
    CHECK_EQ(to_display(sum), std::string("2i * x_(0)"));
    ComplexCommutativePolynomial diff = sub(c, r);
    // (-1+2i) - 1 = -2+2i. It is printed in parentheses because both parts are nonzero.
    CHECK_EQ(to_display(diff), std::string("(-2+2i) * x_(0)"));
    // All imaginary parts cancelling still gives a complex polynomial.
    static_assert(std::same_as<decltype(add(r, promote(r))), ComplexCommutativePolynomial>);
    CHECK_EQ(to_display(promote(r)), std::string("x_(0)"));
    // Promotion gives each real coefficient a zero imaginary part.
    CHECK(promote(r).terms()[0].coefficient == (Complex64{1.0, 0.0}));
}

TEST(polynomial, scalar_sum_on_zero_polynomial_warns) {
    for_each_polynomial([]<typename P>() {
        LogCapture logs;
        auto result = scalar_add(P(), 3.5);
        CHECK(result.has_value());
        // A nonzero scalar added to the zero polynomial becomes one constant term on the identity
        // of matrix 0. The result is a success value with a warning, not an error.
        CHECK(*result == P::from_monomial(Mon<P>::identity(0), coef<P>(3.5)));
        CHECK_EQ(logs.records().size(), 1u);
        if (logs.records().size() == 1) {
            const auto& record = logs.records()[0];
            CHECK(record.level == log::Level::Warn);
            CHECK(record.target == log::Target::Polynomial);
            // The scalar in the warning is written with format_real for real types and with
            // format_complex for complex ones.
            CHECK_EQ(record.message,
                     P::has_real_coefficients
                         ? std::string("3.5 was added to a zero polynomial, its moment matrix index has been set to 0.")
                         : std::string("3.5+0i was added to a zero polynomial, its moment matrix index has been "
                                       "set to 0."));
        }
        // A difference shows the negated scalar; a zero scalar logs nothing.
        logs.clear();
        // scalar_sub adds the negated scalar, so 2 - 0.5i shows as -2+0.5i. The message is the
        // complex form even for real polynomial types, since a complex scalar promotes them.
        CHECK(scalar_sub(P(), Complex64{2.0, -0.5}).has_value());
        // Zero added to the zero polynomial stays zero and logs nothing, which leaves exactly one
        // record.
        CHECK(scalar_add(P(), 0.0)->is_zero());
        CHECK_EQ(logs.records().size(), 1u);
        if (logs.records().size() == 1)
            CHECK_EQ(logs.records()[0].message,
                     std::string("-2+0.5i was added to a zero polynomial, its moment matrix index has been set to 0."));
    });
}

TEST(polynomial, scalar_sum_rules) {
    for_each_polynomial([]<typename P>() {
        LogCapture logs;
        auto x0 = var<P>('x', 0, 0);
        auto y1 = var<P>('y', 0, 1);
        P mixed = add(P::from_operator(x0), P::from_operator(y1));
        // Adding 0 returns the polynomial unchanged even across moment matrices.
        auto same = scalar_add(mixed, 0.0);
        CHECK(same.has_value() && *same == mixed);
        // A nonzero scalar on terms from two matrices is refused with kAmbiguous instead of
        // choosing one matrix.
        auto refused = scalar_add(mixed, 1.0);
        CHECK(!refused.has_value());
        if (!refused) CHECK_EQ(refused.error(), std::string(kAmbiguous));
        // Reversed subtraction, and subtraction of a complex scalar, are refused in the same way.
        CHECK(!scalar_rsub(2.0, mixed).has_value());
        CHECK(!scalar_sub(mixed, Complex64{0.0, 1.0}).has_value());

        // The constant lands on I_g of the polynomial's own moment matrix.
        auto x2 = var<P>('x', 0, 2);
        P p = P::from_operator(x2);
        auto plus = scalar_add(p, 1.0);
        CHECK(plus.has_value());
        // The identity monomial sorts before x, so the new constant is the first term, on matrix 2
        // like p.
        CHECK(plus->terms()[0].monomial == Mon<P>::identity(2));
        CHECK_EQ(to_display(*plus), family_text<P>("1 + x_(0)", "I + x(0)"));
        // (x + 1) - 1 has no constant term left.
        auto back = scalar_sub(*plus, 1.0);
        CHECK(back.has_value() && *back == p);
        // scalar_rsub computes the scalar minus the polynomial, here 3 - p.
        auto minus = scalar_rsub(3.0, p);
        CHECK(minus.has_value());
        // For non-commutative types a constant other than 1 prints as "3 * I".
        CHECK_EQ(to_display(*minus), family_text<P>("3 - x_(0)", "3 * I - x(0)"));
        // A second constant merges into the existing identity term, 1 + 1 = 2, rather than adding
        // another term.
        auto twice = scalar_add(*plus, 1.0);
        CHECK(twice.has_value() && twice->terms()[0].monomial.is_identity());
        CHECK(twice->terms()[0].coefficient == coef<P>(2.0));
        // None of these sums started from the zero polynomial, so no warning was logged.
        CHECK(logs.records().empty());
    });
}

TEST(polynomial, complex_scalar_promotes) {
    auto x = var<RealNonCommutativePolynomial>('A', 0);
    RealNonCommutativePolynomial p = RealNonCommutativePolynomial::from_operator(x);
    auto sum = scalar_add(p, Complex64{0.0, 2.0});
    // A complex scalar on a real polynomial yields a Result of the matching complex type.
    static_assert(std::same_as<decltype(sum), Result<ComplexNonCommutativePolynomial>>);
    CHECK(sum.has_value());
    CHECK_EQ(to_display(*sum), std::string("2i * I + A(0)"));
    auto product = scalar_mul(p, Complex64{0.0, -1.0});
    // A purely imaginary unit coefficient keeps its "1" as "-1i", while a real ±1 is omitted from
    // the text.
    CHECK_EQ(to_display(product), std::string("-1i * A(0)"));
    auto quotient = scalar_div(p, Complex64{0.0, 2.0});
    // 1 / (2i) = -0.5i.
    CHECK_EQ(to_display(quotient), std::string("-0.5i * A(0)"));
}

TEST(polynomial, scalar_products_and_quotients) {
    for_each_polynomial([]<typename P>() {
        auto x = var<P>('x', 0);
        auto y = var<P>('x', 1);
        P p = poly<P>({{mono<P>({x}), coef<P>(2.0)}, {mono<P>({y}), coef<P>(-4.0)}});
        CHECK(scalar_mul(p, 0.0).is_zero());
        CHECK(scalar_mul(p, -0.0).is_zero());
        // Any zero scalar clears every term: signed, unsigned or complex.
        CHECK(scalar_mul(p, Complex64{0.0, 0.0}).is_zero());
        CHECK_EQ(to_display(scalar_mul(p, 0.5)), family_text<P>("x_(0) - 2 * x_(1)", "x(0) - 2 * x(1)"));
        // Underflow keeps the term with a zero coefficient.
        P tiny = scalar_mul(P::from_operator(x), 1e-200);
        // 1e-200 * 1e-200 underflows to zero. Terms are dropped by testing the scalar, not each
        // product.
        P under = scalar_mul(tiny, 1e-200);
        CHECK_EQ(under.size(), 1u);
        CHECK(is_exact_zero(under.terms()[0].coefficient));
        // Dividing by ±inf multiplies by a reciprocal of ±0, which clears the polynomial like a
        // zero scalar.
        CHECK(scalar_div(p, kInf).is_zero());
        CHECK(scalar_div(p, -kInf).is_zero());
        // A zero divisor is no error: real coefficients become infinite; the
        // complex product with (inf, 0.0) gives (inf, NaN).
        P inf = scalar_div(p, 0.0);
        if constexpr (P::has_real_coefficients)
            CHECK_EQ(to_display(inf), family_text<P>("inf * x_(0) - inf * x_(1)", "inf * x(0) - inf * x(1)"));
        else
            CHECK_EQ(to_display(inf), family_text<P>("(inf+NaNi) * x_(0) + (-inf+NaNi) * x_(1)",
                                                     "(inf+NaNi) * x(0) + (-inf+NaNi) * x(1)"));
        CHECK_EQ(to_display(scalar_div(p, 4.0)), family_text<P>("0.5 * x_(0) - x_(1)", "0.5 * x(0) - x(1)"));
        // The quotient multiplies by the reciprocal computed once: 1/3 * 3.
        P three = P::from_monomial(mono<P>({x}), coef<P>(3.0));
        CHECK(scalar_div(three, 3.0).terms()[0].coefficient == coef<P>(3.0 * (1.0 / 3.0)));
        // Complex divisor (a, b): reciprocal (a / e, 0 - b / e), e = a*a + b*b.
        auto q = scalar_div(three, Complex64{1.0, 1.0});
        // For 1 + i, e = 2 and the reciprocal is (0.5, -0.5). Times 3 this gives (1.5, -1.5).
        CHECK(q.terms()[0].coefficient == (Complex64{1.5, -1.5}));
        // The reciprocal of a huge z underflows to (0, -0): zero; that of an
        // infinite z is (NaN, -0): not zero.
        CHECK(scalar_div(three, Complex64{1e300, 1e300}).is_zero());
        CHECK_EQ(to_display(scalar_div(three, Complex64{kInf, 0.0})),
                 family_text<P>("(NaN+NaNi) * x_(0)", "(NaN+NaNi) * x(0)"));
        // For a complex zero, e = 0, so both reciprocal parts are 0/0 = NaN, and the term
        // survives.
        CHECK_EQ(scalar_div(three, Complex64{0.0, 0.0}).size(), 1u);
    });
}

TEST(polynomial, negation) {
    for_each_polynomial([]<typename P>() {
        // Negating the zero polynomial gives zero.
        CHECK((-P()).is_zero());
        auto x = var<P>('x', 0);
        P p = poly<P>({{mono<P>({x}), coef<P>(2.0)}, {mono<P>({}), coef<P>(-1.0)}});
        // Negation keeps monomial order, so the constant -(-1) = 1 still leads the text.
        CHECK_EQ(to_display(-p), family_text<P>("1 - 2 * x_(0)", "I - 2 * x(0)"));
    });
    ComplexCommutativePolynomial c =
        ComplexCommutativePolynomial::from_monomial(mono<ComplexCommutativePolynomial>({}), Complex64{1.0, -2.0});
    // Both parts are negated.
    CHECK((-c).terms()[0].coefficient == (Complex64{-1.0, 2.0}));
}

TEST(polynomial, try_into_real) {
    CHECK(try_into_real(Complex64{2.0, 0.0}) == Result<double>(2.0));
    // An imaginary part of -0.0 compares equal to zero, so the conversion succeeds.
    CHECK(try_into_real(Complex64{2.0, -0.0}) == Result<double>(2.0));
    auto nan = try_into_real(Complex64{2.0, kNaN});
    CHECK(!nan.has_value());
    if (!nan)
        CHECK_EQ(nan.error(), std::string("Can't convert complex number 2+iNaN with non-zero imaginary part "
                                          "to a real number."));
    auto neg = try_into_real(Complex64{-0.5, -1.0});
    if (!neg)
        CHECK_EQ(neg.error(), std::string("Can't convert complex number -0.5+i-1 with non-zero imaginary part "
                                          "to a real number."));
    CHECK(!neg.has_value());
}

TEST(polynomial, text_form_real) {
    using P = RealCommutativePolynomial;
    auto x = var<P>('x', 0);
    auto y = var<P>('x', 1);
    CHECK_EQ(to_display(P()), std::string("0"));
    CHECK_EQ(to_display(poly<P>({{mono<P>({}), 1.0}, {mono<P>({x}), 2.0}, {mono<P>({y}), -1.0}})),
             std::string("1 + 2 * x_(0) - x_(1)"));
    CHECK_EQ(to_display(P::from_monomial(mono<P>({x}), -1.0)), std::string("-x_(0)"));
    // A NaN coefficient prints as "NaN * ", and a repeated adjacent operator prints as x_(0)^2.
    CHECK_EQ(to_display(poly<P>({{mono<P>({}), -2.5}, {mono<P>({x, x, y}), kNaN}})),
             std::string("-2.5 + NaN * x_(0)^2x_(1)"));
    // -NaN prints as NaN joined with " + " style, since NaN is never negative. -inf joins as " -
    // inf".
    CHECK_EQ(to_display(poly<P>({{mono<P>({x}), -kNaN}, {mono<P>({y}), -kInf}})),
             std::string("NaN * x_(0) - inf * x_(1)"));
    // A zero constant prints as "0", and a -0.0 coefficient on a monomial prints as "0 * x_(0)"
    // without its sign.
    CHECK_EQ(to_display(P::from_monomial(mono<P>({}), 0.0)), std::string("0"));
    CHECK_EQ(to_display(P::from_monomial(mono<P>({x}), -0.0)), std::string("0 * x_(0)"));
    CHECK_EQ(to_display(P::from_monomial(mono<P>({x}), 1e-10)), std::string("0.0000000001 * x_(0)"));

    using N = RealNonCommutativePolynomial;
    auto a = var<N>('A', 0);
    auto b = var<N>('B', 1, 0, false);
    CHECK_EQ(to_display(N::from_monomial(mono<N>({}), 3.0)), std::string("3 * I"));
    // The extra mono argument does not change the printed "I".
    CHECK_EQ(to_display(poly<N>({{mono<N>({}, 4), 1.0}, {mono<N>({a}), -1.0}})), std::string("I - A(0)"));
    // A constant of -1 prints as "-I".
    CHECK_EQ(to_display(poly<N>({{mono<N>({}), -1.0}, {mono<N>({b, a}), 0.25}})), std::string("-I + 0.25 * B(1)A(0)"));
}

TEST(polynomial, text_form_complex) {
    using P = ComplexCommutativePolynomial;
    auto x = var<P>('x', 0);
    auto one = [](Complex64 c) { return P::from_monomial(mono<P>({}), c); };
    auto on_x = [&](Complex64 c) { return P::from_monomial(mono<P>({x}), c); };
    // Purely imaginary coefficients print without parentheses, while coefficients with both parts
    // nonzero are parenthesised.
    CHECK_EQ(to_display(on_x({0.0, -1.0})), std::string("-1i * x_(0)"));
    CHECK_EQ(to_display(on_x({1.0, -2.0})), std::string("(1-2i) * x_(0)"));
    // A real ±1 held in a complex coefficient is omitted as in the real text.
    CHECK_EQ(to_display(on_x({1.0, 0.0})), std::string("x_(0)"));
    CHECK_EQ(to_display(on_x({-1.0, 0.0})), std::string("-x_(0)"));
    CHECK_EQ(to_display(on_x({-1.0, 1.0})), std::string("(-1+1i) * x_(0)"));
    CHECK_EQ(to_display(on_x({0.0, 2.5})), std::string("2.5i * x_(0)"));
    // A NaN real part with a zero imaginary part prints as "NaN", and a NaN imaginary part with a
    // zero real part prints as "NaNi".
    CHECK_EQ(to_display(on_x({kNaN, 0.0})), std::string("NaN * x_(0)"));
    CHECK_EQ(to_display(on_x({0.0, kNaN})), std::string("NaNi * x_(0)"));
    CHECK_EQ(to_display(on_x({1.0, kNaN})), std::string("(1+NaNi) * x_(0)"));
    // Constant terms print the complex number bare, without parentheses.
    CHECK_EQ(to_display(one({0.0, 2.0})), std::string("2i"));
    CHECK_EQ(to_display(one({0.0, -2.0})), std::string("-2i"));
    CHECK_EQ(to_display(one({1.0, 2.0})), std::string("1+2i"));
    CHECK_EQ(to_display(one({-3.0, 0.0})), std::string("-3"));
    CHECK_EQ(to_display(one({-3.0, -1.0})), std::string("-3-1i"));
    // The sign of a purely imaginary later term becomes the joint " - ".
    CHECK_EQ(to_display(poly<P>({{mono<P>({}), {-1.0, -1.0}}, {mono<P>({x}), {0.0, -3.0}}})),
             std::string("-1-1i - 3i * x_(0)"));

    using N = ComplexNonCommutativePolynomial;
    CHECK_EQ(to_display(N::from_monomial(mono<N>({}), {0.0, 2.0})), std::string("2i * I"));
    CHECK_EQ(to_display(N::from_monomial(mono<N>({}), {1.0, 0.0})), std::string("I"));
    CHECK_EQ(to_display(N::from_monomial(mono<N>({}), {1.0, 1.0})), std::string("(1+1i) * I"));
    // A non-commutative constant prints as coefficient times I, with a coefficient of 1 omitted.
    CHECK_EQ(to_display(N::from_monomial(mono<N>({}), {-3.0, 0.0})), std::string("-3 * I"));
}

TEST(polynomial, complex_with_real_values_prints_like_real) {
    auto check_family = []<typename R, typename C>() {
        auto x = var<R>('x', 0);
        auto y = var<R>('x', 1);
        R r = poly<R>({{mono<R>({}), -1.0}, {mono<R>({x}), 2.0}, {mono<R>({y}), -1.0}, {mono<R>({x, y}), kNaN}});
        // Every imaginary part of the promoted polynomial is zero, so its text equals the real
        // text, NaN included.
        CHECK_EQ(to_display(promote(r)), to_display(r));
        (void)static_cast<C*>(nullptr);
    };
    // The template arguments are given explicitly, because they cannot be deduced from the empty
    // call.
    check_family.template operator()<RealCommutativePolynomial, ComplexCommutativePolynomial>();
    check_family.template operator()<RealNonCommutativePolynomial, ComplexNonCommutativePolynomial>();
}

TEST(polynomial, chop) {
    for_each_polynomial([]<typename P>() {
        auto x = var<P>('x', 0);
        auto y = var<P>('x', 1);
        P p = poly<P>({{mono<P>({}), coef<P>(1e-10)},
                       {mono<P>({x}), coef<P>(1.0000000001e-10)},
                       {mono<P>({y}), coef<P>(-0.5)},
                       {mono<P>({x, y}), coef<P>(kNaN)}});
        // The default chop drops 1e-10 but keeps 1.0000000001e-10. It also drops the NaN term,
        // leaving x and y.
        P chopped = p.chop();
        CHECK_EQ(chopped.size(), 2u);
        CHECK(chopped.terms()[0].monomial == mono<P>({x}));
        CHECK(chopped.terms()[1].coefficient == coef<P>(-0.5));
        // With threshold 0.5, the -0.5 term goes too, so a magnitude equal to the threshold is
        // removed.
        CHECK_EQ(p.chop(0.5).size(), 0u);
        // With a NaN threshold, every term is removed.
        CHECK(p.chop(kNaN).is_zero());
        CHECK(!p.is_zero());
        // is_zero(delta) judges the polynomial as chop(delta) would. With 1.0 every term counts as
        // zero, NaN included; with 0.1 the -0.5 term does not.
        CHECK(p.is_zero(1.0));
        CHECK(!p.is_zero(0.1));
        // A term holding 0 is not the zero polynomial until chopped.
        P zero_term = P::from_monomial(mono<P>({}), coef<P>(0.0));
        CHECK(!zero_term.is_zero());
        // With threshold 0.0, a magnitude of exactly 0 counts as zero.
        CHECK(zero_term.is_zero(0.0));
        CHECK(zero_term.chop(0.0).is_zero());
    });
    using C = ComplexCommutativePolynomial;
    auto x = var<C>('x', 0);
    auto y = var<C>('x', 1);
    C c = poly<C>({{mono<C>({}), {1e-12, 5.0}}, {mono<C>({x}), {1e-11, 1e-11}}, {mono<C>({y}), {kNaN, 1e-12}}});
    C chopped = c.chop();
    CHECK_EQ(chopped.size(), 1u);
    // The 1e-12 real part becomes +0.0 while the imaginary 5 stays. The x term, small in both
    // parts, and the y term, with a NaN real part and a tiny imaginary part, are both removed.
    CHECK(same_bits(chopped.terms()[0].coefficient, Complex64{0.0, 5.0}));
    // A NaN delta leaves the parts alone and removes everything.
    CHECK(c.chop(kNaN).is_zero());
    C big = C::from_monomial(mono<C>({x}), {kNaN, kInf});
    // The infinite imaginary part keeps the term despite its NaN real part.
    CHECK_EQ(big.chop().size(), 1u);
}

TEST(polynomial, degree) {
    for_each_polynomial([]<typename P>() {
        auto x = var<P>('x', 0);
        auto y = var<P>('x', 1);
        CHECK_EQ(P().degree(), 0);
        CHECK_EQ(P::from_monomial(mono<P>({}), coef<P>(4.0)).degree(), 0);
        // Degree is the length of the longest monomial: x x y gives 3, and the zero polynomial or
        // a constant gives 0.
        CHECK_EQ(poly<P>({{mono<P>({x, x, y}), coef<P>(1.0)}, {mono<P>({y}), coef<P>(1.0)}}).degree(), 3);
    });
}

TEST(polynomial, adjoint) {
    using R = RealCommutativePolynomial;
    auto x = var<R>('x', 0);
    auto y = var<R>('x', 1);
    R r = poly<R>({{mono<R>({}), 2.0}, {mono<R>({x, y}), -1.0}});
    // r's operators are made with var's defaults, and its adjoint equals r.
    CHECK(r.adjoint() == r);

    using C = ComplexCommutativePolynomial;
    auto u = var<C>('u', 0, 0, false);
    auto v = var<C>('u', 1, 0, false);
    C c = poly<C>({{mono<C>({u}), {1.0, 2.0}}, {mono<C>({v}), {3.0, 0.0}}});
    C ca = c.adjoint();
    // Coefficients are conjugated, and these operators gain a "^*" suffix in the adjoint.
    CHECK_EQ(to_display(ca), std::string("(1-2i) * u_(0)^* + 3 * u_(1)^*"));
    CHECK(ca.adjoint() == c);

    // Non-commutative: sequences reversed, terms re-sorted.
    using N = ComplexNonCommutativePolynomial;
    auto a = var<N>('A', 0, 0, false);
    auto b = var<N>('A', 1, 0, true);
    N n = poly<N>({{mono<N>({a, b}), {1.0, 1.0}}, {mono<N>({b, a}), {2.0, 0.0}}, {mono<N>({b}), {0.0, 1.0}}});
    // Terms follow monomial order: A(0)A(1), then A(1), then A(1)A(0).
    CHECK_EQ(to_display(n), std::string("(1+1i) * A(0)A(1) + 1i * A(1) + 2 * A(1)A(0)"));
    // A(0)A(1) reverses to A(1)A(0)^† with coefficient 1-1i, while A(1) stays unchanged.
    // Re-sorting moves that term last and 2 * A(0)^†A(1) first.
    CHECK_EQ(to_display(n.adjoint()), std::string("2 * A(0)^\u2020A(1) - 1i * A(1) + (1-1i) * A(1)A(0)^\u2020"));
    CHECK(n.adjoint().adjoint() == n);
    for (std::size_t i = 1; i < n.adjoint().size(); ++i)
        CHECK(n.adjoint().terms()[i - 1].monomial < n.adjoint().terms()[i].monomial);
}

TEST(polynomial, by_moment_matrix_id) {
    for_each_polynomial([]<typename P>() {
        auto x0 = var<P>('x', 0, 0);
        auto y1 = var<P>('y', 0, 1);
        auto z1 = var<P>('z', 1, 1);
        P p = poly<P>({{mono<P>({x0}), coef<P>(1.0)},
                       {mono<P>({y1}), coef<P>(1.0)},
                       {mono<P>({}), coef<P>(1.0)},
                       {mono<P>({z1}, 1), coef<P>(-2.0)}});
        // Groups are ordered by id. The identity constant joins matrix 0, and the z term's
        // monomial is built on matrix 1.
        auto groups = p.by_moment_matrix_id();
        CHECK_EQ(groups.size(), 2u);
        // Returning early avoids indexing groups that do not exist.
        if (groups.size() != 2) return;
        CHECK_EQ(groups[0].first, 0);
        CHECK_EQ(groups[1].first, 1);
        CHECK_EQ(to_display(groups[0].second), family_text<P>("1 + x_(0)", "I + x(0)"));
        CHECK_EQ(to_display(groups[1].second), family_text<P>("y_(0) - 2 * z_(1)", "y(0) - 2 * z(1)"));
        CHECK(P().by_moment_matrix_id().empty());
    });
}

// The accumulator against manage_entry on an ordered map, fed the same
// random stream (with cancellations, re-insertions and zero values).
TEST(polynomial, accumulator_matches_ordered_map) {
    for_each_polynomial([]<typename P>() {
        // The fixed seed keeps the stream, and so every round, reproducible.
        std::mt19937 rng(7);
        std::vector<Mon<P>> pool;
        pool.push_back(mono<P>({}));
        for (std::uint8_t i = 0; i < 4; ++i)
            for (std::uint8_t j = 0; j < 4; ++j) pool.push_back(mono<P>({var<P>('x', i), var<P>('x', j)}));
        for (int round = 0; round < 50; ++round) {
            std::map<Mon<P>, Coef<P>> reference;
            // The rounds cycle through three constructor arguments, 0, 1 and 2.
            TermAccumulator<Mon<P>, Coef<P>> accumulator(round % 3);
            const int count = 1 + static_cast<int>(rng() % 200);
            for (int k = 0; k < count; ++k) {
                // Small integers make exact cancellations frequent.
                const auto& m = pool[round < 10 ? static_cast<std::size_t>(k) % pool.size() : rng() % pool.size()];
                // Values run from -2 to 2, with imaginary parts from -1 to 1 for complex types.
                Coef<P> v = coef<P>(static_cast<double>(static_cast<int>(rng() % 5) - 2));
                if constexpr (!P::has_real_coefficients) v.im = static_cast<double>(static_cast<int>(rng() % 3) - 1);
                manage_entry(reference, m, v);
                accumulator.manage_entry(m, v);
            }
            // finish consumes the accumulator and returns its terms in monomial order.
            auto terms = std::move(accumulator).finish();
            CHECK_EQ(terms.size(), reference.size());
            std::size_t i = 0;
            for (const auto& [m, c] : reference) {
                // The guard stops indexing past terms when the sizes already differ.
                if (i >= terms.size()) break;
                CHECK(terms[i].monomial == m);
                CHECK(same_bits(terms[i].coefficient, c));
                ++i;
            }
        }
    });
}

TEST(polynomial, manage_entry_inserts_zero_and_removes_on_cancel) {
    using P = RealCommutativePolynomial;
    std::map<Mon<P>, double> map;
    const auto m = mono<P>({var<P>('x', 0)});
    // A zero value still creates an entry. Only a later sum that cancels, 2 + -2 here, erases it.
    manage_entry(map, m, 0.0);
    CHECK_EQ(map.size(), 1u);
    manage_entry(map, m, 2.0);
    manage_entry(map, m, -2.0);
    CHECK(map.empty());
    manage_entry(map, m, -0.0);
    // A fresh -0.0 entry keeps its sign bit.
    CHECK(map.size() == 1u && same_bits(map.begin()->second, -0.0));
    manage_entry(map, m, kNaN);
    // -0.0 + NaN and NaN + NaN are both NaN, never zero, so the entry stays.
    manage_entry(map, m, kNaN);
    CHECK_EQ(map.size(), 1u);
}
