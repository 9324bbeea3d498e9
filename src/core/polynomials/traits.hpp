// traits.hpp: the coefficient types and the small interfaces shared by the
// algebra values (adjoint, chop/degree, complex-to-real conversion).
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "common/complex.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace tessarin {

// A coefficient is a 64-bit float or a Complex64; nothing else.
template <typename C>
concept Coefficient = std::same_as<C, double> || std::same_as<C, Complex64>;

// The coefficient type of an operation between a C and an S: complex as soon
// as one of them is.
template <Coefficient C, Coefficient S>
using promoted_coefficient_t =
    std::conditional_t<std::same_as<C, Complex64> || std::same_as<S, Complex64>, Complex64, double>;

// Converts a coefficient to the (wider or equal) coefficient type R; a real
// x becomes (x, 0.0).
template <Coefficient R, Coefficient C>
constexpr R to_coefficient(C value) {
    if constexpr (std::same_as<R, C>) {
        return value;
    } else {
        static_assert(std::same_as<R, Complex64>, "complex coefficients never narrow implicitly");
        return Complex64{value, 0.0};
    }
}

template <typename T>
concept AdjointTrait = requires(const T& value) {
    { value.adjoint() } -> std::same_as<T>;
};

template <typename T>
concept PolynomialTrait = requires(const T& value, double delta) {
    { value.chop(delta) } -> std::same_as<T>;
    { value.degree() } -> std::same_as<std::uint8_t>;
};

// The real part of a complex number whose imaginary part is exactly zero
// (-0.0 included); a non-zero or NaN imaginary part is refused.
inline Result<double> try_into_real(Complex64 value) {
    if (value.im == 0.0) return value.re;
    return fail(str_format("Can't convert complex number {}+i{} with non-zero imaginary part to a real number.",
                           value.re, value.im));
}
inline Result<double> try_into_real(double value) { return value; }

template <typename T>
concept TryIntoReal = requires(const T& value) {
    { try_into_real(value) } -> std::same_as<Result<double>>;
};

}  // namespace tessarin
