// test_polynomial_products.cpp: products with a polynomial factor, and powers.
#include <cmath>
#include <initializer_list>
#include <map>
#include <random>
#include <string>

#include "check.hpp"
#include "polynomial_support.hpp"
#include "polynomials/products.hpp"
#include "polynomials/utils/exponentiation_by_squaring.hpp"
#include "polynomials/utils/manage_entry.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// The product accumulated in an ordered map, term by term in the documented
// order: the reference the accumulator must match bit for bit.
template <typename P>
P reference_product(const P& p, const P& q) {
    // The ordered map keys terms by monomial, so walking it yields the sorted order that
    // from_sorted_terms expects.
    std::map<Mon<P>, Coef<P>> map;
    for (const auto& left : p)
        for (const auto& right : q)
            manage_entry(map, *multiply(left.monomial, right.monomial), right.coefficient * left.coefficient);
    typename P::Terms terms;
    for (auto& [m, c] : map) terms.push_back({m, c});
    return P::from_sorted_terms(std::move(terms));
}

template <typename P>
P random_polynomial(std::mt19937& rng, const std::vector<Op<P>>& ops, int terms, int max_degree) {
    // Duplicate monomials are left for from_terms to merge.
    typename P::Terms list;
    for (int k = 0; k < terms; ++k) {
        // Each monomial starts from the identity of matrix 0 and multiplies in up to max_degree
        // random operators.
        Mon<P> m = Mon<P>::identity(0);
        const int degree = static_cast<int>(rng() % static_cast<unsigned>(max_degree + 1));
        for (int d = 0; d < degree; ++d) m = *multiply(m, ops[rng() % ops.size()]);
        // Mostly small integers (exact cancellations), some awkward fractions.
        double value = (rng() % 4 == 0) ? std::ldexp(static_cast<double>(rng() % 1000), -7) / 3.0
                                        : static_cast<double>(static_cast<int>(rng() % 7) - 3);
        Coef<P> c = coef<P>(value);
        // Imaginary parts are multiples of 1/7, from -2/7 to 2/7.
        if constexpr (!P::has_real_coefficients) c.im = static_cast<double>(static_cast<int>(rng() % 5) - 2) / 7.0;
        list.push_back({std::move(m), c});
    }
    return P::from_terms(std::move(list));
}

}  // namespace

TEST(polynomial_products, zero_factors) {
    for_each_polynomial([]<typename P>() {
        P mixed = add(P::from_operator(var<P>('x', 0, 0)), P::from_operator(var<P>('x', 0, 1)));
        // A product with the zero polynomial is zero, even when the other factor spans two
        // matrices, so no mismatch error arises.
        CHECK(multiply(P(), mixed)->is_zero());
        CHECK(multiply(mixed, P())->is_zero());
        CHECK(multiply(P(), mono<P>({var<P>('x', 0)}))->is_zero());
        CHECK(multiply(P(), var<P>('x', 0, 7))->is_zero());
        CHECK(multiply(mono<P>({var<P>('x', 0)}), P())->is_zero());
        // power of the zero polynomial is zero even for exponent 0. By contrast, x^0 is the
        // identity on x's own matrix, 4.
        CHECK(power(P(), 0)->is_zero());
        CHECK(power(P(), 3)->is_zero());
        P x = P::from_operator(var<P>('x', 0, 4));
        CHECK(*power(x, 0) == P::from_monomial(Mon<P>::identity(4)));
        CHECK(*power(x, 1) == x);
    });
}

TEST(polynomial_products, squares_and_cancellations) {
    for_each_polynomial([]<typename P>() {
        P x = P::from_operator(var<P>('x', 0));
        P y = P::from_operator(var<P>('x', 1));
        auto square = power(x + y, 2);
        CHECK(square.has_value());
        // In commutative types, x1x0 merges with x0x1 into 2 * x_(0)x_(1). Non-commutative types
        // keep four distinct products.
        CHECK_EQ(to_display(*square),
                 family_text<P>("2 * x_(0)x_(1) + x_(0)^2 + x_(1)^2", "x(0)x(0) + x(0)x(1) + x(1)x(0) + x(1)x(1)"));
        CHECK(*square == *multiply(x + y, x + y));
        auto difference = multiply(x - y, x + y);
        // The cross terms cancel only in commutative types; non-commutative types keep them with
        // opposite signs.
        CHECK_EQ(to_display(*difference),
                 family_text<P>("x_(0)^2 - x_(1)^2", "x(0)x(0) + x(0)x(1) - x(1)x(0) - x(1)x(1)"));
    });
}

