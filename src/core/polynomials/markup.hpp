// markup.hpp: the rich display forms (LaTeX, HTML) of operators, monomials,
// and polynomials, for notebooks (constraints and relaxations:
// relaxations/markup.hpp).
//
// They read as the text forms do, typeset: A(3)^† is A_{3}^{\dagger},
// x_(0)^2 is x_{0}^{2}. Unlike the text forms, they show the moment matrix
// of an operator that is not in moment matrix 0, as a bracketed superscript:
// A(0) of moment matrix 1 is A_{0}^{[1]}, so that operators of different
// moment matrices never look alike. Long polynomials are cut after
// `max_terms` terms with the count of the rest.
#pragma once

#include <cstddef>
#include <string>

#include "common/markup.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/polynomial.hpp"

namespace tessarin {

namespace markup_detail {

// The superscript of an operator: its moment matrix (when not 0) and its adjoint mark.
template <typename Kind>
void append_operator_superscript(std::string& out, Operator<Kind> op, Markup m) {
    if (op.moment_matrix_id() != 0) {
        out.push_back('[');
        append_integer(out, op.moment_matrix_id());
        out.push_back(']');
    }
    if (op.is_adjoint()) {
        if constexpr (is_commutative_kind_v<Kind>)
            out.push_back('*');
        else
            out.append(m == Markup::Latex ? "\\dagger" : "&#8224;");
    }
}

template <typename Kind>
bool has_superscript(Operator<Kind> op) {
    return op.moment_matrix_id() != 0 || op.is_adjoint();
}

// The identity of moment matrix `id` in a non-commutative product.
inline void append_identity(std::string& out, MomentMatrixId id, Markup m) {
    out.append(m == Markup::Latex ? "\\mathrm{I}" : "I");
    if (id == 0) return;
    open_sup(out, m);
    out.push_back('[');
    append_integer(out, id);
    out.push_back(']');
    close_sup(out, m);
}

}  // namespace markup_detail

// An operator to the power `exponent`: A_{3}^{\dagger}, {x_{0}^{[1]}}^{2}.
template <typename Kind>
void markup_to(std::string& out, Operator<Kind> op, Markup m, unsigned exponent = 1) {
    const bool latex = m == Markup::Latex;
    const bool grouped = exponent != 1 && markup_detail::has_superscript(op);
    if (grouped) out.append(latex ? "{" : "(");
    if (!latex) out.append("<i>");
    append_markup_char(out, op.label(), m);
    if (!latex) out.append("</i>");
    open_sub(out, m);
    append_integer(out, op.index());
    close_sub(out, m);
    if (markup_detail::has_superscript(op)) {
        open_sup(out, m);
        markup_detail::append_operator_superscript(out, op, m);
        close_sup(out, m);
    }
    if (grouped) out.append(latex ? "}" : ")");
    if (exponent != 1) {
        open_sup(out, m);
        append_integer(out, exponent);
        close_sup(out, m);
    }
}

// A commutative monomial: x_{0}^{2} x_{1}; the identity is 1.
inline void markup_to(std::string& out, const CommutativeMonomial& monomial, Markup m) {
    if (monomial.is_identity()) {
        out.push_back('1');
        return;
    }
    bool first = true;
    for (auto word : monomial.entries()) {
        if (!first && m == Markup::Latex) out.push_back(' ');
        first = false;
        markup_to(out, CommutativeMonomial::operator_of(word), m, CommutativeMonomial::exponent_of(word));
    }
}

// A non-commutative monomial: A_{0} A_{1}^{\dagger}; the identity is I (I^{[k]}
// in moment matrix k).
inline void markup_to(std::string& out, const NonCommutativeMonomial& monomial, Markup m) {
    if (monomial.is_identity()) {
        markup_detail::append_identity(out, monomial.moment_matrix_id(), m);
        return;
    }
    for (std::uint32_t i = 0; i < monomial.size(); ++i) {
        if (i != 0 && m == Markup::Latex) out.push_back(' ');
        markup_to(out, monomial.at(i), m);
    }
}

// A polynomial, terms in ascending order as in its text form: 1 + 2 x_{0} - x_{1}.
template <MonomialType M, Coefficient C>
void markup_to(std::string& out, const Polynomial<M, C>& p, Markup m, std::size_t max_terms = 200) {
    const bool latex = m == Markup::Latex;
    if (p.empty()) {
        out.push_back('0');
        return;
    }
    std::size_t written = 0;
    for (const auto& term : p) {
        if (written == max_terms) {
            const std::size_t rest = p.size() - written;
            out.append(latex ? " + \\cdots \\text{ (" : " + &#8230; (");
            append_integer(out, static_cast<long long>(rest));
            out.append(rest == 1 ? " more term)" : " more terms)");
            if (latex) out.push_back('}');
            return;
        }
        // The sign goes between the terms; a complex coefficient with both parts is
        // parenthesised and added.
        bool negative = false;
        bool parenthesised = false;
        C magnitude = term.coefficient;
        if constexpr (std::same_as<C, double>) {
            negative = term.coefficient < 0;
            if (negative) magnitude = -term.coefficient;
        } else {
            const Complex64 c = term.coefficient;
            if (c.im == 0.0 && c.re < 0) {
                negative = true;
                magnitude = Complex64{-c.re, 0.0};
            } else if (c.re == 0.0 && c.im < 0) {
                negative = true;
                magnitude = Complex64{0.0, -c.im};
            } else {
                parenthesised = c.re != 0.0 && c.im != 0.0;
            }
        }
        if (negative)
            out.append(written == 0 ? "-" : " - ");
        else if (written != 0)
            out.append(" + ");
        ++written;
        const bool identity = term.monomial.is_identity();
        const bool unit = [&] {
            if constexpr (std::same_as<C, double>)
                return magnitude == 1.0;
            else
                return magnitude.re == 1.0 && magnitude.im == 0.0;
        }();
        if (identity && Polynomial<M, C>::is_commutative) {
            if (parenthesised) out.push_back('(');
            if constexpr (std::same_as<C, double>)
                append_markup_real(out, magnitude, m);
            else
                append_markup_complex(out, magnitude, m);
            if (parenthesised) out.push_back(')');
            continue;
        }
        if (!unit) {
            if (parenthesised) out.push_back('(');
            if constexpr (std::same_as<C, double>)
                append_markup_real(out, magnitude, m);
            else
                append_markup_complex(out, magnitude, m);
            if (parenthesised) out.push_back(')');
            out.append(latex ? "\\," : "&#8239;");
        }
        markup_to(out, term.monomial, m);
    }
}

}  // namespace tessarin
