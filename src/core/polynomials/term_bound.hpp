// term_bound.hpp: how many terms a product or a power can have at most, known
// before any work is done, and the refusal of those that cannot fit in memory.
//
// The bound is the smallest of:
//   - the number of term pairs (|P| * |Q|), or for P^n the number of ways to
//     pick n terms of P: C(n + |P| - 1, n) when monomials commute, |P|^n
//     otherwise;
//   - the number of monomials the result can be made of: with v variables
//     and degrees capped at D = min(255, degree bound), C(D + v, v)
//     commutative monomials (a projector counting at most once: the product
//     of C(D + w, w) over the w other variables and 2 per projector), or the
//     words of length <= D over the operators present in which no projector
//     stands twice in a row (the products merge those).
// So (x + y)^200 is bounded by 201 terms, (P0 + P1)^200 for two projectors by
// 401, while (A0 + A1 + A2)^255 has 3^255 distinct words and is refused.
//
// A result is refused when its bound times the memory of a term (the term and
// its accumulator slot) exceeds the memory of the machine (its physical memory,
// or the address-space limit of the process when that is lower).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"

namespace tessarin {

// The bytes of memory available to the process (a very large number where it
// cannot be found out).
std::uint64_t memory_limit_bytes();

namespace term_bound_detail {

inline constexpr double kHuge = 1e300;

// C(n, k) as a double, saturating at kHuge.
inline double binomial(double n, double k) {
    k = std::min(k, n - k);
    if (k < 0) return 0.0;
    double result = 1.0;
    for (double i = 1; i <= k; ++i) {
        result = result * (n - k + i) / i;
        if (result > kHuge) return kHuge;
    }
    return std::round(result);
}

inline double saturating_product(double a, double b) { return std::min(a * b, kHuge); }

// The operators met in the polynomials, split into projectors and others.
struct Alphabet {
    double projectors = 0;
    double others = 0;
};

template <MonomialType M, typename... Polys>
Alphabet alphabet_of(const Polys&... polys) {
    std::set<std::uint64_t> seen;
    auto collect = [&](const auto& p) {
        for (const auto& term : p) {
            if constexpr (is_commutative_monomial_v<M>) {
                for (auto word : term.monomial.entries()) seen.insert(CommutativeMonomial::operator_of(word).packed());
            } else {
                for (auto word : term.monomial.words()) seen.insert(word);
            }
        }
    };
    (collect(polys), ...);
    Alphabet a;
    for (auto word : seen) {
        if (M::operator_type::from_packed(word).is_projector())
            a.projectors += 1;
        else
            a.others += 1;
    }
    return a;
}

// The number of distinct monomials of degree at most `degree` over `a`.
template <MonomialType M>
double monomial_count(const Alphabet& a, unsigned degree) {
    const double d = std::min(degree, 255u);
    if constexpr (is_commutative_monomial_v<M>) {
        const double all = binomial(d + a.projectors + a.others, a.projectors + a.others);
        const double split = saturating_product(binomial(d + a.others, a.others), std::pow(2.0, a.projectors));
        return std::min(all, split);
    } else {
        // ending_projector / ending_other: words of the current length by
        // their last operator.
        double total = 1.0;
        double ending_projector = a.projectors;
        double ending_other = a.others;
        for (unsigned length = 1; length <= d; ++length) {
            total = std::min(total + ending_projector + ending_other, kHuge);
            const double next_projector =
                ending_projector * std::max(a.projectors - 1, 0.0) + ending_other * a.projectors;
            const double next_other = (ending_projector + ending_other) * a.others;
            ending_projector = std::min(next_projector, kHuge);
            ending_other = std::min(next_other, kHuge);
        }
        return total;
    }
}

// "1234" below 10^15, "1.2e+40" above.
inline std::string count_text(double count) {
    char buffer[64];
    if (count < 1e15)
        std::snprintf(buffer, sizeof buffer, "%.0f", count);
    else
        std::snprintf(buffer, sizeof buffer, "%.2g", count);
    return buffer;
}

inline std::string bytes_text(double bytes) {
    char buffer[64];
    if (bytes >= 1e15)
        std::snprintf(buffer, sizeof buffer, "%.2g bytes", bytes);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f GB", bytes / 1e9);
    return buffer;
}

template <MonomialType M, Coefficient R>
double bytes_per_term(unsigned degree) {
    // The term, and the hash, liveness byte and slot of the accumulator.
    double bytes = sizeof(PolynomialTerm<M, R>) + 8 + 1 + 16;
    // Long monomials keep their words on the heap.
    if (degree > 6) bytes += 8.0 * std::min(degree, 255u);
    return bytes;
}

// Refuses a result when `cheap` (a quick bound) times the memory of a term
// exceeds the limit and so does the refined bound `refined()`.
template <MonomialType M, Coefficient R, typename Refined>
Status check_fits(const char* what, double cheap, unsigned degree, Refined&& refined) {
    const double per_term = bytes_per_term<M, R>(degree);
    const auto limit = static_cast<double>(memory_limit_bytes());
    if (cheap * per_term <= limit) return {};
    const double bound = std::min(cheap, refined());
    const double bytes = bound * per_term;
    if (bytes <= limit) return {};
    return fail(
        str_format("The {} would have up to {} terms, about {} of memory, more than the {} available: it is "
                   "refused.",
                   what, count_text(bound), bytes_text(bytes), bytes_text(limit)));
}

}  // namespace term_bound_detail

// The most terms P * Q can have.
template <MonomialType M, Coefficient A, Coefficient B>
double product_term_bound(const Polynomial<M, A>& p, const Polynomial<M, B>& q) {
    using namespace term_bound_detail;
    const double pairs = saturating_product(static_cast<double>(p.size()), static_cast<double>(q.size()));
    const unsigned degree = unsigned{p.degree()} + unsigned{q.degree()};
    return std::min(pairs, monomial_count<M>(alphabet_of<M>(p, q), degree));
}

namespace term_bound_detail {
// The number of ways to pick n terms of P, the cheap bound of P^n.
template <MonomialType M, Coefficient C>
double power_choices(const Polynomial<M, C>& p, std::uint8_t n) {
    const double t = static_cast<double>(p.size());
    if constexpr (is_commutative_monomial_v<M>)
        return binomial(n + t - 1, n);
    else
        return std::min(std::pow(t, n), kHuge);
}
}  // namespace term_bound_detail

// The most terms P^n can have.
template <MonomialType M, Coefficient C>
double power_term_bound(const Polynomial<M, C>& p, std::uint8_t n) {
    using namespace term_bound_detail;
    if (n == 0 || p.empty()) return 1.0;
    return std::min(power_choices(p, n), monomial_count<M>(alphabet_of<M>(p), unsigned{n} * p.degree()));
}

// Refuses P * Q when its bound cannot fit in memory.
template <MonomialType M, Coefficient A, Coefficient B>
Status check_product_fits(const Polynomial<M, A>& p, const Polynomial<M, B>& q) {
    using namespace term_bound_detail;
    using R = promoted_coefficient_t<A, B>;
    const unsigned degree = std::min(unsigned{p.degree()} + unsigned{q.degree()}, 255u);
    const double pairs = saturating_product(static_cast<double>(p.size()), static_cast<double>(q.size()));
    return check_fits<M, R>("product", pairs, degree, [&] { return product_term_bound(p, q); });
}

// Refuses P^n when its bound cannot fit in memory.
template <MonomialType M, Coefficient C>
Status check_power_fits(const Polynomial<M, C>& p, std::uint8_t n) {
    using namespace term_bound_detail;
    if (n == 0 || p.empty()) return {};
    const unsigned degree = std::min(unsigned{n} * p.degree(), 255u);
    return check_fits<M, C>("power", power_choices(p, n), degree, [&] { return power_term_bound(p, n); });
}

}  // namespace tessarin
