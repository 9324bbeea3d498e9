"""Certified bounds beyond contractions: moment intervals from the relaxation's own constraints (balls,
boxes, operator constraints R - sum x_i^* x_i >= 0, moment inequalities), charged against the dual
answer of a solver however inaccurate; and the reason when no bound on the moments is known."""

import logging
import math
import re

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _certify
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation, relax
from tessarin.solve import _Sdp, solve


def disk(level, radius_squared=2.0):
    """min x + y on the disk x^2 + y^2 <= R: -sqrt(2 R) (the point -sqrt(R / 2) (1, 1))."""
    x = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(x, level, x[0] + x[1], operator_constraints=[radius_squared - x[0] ** 2 - x[1] ** 2 >= 0])
    return relaxation, -math.sqrt(2 * radius_squared)


def cube():
    """min xy + yz + xz on the cube [-1, 1]^3 (1 - x_i^2 >= 0): -1, at (1, 1, -1); the level-2 bound is
    below it."""
    x = generate_commutative_variables("x", 3, real=True)
    relaxation = get_relaxation(x, 2, x[0] * x[1] + x[1] * x[2] + x[0] * x[2],
                                operator_constraints=[1 - v**2 >= 0 for v in x])
    return relaxation, -1.0


def operator_ball():
    """max X + Y for hermitian X, Y with 1 - X^2 - Y^2 >= 0: (X + Y)^2 <= 2 (X^2 + Y^2) <= 2, so sqrt 2."""
    a, b = generate_noncommutative_variables("X", 2, hermitian=True)
    return get_relaxation([a, b], 2, a + b, operator_constraints=[1 - a * a - b * b >= 0]), math.sqrt(2)


def monomial_exponents(monomial):
    """{variable index: exponent} of a commutative monomial printed as x_(0)^2x_(1)."""
    return {int(i): int(e or 1) for i, e in re.findall(r"x_\((\d+)\)(?:\^(\d+))?", str(monomial))}


@pytest.mark.parametrize("level", [1, 2, 3])
def test_intervals_of_the_ball_hold_every_measure_on_it_and_follow_the_radius(level):
    radius_squared = 2.0
    relaxation, _ = disk(level, radius_squared)
    sdp = _Sdp(relaxation, "minimize")
    box = _certify.intervals(sdp)
    assert box.source == "constraints" and np.isfinite(box.lo).all() and np.isfinite(box.hi).all()
    rng = np.random.default_rng(7)
    for _ in range(50):
        direction = rng.standard_normal(2)
        point = direction / np.linalg.norm(direction) * math.sqrt(radius_squared) * rng.random() ** 0.5
        for monomial, (variable, _) in sdp.index.items():
            value = math.prod(point[i] ** e for i, e in monomial_exponents(monomial).items())
            assert box.lo[variable] <= value <= box.hi[variable]
    for monomial, (variable, _) in sdp.index.items():
        degree = sum(monomial_exponents(monomial).values())
        assert max(-box.lo[variable], box.hi[variable]) <= radius_squared ** (degree / 2) * (1 + 1e-6)


@pytest.mark.parametrize("problem, sense", [(disk(2), "minimize"), (cube(), "minimize"),
                                            (operator_ball(), "maximize")],
                         ids=["ball", "box", "operator ball"])
