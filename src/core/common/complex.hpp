// complex.hpp: Complex64, a pair of 64-bit floats with exact IEEE arithmetic.
//
// std::complex is avoided on purpose: its multiplication may take the
// C99 Annex G route for infinities and NaN, whereas the algebra specifies the
// plain formula (a + bi)(c + di) = (ac - bd) + (ad + bc)i.
#pragma once

namespace tessarin {

struct Complex64 {
    double re = 0.0;
    double im = 0.0;

    friend constexpr Complex64 operator+(Complex64 a, Complex64 b) { return {a.re + b.re, a.im + b.im}; }
    friend constexpr Complex64 operator-(Complex64 a, Complex64 b) { return {a.re - b.re, a.im - b.im}; }
    friend constexpr Complex64 operator*(Complex64 a, Complex64 b) {
        return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    }
    friend constexpr Complex64 operator-(Complex64 a) { return {-a.re, -a.im}; }
    // Exact equality of both parts (NaN is never equal).
    friend constexpr bool operator==(Complex64 a, Complex64 b) { return a.re == b.re && a.im == b.im; }
};

constexpr Complex64 conj(Complex64 c) { return {c.re, -c.im}; }
constexpr double conj(double c) { return c; }

// "Zero" as the algebra means it: exactly 0.0 in every part; NaN is not zero.
constexpr bool is_exact_zero(double c) { return c == 0.0; }
constexpr bool is_exact_zero(Complex64 c) { return c.re == 0.0 && c.im == 0.0; }

}  // namespace tessarin
