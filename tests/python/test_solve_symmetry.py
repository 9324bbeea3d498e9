"""Symmetry reduction: the same bound with fewer moments and smaller blocks, and checked generators."""

import math

import pytest

pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _symmetry
from tessarin.polynomials.noncommutative_polynomials import (
    generate_noncommutative_variables,
)
from tessarin.relaxations import get_relaxation
from tessarin.solve import _Sdp, solve


def chained_bell(m, level):
    """The chained Bell expression sum_k <A_k B_k> + <A_(k+1) B_k> with A_m = -A_0, quantum value
    2m cos(pi / 2m) (Braunstein and Caves); its symmetries: the signed cyclic relabelling of both
    parties' settings and the exchange of the parties with the settings reversed."""
    a = generate_noncommutative_variables("A", m, hermitian=True)
    b = generate_noncommutative_variables("B", m, starting_index=m, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = sum(a[k] * b[k] for k in range(m)) + sum(a[k + 1] * b[k] for k in range(m - 1)) - a[0] * b[m - 1]
    relaxation = get_relaxation(a + b, level, objective, substitutions=rules)
    cycle = {a[k]: a[k + 1] for k in range(m - 1)} | {a[m - 1]: -a[0]}
    cycle |= {b[k]: b[k + 1] for k in range(m - 1)} | {b[m - 1]: -b[0]}
    exchange = {a[k]: b[m - 1 - k] for k in range(m)} | {b[k]: a[m - 1 - k] for k in range(m)}
    return relaxation, [cycle, exchange], a, b


@pytest.mark.parametrize("m, level", [(2, 1), (3, 2), (4, 2)])
def test_same_bound_with_fewer_moments_and_smaller_blocks(m, level):
    relaxation, generators, _, _ = chained_bell(m, level)
    full, reduced = _Sdp(relaxation, "maximize"), _Sdp(relaxation, "maximize")
    _symmetry.reduce(reduced, generators)
    assert reduced.size <= full.size / 3
    assert max(block.dim for block in reduced.blocks) < full.blocks[0].dim
    solution = solve(relaxation, symmetries=generators)
    assert solution.status == "optimal"
    assert solution.value == pytest.approx(2 * m * math.cos(math.pi / (2 * m)), abs=1e-6)
    assert solution.certified_bound >= 2 * m * math.cos(math.pi / (2 * m))
    # Moments come back for every canonical monomial, invariant under the group.
    assert len(solution.moments) == len(solve(relaxation).moments)


def test_moments_of_the_reduced_problem_follow_the_orbits():
    relaxation, generators, a, b = chained_bell(3, 1)
    solution = solve(relaxation, symmetries=generators)
    correlators = [solution[a[k] * b[k]] for k in range(3)] + [solution[a[k + 1] * b[k]] for k in range(2)]
    assert correlators == pytest.approx([math.cos(math.pi / 6)] * 5, abs=1e-6)
    assert solution[a[0] * b[2]] == pytest.approx(-math.cos(math.pi / 6), abs=1e-6)


def test_a_map_that_is_not_a_symmetry_is_refused():
    relaxation, _, a, _ = chained_bell(3, 1)
    with pytest.raises(ValueError, match="objective is not invariant"):
        solve(relaxation, symmetries=[{a[0]: a[1], a[1]: a[0]}])
    with pytest.raises(ValueError, match="must be an operator or minus an operator"):
        solve(relaxation, symmetries=[{a[0]: 2 * a[1]}])
    with pytest.raises(TypeError, match="non-empty dict"):
        solve(relaxation, symmetries=[[a[0], a[1]]])


def test_a_map_that_breaks_the_rules_is_refused():
    # Sending a +-1 observable to a projector does not respect A*A = 1.
    a = generate_noncommutative_variables("A", 1, hermitian=True)
    p = generate_noncommutative_variables("P", 1, projector=True, starting_index=1)
    relaxation = get_relaxation(a + p, 1, a[0] + p[0], substitutions={a[0] * a[0]: 1, p[0] * a[0]: a[0] * p[0]})
    with pytest.raises(ValueError, match="not a symmetry|does not respect"):
        solve(relaxation, symmetries=[{a[0]: p[0], p[0]: a[0]}])
