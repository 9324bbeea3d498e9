"""Solving relaxations through tessarin.solve: published bounds, moments, duals and errors."""

import importlib.util
import math
import os
import pathlib
import sys

import pytest

if os.environ.get("TESSARIN_SKIP_SOLVE_TESTS"):
    pytest.skip(os.environ["TESSARIN_SKIP_SOLVE_TESTS"], allow_module_level=True)
cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation  # noqa: E402
from tessarin.solve import Solution, build_problem, solve  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
TSIRELSON = 2 * math.sqrt(2)

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def example(name):
    """An example script of the repository, imported as a module."""
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def chsh(level=1, normalization=None, moment_constraints=None):
    """CHSH in correlator form with commuting parties."""
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    relaxation = get_relaxation(a + b, level, objective, substitutions=rules,
                                normalization_constraints=normalization,
                                moment_constraints=moment_constraints(a, b) if moment_constraints else None)
    return relaxation, a, b


def commutator(moment_constraints=None):
    """<i(AB - BA)> for hermitian involutions A, B: complex moments, bound 2."""
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1},
                                moment_constraints=moment_constraints(a, b) if moment_constraints else None)
    return relaxation, a, b


def close(value, expected, rel=1e-5):
    return value == pytest.approx(expected, rel=rel, abs=rel)


# ---------------------------------------------------------------------------
# Published values, through the examples


@pytest.mark.parametrize("form, expected", [
    ("correlator_form", TSIRELSON),
    ("projector_form", TSIRELSON),
    ("collins_gisin_form", (math.sqrt(2) - 1) / 2),
])
def test_chsh_reaches_tsirelson(form, expected):
    solution = getattr(example("chsh"), form)()
    assert solution.status == "optimal"
    assert close(solution.value, expected)


@pytest.mark.parametrize("level, published", [(1, 0.375), (2, 0.250940)])
def test_i3322_levels(level, published):
    solution = solve(example("i3322").i3322(level), "maximize")
    assert close(solution.value, published)


def test_polynomial_minimisation():
    module = example("polynomial_minimisation")
    assert close(module.camel().value, module.CAMEL_MINIMUM)
    assert close(module.camel(on_disc=True).value, module.CAMEL_MINIMUM)
    assert close(module.gloptipoly_box(1).value, -3.0)
    assert close(module.gloptipoly_box(2).value, -2.0)


def test_complex_problems():
    module = example("complex_problems")
    eigenvalues = __import__("numpy").linalg.eigvalsh(module.Q)
    assert close(module.hermitian_form("maximize").value, eigenvalues[-1])
    assert close(module.hermitian_form("minimize").value, eigenvalues[0])
    solution, _, _ = module.commutator()
    assert close(solution.value, 2.0)


def test_complex_coefficients_on_real_moments():
    # The complex class of relaxation with real variables: the same bound as the real class, with
    # every moment real-valued (and so a float).
    x, y = generate_commutative_variables("x", 2, real=True)
    f = -(x - 1) ** 2 - (x - y) ** 2 - (y - 3) ** 2
    box = [1 - (x - 1) ** 2 >= 0, 1 - (x - y) ** 2 >= 0, 1 - (y - 3) ** 2 >= 0]
    relaxation = get_relaxation([x, y], 1, (1 + 0j) * f, operator_constraints=box)
    assert not relaxation.is_real
    solution = solve(relaxation, "minimize")
    assert close(solution.value, -3.0)
    assert all(type(value) is float for value in solution.moments.values())


def test_scs_as_an_alternative_solver():
    relaxation, _, _ = chsh()
    solution = solve(relaxation, solver="scs", eps_abs=1e-9, eps_rel=1e-9)
    assert solution.solver == "SCS"
    assert close(solution.value, TSIRELSON)


# ---------------------------------------------------------------------------
# Structure of the SDP


def test_equality_constraints_through_localising_matrices():
    x, y = generate_commutative_variables("x", 2, real=True)
    circle = get_relaxation([x, y], 1, x, operator_constraints=[x**2 + y**2 == 1])
    assert close(solve(circle, "minimize").value, -1.0)
    assert close(solve(circle, "maximize").value, 1.0)


