// polynomial_arithmetic.cpp: timings of polynomial sums, products and powers in both
// families. Prints the best of several runs for each case.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "polynomials/polynomial.hpp"
#include "polynomials/products.hpp"

using namespace tessarin;

namespace {

// Runs body the given number of times on the steady clock and keeps the fastest run, so runs
// slowed by other work on the machine do not count; with runs of zero or less the result stays at
// 1e300.
template <typename F>
double best_seconds(int runs, F&& body) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

void report(const std::string& what, double seconds, std::size_t terms) {
    std::printf("%-58s %12.3f ms   (%zu terms)\n", what.c_str(), seconds * 1e3, terms);
}

// The operators are 'x' with indices 0 to count - 1; the index is cast to std::uint8_t, so a count
// above 256 would repeat indices.
template <typename P>
std::vector<typename P::operator_type> variables(int count) {
    std::vector<typename P::operator_type> ops;
    for (int i = 0; i < count; ++i)
        ops.push_back(P::operator_type::make(U'x', static_cast<std::uint8_t>(i), 0, false, true, false));
    return ops;
}

// A polynomial of about `terms` random monomials of degree <= max_degree.
template <typename P>
P random_polynomial(std::mt19937_64& rng, const std::vector<typename P::operator_type>& ops, std::size_t terms,
                    int max_degree) {
    using M = typename P::monomial_type;
    typename P::Terms list;
    list.reserve(terms);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (std::size_t k = 0; k < terms; ++k) {
        M m = M::identity(0);
        // The degree is drawn from 1 to max_degree, so the identity monomial is never drawn, and
        // the term count printed is p.size(), not `terms`.
        const int degree = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_degree));
        for (int d = 0; d < degree; ++d) m = *multiply(m, ops[rng() % ops.size()]);
        list.push_back({std::move(m), to_coefficient<typename P::coefficient_type>(value(rng))});
    }
    return P::from_terms(std::move(list));
}

template <typename P>
void run_family(const char* family) {
    std::mt19937_64 rng(2024);
    std::size_t sink = 0;

    {
        // Forty variables and degrees up to 6 give 100000-term operands for the sum, difference
        // and scalar cases.
        auto ops = variables<P>(40);
        P p = random_polynomial<P>(rng, ops, 100000, 6);
        P q = random_polynomial<P>(rng, ops, 100000, 6);
        P result;
        double t = best_seconds(7, [&] { result = p + q; });
        report(std::string(family) + ": sum, " + std::to_string(p.size()) + " + " + std::to_string(q.size()) + " terms",
               t, result.size());
        // Every coefficient of p - p cancels; the printed term count shows what the result keeps.
        t = best_seconds(7, [&] { result = p - p; });
        report(std::string(family) + ": difference p - p, " + std::to_string(p.size()) + " terms", t, result.size());
        t = best_seconds(7, [&] { result = *scalar_add(p, 2.5); });
        report(std::string(family) + ": scalar sum, " + std::to_string(p.size()) + " terms", t, result.size());
        t = best_seconds(7, [&] { result = scalar_mul(p, 2.5); });
        report(std::string(family) + ": scalar product, " + std::to_string(p.size()) + " terms", t, result.size());
        // sink only collects sizes so the results stay in use; it is printed only when it is zero.
        sink += result.size();
    }
    {
        // Both families multiply 300 by 300 terms here, so up to 90,000 monomial products are
        // formed before like terms combine.
        auto ops = variables<P>(P::is_commutative ? 10 : 6);
        P p = random_polynomial<P>(rng, ops, 300, 4);
        P q = random_polynomial<P>(rng, ops, 300, 4);
        P result;
        double t = best_seconds(7, [&] { result = *multiply(p, q); });
        report(std::string(family) + ": product, " + std::to_string(p.size()) + " x " + std::to_string(q.size()) +
                   " terms",
               t, result.size());
    }
    {
        auto ops = variables<P>(3);
        // Expanded, (x + y + z + 1)^8 has 165 commutative monomials (every monomial of degree at
        // most 8 in three variables) and 9841 non-commutative words (3^0 + 3^1 + ... + 3^8); all
        // coefficients are positive, so none cancel.
        P base = P::from_operator(ops[0]) + P::from_operator(ops[1]) + P::from_operator(ops[2]);
        base = *scalar_add(base, 1.0);
        P result;
        double t = best_seconds(7, [&] { result = *power(base, 8); });
        report(std::string(family) + ": (x + y + z + 1)^8", t, result.size());
        sink += result.size();
    }
    if (sink == 0) std::printf("(nothing)\n");
}

}  // namespace

int main() {
    run_family<RealCommutativePolynomial>("commutative, real");
    run_family<ComplexCommutativePolynomial>("commutative, complex");
    run_family<RealNonCommutativePolynomial>("non-commutative, real");
    run_family<ComplexNonCommutativePolynomial>("non-commutative, complex");
    return 0;
}
