"""The notebook display of the Python-side values: the operator algebras of
``tessarin.algebras`` and the solutions of ``tessarin.solve``.

Jupyter shows an object through its ``_repr_html_``; the algebra values of the
extension (operators, polynomials, constraints, relaxations) have theirs in the
extension. Here: small HTML tables, every text taken from a value escaped.
"""

from __future__ import annotations

import html
import math
from collections.abc import Iterable, Sequence
from typing import Any

# Operators listed in full up to this many; beyond, the first ones and a count.
_MAX_OPERATORS = 24


def table(caption: str, rows: Iterable[tuple[str, str]], css_class: str) -> str:
    """An HTML table of (header, cell) rows; the caption and the headers are escaped, the cells
    are HTML already."""
    parts = [f'<table class="{css_class}"><caption>{html.escape(caption)}</caption>']
    for header, cell in rows:
        parts.append(f'<tr><th style="text-align:left">{html.escape(header)}</th>'
                     f'<td style="text-align:left">{cell}</td></tr>')
    parts.append("</table>")
    return "".join(parts)


def operators(values: Sequence[Any]) -> str:
    """The operators in their HTML form, comma-separated, cut after a few with the count of the
    rest."""
    shown = [value._repr_html_() for value in values[:_MAX_OPERATORS]]
    text = ", ".join(shown)
    if len(values) > _MAX_OPERATORS:
        text += f", &#8230; ({len(values) - _MAX_OPERATORS} more)"
    return text


def number(value: complex | None) -> str:
    """A figure of a solution: 10 significant digits, an em dash for None."""
    if value is None:
        return "&#8212;"
    if isinstance(value, complex):
        return html.escape(f"{value:.10g}")
    if math.isinf(value):
        return "-&#8734;" if value < 0 else "&#8734;"
    return html.escape(f"{value:.10g}")


def scenario_repr(obj: Any, arguments: Sequence[str], keywords: dict[str, Any],
                  defaults: dict[str, Any]) -> str:
    """``Class(arg, ..., keyword=value)`` with the keywords that differ from their defaults."""
    parts = list(arguments)
    parts += [f"{key}={value!r}" for key, value in keywords.items() if value != defaults.get(key)]
    return f"{type(obj).__name__}({', '.join(parts)})"


def moment_matrix_of(operators: Sequence[Any]) -> int:
    return operators[0].moment_matrix_id if operators else 0


def scenario_html(obj: Any, rows: list[tuple[str, str]]) -> str:
    """The table of an algebra: its own rows, then its operators and rules."""
    rows = rows + [
        ("operators", f"{len(obj.variables)}: {operators(obj.variables)}"),
        ("rules", str(len(obj.rules))),
    ]
    moment_matrix = moment_matrix_of(obj.variables)
    if moment_matrix:
        rows.append(("moment matrix", str(moment_matrix)))
    return table(type(obj).__name__, rows, "tessarin-algebra")


def solution_html(solution: Any) -> str:
    """The table of a solution: value, certified bound, status, gap, residuals, solver."""
    status = html.escape(str(solution.status))
    colour = "green" if solution.status == "optimal" else "darkorange" if solution.is_optimal else "firebrick"
    rows = [
        ("value", number(solution.value)),
        ("certified bound", number(solution.certified_bound)),
        ("status", f'<span style="color:{colour}">{status}</span>'),
        ("gap", number(solution.gap)),
        ("primal objective", number(solution.primal_objective)),
        ("primal residual", number(solution.primal_residual)),
        ("dual residual", number(solution.dual_residual)),
        ("solver", html.escape(str(solution.solver))),
    ]
    if solution.moments:
        rows.append(("moments", str(len(solution.moments))))
    return table("Solution", rows, "tessarin-solution")