@pytest.mark.parametrize("iterations", [5, 20, 60])
def test_a_cut_short_answer_has_a_certified_bound_on_the_safe_side(problem, sense, iterations):
    relaxation, true_value = problem
    solution = solve(relaxation, sense, solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
    assert solution.status != "optimal"
    certificate = solution.certificate
    assert certificate.moments == "constraints" and certificate.reason is None
    assert certificate.bound <= true_value if sense == "minimize" else certificate.bound >= true_value


def test_a_value_above_the_true_minimum_is_flagged(caplog):
    relaxation, true_minimum = disk(2)
    with caplog.at_level(logging.INFO, logger="tessarin.solve.certificate"):
        solution = solve(relaxation, "minimize", solver="SCS", max_iters=5)
    assert solution.value > true_minimum  # the cut-short value is no lower bound
    assert not solution.certificate.value_certified and solution.certificate.bound <= true_minimum
    assert any("not proven to be a bound" in record.getMessage() for record in caplog.records)


@pytest.mark.parametrize("solver", ["CLARABEL", "SCS", "SDPA"])
def test_an_accurate_answer_is_certified_close_to_the_optimum(solver):
    relaxation, true_minimum = disk(2)
    solution = solve(relaxation, "minimize", solver=solver)
    assert solution.status == "optimal"
    assert true_minimum - 1e-5 <= solution.certificate.bound <= true_minimum


def test_moment_inequalities_bound_the_moments_of_a_reduced_problem():
    # min <x + y> with <x^2> <= 1 and <y^2> <= 1: -2; x <-> y leaves it unchanged.
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation([x, y], 1, x + y, moment_constraints=[x**2 <= 1, y**2 <= 1])
    reduced = solve(relaxation, "minimize", symmetries=[{x: y, y: x}])
    assert reduced.value == pytest.approx(-2, abs=1e-6)
    assert -2 - 1e-5 <= reduced.certificate.bound <= -2
    cut = solve(relaxation, "minimize", solver="SCS", max_iters=10)
    assert cut.certificate.bound <= -2


def test_contractions_keep_their_bound():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {v * u: u * v for u in a for v in b} | {v * v: 1 for v in a + b}
    relaxation = get_relaxation(a + b, 1, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], substitutions=rules)
    solution = solve(relaxation, solver="SCS", max_iters=20, eps_abs=1e-12, eps_rel=1e-12)
    assert solution.certificate.moments == "contractions"
    assert 2 * math.sqrt(2) <= solution.certificate.bound <= solution.certified_bound


def test_without_a_bound_on_the_moments_the_certificate_says_why(caplog):
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation([x, y], 2, x**4 + y**4 - x * y)
    with caplog.at_level(logging.INFO, logger="tessarin.solve.certificate"):
        solution = solve(relaxation, "minimize")
    assert solution.value == pytest.approx(-0.125, abs=1e-6)
    certificate = solution.certificate
    assert certificate.bound is None and certificate.moments is None and not certificate.value_certified
    assert "not bounded by the relaxation's constraints" in certificate.reason
    assert any("No certified bound" in record.getMessage() for record in caplog.records)


def rosenbrock(n, radius_squared=None):
    """The generalised Rosenbrock function sum_i 100 (x_i - x_(i-1)^2)^2 + (1 - x_i)^2 (minimum 0 at
    x = 1), its correlative sparsity as chordal cliques, optionally with the redundant ball
    x_(i-1)^2 + x_i^2 <= R on each clique (R >= 2 keeps the minimiser)."""
    x = generate_commutative_variables("x", n, real=True)
    f = sum(100 * (x[i] - x[i - 1] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(1, n))
    balls = None if radius_squared is None else [radius_squared - x[i - 1] ** 2 - x[i] ** 2 >= 0 for i in range(1, n)]
    return relax(x, 2, f, cliques="chordal", operator_constraints=balls)


def test_sparse_rosenbrock_is_certified_with_a_redundant_ball_per_clique():
    relaxation = rosenbrock(20, radius_squared=4.0)
    assert len(relaxation.moment_matrices) == 19
    solution = solve(relaxation, "minimize", solver="SDPA", epsilonStar=1e-10, epsilonDash=1e-10)
    assert solution.certificate.moments == "constraints"
    assert -1e-6 <= solution.certificate.bound <= 1e-9
    # Without the ball nothing bounds the moments: no certificate, and the reason says so.
    bare = solve(rosenbrock(20), "minimize", solver="SDPA", epsilonStar=1e-10, epsilonDash=1e-10)
    assert bare.certificate.bound is None and "not bounded" in bare.certificate.reason
    assert -1e-6 <= bare.value <= 1e-9
