"""Isotypic splitting: a moment matrix invariant under a group whose irreducible parts have dimension d
falls into d equal blocks per part, of which the SDP keeps one; the dual matrix of the whole comes back
from it."""

import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _recovery, _symmetry
from tessarin.algebras import DichotomicScenario
from tessarin.relaxations import get_relaxation, relax
from tessarin.solve import _Sdp, solve


def svetlichny():
    """Svetlichny's three-party expression at "1 + AB + AC + BC" (size 19): 4 sqrt 2; the parties'
    permutations (a non-abelian group) and the relabellings of settings leave it unchanged."""
    s = DichotomicScenario([2, 2, 2])
    (a0, a1), (b0, b1), (c0, c1) = s.observables
    objective = (a0 * b0 * c1 + a0 * b1 * c0 + a1 * b0 * c0 - a1 * b1 * c1
                 + a1 * b1 * c0 + a1 * b0 * c1 + a0 * b1 * c1 - a0 * b0 * c0)
    return relax(s.variables, "1 + AB + AC + BC", objective, rules=s.rules, parties=s.parties)


def chained_bell(m, level):
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    a = generate_noncommutative_variables("A", m, hermitian=True)
    b = generate_noncommutative_variables("B", m, starting_index=m, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = sum(a[k] * b[k] for k in range(m)) + sum(a[k + 1] * b[k] for k in range(m - 1)) - a[0] * b[m - 1]
    cycle = {a[k]: a[k + 1] for k in range(m - 1)} | {a[m - 1]: -a[0]}
    cycle |= {b[k]: b[k + 1] for k in range(m - 1)} | {b[m - 1]: -b[0]}
    exchange = {a[k]: b[m - 1 - k] for k in range(m)} | {b[k]: a[m - 1 - k] for k in range(m)}
    return get_relaxation(a + b, level, objective, substitutions=rules), [cycle, exchange]


def test_equal_blocks_are_kept_once_and_the_dual_matrix_certifies_the_full_problem():
    # The chained Bell expression's group is dihedral: irreducible parts of dimension 2.
    relaxation, generators = chained_bell(4, 2)
    full = _Sdp(relaxation, "maximize")
    reduction = _symmetry.reduction(full, generators)
    assert sum(block.dim for block in reduction.blocks) < full.blocks[0].dim
    solution = solve(relaxation, symmetries=generators)
    assert solution.status == "optimal"
    assert solution.value == pytest.approx(8 * math.cos(math.pi / 8), abs=1e-6)
    (gram,) = solution.gram_matrices
    assert np.linalg.eigvalsh(gram)[0] >= -1e-7
    rng = np.random.default_rng(5)
    for _ in range(3):
        y = rng.standard_normal(full.size)
        y[full.E.indices[0]] = 1.0  # <I> = 1
        assert full.weights @ y + np.sum(gram * full.blocks[0].value(y)) == pytest.approx(solution.value, abs=1e-5)


def test_svetlichny_is_found_and_split_into_blocks_of_at_most_two():
    relaxation = svetlichny()
    sdp = _Sdp(relaxation, "maximize")
    found = _symmetry.automatic_reduction(sdp)
    assert found is not None and max(block.dim for block in found.blocks) <= 2
    reduced = _recovery._solve(sdp.reduced(found), "CLARABEL", False, {}, False)
    assert reduced.status == "optimal" and reduced.value == pytest.approx(4 * math.sqrt(2), abs=1e-6)
    assert len(reduced.moments) == len(solve(relaxation, symmetries=False).moments)


def test_a_small_problem_is_solved_without_a_search(monkeypatch):
    # Svetlichny's expression solves in about a tenth of a second: the search (seconds before) is not run.
    calls = []
    search = _symmetry._letter_generators
    monkeypatch.setattr(_symmetry, "_letter_generators", lambda *args: calls.append(1) or search(*args))
    relaxation = svetlichny()
    assert _symmetry.search_budget(_Sdp(relaxation, "maximize")) == 0
    solution = solve(relaxation)
    assert solution.status == "optimal" and solution.value == pytest.approx(4 * math.sqrt(2), abs=1e-6)
    assert not calls and not any("symmetry-reduced" in attempt.note for attempt in solution.attempts)
    # A larger one is given time in proportion: I3322 at level 3 (88 rows) is searched and reduced.
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    i3322 = _Sdp(get_relaxation(p + q, 3, objective, substitutions={b * a: a * b for a in p for b in q}), "maximize")
    assert _symmetry.search_budget(i3322) > 0.5
    assert _symmetry.automatic_reduction(i3322, _symmetry.search_budget(i3322)) is not None
