// monomial_arithmetic.cpp: throughput of monomial products, adjoints, comparisons and
// hashes for typical degrees of both kinds.
//
// For each degree d the pool holds random monomials over four variables of one
// moment matrix; "mon*mon" multiplies two monomials of degree d/2 (the product
// has degree d, as the cells of a moment matrix), "op*mon" an operator by a
// monomial of degree d - 1. Figures are operations per second, single thread.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "polynomials/monomial.hpp"

using namespace tessarin;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPool = 1024;
constexpr double kSecondsPerFigure = 0.2;

// Runs body(i) for i = 0, 1, ... in batches until the time budget is spent;
// returns calls per second.
template <typename Body>
double rate(Body&& body) {
    std::size_t calls = 0;
    std::size_t batch = 1024;
    const auto start = Clock::now();
    double elapsed = 0.0;
    while (elapsed < kSecondsPerFigure) {
        for (std::size_t i = 0; i < batch; ++i) body(calls + i);
        calls += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed < kSecondsPerFigure / 10) batch *= 2;
    }
    return static_cast<double>(calls) / elapsed;
}

std::uint64_t g_sink = 0;

template <typename M>
M must(Result<M> result) {
    if (!result) {
        std::fprintf(stderr, "unexpected failure: %s\n", result.error().message.c_str());
        std::exit(1);
    }
    return std::move(*result);
}

template <typename Op>
std::vector<Op> variables() {
    std::vector<Op> ops;
    for (std::uint8_t i = 0; i < 4; ++i) ops.push_back(Op::make(U'x', i, 0, false, false, false));
    return ops;
}

template <typename M>
M random_monomial(std::mt19937& rng, const std::vector<typename M::operator_type>& ops, unsigned degree) {
    auto m = M::identity(0);
    for (unsigned i = 0; i < degree; ++i) m = must(multiply(m, ops[rng() % ops.size()]));
    return m;
}

template <typename M>
void bench_kind(const char* name) {
    using Op = typename M::operator_type;
    const auto ops = variables<Op>();
    std::mt19937 rng(42);
    for (unsigned degree : {2u, 4u, 6u, 8u, 12u}) {
        std::vector<M> half, shorter, full;
        for (std::size_t i = 0; i < kPool; ++i) {
            half.push_back(random_monomial<M>(rng, ops, degree / 2));
            shorter.push_back(random_monomial<M>(rng, ops, degree - 1));
            full.push_back(random_monomial<M>(rng, ops, degree));
        }
        const auto mask = kPool - 1;
        double products = rate([&](std::size_t i) {
            auto r = multiply(half[i & mask], half[(i * 7 + 3) & mask]);
            g_sink += r->degree();
        });
        double op_products = rate([&](std::size_t i) {
            auto r = multiply(ops[i & 3], shorter[i & mask]);
            g_sink += r->degree();
        });
        double adjoints = rate([&](std::size_t i) { g_sink += full[i & mask].adjoint().degree(); });
        double comparisons = rate([&](std::size_t i) { g_sink += (full[i & mask] <=> full[(i * 13 + 5) & mask]) < 0; });
        // Equal monomials are compared to the end: the worst case.
        const std::vector<M> copies = full;
        double equal_comparisons = rate([&](std::size_t i) { g_sink += (full[i & mask] <=> copies[i & mask]) == 0; });
        double hashes = rate([&](std::size_t i) { g_sink += full[i & mask].finished_hash(); });
        std::printf("%-16s %6u %12.3g %12.3g %12.3g %12.3g %12.3g %12.3g\n", name, degree, products, op_products,
                    adjoints, comparisons, equal_comparisons, hashes);
    }
}

}  // namespace

int main() {
    std::printf("operations per second\n");
    std::printf("%-16s %6s %12s %12s %12s %12s %12s %12s\n", "kind", "degree", "mon*mon", "op*mon", "adjoint",
                "compare", "compare(=)", "hash");
    bench_kind<CommutativeMonomial>("commutative");
    bench_kind<NonCommutativeMonomial>("noncommutative");
    if (g_sink == 42) std::printf("\n");  // keeps the results observable
    return 0;
}
