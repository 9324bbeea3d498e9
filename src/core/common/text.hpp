// text.hpp: building display texts and messages without <format>.
//
// str_format("Cannot multiply {} and {}", a, b) replaces each "{}" by the
// display form of the next argument. A type takes part by providing a free
// function `void display_to(std::string&, const T&)` found by argument-
// dependent lookup; numbers use the formats of number_format.hpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/number_format.hpp"

namespace tessarin {

inline void display_to(std::string& out, std::string_view s) { out.append(s); }
inline void display_to(std::string& out, const std::string& s) { out.append(s); }
inline void display_to(std::string& out, const char* s) { out.append(s); }
inline void display_to(std::string& out, double v) { append_real(out, v); }
inline void display_to(std::string& out, const Complex64& v) { append_complex(out, v); }

template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char32_t> && !std::same_as<I, char>)
inline void display_to(std::string& out, I v) {
    append_integer(out, static_cast<long long>(v));
}

// A code point written as UTF-8 (labels of operators).
void append_utf8(std::string& out, char32_t code_point);
inline void display_to(std::string& out, char32_t c) { append_utf8(out, c); }

namespace detail {
template <typename T>
void append_arg(std::string& out, const T& value) {
    display_to(out, value);
}

inline void format_rest(std::string& out, std::string_view pattern) { out.append(pattern); }

template <typename T, typename... Rest>
void format_rest(std::string& out, std::string_view pattern, const T& first, const Rest&... rest) {
    auto at = pattern.find("{}");
    if (at == std::string_view::npos) {
        out.append(pattern);
        return;
    }
    out.append(pattern.substr(0, at));
    append_arg(out, first);
    format_rest(out, pattern.substr(at + 2), rest...);
}
}  // namespace detail

template <typename... Args>
std::string str_format(std::string_view pattern, const Args&... args) {
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    detail::format_rest(out, pattern, args...);
    return out;
}

// The display text of any value that has a display_to overload.
template <typename T>
std::string to_display(const T& value) {
    std::string out;
    display_to(out, value);
    return out;
}

}  // namespace tessarin
