// test_markup.cpp: the rich display forms (LaTeX, HTML) of numbers, operators,
// monomials, polynomials and constraints.
#include <limits>
#include <string>

#include "check.hpp"
#include "common/markup.hpp"
#include "polynomial_support.hpp"
#include "relaxations/markup.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// Renders any value through markup_to into a fresh string, so each check compares one whole LaTeX
// rendering.
template <typename T>
std::string latex(const T& value) {
    std::string out;
    markup_to(out, value, Markup::Latex);
    return out;
}

template <typename T>
std::string html(const T& value) {
    std::string out;
    markup_to(out, value, Markup::Html);
    return out;
}

// A product of two operators, out of line: inlined into a check, GCC sees
// the monomial's inline storage freed (a false -Wfree-nonheap-object).
[[gnu::noinline]] NonCommutativeMonomial product(NonCommutativeOperator a, NonCommutativeOperator b) {
    // Appends b's packed code straight onto the word list instead of going through multiply; the
    // monomial is returned by value from this out-of-line function.
    auto m = NonCommutativeMonomial::from_operator(a);
    m.words().push_back(b.packed());
    return m;
}

std::string real(double value, Markup m) {
    std::string out;
    append_markup_real(out, value, m);
    return out;
}

}  // namespace

TEST(markup, numbers) {
    CHECK_EQ(real(0.5, Markup::Latex), "0.5");
    CHECK_EQ(real(-3.0, Markup::Html), "-3");
    // Very small or very large magnitudes switch to scientific form: 1e-10 becomes mantissa 1
    // times 10^{-10}, and in HTML 1.5e20 uses the × entity with a superscript exponent.
    CHECK_EQ(real(1e-10, Markup::Latex), "1 \\times 10^{-10}");
    CHECK_EQ(real(1.5e20, Markup::Html), "1.5&#215;10<sup>20</sup>");
    CHECK_EQ(real(std::numeric_limits<double>::quiet_NaN(), Markup::Latex), "\\mathrm{NaN}");
    CHECK_EQ(real(-std::numeric_limits<double>::infinity(), Markup::Latex), "-\\infty");
    std::string out;
    // A negative imaginary part folds its sign into the separator, giving "1 - 2i" rather than "1
    // + -2i".
    append_markup_complex(out, Complex64{1.0, -2.0}, Markup::Latex);
    CHECK_EQ(out, "1 - 2i");
}

TEST(markup, escaping) {
    std::string out;
    // All five HTML-special characters are replaced, the single quote by a hex entity.
    append_html_escaped(out, "<b>&\"'");
    CHECK_EQ(out, "&lt;b&gt;&amp;&quot;&#x27;");
    // Labels are escaped for the markup they go into.
    using P = RealNonCommutativePolynomial;
    CHECK_EQ(html(var<P>(U'<', 0)), "<i>&lt;</i><sub>0</sub>");
    // In LaTeX, underscore and backslash labels are escaped, while a non-ASCII letter such as
    // alpha passes through unchanged.
    CHECK_EQ(latex(var<P>(U'_', 0)), "\\__{0}");
    CHECK_EQ(latex(var<P>(U'\\', 1)), "\\backslash{}_{1}");
    CHECK_EQ(latex(var<P>(U'\u03b1', 2)), "\u03b1_{2}");
}

TEST(markup, operators_show_their_moment_matrix) {
    using P = RealNonCommutativePolynomial;
    CHECK_EQ(latex(var<P>(U'A', 3)), "A_{3}");
    // A nonzero moment-matrix number shows as a bracketed superscript; with an adjoint, the dagger
    // follows the bracket inside the same superscript.
    CHECK_EQ(latex(var<P>(U'A', 3, 1)), "A_{3}^{[1]}");
    const auto adjoint = NonCommutativeOperator::make(U'A', 3, 0, true, false, false);
    CHECK_EQ(latex(adjoint), "A_{3}^{\\dagger}");
    CHECK_EQ(html(adjoint), "<i>A</i><sub>3</sub><sup>&#8224;</sup>");
    const auto other = NonCommutativeOperator::make(U'A', 3, 2, true, false, false);
    CHECK_EQ(latex(other), "A_{3}^{[2]\\dagger}");
    // The text forms stay alike.
    CHECK_EQ(to_display(var<P>(U'A', 3, 1)), to_display(var<P>(U'A', 3)));
}