TEST(polynomial_products, projectors_collapse) {
    using N = RealNonCommutativePolynomial;
    auto p = var<N>('P', 0, 0, true, true);
    auto q = var<N>('Q', 0, 0, true, true);
    N sum = N::from_operator(p) + N::from_operator(q);
    // A projector squared collapses to itself, so P P and Q Q reduce to P and Q.
    CHECK_EQ(to_display(*multiply(sum, sum)), std::string("P(0) + P(0)Q(0) + Q(0) + Q(0)P(0)"));
    CHECK_EQ(to_display(*multiply(sum, p)), std::string("P(0) + Q(0)P(0)"));
    CHECK_EQ(to_display(*multiply(p, sum)), std::string("P(0) + P(0)Q(0)"));
    // P - P*P: the projector rule makes both terms P, which cancel.
    N pp = N::from_operator(p);
    CHECK(multiply(pp, p)->size() == 1);
    CHECK(multiply(sub(pp, mono<N>({p})), p)->is_zero());

    using C = RealCommutativePolynomial;
    auto e = var<C>('e', 0, 0, true, true);
    // (1 - e)e = e - e^2 = 0 for a projector e, and every power of 1 - e is itself.
    C one_minus = *scalar_rsub(1.0, C::from_operator(e));
    CHECK_EQ(to_display(*multiply(one_minus, C::from_operator(e))), std::string("0"));
    CHECK_EQ(to_display(*power(one_minus, 5)), std::string("1 - e_(0)"));
}

TEST(polynomial_products, operator_and_monomial_factors) {
    using N = ComplexNonCommutativePolynomial;
    auto a = var<N>('A', 0);
    auto b = var<N>('A', 1);
    N p = poly<N>({{mono<N>({a}), {0.0, 1.0}}, {mono<N>({}), {2.0, 0.0}}});
    // An operator on the right is appended to each monomial and one on the left is prepended. The
    // result is then re-sorted.
    CHECK_EQ(to_display(*multiply(p, b)), std::string("1i * A(0)A(1) + 2 * A(1)"));
    CHECK_EQ(to_display(*multiply(b, p)), std::string("2 * A(1) + 1i * A(1)A(0)"));
    CHECK_EQ(to_display(*multiply(p, mono<N>({b, a}))), std::string("1i * A(0)A(1)A(0) + 2 * A(1)A(0)"));
    CHECK_EQ(to_display(*multiply(mono<N>({b, a}), p)), std::string("2 * A(1)A(0) + 1i * A(1)A(0)A(0)"));

    using C = RealCommutativePolynomial;
    auto x = var<C>('x', 0);
    auto y = var<C>('x', 1);
    C q = poly<C>({{mono<C>({x}), 2.0}, {mono<C>({}), -1.0}});
    CHECK(*multiply(q, y) == *multiply(y, q));
    // x times x y merges into x_(0)^2x_(1).
    CHECK_EQ(to_display(*multiply(q, mono<C>({x, y}))), std::string("-x_(0)x_(1) + 2 * x_(0)^2x_(1)"));
}

