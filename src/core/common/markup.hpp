// markup.hpp: the pieces of the rich display forms (LaTeX and HTML) of values.
//
// The text forms (text.hpp, number_format.hpp) are what str() and repr()
// show and what messages quote; the rich forms are what a notebook shows:
// LaTeX for formulas, HTML for formulas and tables. Everything taken from a
// value (operator labels) is escaped for the markup it goes into.
//
// Numbers are written with their shortest round-trip digits; a number that
// needs an exponent is written as a power of ten: 1e-10 -> "1 \times 10^{-10}"
// (LaTeX), "1&#215;10<sup>-10</sup>" (HTML).
#pragma once

#include <string>
#include <string_view>

#include "common/complex.hpp"

namespace tessarin {

enum class Markup { Latex, Html };

// text with &, <, >, " and ' replaced by character references.
void append_html_escaped(std::string& out, std::string_view text);
// One code point of a label: as it is, escaped for the markup (a LaTeX special
// character such as _ or \ becomes its command).
void append_markup_char(std::string& out, char32_t c, Markup markup);
void append_markup_real(std::string& out, double value, Markup markup);
// "a + bi" (no parentheses): the caller sets them where a product needs them.
void append_markup_complex(std::string& out, Complex64 value, Markup markup);

inline void open_sub(std::string& out, Markup m) { out.append(m == Markup::Latex ? "_{" : "<sub>"); }
inline void close_sub(std::string& out, Markup m) { out.append(m == Markup::Latex ? "}" : "</sub>"); }
inline void open_sup(std::string& out, Markup m) { out.append(m == Markup::Latex ? "^{" : "<sup>"); }
inline void close_sup(std::string& out, Markup m) { out.append(m == Markup::Latex ? "}" : "</sup>"); }

}  // namespace tessarin
