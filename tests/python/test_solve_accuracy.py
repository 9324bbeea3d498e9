"""Accuracy of the default solve where nothing bounds the moments: a value that is a bound close to the
optimum, a status that says when it may not be one, and recovery that does not hang on the clock."""

import numpy as np
import pytest

pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _recovery, _solvers  # noqa: E402
from tessarin._sdp import _Sdp  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def rosenbrock(n, **options):
    """The generalised Rosenbrock function sum_i 100 (x_i - x_(i-1)^2)^2 + (1 - x_i)^2: minimum 0 at x = 1,
    where the sparse relaxation of order 2 is exact. No constraint bounds its moments (<x_(n-1)^4> is
    free: the dual has no interior point)."""
    x = generate_commutative_variables("x", n, real=True)
    f = sum(100 * (x[i] - x[i - 1] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(1, n))
    return relax(x, 2, f, cliques="chordal", **options)


def chained_singular(n, **options):
    """The chained singular function (minimum 0 at the origin; coefficients up to 1e5)."""
    x = generate_commutative_variables("x", n, real=True)
    f = 0
    for i in range(0, n - 3, 2):
        f = (f + (x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
             + 10 * (x[i] - 10 * x[i + 3]) ** 4)
    return relax(x, 2, f, cliques="chordal", **options)


@pytest.mark.parametrize("build, n", [(rosenbrock, 20), (rosenbrock, 40),
                                      (lambda n: rosenbrock(n, term_sparsity="block"), 20)],
                         ids=["cliques-20", "cliques-40", "cliques and term sparsity-20"])
def test_sparse_rosenbrock_by_default_is_a_bound_close_to_its_minimum(build, n):
    # f(1, ..., 1) = 0 is the minimum: a lower bound is at most 0 (up to rounding) and here within 1e-6.
    solution = solve(build(n), "minimize")
    assert solution.status == "optimal", solution.attempts
    assert -1e-6 <= solution.value <= 1e-9


@pytest.mark.parametrize("solver", ["CLARABEL", "SDPA", "SCS"])
def test_an_optimal_status_without_bounded_moments_is_a_bound(solver):
    # As the solver was asked (no recovery): whatever it reaches, "optimal" is not above the minimum 0
    # (Clarabel alone ends "AlmostSolved" 9e-6 above it: that is "optimal_inaccurate").
    solution = solve(rosenbrock(20), "minimize", solver=solver)
    assert solution.certificate is None or solution.certificate.bound is None
    if solution.status == "optimal":
        assert solution.value <= 1e-9


def test_the_solvers_own_remedies_do_not_depend_on_the_clock(monkeypatch):
    # A machine under load: the time budget of the recovery is spent at once. The regularised runs of
    # the solver that failed still run (they take no more iterations than the first run).
    monkeypatch.setattr(_recovery, "_RECOVERY_SECONDS", 0.0)
    monkeypatch.setattr(_recovery, "_RECOVERY_FACTOR", 0.0)
    solution = solve(chained_singular(20), "minimize")
    assert abs(solution.value) <= 1e-6 and solution.status == "optimal", solution.attempts
    assert all(attempt.solver == "CLARABEL" for attempt in solution.attempts)


def test_the_same_sdp_reaches_each_run_unchanged():
    # The recovery and the runaway check hand one SDP to the solvers again and again.
    sdp = _Sdp(chained_singular(8), "minimize")
    for upper in (True, False):
        first_A, first_b = _solvers._cone_data(sdp, upper)
        again_A, again_b = _solvers._cone_data(sdp, upper)
        assert (first_A != again_A).nnz == 0 and np.array_equal(first_b, again_b)


def test_term_sparsity_is_no_proof_of_contractions():
    # Term sparsity leaves x_i out of the generating set (x_i x_j and x_i^2 stay): the moments are not
    # bounded, whatever the letters that the generating set holds say.
    solution = solve(chained_singular(8, term_sparsity="block"), "minimize")
    assert solution.certified_bound is None and solution.certificate.bound is None
    # +-1 variables in the same position bound their moments (by the blocks' own diagonals, x_i^2 = 1):
    # the minimum of a 5-cycle of x_i x_(i+1) is -3, and it is certified.
    x = generate_commutative_variables("x", 5, real=True)
    cycle = sum(x[i] * x[(i + 1) % 5] for i in range(5))
    signs = solve(relax(x, 2, cycle, rules={v * v: 1 for v in x}, term_sparsity="block"), "minimize")
    assert signs.certificate.moments is not None
    assert signs.certificate.bound <= -3 + 1e-6 and signs.value == pytest.approx(-3, abs=1e-6)