def test_normalization_is_a_moment_equality_per_moment_matrix():
    # Two independent CHSH scenarios on moment matrices 0 and 1; the second normalised to 1/2.
    parties = []
    for matrix in (0, 1):
        a = generate_noncommutative_variables("A", 2, hermitian=True, moment_matrix_id=matrix)
        b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True, moment_matrix_id=matrix)
        parties.append((a, b))
    rules, objective, variables = {}, 0, []
    for a, b in parties:
        rules |= {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
        objective = objective + a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
        variables += a + b
    _, identity = generate_noncommutative_variables("A", 0, moment_matrix_id=1, return_identity=True)
    relaxation = get_relaxation(variables, 1, objective, substitutions=rules,
                                normalization_constraints=[identity == 0.5])
    solution = solve(relaxation)
    assert close(solution.value, 1.5 * TSIRELSON)
    identities = {str(k): v for k, v in solution.moments.items() if str(k).startswith("I_")}
    assert identities == pytest.approx({"I_0": 1.0, "I_1": 0.5})


def test_moments_and_evaluation():
    relaxation, a, b = chsh()
    solution = solve(relaxation)
    exported = relaxation.moment_matrices[0].as_row_col_data_format()
    assert list(solution.moments) == list(exported)
    assert all(type(value) is float for value in solution.moments.values())
    assert close(solution.evaluate(relaxation.objective), solution.value)
    assert close(solution.evaluate(a[0] * b[0] + 0), 1 / math.sqrt(2), rel=1e-6)


def test_complex_moments():
    relaxation, a, b = commutator()
    solution = solve(relaxation)
    moments = {str(k): v for k, v in solution.moments.items()}
    assert type(moments["A(0)"]) is float and type(moments["A(0)A(1)"]) is complex
    assert moments["A(0)A(1)"] == pytest.approx(-1j, abs=1e-6)
    # <BA> is found through the adjoint of the canonical <AB>: its value is the conjugate.
    assert solution.evaluate((1 + 0j) * b * a) == pytest.approx(1j, abs=1e-6)


def test_own_constraints_through_change_variables():
    relaxation, a, b = chsh()
    sdp = build_problem(relaxation)
    correlator = relaxation.change_variables(a[0] * b[0] + 0, sdp.moment_variables)
    capped = cvxpy.Problem(sdp.problem.objective, sdp.problem.constraints + [correlator <= 0])
    capped.solve(solver="CLARABEL")
    # Capping <A0 B0> at 0 holds and lowers the bound.
    assert capped.value < TSIRELSON - 0.1
    assert float(correlator.value) <= 1e-6

    relaxation, a, b = commutator()
    sdp = build_problem(relaxation)
    ba = relaxation.change_variables((1 + 0j) * b * a, sdp.moment_variables)  # uses cvxpy's conj()
    solution = sdp.solve()
    assert complex(ba.value) == pytest.approx(solution.evaluate((1 + 0j) * b * a), abs=1e-6)


# ---------------------------------------------------------------------------
# Dual values: derivatives of the optimal value with respect to the constraint values


@pytest.mark.parametrize("sense", ["maximize", "minimize"])
def test_dual_of_the_normalization(sense):
    # The CHSH value scales with <I>: d value / d <I> = value.
    relaxation, _, _ = chsh()
    solution = solve(relaxation, sense)
    ((polynomial, value),) = relaxation.moment_equalities
    assert str(polynomial) == "I" and value == 1.0
    assert close(solution.moment_equality_duals[0], solution.value, rel=1e-5)


@pytest.mark.parametrize("sense, sign", [("maximize", -1), ("minimize", 1)])
def test_dual_of_a_moment_inequality_is_a_derivative(sense, sign):
    # sign <A0 B0> >= value binds at value = -0.5: the optimum has <A0 B0> = -sign / sqrt(2).
    def bound(value):
        relaxation, _, _ = chsh(moment_constraints=lambda a, b: [sign * a[0] * b[0] >= value])
        return solve(relaxation, sense)

    h = 1e-3
    derivative = (bound(-0.5 + h).value - bound(-0.5 - h).value) / (2 * h)
    assert abs(derivative) > 0.1
    assert bound(-0.5).moment_inequality_duals[0] == pytest.approx(derivative, rel=1e-3)


def test_complex_dual_of_a_moment_equality():
    # With <AB> fixed to 0.3 - 0.4i the value is -2 Im <AB> = 0.8: d/dRe = 0, d/dIm = -2.
    relaxation, _, _ = commutator(lambda a, b: [(1 + 0j) * a * b == 0.3 - 0.4j])
    solution = solve(relaxation)
    assert close(solution.value, 0.8)
    fixed, normalization = solution.moment_equality_duals
    assert type(fixed) is complex
    assert fixed == pytest.approx(-2j, abs=1e-5)
    assert normalization == pytest.approx(0, abs=1e-5)


# ---------------------------------------------------------------------------
# Statuses and errors


def test_infeasible_and_unbounded_relaxations():
    x, y = generate_commutative_variables("x", 2, real=True)
    infeasible = get_relaxation([x], 1, x, operator_constraints=[x >= 2, x <= 1])
    solution = solve(infeasible, "minimize")
    assert solution.status == "infeasible" and solution.value == math.inf
    assert solution.moments == {} and solution.moment_equality_duals == [None]
    with pytest.raises(ValueError, match="no moments"):
        solution.evaluate(x + 0)
    unbounded = solve(get_relaxation([x, y], 1, x + y), "maximize")
    assert unbounded.status.startswith("unbounded") and unbounded.value == math.inf


@pytest.mark.parametrize("build, message", [
    # A non-hermitian operator inequality has a localising matrix with a non-real diagonal.
    (lambda a, b: get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()), operator_constraints=[(1 + 0j) * a >= 0]),
     "operator inequality 0 of moment matrix 0 is not Hermitian"),
    # <AB> is complex: "<AB> >= 0" has no meaning.
    (lambda a, b: get_relaxation([a, b], 1, (1 + 0j) * (a + a.adjoint()),
                                 moment_constraints=[(1 + 0j) * a * b >= 0]),
     "moment inequality at index 0 bounds a polynomial that is not real-valued"),
    # A monomial of degree 3 has no moment at level 1.
    (lambda a, b: get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()), moment_constraints=[a * a * a == 0]),
     "moment equality at index 0 can't be written with the moments of the relaxation: Couldn't find monomial"),
    # <I> is real: it can't equal i.
    (lambda a, b: get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()), normalization_constraints=[a**0 == 1j]),
     "moment equality at index 0 asks a polynomial whose imaginary part is identically zero to equal 1.0"),
])
def test_relaxations_that_cannot_be_posed(build, message):
    a = generate_noncommutative_variables("A", 1)[0]
    b = generate_noncommutative_variables("B", 1, starting_index=1)[0]
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        solve(build(a, b))