TEST(polynomial_products, moment_matrix_errors) {
    using C = RealCommutativePolynomial;
    auto x0 = var<C>('x', 0, 0);
    auto y1 = var<C>('y', 0, 1);
    // p0 = 2 + x_(0), on matrix 0.
    C p0 = *scalar_add(C::from_operator(x0), 2.0);
    C p1 = C::from_operator(y1);
    C mixed = p0 + p1;

    auto both = multiply(mixed, p0);
    CHECK(!both.has_value());
    const std::string mixed_message =
        "Can't multiply a polynomial having monomials with different moment matrix indices with another \n"
        "                polynomial.";
    // A polynomial spanning two matrices gets the same message on either side of the product.
    if (!both) CHECK_EQ(both.error(), mixed_message);
    auto both_right = multiply(p0, mixed);
    if (!both_right) CHECK_EQ(both_right.error(), mixed_message);
    CHECK(!both_right.has_value());

    // Two polynomials with different unique ids are refused with both polynomials and both ids in
    // the message.
    auto apart = multiply(p0, p1);
    CHECK(!apart.has_value());
    if (!apart)
        CHECK_EQ(apart.error(),
                 std::string("Can't multiply polynomial 2 + x_(0) with monomials having moment matrix index 0 with "
                             "polynomial y_(0) with \n                    monomials having moment matrix index 1"));

    auto by_monomial = multiply(p0, mono<C>({y1}));
    if (!by_monomial)
        CHECK_EQ(by_monomial.error(),
                 std::string("Cannot multiply polynomial 2 + x_(0) with monomials having moment matrix index 0 with "
                             "operator y_(0) having moment matrix index 1."));
    CHECK(!by_monomial.has_value());
    auto by_operator = multiply(mixed, y1);
    if (!by_operator)
        CHECK_EQ(by_operator.error(), std::string("Cannot multiply a polynomial with monomials having different moment "
                                                  "matrix indices with an operator."));
    CHECK(!by_operator.has_value());

    // The monomial on the left is not checked beforehand: the term product
    // fails with its own message.
    auto left = multiply(mono<C>({y1}), p0);
    if (!left)
        CHECK_EQ(left.error(), std::string("Cannot multiply monomial y_(0) with moment matrix index 1 with monomial 1 "
                                           "with moment matrix index 0."));
    CHECK(!left.has_value());
    auto left_op = multiply(y1, p0);
    if (!left_op)
        CHECK_EQ(left_op.error(), std::string("Cannot multiply operator y_(0) with moment matrix index 1 with monomial "
                                              "1 with moment matrix index 0."));
    CHECK(!left_op.has_value());

    using N = RealNonCommutativePolynomial;
    N n0 = N::from_operator(var<N>('A', 0, 0));
    auto nc_left = multiply(var<N>('B', 0, 1), n0);
    // The non-commutative term product reports the two ids in its own wording, as parties.
    if (!nc_left) CHECK_EQ(nc_left.error(), std::string("Cannot multiply operators from different parties: 1 and 0"));
    CHECK(!nc_left.has_value());
    auto power_mixed = power(n0 + N::from_operator(var<N>('B', 0, 1)), 2);
    if (!power_mixed)
        CHECK_EQ(power_mixed.error(), std::string("Can't compute the power of a polynomial having monomials with "
                                                  "different moment matrix indices."));
    CHECK(!power_mixed.has_value());
    // (mixed)^0 is refused too: the check comes before the exponent.
    CHECK(!power(n0 + N::from_operator(var<N>('B', 0, 1)), 0).has_value());
}

TEST(polynomial_products, monomial_times_follows_the_kind) {
    // Commutative: m * P is P * m, so a moment matrix mismatch reads as the
    // polynomial's product with a monomial.
    using C = RealCommutativePolynomial;
    auto x0 = var<C>('x', 0, 0);
    auto y1 = var<C>('y', 0, 1);
    C p0 = *scalar_add(C::from_operator(x0), 2.0);
    auto commutative = monomial_times(mono<C>({y1}), p0);
    auto right = multiply(p0, mono<C>({y1}));
    CHECK(!commutative && !right);
    // The two failures carry the same message text.
    if (!commutative && !right) CHECK_EQ(commutative.error().message, right.error().message);
    CHECK(*monomial_times(mono<C>({x0}), p0) == *multiply(p0, mono<C>({x0})));

    // Non-commutative: each term from the left.
    using N = ComplexNonCommutativePolynomial;
    auto a = var<N>('A', 0);
    auto b = var<N>('A', 1);
    N p = poly<N>({{mono<N>({a}), {0.0, 1.0}}, {mono<N>({}), {2.0, 0.0}}});
    // The non-commutative case prepends b to each term, then sorts.
    CHECK_EQ(to_display(*monomial_times(mono<N>({b}), p)), std::string("2 * A(1) + 1i * A(1)A(0)"));
}

