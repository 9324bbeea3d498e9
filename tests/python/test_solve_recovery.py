"""Honest statuses, bad numbers stopped before the solvers, and recovery from failed runs."""

import logging
import math
import os

import pytest

pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _solvers  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation, relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")
SOLVERS = ["CLARABEL", "SCS", "SDPA"]
NAN, INF = float("nan"), float("inf")


def motzkin(level):
    x, y = generate_commutative_variables("x", 2, real=True)
    return relax([x, y], level, x**4 * y**2 + x**2 * y**4 - 3 * x**2 * y**2 + 1)


def line():
    return relax([generate_commutative_variables("x", 1, real=True)[0]], 1,
                 generate_commutative_variables("x", 1, real=True)[0])


# ---------------------------------------------------------------------------
# Statuses


@pytest.mark.parametrize("build, status", [(line, "unbounded"), (lambda: motzkin(3), "unbounded"),
                                           (lambda: motzkin(4), "unbounded_inaccurate")],
                         ids=["x", "motzkin3", "motzkin4"])
def test_moments_that_run_away_are_unbounded_not_a_number(build, status):
    # min <x> over [[1, y1], [y1, y2]] PSD is -inf (y1 = -sqrt(y2)); the Motzkin polynomial is
    # nonnegative but not a sum of squares, so minus a constant never is: the relaxations are unbounded.
    # At level 4 the capped problems are too ill-conditioned to confirm it accurately.
    solution = solve(build(), "minimize")
    assert solution.status in ("unbounded", status) and solution.value == -math.inf
    assert solution.dual_objective is None and solution.certified_bound is None


def test_a_bounded_problem_with_large_free_moments_keeps_its_value():
    # min x^2 + y^2 - xy is 0, and the optimal face leaves <x^4> free: no runaway.
    x, y = generate_commutative_variables("x", 2, real=True)
    solution = solve(relax([x, y], 2, x * x + y * y - x * y), "minimize")
    assert solution.status == "optimal" and abs(solution.value) < 1e-6


@pytest.mark.parametrize("solver", [None, "CLARABEL", "SCS"])
def test_infeasible_moment_constraints(solver):
    x = generate_commutative_variables("x", 1, real=True)[0]
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x >= 1, x <= 0])
    solution = solve(relaxation, "minimize", solver=solver)
    assert solution.status == "infeasible" and solution.value == math.inf


def test_a_failed_run_says_why():
    # SDPA, named, ends this unbounded problem in a phase of no answer: no value, and the note says it.
    solution = solve(line(), "minimize", solver="SDPA")
    assert solution.status == "solver_error" and solution.value is None
    assert "SDPA ended in phase" in solution.attempts[-1].note


# ---------------------------------------------------------------------------
# Bad numbers


def _bad(case):
    x = generate_commutative_variables("x", 1, real=True)[0]
    return {
        "equality nan": (lambda: get_relaxation([x], 1, x, moment_constraints=[x == NAN]),
                         "moment equality at index 0"),
        "inequality inf": (lambda: get_relaxation([x], 1, x, moment_constraints=[x >= INF]),
                           "moment inequality at index 0"),
        "coefficient nan": (lambda: get_relaxation([x], 1, x, moment_constraints=[NAN * x >= 0]),
                            "moment inequality at index 0"),
        "normalisation nan": (lambda: get_relaxation([x], 1, x, normalization_constraints=[x == NAN]),
                              "moment equality at index 0"),
        "operator nan": (lambda: get_relaxation([x], 1, x, operator_constraints=[1 - NAN * x * x >= 0]),
                         "operator inequality 0 of moment matrix 0"),
        "operator inf": (lambda: get_relaxation([x], 1, x, operator_constraints=[INF - x * x >= 0]),
                         "operator inequality 0 of moment matrix 0"),
        "operator equality nan": (lambda: get_relaxation([x], 1, x, operator_constraints=[NAN * x - 1 == 0]),
                                  "operator equality 0 of moment matrix 0"),
        "objective 1e300": (lambda: get_relaxation([x], 1, 1e300 * x, operator_constraints=[1 - x * x >= 0]),
                            "objective"),
        "rule nan": (lambda: relax([x], 1, x, rules={x * x: NAN}), "moment matrix 0"),
    }[case]


