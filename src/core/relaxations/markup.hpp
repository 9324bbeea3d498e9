// markup.hpp: the rich display forms of constraints (LaTeX, HTML) and the
// HTML summary of a relaxation, for notebooks. See polynomials/markup.hpp for
// the forms of operators, monomials and polynomials.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/markup.hpp"
#include "polynomials/markup.hpp"
#include "relaxations/constraint.hpp"
#include "relaxations/sdp_relaxation.hpp"
#include "relaxations/term_sparsity_steps.hpp"

namespace tessarin {

// A constraint: lhs \geq rhs, lhs = rhs.
template <MonomialType M, Coefficient C>
void markup_to(std::string& out, const Constraint<M, C>& c, Markup m, std::size_t max_terms = 200) {
    auto side = [&](const ConstraintSide<M, C>& s) {
        if (s.is_polynomial()) {
            markup_to(out, s.polynomial(), m, max_terms);
        } else if constexpr (std::same_as<C, double>) {
            append_markup_real(out, s.scalar(), m);
        } else {
            const Complex64 v = s.scalar();
            const bool both = v.re != 0.0 && v.im != 0.0;
            if (both) out.push_back('(');
            append_markup_complex(out, v, m);
            if (both) out.push_back(')');
        }
    };
    side(c.lhs);
    if (c.is_equality())
        out.append(" = ");
    else
        out.append(m == Markup::Latex ? " \\geq " : " &#8805; ");
    side(c.rhs);
}

namespace markup_detail {

inline void append_row(std::string& out, std::string_view header, const std::string& cell) {
    out.append("<tr><th style=\"text-align:left\">");
    out.append(header);
    out.append("</th><td style=\"text-align:left\">");
    out.append(cell);
    out.append("</td></tr>");
}

inline void append_count(std::string& out, std::size_t n, std::string_view one, std::string_view many) {
    append_integer(out, static_cast<long long>(n));
    out.push_back(' ');
    out.append(n == 1 ? one : many);
}

// "3 (sizes 5, 5, 9)" of the matrices of a map id -> list of matrices.
template <typename Map>
std::string matrix_list(const Map& map) {
    std::size_t count = 0, largest = 0;
    for (const auto& [id, matrices] : map)
        for (const auto& matrix : matrices) {
            ++count;
            largest = std::max(largest, matrix.size());
        }
    std::string cell;
    append_integer(cell, static_cast<long long>(count));
    if (count != 0) {
        cell.append(count == 1 ? " (size " : " (largest ");
        append_integer(cell, static_cast<long long>(largest));
        cell.push_back(')');
    }
    return cell;
}

}  // namespace markup_detail

// An HTML table that sums a relaxation up: its objective, its moment matrices
// (size and number of moments of each), localising matrices, moment
// constraints, rules and positive semidefinite blocks, and the blocks of each
// step of term sparsity when it has them. `caption` is the
// class name; at most `max_terms` terms of the objective are shown.
template <MonomialType M, Coefficient C>
std::string relaxation_summary_html(const SdpRelaxation<M, C>& r, std::string_view caption,
                                    std::size_t max_terms = 12) {
    using markup_detail::append_count;
    using markup_detail::append_row;
    std::string out = "<table class=\"tessarin-relaxation\"><caption>";
    append_html_escaped(out, caption);
    out.append("</caption>");

    std::string cell;
    markup_to(cell, r.objective, Markup::Html, max_terms);
    append_row(out, "objective", cell);

    cell.clear();
    std::size_t shown = 0, blocks = 0, largest = 0;
    for (const auto& [id, matrix] : r.moment_matrices) {
        ++blocks;
        largest = std::max(largest, matrix.size());
        if (shown == 8) continue;
        if (shown++ != 0) cell.append("<br>");
        if (r.moment_matrices.size() > 1) {
            append_integer(cell, id);
            cell.append(": ");
        }
        cell.append("size ");
        append_integer(cell, static_cast<long long>(matrix.size()));
        cell.append(", ");
        append_count(cell, matrix.entry_count(), "moment", "moments");
    }
    if (r.moment_matrices.size() > shown) {
        cell.append("<br>&#8230; (");
        append_integer(cell, static_cast<long long>(r.moment_matrices.size() - shown));
        cell.append(" more)");
    }
    if (r.moment_matrices.empty()) cell = "none";
    append_row(out, r.moment_matrices.size() == 1 ? "moment matrix" : "moment matrices", cell);

    for (const auto& [id, matrices] : r.localising_moment_matrices_inequalities)
        for (const auto& matrix : matrices) {
            ++blocks;
            largest = std::max(largest, matrix.size());
        }
    append_row(out, "localising matrices &#8805; 0",
               markup_detail::matrix_list(r.localising_moment_matrices_inequalities));
    append_row(out, "localising matrices = 0", markup_detail::matrix_list(r.localising_moment_matrices_equalities));

    cell.clear();
    append_count(cell, r.moment_equalities.size(), "equality", "equalities");
    cell.append(", ");
    append_count(cell, r.moment_inequalities.size(), "inequality", "inequalities");
    append_row(out, "moment constraints", cell);

    if (r.substitutions.size() != 0) {
        cell.clear();
        append_integer(cell, static_cast<long long>(r.substitutions.size()));
        append_row(out, "substitution rules", cell);
    }

    cell.clear();
    append_integer(cell, static_cast<long long>(blocks));
    if (blocks != 0) {
        cell.append(" (largest ");
        append_integer(cell, static_cast<long long>(largest));
        cell.push_back(')');
    }
    append_row(out, "positive semidefinite blocks", cell);
    // A relaxation split by term sparsity or sign symmetries: the block
    // sizes of each step of the iteration.
    if (!r.term_sparsity_steps.empty())
        append_row(out, "blocks per step", term_sparsity_steps_text(r.term_sparsity_steps, " &#215; "));
    out.append("</table>");
    return out;
}

}  // namespace tessarin