TEST(polynomial_products, real_minus_complex_polynomial) {
    // x - P for a complex P is -(P + (-x, -0.0)).
    using N = ComplexNonCommutativePolynomial;
    auto a = var<N>('A', 0);
    N p = poly<N>({{mono<N>({}), {2.0, 0.0}}, {mono<N>({a}), {1.0, 0.0}}});
    auto r = scalar_rsub(1.0, p);
    CHECK(r.has_value());
    if (r) {
        CHECK_EQ(to_display(*r), std::string("-I - A(0)"));
        const auto& identity = r->begin()->coefficient;
        // Worked case: 2 + (-1, -0.0) = (1, 0.0), and negating gives (-1, -0.0), so the sign bit
        // of the imaginary part is set.
        CHECK(identity.re == -1.0 && identity.im == 0.0 && std::signbit(identity.im));
    }
    auto zero = scalar_rsub(3.0, N());
    // 3 minus the zero polynomial is the single constant 3.
    CHECK(zero.has_value() && zero->size() == 1 && zero->begin()->coefficient.re == 3.0);
}

TEST(polynomial_products, mixed_coefficients_promote) {
    using R = RealCommutativePolynomial;
    using C = ComplexCommutativePolynomial;
    auto x = var<R>('x', 0);
    R r = *scalar_add(R::from_operator(x), 1.0);
    C c = C::from_monomial(mono<C>({x}), {0.0, 1.0});
    auto rc = multiply(r, c);
    static_assert(std::same_as<decltype(rc), Result<C>>);
    // (1 + x)(i x) = i x + i x^2.
    CHECK_EQ(to_display(*rc), std::string("1i * x_(0) + 1i * x_(0)^2"));
    CHECK(*rc == *multiply(c, r));
    CHECK(*rc == *multiply(promote(r), c));
}

// The accumulator must give what an ordered map fed in the documented order
// gives, bit for bit, including removals and re-insertions.
TEST(polynomial_products, matches_ordered_map_accumulation) {
    for_each_polynomial([]<typename P>() {
        std::mt19937 rng(11);
        std::vector<Op<P>> ops = {var<P>('x', 0), var<P>('x', 1), var<P>('p', 2, 0, true, true),
                                  var<P>('u', 3, 0, false)};
        for (int round = 0; round < 40; ++round) {
            // The term counts vary with the round, up to 17 and 13.
            P p = random_polynomial<P>(rng, ops, 1 + round % 17, 3);
            P q = random_polynomial<P>(rng, ops, 1 + round % 13, 3);
            auto product = multiply(p, q);
            CHECK(product.has_value());
            CHECK(identical(*product, reference_product(p, q)));
            for (std::size_t i = 1; i < product->size(); ++i)
                CHECK(product->terms()[i - 1].monomial < product->terms()[i].monomial);
        }
    });
}

