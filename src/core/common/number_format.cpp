// number_format.cpp: shortest round-trip decimals placed without exponent.
#include "common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.hpp"

namespace tessarin {

void append_integer(std::string& out, long long value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, end);
}

void append_real(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NaN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-inf" : "inf");
        return;
    }
    // The shortest digits come from the scientific form, "d.ddde[+-]xx";
    // the point is then placed by hand. Fixed form would print the exact
    // binary expansion of large values (2^70 -> all its digits) instead of
    // the shortest digits padded with zeros.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (!text.empty() && text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    auto e_at = text.find('e');
    std::string_view mantissa = text.substr(0, e_at);
    int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
    std::string digits;
    digits.reserve(mantissa.size());
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    // value = 0.d1d2d3... * 10^(exponent + 1)
    int point = exponent + 1;
    int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
}

void append_complex(std::string& out, Complex64 value) {
    append_real(out, value.re);
    // "-" only for a negative imaginary part; -0.0 and NaN take "+", and the
    // magnitude is written without its sign.
    out.push_back(value.im < 0 ? '-' : '+');
    append_real(out, std::fabs(value.im));
    out.push_back('i');
}

std::string format_real(double value) {
    std::string out;
    append_real(out, value);
    return out;
}

std::string format_complex(Complex64 value) {
    std::string out;
    append_complex(out, value);
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace tessarin
