"""Symmetry reduction of relaxations with operator constraints: each localising matrix is checked to
map to itself under the symmetry (its rows permuted with signs), kept whole in the reduced variables, and
its dual matrix averaged back over the group."""

import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _symmetry
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.relaxations import get_relaxation
from tessarin.solve import _Sdp, solve


def disk():
    """max x + y on x^2 + y^2 <= 2: 2, at (1, 1); x <-> y is a symmetry."""
    x, y = generate_commutative_variables("x", 2, real=True)
    return get_relaxation([x, y], 2, x + y, operator_constraints=[2 - x * x - y * y >= 0]), {x: y, y: x}


def quartic_on_ball(n):
    """min sum x_i^4 + sum x_i x_(i+1) - sum x_i on the unit ball: invariant under i -> n - 1 - i."""
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(v**4 for v in x) + sum(x[i] * x[i + 1] for i in range(n - 1)) - sum(x)
    return get_relaxation(x, 2, objective, operator_constraints=[sum(v**2 for v in x) <= 1]), x


def test_a_hand_given_symmetry_reduces_a_problem_with_a_ball_and_its_gram_matrices_certify_it():
    relaxation, swap = disk()
    full = _Sdp(relaxation, "maximize")
    reduced = _Sdp(relaxation, "maximize")
    _symmetry.reduce(reduced, [swap])
    assert reduced.size < full.size and len(reduced.blocks) == 3  # the moment matrix in two blocks, the ball
    solution = solve(relaxation, symmetries=[swap])
    assert solution.status == "optimal" and solution.value == pytest.approx(2, abs=1e-6)
    assert 2 <= solution.certificate.bound <= 2 + 1e-5
    # value - <x + y> = sum_j <Z_j, M_j(y)> at every y with <I> = 1, on the unreduced SDP.
    grams = solution.gram_matrices
    assert [g.shape for g in grams] == [(block.dim, block.dim) for block in full.blocks]
    assert all(np.linalg.eigvalsh(g)[0] >= -1e-7 for g in grams)
    rng = np.random.default_rng(3)
    for _ in range(3):
        y = rng.standard_normal(full.size)
        y[full.E.indices[0]] = 1.0
        identity = full.weights @ y + sum(np.sum(g * block.value(y)) for g, block in zip(grams, full.blocks))
        assert identity == pytest.approx(solution.value, abs=1e-5)


def test_a_map_that_changes_an_operator_inequality_is_refused():
    x, y = generate_commutative_variables("x", 2, real=True)
    relaxation = get_relaxation([x, y], 2, x + y, operator_constraints=[2 - x * x - 2 * y * y >= 0])
    with pytest.raises(ValueError, match="operator inequalities are not invariant"):
        solve(relaxation, symmetries=[{x: y, y: x}])


def test_the_search_finds_the_reflection_of_a_quartic_on_a_ball():
    relaxation, x = quartic_on_ball(6)
    full, found = _Sdp(relaxation, "minimize"), _symmetry.automatic_reduction(_Sdp(relaxation, "minimize"))
    assert found is not None and found.size < 0.6 * full.size
    assert max(block.dim for block in found.blocks[:-1]) < full.blocks[0].dim
    by_hand = solve(relaxation, "minimize", symmetries=[{x[i]: x[5 - i] for i in range(6)}])
    plain = solve(relaxation, "minimize", symmetries=False)
    assert by_hand.value == pytest.approx(plain.value, abs=1e-6)
    # An independent upper bound on the minimum: the objective at a feasible point.
    point = np.full(6, 1 / math.sqrt(6))
    assert plain.value <= np.sum(point**4) + np.sum(point[:-1] * point[1:]) - np.sum(point)


