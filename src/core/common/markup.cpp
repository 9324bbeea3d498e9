// markup.cpp: escaping and numbers of the rich display forms.
#include "common/markup.hpp"

#include <charconv>
#include <cmath>

#include "common/text.hpp"

namespace tessarin {

// Works byte by byte, so the bytes of a multi-byte UTF-8 sequence are all 0x80 or above and pass
// through unchanged; only the five ASCII specials are replaced.
void append_html_escaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\'': out.append("&#x27;"); break;
            default: out.push_back(c);
        }
    }
}

// In HTML the code point is first encoded as UTF-8 and then run through the same escaping as any
// other text.
void append_markup_char(std::string& out, char32_t c, Markup markup) {
    if (markup == Markup::Html) {
        std::string utf8;
        append_utf8(utf8, c);
        append_html_escaped(out, utf8);
        return;
    }
    // In LaTeX, backslash, ^ and ~ become commands closed by {} so that a following letter cannot
    // join the command name; the other specials only take a backslash prefix.
    switch (c) {
        case U'\\': out.append("\\backslash{}"); return;
        case U'{': out.append("\\{"); return;
        case U'}': out.append("\\}"); return;
        case U'_': out.append("\\_"); return;
        case U'#': out.append("\\#"); return;
        case U'$': out.append("\\$"); return;
        case U'%': out.append("\\%"); return;
        case U'&': out.append("\\&"); return;
        case U'^': out.append("\\hat{}"); return;
        case U'~': out.append("\\sim{}"); return;
        default: append_utf8(out, c);
    }
}

void append_markup_real(std::string& out, double value, Markup markup) {
    const bool latex = markup == Markup::Latex;
    if (std::isnan(value)) {
        out.append(latex ? "\\mathrm{NaN}" : "NaN");
        return;
    }
    if (std::isinf(value)) {
        if (value < 0) out.push_back('-');
        out.append(latex ? "\\infty" : "&#8734;");
        return;
    }
    // The shortest round-trip digits come from to_chars; a result without an exponent, such as
    // "0.25", is appended as it is.
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = text.find('e');
    if (e == std::string_view::npos) {
        out.append(text);
        return;
    }
    // "1.5e-07" -> mantissa "1.5", exponent "-7".
    out.append(text.substr(0, e));
    std::string_view exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
        negative = exponent.front() == '-';
        exponent.remove_prefix(1);
    }
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out.append(latex ? " \\times 10" : "&#215;10");
    open_sup(out, markup);
    if (negative) out.push_back('-');
    out.append(exponent);
    close_sup(out, markup);
}

void append_markup_complex(std::string& out, Complex64 value, Markup markup) {
    // An imaginary part of 0.0 or -0.0 prints only the real part, while a NaN imaginary part adds
    // " + NaN i" after it.
    if (value.im == 0.0 || std::isnan(value.im)) {
        append_markup_real(out, value.re, markup);
        if (std::isnan(value.im)) out.append(" + NaN i");
        return;
    }
    // A real part of -0.0 also compares equal to zero, so 0 - 2i prints "-2i"; otherwise the sign
    // goes into the separator, as in 1 - 2i.
    if (value.re != 0.0) {
        append_markup_real(out, value.re, markup);
        out.append(value.im < 0 ? " - " : " + ");
        append_markup_real(out, std::fabs(value.im), markup);
    } else {
        append_markup_real(out, value.im, markup);
    }
    out.append(markup == Markup::Latex ? "i" : "<i>i</i>");
}

}  // namespace tessarin
