"""Symmetry reduction: the same bound with fewer moments and smaller blocks, and checked generators."""

import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _symmetry
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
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


# ---------------------------------------------------------------------------
# Symmetries found automatically


def i3322(level):
    """I3322 in Collins-Gisin form (projectors): no permutation of the projectors leaves it unchanged,
    but relabelling outcomes P -> 1 - Q with the parties exchanged does."""
    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    return get_relaxation(p + q, level, objective, substitutions={b * a: a * b for a in p for b in q})


@pytest.mark.parametrize("level, published", [(1, 0.375), (2, 0.2509397)])
def test_i3322_is_reduced_by_itself_with_the_published_bound(level, published):
    relaxation = i3322(level)
    full, reduced = _Sdp(relaxation, "maximize"), _Sdp(relaxation, "maximize")
    assert _symmetry.reduce_automatically(reduced)
    assert reduced.size <= full.size / 3 and max(b.dim for b in reduced.blocks) < full.blocks[0].dim
    solution = solve(relaxation)
    assert solution.status == "optimal" and solution.value == pytest.approx(published, abs=1e-6)
    assert solution.certified_bound >= published - 1e-7
    # Read back in full: every moment, a moment matrix that is PSD with <I> = 1.
    assert len(solution.moments) == len(solve(relaxation, symmetries=False).moments)
    matrix = solution.moment_matrices[0]
    assert matrix[0, 0] == pytest.approx(1) and np.linalg.eigvalsh(matrix)[0] >= -1e-7


def test_chained_bell_auto_finds_at_least_the_known_group():
    relaxation, generators, _, _ = chained_bell(4, 2)
    by_hand, found = _Sdp(relaxation, "maximize"), _Sdp(relaxation, "maximize")
    _symmetry.reduce(by_hand, generators)
    assert _symmetry.reduce_automatically(found)
    assert found.size <= by_hand.size
    assert solve(relaxation).value == pytest.approx(8 * math.cos(math.pi / 8), abs=1e-6)


def test_the_gram_matrix_is_a_certificate_of_the_full_problem():
    # sum-of-squares identity: value - objective = <Z, M(y)> for every y with <I> = 1, checked on the
    # unreduced SDP at random points.
    relaxation = i3322(2)
    solution = solve(relaxation)
    full = _Sdp(relaxation, "maximize")
    (gram,) = solution.gram_matrices
    assert gram.shape == (full.blocks[0].dim,) * 2 and np.linalg.eigvalsh(gram)[0] >= -1e-7
    rng = np.random.default_rng(1)
    for _ in range(3):
        y = rng.standard_normal(full.size)
        y[full.E.indices[0]] = 1.0  # the single moment equality: <I> = 1
        certificate = full.weights @ y + np.sum(gram * full.blocks[0].value(y))
        assert certificate == pytest.approx(solution.value, abs=1e-5)


def test_a_candidate_that_breaks_a_moment_constraint_is_dropped():
    # min <x^2 + y^2> with <x> = 1/2: x <-> y and x -> -x keep the objective but not the constraint; y -> -y
    # is a symmetry. The bound is 1/4 (x = 1/2, y = 0); imposing x = y would give 1/2.
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation([x, y], 1, x * x + y * y, moment_constraints=[x == 0.5])
    reduced = _Sdp(relaxation, "minimize")
    assert _symmetry.reduce_automatically(reduced)
    assert reduced.size == _Sdp(relaxation, "minimize").size - 2  # <y> and <xy> vanish
    assert solve(relaxation, "minimize").value == pytest.approx(0.25, abs=1e-6)


def problems_without_symmetry():
    x, y = generate_commutative_variables("x", 2, real=True)
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    return [
        get_relaxation([x, y], 2, x**4 + 2 * y**4 + x * y - x + 3 * y),  # no signed permutation fits
        get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1}),  # complex
        get_relaxation([x, y], 1, x + y, operator_constraints=[1 - x * x - y * y >= 0]),  # localising matrix
    ]


@pytest.mark.parametrize("index", range(3))
def test_a_problem_without_a_usable_symmetry_goes_through_unchanged(index):
    relaxation = problems_without_symmetry()[index]
    sdp = _Sdp(relaxation, "maximize")
    before = (sdp.size, [block.dim for block in sdp.blocks], sdp.b.copy())
    assert not _symmetry.reduce_automatically(sdp)
    assert (sdp.size, [block.dim for block in sdp.blocks]) == before[:2] and (sdp.b == before[2]).all()
    assert sdp.expand is None


def test_symmetries_argument_is_checked():
    relaxation, _, _, _ = chained_bell(2, 1)
    with pytest.raises(ValueError, match="symmetries must be 'auto'"):
        solve(relaxation, symmetries="yes")
