"""The notebook display of values: LaTeX and HTML forms, scenario reprs, relaxation and solution tables."""

import html
import re

import pytest

from tessarin.algebras import BellScenario, BosonicModes, DichotomicScenario, FermionicModes, PauliAlgebra
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import relax


def text_of(markup):
    """The text an HTML form shows: tags removed, references resolved."""
    return html.unescape(re.sub(r"<[^>]+>", "", markup))


@pytest.mark.parametrize(("make", "latex", "shown"), [
    (lambda x, a: x[0], "$x_{0}$", "x0"),
    (lambda x, a: x[0] ** 2 * x[1], "$x_{0}^{2} x_{1}$", "x02x1"),
    (lambda x, a: 1 + 2 * x[0] - x[1], "$1 + 2\\,x_{0} - x_{1}$", "1 + 2\u202fx0 - x1"),
    (lambda x, a: 1e-10 * x[0], "$1 \\times 10^{-10}\\,x_{0}$", "1\u00d710-10\u202fx0"),
    (lambda x, a: (1 - 2j) * a[0] * a[1].adjoint(), "$(1 - 2i)\\,A_{0} A_{1}^{\\dagger}$",
     "(1 - 2i)\u202fA0A1\u2020"),
    (lambda x, a: x[0] >= 0.5, "$x_{0} \\geq 0.5$", "x0 \u2265 0.5"),
    (lambda x, a: a[0] * a[1] == 0, "$A_{0} A_{1} = 0$", "A0A1 = 0"),
])
def test_formulas(make, latex, shown):
    x = generate_commutative_variables("x", 2)
    a = generate_noncommutative_variables("A", 2)
    value = make(x, a)
    text = str(value)
    assert value._repr_latex_() == latex
    assert text_of(value._repr_html_()) == shown
    # str and repr stay the text form.
    assert str(value) == repr(value) == text


def test_moment_matrices_told_apart():
    first = generate_noncommutative_variables("A", 1)[0]
    second = generate_noncommutative_variables("A", 1, moment_matrix_id=1)[0]
    assert str(first) == str(second) == "A(0)"
    assert first._repr_latex_() == "$A_{0}$"
    assert second._repr_latex_() == "$A_{0}^{[1]}$"
    assert text_of((first + second)._repr_html_()) == "A0 + A0[1]"
    assert (second * second)._repr_latex_() == "$A_{0}^{[1]} A_{0}^{[1]}$"


def test_html_is_escaped():
    op = generate_noncommutative_variables("<", 1)[0]
    assert "&lt;" in op._repr_html_() and "<i><</i>" not in op._repr_html_()
    assert op._repr_latex_() == "$<_{0}$"
    assert generate_commutative_variables("_", 1)[0]._repr_latex_() == "$\\__{0}$"
    scenario = BellScenario([[2], [2]], names=["<", "&"])
    shown = scenario._repr_html_()
    assert "&lt;:" in shown and "&amp;:" in shown and "<:" not in shown


def test_long_polynomials_are_cut():
    x = generate_commutative_variables("x", 250)
    p = sum(x, 0.0)
    assert len(str(p)) > 1000
    assert p._repr_latex_().endswith("\\cdots \\text{ (50 more terms)}$")
    assert text_of(p._repr_html_()).endswith("\u2026 (50 more terms)")


def test_relaxation_table():
    chsh = BellScenario([[2, 2], [2, 2]])
    relaxation = relax(chsh.variables, 1, chsh.correlator(0, 0), rules=chsh.rules,
                       operator_constraints=[chsh.variables[0] >= 0])
    matrix = relaxation.moment_matrices[0]
    shown = text_of(relaxation._repr_html_())
    assert shown.startswith(type(relaxation).__name__)
    # The figures, counted independently from the matrix's export.
    assert f"size {matrix.size}, {len(matrix.as_row_col_data_format())} moments" in shown
    localising = relaxation.localising_moment_matrices_inequalities[0]
    assert f"localising matrices \u2265 0{len(localising)} (size {localising[0].size})" in shown
    assert f"{len(relaxation.moment_equalities)} equality" in shown
    assert "positive semidefinite blocks2 (largest 5)" in shown
    assert str(relaxation).startswith("<")  # the specified summary repr is kept


@pytest.mark.parametrize("scenario", [
    BellScenario([[2, 2], [2, 3]]),
    BellScenario([[3, 3]], names=["X"], moment_matrix_id=2),
    DichotomicScenario([2, 3]),
    PauliAlgebra(2, moment_matrix_id=1),
    FermionicModes(2),
    BosonicModes(3, label="b"),
])
def test_scenarios(scenario):
    rebuilt = eval(repr(scenario), {type(scenario).__name__: type(scenario)})
    assert repr(rebuilt) == repr(scenario)
    assert [str(v) for v in rebuilt.variables] == [str(v) for v in scenario.variables]
    assert [v.moment_matrix_id for v in rebuilt.variables] == [v.moment_matrix_id for v in scenario.variables]
    assert rebuilt.rules.keys() == scenario.rules.keys()
    shown = text_of(scenario._repr_html_())
    assert shown.startswith(type(scenario).__name__)
    assert f"rules{len(scenario.rules)}" in shown


def test_scenario_reprs():
    assert repr(BellScenario([[2, 2], [2, 2]])) == "BellScenario([[2, 2], [2, 2]])"
    assert repr(PauliAlgebra(3)) == "PauliAlgebra(3)"
    assert repr(FermionicModes(2, label="f", moment_matrix_id=1)) == "FermionicModes(2, label='f', moment_matrix_id=1)"


def test_solution_table():
    pytest.importorskip("cvxpy", reason="the solve extra is not installed")
    import dataclasses

    from tessarin.solve import solve

    chsh = BellScenario([[2, 2], [2, 2]])
    E = chsh.correlator
    solution = solve(relax(chsh.variables, 1, E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1), rules=chsh.rules),
                     solver="CLARABEL")
    shown = text_of(solution._repr_html_())
    assert f"value{solution.value:.10g}" in shown
    assert "statusoptimal" in shown and "solverCLARABEL" in shown
    assert f"gap{solution.gap:.10g}" in shown
    odd = dataclasses.replace(solution, status="<odd>", certified_bound=None)
    assert "&lt;odd&gt;" in odd._repr_html_() and "certified bound\u2014" in text_of(odd._repr_html_())


def test_probability_of_no_party_is_the_identity():
    from tessarin.polynomials.noncommutative_polynomials import RealCoefficientsNonCommutativePolynomial

    scenario = BellScenario([[2, 2], [2, 2]], moment_matrix_id=1)
    for value in (scenario.probability((None, None), (None, None)), scenario.correlator(None, None)):
        assert isinstance(value, RealCoefficientsNonCommutativePolynomial)
        ((monomial, coefficient),) = value.as_dict().items()
        assert coefficient == 1.0 and len(monomial) == 0 and monomial.moment_matrix_id == 1
