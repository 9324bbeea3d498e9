// test_bounded_products.cpp: term bounds, size refusals and stop callbacks of
// polynomial products and powers.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "polynomial_support.hpp"
#include "polynomials/products.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// Stops at the n-th poll with "stopped".
struct StopAfter {
    int polls_left;
    int* polls_seen;
    Status operator()() {
        ++*polls_seen;
        if (--polls_left <= 0) return fail("stopped");
        return {};
    }
};

template <typename P>
P sum_of(char32_t label, int count, bool projector = false) {
    P sum;
    for (int k = 0; k < count; ++k)
        sum = sum + P::from_operator(var<P>(label, static_cast<std::uint8_t>(k), 0, true, projector));
    return sum;
}

}  // namespace

TEST(term_bound, counts_the_monomials_that_can_appear) {
    using CP = RealCommutativePolynomial;
    using NP = RealNonCommutativePolynomial;
    // (x + y)^200: degree-200 monomials in two variables, and 200 below.
    CHECK_EQ(power_term_bound(sum_of<CP>(U'x', 2), 200), 201.0);
    CHECK_EQ(power_term_bound(sum_of<CP>(U'x', 2) + CP::from_monomial(CommutativeMonomial::identity(0)), 3), 10.0);
    // Two projectors: words alternate, two of each length.
    CHECK_EQ(power_term_bound(sum_of<NP>(U'P', 2, true), 200), 401.0);
    // Three plain operators: every word of length 5.
    CHECK_EQ(power_term_bound(sum_of<NP>(U'A', 3), 5), 243.0);
    CHECK_EQ(product_term_bound(sum_of<NP>(U'A', 3), sum_of<NP>(U'A', 2)), 6.0);
    // And the actual sizes agree where the bound is exact.
    CHECK_EQ(power(sum_of<NP>(U'A', 3), 5)->size(), std::size_t{243});
    CHECK_EQ(power(sum_of<NP>(U'P', 2, true), 40)->size(), std::size_t{80});
}

TEST(term_bound, results_that_cannot_fit_are_refused_before_work) {
    auto commutative = power(sum_of<RealCommutativePolynomial>(U'x', 20), 255);
    CHECK(!commutative);
    CHECK(commutative.error().message.starts_with(
        "The power would have up to 9e+28 terms, about 1.9e+32 bytes of memory, "));
    auto words = power(sum_of<ComplexNonCommutativePolynomial>(U'A', 3), 255);
    CHECK(!words);
    CHECK(words.error().message.starts_with("The power would have up to 4.6e+121 terms"));
    // Many projectors collapse, so the same exponent is fine for two of them.
    CHECK(power(sum_of<RealNonCommutativePolynomial>(U'P', 2, true), 255).has_value());
}

TEST(interrupt, products_and_powers_stop_when_asked) {
    for_each_polynomial([]<typename P>() {
        const P p = sum_of<P>(U'x', 60);
        int polls = 0;
        auto stopped = multiply(p, p, StopAfter{2, &polls});
        CHECK(!stopped);
        CHECK_EQ(stopped.error(), std::string("stopped"));
        CHECK_EQ(polls, 2);
        polls = 0;
        auto full = multiply(p, p, StopAfter{1 << 30, &polls});
        CHECK(full.has_value());
        CHECK(polls >= 3);
        CHECK(*full == *multiply(p, p));
        polls = 0;
        CHECK(!power(sum_of<P>(U'x', 30), 4, StopAfter{3, &polls}));
    });
}

TEST(interrupt, long_sorts_merge_in_order_and_stop) {
    std::mt19937_64 random(7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> values(3 * kSortBlock + 123);
    for (std::uint32_t k = 0; k < values.size(); ++k) values[k] = {static_cast<std::uint32_t>(random() % 1000), k};
    auto by_key = [](const auto& a, const auto& b) { return a < b; };
    auto expected = values;
    std::sort(expected.begin(), expected.end());
    auto sorted = values;
    CHECK(interruptible_sort(sorted, by_key, NeverInterrupted{}).has_value());
    CHECK(sorted == expected);
    int polls = 0;
    CHECK(!interruptible_sort(values, by_key, StopAfter{5, &polls}));
    CHECK_EQ(polls, 5);
}