TEST(polynomial_products, squaring_order) {
    // The factor order of the squaring: a on the left in a * b, b on the left
    // in the final b * a; 255 takes 15 products.
    int products = 0;
    // Each call is counted, and the parentheses expose how the products associate.
    auto concat = [&products](const std::string& a, const std::string& b) -> Result<std::string> {
        ++products;
        return "(" + a + b + ")";
    };
    // Exponent 0 returns the identity "1" without any product.
    CHECK_EQ(*fallible_exponentiation_by_squaring(std::string("x"), std::string("1"), 0, concat), std::string("1"));
    CHECK_EQ(products, 0);
    CHECK_EQ(*fallible_exponentiation_by_squaring(std::string("x"), std::string("1"), 1, concat), std::string("(x1)"));
    // Trace for 3: k = 3 is odd, so a = "1" * "x" = "(1x)", then b = "(xx)" and k = 1. The final b
    // * a gives "((xx)(1x))".
    CHECK_EQ(*fallible_exponentiation_by_squaring(std::string("x"), std::string("1"), 3, concat),
             std::string("((xx)(1x))"));
    CHECK_EQ(*fallible_exponentiation_by_squaring(std::string("x"), std::string("1"), 6, concat),
             std::string("(((xx)(xx))(1(xx)))"));
    products = 0;
    // 255 is 11111111 in binary. The seven passes with k > 1 are all odd and each does two
    // products, and the final b * a brings the total to 15.
    CHECK(fallible_exponentiation_by_squaring(std::string("x"), std::string("1"), 255, concat).has_value());
    CHECK_EQ(products, 15);
    // A failure of any product ends the power with its message.
    int calls = 0;
    auto failing = [&calls](const int& a, const int& b) -> Result<int> {
        if (++calls == 2) return fail("second product refused");
        return a * b;
    };
    // For 3^5, the first call is a * b and the second, the squaring of b, is refused.
    auto refused = fallible_exponentiation_by_squaring(3, 1, 5, failing);
    CHECK(!refused.has_value());
    if (!refused) CHECK_EQ(refused.error(), std::string("second product refused"));
}

TEST(polynomial_products, power_follows_the_squaring_order) {
    // Coefficients whose sums round differently in another association: the
    // power must equal the written sequence of products exactly.
    for_each_polynomial([]<typename P>() {
        auto p = var<P>('P', 0, 0, true, true);
        auto a = var<P>('A', 1, 0, false);
        P base = poly<P>({{mono<P>({}), coef<P>(0.1)}, {mono<P>({p}), coef<P>(0.7)}, {mono<P>({a}), coef<P>(-0.3)}});
        if constexpr (!P::has_real_coefficients) base = *scalar_add(base, Complex64{0.0, 0.2});
        for (std::uint8_t n : std::initializer_list<std::uint8_t>{2, 3, 5, 6, 7, 13}) {
            // a = I, b = base; literal loop.
            P acc = P::from_monomial(Mon<P>::identity(0));
            P b = base;
            unsigned k = n;
            while (k > 1) {
                if (k % 2 == 1) {
                    acc = *multiply(acc, b);
                    k -= 1;
                }
                b = *multiply(b, b);
                k /= 2;
            }
            P expected = *multiply(b, acc);
            auto got = power(base, n);
            CHECK(got.has_value());
            CHECK(identical(*got, expected));
        }
    });
}

TEST(polynomial_products, power_255) {
    using R = RealCommutativePolynomial;
    auto x = var<R>('x', 0);
    auto result = power(*scalar_add(R::from_operator(x), 1.0), 255);
    CHECK(result.has_value());
    // (x + 1)^255 has 256 binomial terms. The x^2 coefficient is C(255, 2) = 32385.
    CHECK_EQ(result->size(), 256u);
    CHECK_EQ(result->degree(), 255);
    CHECK(*result->coefficient_of(Mon<R>::identity(0)) == 1.0);
    CHECK(*result->coefficient_of(mono<R>({x})) == 255.0);
    CHECK(*result->coefficient_of(*power(x, 255)) == 1.0);
    CHECK(*result->coefficient_of(*power(x, 2)) == 32385.0);

    using N = RealNonCommutativePolynomial;
    auto p = var<N>('P', 0, 0, true, true);
    auto n = power(*scalar_add(N::from_operator(p), 1.0), 255);
    // (1 + P)^n = 1 + (2^n - 1) P for a projector; 2^255 - 1 rounds to 2^255.
    CHECK_EQ(to_display(*n), "I + 578960446186581" + std::string(62, '0') + " * P(0)");
    // Beyond degree 255 the monomial product refuses, and the power with it.
    auto a = var<N>('A', 0);
    // x^255 times one more operator would exceed degree 255.
    auto overflow = multiply(*power(N::from_operator(a), 255), a);
    CHECK(!overflow.has_value());
}
