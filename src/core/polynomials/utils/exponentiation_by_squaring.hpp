// exponentiation_by_squaring.hpp: powers by repeated squaring with a
// fallible product.
//
// With n = 0 the unit is returned. Otherwise b starts as the base and a as the
// unit; while n > 1: if n is odd, a <- mul(a, b) and n <- n - 1; then
// b <- mul(b, b) and n <- n / 2. The result is mul(b, a). The factor order is
// part of the contract (a on the left, then b on the left at the end): for
// non-commuting values, and for the rounding of coefficients, it decides the
// result. n = 255 takes 15 products.
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.hpp"

namespace tessarin {

template <typename T, typename Multiply>
Result<T> fallible_exponentiation_by_squaring(const T& base, T unit, std::uint8_t exponent, Multiply&& multiply) {
    if (exponent == 0) return unit;
    unsigned n = exponent;
    T b = base;
    T a = std::move(unit);
    while (n > 1) {
        if (n % 2 == 1) {
            TESSARIN_TRY(a, multiply(a, b));
            n -= 1;
        }
        TESSARIN_TRY(b, multiply(b, b));
        n /= 2;
    }
    return multiply(b, a);
}

}  // namespace tessarin
