// test_number_format.cpp: the number texts of messages and display forms.
#include <cmath>
#include <limits>
#include <string>

#include "check.hpp"
#include "common/number_format.hpp"

using tessarin::Complex64;
using tessarin::format_complex;
using tessarin::format_real;

// Each case pairs a double with the exact text format_real must give. The text uses plain
// positional digits and never an exponent. Negative zero keeps its sign as "-0", while NaN prints
// as "NaN" whatever its sign bit. The 1e300 and 5e-324 cases build their expected strings from
// zero counts: the smallest subnormal prints with 323 zeros after the point before its final 5.
TEST(number_format, reals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::string text;
    } cases[] = {
        {1.0, "1"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {1e-10, "0.0000000001"},
        {1.0000000001e-10, "0.00000000010000000001"},
        {0.1, "0.1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {3.5, "3.5"},
        {100.0, "100"},
        {123456.789, "123456.789"},
        // At and above 2^53 the shortest digits are padded with zeros, not the
        // exact binary expansion.
        {9007199254740992.0, "9007199254740992"},
        {1.2345678901234568e20, "123456789012345680000"},
        {1e300, "1" + std::string(300, '0')},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {nan, "NaN"},
        {-nan, "NaN"},
        {inf, "inf"},
        {-inf, "-inf"},
    };
    for (const auto& c : cases) CHECK_EQ(format_real(c.value), c.text);
}

TEST(number_format, complex) {
    CHECK_EQ(format_complex({1, 2}), std::string("1+2i"));
    CHECK_EQ(format_complex({-1.5, -0.5}), std::string("-1.5-0.5i"));
    CHECK_EQ(format_complex({0, 0}), std::string("0+0i"));
    // A negative-zero imaginary part still gets a plus sign, "2+0i", unlike format_real(-0.0),
    // which gives "-0".
    CHECK_EQ(format_complex({2, -0.0}), std::string("2+0i"));
    // The NaN imaginary part uses format_real's "NaN" text, after a plus sign and before the "i".
    CHECK_EQ(format_complex({0, std::numeric_limits<double>::quiet_NaN()}), std::string("0+NaNi"));
}
