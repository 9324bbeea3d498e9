// test_normal_form_bounds.cpp: normal forms that branch (streamed into one
// result), their bound before any work, and their stop callback.
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "polynomials/normal_form_bound.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "polynomials/products.hpp"

using namespace tessarin;

namespace {

using NOp = NonCommutativeOperator;
using NM = NonCommutativeMonomial;
using RPoly = Polynomial<NM, double>;
using COp = CommutativeOperator;
using CM = CommutativeMonomial;
using CPoly = Polynomial<CM, double>;

// Tests NormalForms rewriting under PolynomialRules, the check_normal_form_fits bound and the stop
// callback. word and power_word build non-commutative words by multiplying onto the identity of
// moment matrix 0. splitting gives the single rule A0 -> A1 + A2, whose repeated use doubles the
// number of terms, and binomial supplies exact coefficients for the normal-ordering test. Results
// are compared with polynomials built by add, power and scalar_mul, and term counts and
// coefficients are checked exactly. The bound is checked on inputs it must refuse and on inputs it
// must accept.
NM word(std::initializer_list<NOp> ops) {
    NM m = NM::identity(0);
    for (NOp op : ops) m = *multiply(m, op);
    return m;
}

NM power_word(NOp op, int n) {
    NM m = NM::identity(0);
    for (int k = 0; k < n; ++k) m = *multiply(m, op);
    return m;
}

const NOp A0 = NOp::make(U'A', 0, 0, false, false, false);
const NOp A1 = NOp::make(U'A', 1, 0, false, false, false);
const NOp A2 = NOp::make(U'A', 2, 0, false, false, false);

// A0 -> A1 + A2.
PolynomialRules<NM, double> splitting() {
    PolynomialRules<NM, double> rules;
    (void)rules.insert(word({A0}), add(RPoly::from_operator(A1), RPoly::from_operator(A2)));
    return rules;
}

// Running product where step i holds C(n-k+i, i): for n = 4 and k = 2 it goes 1·3/1 = 3, then
// 3·4/2 = 6.
double binomial(int n, int k) {
    double r = 1;
    for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

}  // namespace

TEST(normal_form_bounds, branching_forms_equal_the_power_of_the_replacement) {
    // A0^k under A0 -> A1 + A2 is (A1 + A2)^k, computed by the products.
    auto rules = splitting();
    for (int k : {1, 5, 12}) {
        NormalForms<NM, double> forms(rules);
        // The coefficient 3 must scale every term of the normal form.
        const RPoly p = RPoly::from_monomial(power_word(A0, k), 3.0);
        auto form = forms.of(p);
        CHECK(form.has_value());
        auto expected = power(add(RPoly::from_operator(A1), RPoly::from_operator(A2)), static_cast<std::uint8_t>(k));
        CHECK(expected.has_value());
        CHECK(*form == scalar_mul(*expected, 3.0));
        // A1 and A2 are not rewritten and do not commute, so (A1 + A2)^k has 2^k distinct words,
        // for example 32 for k = 5.
        CHECK_EQ(form->size(), std::size_t{1} << k);
    }
}

TEST(normal_form_bounds, normal_ordering_meets_shared_monomials) {
    // a^n (a^†)^n normal ordered under a a^† -> 1 + a^† a is
    // sum_k C(n, k)^2 k! (a^†)^(n-k) a^(n-k): the paths share most monomials.
    const NOp a = NOp::make(U'a', 0, 0, false, false, false);
    PolynomialRules<NM, double> rules;
    (void)rules.insert(word({a, a.adjoint()}),
                       add(RPoly::from_monomial(NM::identity(0)), RPoly::from_monomial(word({a.adjoint(), a}))));
    for (int n : {1, 4, 9}) {
        NormalForms<NM, double> forms(rules);
        NM m = power_word(a, n);
        m = *multiply(m, power_word(a.adjoint(), n));
        auto form = forms.of(m);
        CHECK(form.has_value());
        // Every rewriting path ends in a word (a^†)^j a^j, so the many paths fold into n + 1
        // monomials, j = 0..n.
        CHECK_EQ((*form)->size(), static_cast<std::size_t>(n + 1));
        for (const auto& term : **form) {
            // (a^†)^(n-k) a^(n-k) has degree 2(n-k), so k is n − degree/2; for n = 4 a degree-4
            // term gives k = 2 and coefficient C(4,2)^2·2! = 72.
            const int k = n - term.monomial.degree() / 2;
            double factorial = 1;
            for (int i = 2; i <= k; ++i) factorial *= i;
            CHECK_EQ(term.coefficient, binomial(n, k) * binomial(n, k) * factorial);
            CHECK(term.monomial == *multiply(power_word(a.adjoint(), n - k), power_word(a, n - k)));
        }
    }
}

TEST(normal_form_bounds, results_that_cannot_fit_are_refused_before_any_work) {
    auto rules = splitting();
    // 2^30 terms.
    auto refused = check_normal_form_fits(RPoly::from_monomial(power_word(A0, 30)), rules);
    CHECK(!refused.has_value());
    // The message is read only when the Result is empty, so a wrong acceptance fails on the line
    // above without calling error().
    if (!refused)
        CHECK(refused.error().message.starts_with("The normal form would have up to 1073741824 terms, about "));
    // The same degree with one replacement term, or a result the memory holds.
    PolynomialRules<NM, double> renaming;
    (void)renaming.insert(word({A0}), RPoly::from_operator(A1));
    // With a single-term replacement the bound stays at one term, even at degree 200.
    CHECK(check_normal_form_fits(RPoly::from_monomial(power_word(A0, 200)), renaming).has_value());
    // 2^12 = 4096 terms is accepted.
    CHECK(check_normal_form_fits(RPoly::from_monomial(power_word(A0, 12)), rules).has_value());
    // Many branches that collapse: commuting 40 operators sorts them (no
    // weights bound the branching of a a^† -> 1 + a^† a, the irreducible
    // words do).
    PolynomialRules<NM, double> commuting;
    NM many = NM::identity(0);
    std::vector<NOp> ops;
    for (std::uint8_t k = 0; k < 40; ++k) ops.push_back(NOp::make(U'B', k, 0, false, false, false));
    // Each pair with j < i gets the rule B_i B_j -> B_j B_i, which makes 780 rules for 40
    // operators.
    for (std::size_t i = 0; i < ops.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j)
            (void)commuting.insert(word({ops[i], ops[j]}), RPoly::from_monomial(word({ops[j], ops[i]})));
    }
    // The word is built in reverse index order, so many rewriting paths exist, yet all of them end
    // in the one sorted word.
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) many = *multiply(many, *it);
    CHECK(check_normal_form_fits(RPoly::from_monomial(many), commuting).has_value());
    const NOp b = NOp::make(U'b', 0, 0, false, false, false);
    PolynomialRules<NM, double> ordering;
    (void)ordering.insert(word({b, b.adjoint()}),
                          add(RPoly::from_monomial(NM::identity(0)), RPoly::from_monomial(word({b.adjoint(), b}))));
    NM long_word = NM::identity(0);
    // long_word is (b b^†)^100, 200 letters in which every b b^† pair matches the ordering rule.
    for (int k = 0; k < 100; ++k) long_word = *multiply(long_word, word({b, b.adjoint()}));
    CHECK(check_normal_form_fits(RPoly::from_monomial(long_word), ordering).has_value());

    // Commutative: x^40 under x -> y + z has 41 terms; x -> y + z + w + ... of
    // 30 variables at degree 200 cannot fit.
    const COp x = COp::make(U'x', 0, 0, false, true, false);
    CPoly split_sum;
    for (std::uint8_t k = 1; k <= 30; ++k)
        split_sum = add(split_sum, CPoly::from_operator(COp::make(U'x', k, 0, false, true, false)));
    PolynomialRules<CM, double> commutative;
    (void)commutative.insert(CM::from_operator(x), split_sum);
    auto x_power = [&](int n) {
        CPoly p = CPoly::from_operator(x);
        return *power(p, static_cast<std::uint8_t>(n));
    };
    CHECK(check_normal_form_fits(x_power(3), commutative).has_value());
    CHECK(!check_normal_form_fits(x_power(200), commutative).has_value());
}

TEST(normal_form_bounds, the_stop_callback_ends_a_long_rewriting) {
    auto rules = splitting();
    int calls = 0;
    // Returns success for the first ten calls and the failure Status from the eleventh call on.
    auto stop_after_ten = [&calls]() -> Status {
        if (++calls > 10) return fail("stopped");
        return {};
    };
    NormalForms<NM, double> forms(rules, kMaxRuleSubstitutions, InterruptRef(stop_after_ten));
    // A0^20 would lead to 2^20 terms, far more rewriting than ten successful calls let through.
    auto form = forms.of(RPoly::from_monomial(power_word(A0, 20)));
    CHECK(!form.has_value());
    if (!form) CHECK_EQ(form.error().message, std::string("stopped"));
    // Exactly eleven calls: the failing call ends the rewriting and no further call is made.
    CHECK_EQ(calls, 11);
    // The object stays usable.
    calls = -1000000;
    auto small = forms.of(RPoly::from_monomial(power_word(A0, 3)));
    CHECK(small.has_value() && small->size() == 8);
}