def constrained_chsh(kind):
    """CHSH in projector form (A = 2P - 1, B = 2Q - 1) with the operator constraint {A0, A1} <= -1 (or
    = -1) at level 2. By Jordan's lemma each qubit block has Alice's observables at an angle of at least
    2 pi / 3, where the largest CHSH value, |a0 + a1| + |a0 - a1| = 2 (cos(pi/3) + sin(pi/3)), is 1 + sqrt 3.
    The exchange of the parties keeps CHSH but not the constraint; the relabelling of every outcome
    keeps both."""
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    p = generate_noncommutative_variables("P", 2, projector=True)
    q = generate_noncommutative_variables("Q", 2, starting_index=2, projector=True)
    a, b = [2 * x - 1 for x in p], [2 * x - 1 for x in q]
    chsh = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    anticommutator = -1 - a[0] * a[1] - a[1] * a[0]
    constraint = anticommutator >= 0 if kind == "inequality" else anticommutator == 0
    return get_relaxation(p + q, 2, chsh, substitutions={y * x: x * y for x in p for y in q},
                          operator_constraints=[constraint])


@pytest.mark.parametrize("kind", ["inequality", "equality"])
def test_the_search_reduces_projectors_with_an_operator_constraint_in_the_centred_frame(kind):
    from tessarin import _recovery

    relaxation = constrained_chsh(kind)
    full = _Sdp(relaxation, "maximize")
    found = _symmetry.automatic_reduction(_Sdp(relaxation, "maximize"))
    assert found is not None and found.size < 0.6 * full.size
    assert max(block.dim for block in found.blocks) < full.blocks[0].dim
    solution = _recovery._solve(full.reduced(found), "CLARABEL", False, {}, False)
    assert solution.status == "optimal" and solution.value == pytest.approx(1 + math.sqrt(3), abs=1e-6)
    assert 1 + math.sqrt(3) - 1e-7 <= solution.certified_bound <= 1 + math.sqrt(3) + 1e-5
    assert len(solution.moments) == len(solve(relaxation, symmetries=False).moments)
    # The dual matrices certify the value on the unreduced SDP: with only <I> = 1 among the moment
    # equalities, value - b.y = sum_j <Z_j, M_j(y)> at every y with <I> = 1.
    grams = solution.gram_matrices
    assert [g.shape for g in grams] == [(block.dim, block.dim) for block in full.blocks]
    assert all(np.linalg.eigvalsh(g)[0] >= -1e-7 for g in grams)
    if kind == "inequality":
        rng = np.random.default_rng(11)
        for _ in range(3):
            y = rng.standard_normal(full.size)
            y[full.E.indices[0]] = 1.0
            identity = full.weights @ y + sum(np.sum(g * block.value(y)) for g, block in zip(grams, full.blocks))
            assert identity == pytest.approx(solution.value, abs=1e-5)


def test_a_cyclic_symmetry_of_order_above_two_keeps_an_operator_inequality():
    # The cyclic shift of a ring of five variables (no involution: P' != P) maps the ball to itself.
    x = generate_commutative_variables("x", 5, real=True)
    objective = sum(v**4 for v in x) + sum(x[i] * x[(i + 1) % 5] for i in range(5)) - sum(x)
    relaxation = get_relaxation(x, 2, objective, operator_constraints=[sum(v**2 for v in x) <= 1])
    shift = {x[i]: x[(i + 1) % 5] for i in range(5)}
    full, reduced = _Sdp(relaxation, "minimize"), _Sdp(relaxation, "minimize")
    _symmetry.reduce(reduced, [shift])
    assert reduced.size < full.size / 3
    solution = solve(relaxation, "minimize", symmetries=[shift])
    plain = solve(relaxation, "minimize", symmetries=False)
    assert solution.status == "optimal" and solution.value == pytest.approx(plain.value, abs=1e-6)
    # An independent upper bound on the minimum: the objective at a feasible point.
    point = np.full(5, 1 / math.sqrt(5))
    assert solution.value <= np.sum(point**4) + np.sum(point * np.roll(point, 1)) - np.sum(point) + 1e-7
    grams = solution.gram_matrices
    rng = np.random.default_rng(2)
    for _ in range(3):
        y = rng.standard_normal(full.size)
        y[full.E.indices[0]] = 1.0
        identity = full.weights @ y - sum(np.sum(g * block.value(y)) for g, block in zip(grams, full.blocks))
        assert identity == pytest.approx(solution.value, abs=1e-5)