TEST(markup, monomials) {
    using C = RealCommutativePolynomial;
    using N = RealNonCommutativePolynomial;
    // Repeated variables collapse into an exponent: x0 x0 x1 renders as x_{0}^{2} x_{1}.
    CHECK_EQ(latex(mono<C>({var<C>(U'x', 0), var<C>(U'x', 0), var<C>(U'x', 1)})), "x_{0}^{2} x_{1}");
    CHECK_EQ(html(mono<C>({var<C>(U'x', 0), var<C>(U'x', 0)})), "<i>x</i><sub>0</sub><sup>2</sup>");
    // A base that already carries the [1] superscript is wrapped in braces before its exponent, so
    // LaTeX never sees a double superscript.
    CHECK_EQ(latex(mono<C>({var<C>(U'x', 0, 1), var<C>(U'x', 0, 1)}, 1)), "{x_{0}^{[1]}}^{2}");
    CHECK_EQ(latex(mono<C>({})), "1");
    CHECK_EQ(latex(product(var<N>(U'A', 0), var<N>(U'B', 1))), "A_{0} B_{1}");
    CHECK_EQ(latex(NonCommutativeMonomial::identity(0)), "\\mathrm{I}");
    CHECK_EQ(html(NonCommutativeMonomial::identity(2)), "I<sup>[2]</sup>");
}

TEST(markup, polynomials) {
    using C = RealCommutativePolynomial;
    using N = RealNonCommutativePolynomial;
    using Z = ComplexNonCommutativePolynomial;
    const auto x0 = var<C>(U'x', 0), x1 = var<C>(U'x', 1);
    const C p = poly<C>({{mono<C>({}), 1.0}, {mono<C>({x0}), 2.0}, {mono<C>({x1}), -1.0}});
    // A coefficient of 1 on the identity shows bare, -1 becomes a leading minus, and a thin space
    // separates a coefficient from its monomial.
    CHECK_EQ(latex(p), "1 + 2\\,x_{0} - x_{1}");
    CHECK_EQ(html(p), "1 + 2&#8239;<i>x</i><sub>0</sub> - <i>x</i><sub>1</sub>");
    CHECK_EQ(latex(C{}), "0");
    CHECK_EQ(latex(poly<N>({{mono<N>({}), -3.0}})), "-3\\,\\mathrm{I}");
    const auto a = var<Z>(U'A', 0);
    // A coefficient with both parts is parenthesised; a purely imaginary -i shows as -1i with no
    // parentheses.
    CHECK_EQ(latex(poly<Z>({{mono<Z>({a}), Complex64{1.0, -2.0}}})), "(1 - 2i)\\,A_{0}");
    CHECK_EQ(latex(poly<Z>({{mono<Z>({a}), Complex64{0.0, -1.0}}})), "-1i\\,A_{0}");
    std::string cut;
    // With a limit of one term, the first term is kept and the other two are summarised by count.
    markup_to(cut, p, Markup::Latex, 1);
    CHECK_EQ(cut, "1 + \\cdots \\text{ (2 more terms)}");
}

TEST(markup, constraints) {
    using C = RealCommutativePolynomial;
    const auto x0 = var<C>(U'x', 0);
    const Constraint<CommutativeMonomial, double> c{poly<C>({{mono<C>({x0}), 1.0}}), 0.5, ConstraintKind::Inequality};
    // An inequality renders as polynomial, \geq, then the bound.
    CHECK_EQ(latex(c), "x_{0} \\geq 0.5");
    CHECK_EQ(html(c), "<i>x</i><sub>0</sub> &#8805; 0.5");
}