@pytest.mark.parametrize("solver", SOLVERS)
@pytest.mark.parametrize("case", ["equality nan", "inequality inf", "coefficient nan", "normalisation nan",
                                  "operator nan", "operator inf", "operator equality nan", "objective 1e300",
                                  "rule nan"])
def test_bad_numbers_are_refused_before_any_solver_runs(monkeypatch, case, solver):
    build, name = _bad(case)
    import clarabel
    import scs
    import sdpap

    def ran(*args, **kwargs):
        raise AssertionError("a solver ran")

    monkeypatch.setattr(clarabel, "DefaultSolver", ran)
    monkeypatch.setattr(scs, "SCS", ran)
    monkeypatch.setattr(sdpap, "solve", ran)
    with pytest.raises(ValueError, match=name) as error:
        solve(build(), "minimize", solver=solver)
    assert "finite" in str(error.value) or "1e+15" in str(error.value)


@pytest.mark.parametrize("solver", SOLVERS)
def test_an_infinite_bound_that_bounds_nothing_is_dropped(solver):
    x = generate_commutative_variables("x", 1, real=True)[0]
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x >= -INF, x <= INF, 1 - x * x >= 0])
    solution = solve(relaxation, "minimize", solver=solver)
    assert solution.status == "optimal" and solution.value == pytest.approx(-1.0, abs=1e-5)


class _Panic(BaseException):
    """Like the PanicException of Rust extensions: not an Exception."""


def test_a_solver_crash_is_a_status_not_an_escape(monkeypatch):
    def panic(*args):
        raise _Panic("Eigval error")

    monkeypatch.setitem(_solvers._RUNNERS, "CLARABEL", panic)
    x = generate_commutative_variables("x", 1, real=True)[0]
    relaxation = get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0])
    solution = solve(relaxation, "minimize", solver="CLARABEL")
    assert solution.status == "solver_error" and solution.value is None
    assert "Eigval error" in solution.attempts[0].note
    # By default the next solvers answer.
    recovered = solve(relaxation, "minimize")
    assert recovered.status == "optimal" and recovered.value == pytest.approx(-1.0, abs=1e-5)
    assert recovered.solver != "CLARABEL" and recovered.attempts[0].status == "solver_error"


def test_a_crash_through_cvxpy_is_an_exception(monkeypatch):
    import cvxpy

    from tessarin.solve import build_problem

    def panic(*args, **kwargs):
        raise _Panic("Eigval error")

    x = generate_commutative_variables("x", 1, real=True)[0]
    problem = build_problem(get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0]), "minimize")
    monkeypatch.setattr(cvxpy.Problem, "solve", panic)
    with pytest.raises(RuntimeError, match="CLARABEL failed through cvxpy: Eigval error"):
        problem.solve("CLARABEL")


def test_a_solver_that_ends_its_process_leaves_the_caller_alive(monkeypatch):
    monkeypatch.setitem(_solvers._RUNNERS, "SDPA", lambda *args: os._exit(0))
    x = generate_commutative_variables("x", 1, real=True)[0]
    relaxation = get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0])
    solution = solve(relaxation, "minimize", solver="SDPA")
    assert solution.status == "solver_error" and "ended its process" in solution.attempts[0].note


# ---------------------------------------------------------------------------
# Recovery


def guessing_probability():
    """The probability that Eve guesses A0, given CHSH = 2 sqrt 2: (1 + <A0 E>) / 2 with E a +-1 observable
    of Eve's commuting with Alice's and Bob's. At Tsirelson's point it is 1/2."""
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    e = generate_noncommutative_variables("E", 1, starting_index=4, hermitian=True)
    rules = ({y * x: x * y for x in a for y in b + e} | {y * x: x * y for x in b for y in e}
             | {v * v: 1 for v in a + b + e})
    chsh = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return get_relaxation(a + b + e, 2, 0.5 + 0.5 * a[0] * e[0], substitutions=rules,
                          moment_constraints=[chsh == 2 * math.sqrt(2)])


