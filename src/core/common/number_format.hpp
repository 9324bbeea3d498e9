// number_format.hpp: the number texts of every message and display form.
//
// Reals are written in the shortest decimal that reads back to the same
// double, never in exponent form:
//   1.0 -> "1", 0.5 -> "0.5", 1e-10 -> "0.0000000001", -0.0 -> "-0",
//   1.2345678901234568e20 -> "123456789012345680000", NaN -> "NaN".
// Complex numbers (a, b) are written "a+bi" or "a-|b|i": (1, 2) -> "1+2i".
#pragma once

#include <string>

#include "common/complex.hpp"

namespace tessarin {

void append_real(std::string& out, double value);
void append_complex(std::string& out, Complex64 value);
void append_integer(std::string& out, long long value);

std::string format_real(double value);
std::string format_complex(Complex64 value);

}  // namespace tessarin