@pytest.mark.parametrize("args, kwargs, error, message", [
    ((object(),), {}, TypeError, "needs a relaxation made by get_relaxation, not object"),
    ((None,), {}, TypeError, "not NoneType"),
    (("relaxation", "max"), {}, ValueError, "sense must be 'maximize' or 'minimize', not 'max'"),
    (("relaxation",), {"solver": "no-such-solver"}, ValueError, "The solver 'no-such-solver' is not installed"),
    (("relaxation",), {"solver": 3}, TypeError, "solver must be the name of a solver"),
])
def test_argument_errors(args, kwargs, error, message):
    relaxation, _, _ = chsh()
    args = tuple(relaxation if arg == "relaxation" else arg for arg in args)
    with pytest.raises(error, match=message):
        solve(*args, **kwargs)


def test_missing_cvxpy_names_the_extra(monkeypatch):
    relaxation, _, _ = chsh()
    monkeypatch.setitem(sys.modules, "cvxpy", None)
    with pytest.raises(ImportError, match=r"pip install tessarin\[solve\]"):
        solve(relaxation)


def test_solution_repr_and_optimality():
    relaxation, _, _ = chsh()
    solution = solve(relaxation)
    assert isinstance(solution, Solution) and solution.is_optimal
    assert repr(solution).startswith("Solution(value=2.8284") and "status='optimal'" in repr(solution)