def chained_singular(n):
    """The chained singular function (minimum 0 at the origin), sparse, order 2."""
    x = generate_commutative_variables("x", n, real=True)
    f = 0
    for i in range(0, n - 3, 2):
        f = (f + (x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
             + 10 * (x[i] - 10 * x[i + 3]) ** 4)
    return relax(x, 2, f, cliques="chordal")


def test_randomness_at_tsirelsons_point(caplog):
    with caplog.at_level(logging.INFO, logger="tessarin.solve"):
        solution = solve(guessing_probability())
    assert solution.value == pytest.approx(0.5, abs=1e-5) and solution.status == "optimal"
    assert len([r for r in caplog.records if r.name == "tessarin.solve"]) == len(solution.attempts)
    assert solution.attempts[-1].status == "optimal"


@pytest.mark.parametrize("n", [20, 40])
def test_chained_singular_function(n):
    solution = solve(chained_singular(n), "minimize")
    assert abs(solution.value) <= 1e-6
    assert solution.status == "optimal", solution.attempts


def test_a_named_solver_runs_as_asked():
    solution = solve(guessing_probability(), solver="CLARABEL")
    assert len(solution.attempts) == 1 and solution.attempts[0].solver == "CLARABEL"
    recovered = solve(guessing_probability(), solver="CLARABEL", recover=True)
    assert recovered.value == pytest.approx(0.5, abs=1e-5) and len(recovered.attempts) > 1


# ---------------------------------------------------------------------------
# Options


@pytest.mark.parametrize("solver, option, near", [
    ("SCS", "eps", r"did you mean 'eps_rel' or 'eps_abs'"),
    ("CLARABEL", "max_iters", r"did you mean 'max_iter'"),
    ("SDPA", "maxIterations", r"did you mean 'maxIteration'"),
    ("SCS", "zzz", r"its options are acceleration_interval"),
])
def test_solver_options_are_checked_against_the_solvers_list(solver, option, near):
    x = generate_commutative_variables("x", 1, real=True)[0]
    relaxation = get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0])
    with pytest.raises(ValueError, match=f"{solver} has no option '{option}'; {near}"):
        solve(relaxation, solver=solver, **{option: 1})


# ---------------------------------------------------------------------------
# Entry points


@pytest.mark.parametrize("call, name", [
    (lambda r: solve(r), "solve"),
    (lambda r: __import__("tessarin.solve").solve.build_problem(r), "build_problem"),
    (lambda r: __import__("tessarin.solve").solve.write_sdpa(r, "unused.dat-s"), "write_sdpa"),
    (lambda r: __import__("tessarin.solve").solve.read_sdpa_solution(r, "unused.sol"), "read_sdpa_solution"),
    (lambda r: __import__("tessarin.solve").solve.solver_memory_estimates(r), "solver_memory_estimates"),
])
def test_errors_name_the_function_called(call, name):
    with pytest.raises(TypeError, match=rf"^{name}\(\) needs a relaxation made by get_relaxation, not dict"):
        call({})


def test_a_native_solve_does_not_import_cvxpy():
    import subprocess
    import sys

    script = ("import sys\n"
              "from tessarin.polynomials.commutative_polynomials import generate_commutative_variables\n"
              "from tessarin.relaxations import get_relaxation\n"
              "from tessarin.solve import solve\n"
              "x = generate_commutative_variables('x', 1, real=True)[0]\n"
              "s = solve(get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0]), 'minimize')\n"
              "print(s.status, 'cvxpy' in sys.modules)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                            env=os.environ | {"PYTHONPATH": os.pathsep.join(sys.path)})
    assert result.stdout.split() == ["optimal", "False"], result.stderr
