"""Solvers given the SDP directly: the flat export, Clarabel, SCS and SDPA, certified bounds, the
default choice and the memory guard."""

import math
import subprocess
import sys
import textwrap

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin._accelerate.relaxations import _flat_sdp  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation  # noqa: E402
from tessarin.solve import Solution, solve, solver_memory_estimates  # noqa: E402

TSIRELSON = 2 * math.sqrt(2)
SOLVERS = ["CLARABEL", "SCS", "SDPA"]


def chsh(level=1):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    return get_relaxation(a + b, level, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1], substitutions=rules)


def commutator():
    """<i(AB - BA)> for hermitian involutions: complex moments, a complex localising matrix; bound 2."""
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    return get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1},
                          operator_constraints=[(1 + 0j) * (1 - a) >= 0])


def dense(flat, count):
    """The matrix of one flat export at a point y with y_k = k + 1 (real and imaginary parts)."""
    size, rows, columns, variables, real, imag = flat
    values = np.arange(1, count + 1, dtype=float)
    matrix = np.zeros((size, size), dtype=complex)
    coefficients = np.frombuffer(real) + 1j * np.frombuffer(imag)
    np.add.at(matrix, (np.frombuffer(rows, np.uint32), np.frombuffer(columns, np.uint32)),
              coefficients * values[np.frombuffer(variables, np.uint32)])
    return matrix


def test_flat_export_matches_the_position_export():
    # The same matrices through the per-position export: a moment mu = p + i q at its positions, its
    # conjugate at its adjoint positions, with y = 1, 2, ... over the real variables.
    relaxation = commutator()
    count, monomials, firsts, matrices, inequalities, equalities = _flat_sdp(relaxation)
    starts = dict(zip(monomials, np.frombuffer(firsts, np.uint32).tolist()))
    assert count == 5 and not equalities and len(matrices) == 1 and len(inequalities) == 1

    def expected(matrix):
        out = np.zeros((matrix.size, matrix.size), dtype=complex)
        for monomial, (positions, adjoint) in matrix.as_row_col_data_format().items():
            first = starts[monomial]
            value = complex(first + 1, first + 2) if adjoint is not None else first + 1
            for triple, moment in ((positions, value), (adjoint, np.conj(value))):
                if triple is not None:
                    rows, cols, data = triple
                    np.add.at(out, (np.asarray(rows), np.asarray(cols)), np.asarray(data) * moment)
        return out

    assert np.allclose(dense(matrices[0][1], count), expected(relaxation.moment_matrices[0]))
    assert np.allclose(dense(inequalities[0][2], count),
                       expected(relaxation.localising_moment_matrices_inequalities[0][0]))
    assert inequalities[0][:2] == (0, 0)


def test_flat_export_needs_a_relaxation():
    with pytest.raises(TypeError, match="cannot be cast"):
        _flat_sdp(3)


@pytest.mark.parametrize("solver", SOLVERS)
def test_each_solver_reaches_tsirelson_with_a_certificate(solver):
    solution = solve(chsh(), solver=solver.lower())
    assert solution.solver == solver and solution.status == "optimal"
    assert solution.value == pytest.approx(TSIRELSON, abs=1e-6)
    assert solution.dual_objective == solution.value
    assert solution.gap <= 1e-6 and solution.primal_residual <= 1e-6 and solution.dual_residual <= 1e-6
    # A certified upper bound: never below the true value, and close to it at an accurate answer.
    assert TSIRELSON <= solution.certified_bound <= TSIRELSON + 1e-5
    assert solution.moment_equality_duals[0] == pytest.approx(TSIRELSON, abs=1e-5)
    (gram,) = solution.gram_matrices
    assert gram.shape == (5, 5) and np.linalg.eigvalsh(gram)[0] >= -1e-6


@pytest.mark.parametrize("solver", SOLVERS)
def test_complex_problem_and_minimisation(solver):
    relaxation = commutator()
    high, low = solve(relaxation, solver=solver), solve(relaxation, "minimize", solver=solver)
    assert high.value == pytest.approx(2.0, abs=1e-5) and low.value == pytest.approx(-2.0, abs=1e-5)
    assert high.certified_bound >= 2.0 and low.certified_bound <= -2.0


@pytest.mark.parametrize("iterations", [5, 20, 60])
def test_a_cut_short_answer_is_not_optimal_and_its_certified_bound_holds(iterations):
    solution = solve(chsh(2), solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
    assert solution.status != "optimal"
    assert solution.certified_bound >= TSIRELSON
    low = solve(chsh(2), "minimize", solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
    assert low.certified_bound <= -TSIRELSON


def test_no_certified_bound_without_bounded_operators():
    x = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation(x, 1, x[0] + x[1], operator_constraints=[1 - x[0] ** 2 - x[1] ** 2 >= 0])
    solution = solve(relaxation)
    assert solution.value == pytest.approx(math.sqrt(2), abs=1e-6)
    assert solution.certified_bound is None


def test_solution_is_a_frozen_value():
    solution = solve(chsh())
    assert isinstance(solution, Solution)
    with pytest.raises(AttributeError):
        solution.value = 3.0


def test_default_choice_follows_the_size():
    estimates = solver_memory_estimates(chsh())
    assert set(estimates) == set(SOLVERS) and all(v > 0 for v in estimates.values())
    assert solve(chsh()).solver == "CLARABEL"
    # Clarabel's dense Hessian grows with the fourth power of the block size.
    larger = solver_memory_estimates(chsh(3))
    assert larger["CLARABEL"] / estimates["CLARABEL"] > 50


def test_a_problem_too_large_for_the_solver_is_refused_under_a_memory_cap():
    # In a subprocess capped at its current size plus 150 MB: Clarabel would need more for I3322 at level 3,
    # so solve() refuses before taking memory and names a solver that fits, which then solves it.
    script = textwrap.dedent("""
        import resource
        from tessarin.solve import solve, solver_memory_estimates
        from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
        from tessarin.relaxations import get_relaxation
        import numpy, scipy.sparse, cvxpy, clarabel, scs
        p = generate_noncommutative_variables("P", 3, projector=True)
        q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
        table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
        objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
        relaxation = get_relaxation(p + q, 3, objective, substitutions={b * a: a * b for a in p for b in q})
        assert solver_memory_estimates(relaxation)["CLARABEL"] > 200 * 2**20
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 150 * 2**20, resource.RLIM_INFINITY))
        try:
            solve(relaxation, solver="clarabel")
        except ValueError as error:
            print("refused:", error)
        solution = solve(relaxation, solver="SCS", max_iters=50)
        print("solved by", solution.solver, solution.certified_bound >= 0.2508754)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    refused = result.stdout.splitlines()[0]
    assert refused.startswith("refused: The SDP is too large for CLARABEL: largest block")
    assert "would need about" in refused and "use solver=" in refused
    assert "solved by SCS True" in result.stdout
