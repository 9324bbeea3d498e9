"""Relaxations split into blocks: the blocks of every step in the relaxation's summary, and sparse
problems whose bounds are known independently."""

import math
import pickle

import pytest

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import relax


def ball_problem():
    x = generate_commutative_variables("x", 3, real=True)
    f = x[0] + x[0] * x[1] + x[1] * x[2]
    return x, f, [1 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 >= 0]


def test_the_blocks_of_every_step_are_kept_displayed_and_pickled():
    x, f, ball = ball_problem()
    relaxation = relax(x, 2, f, operator_constraints=ball, term_sparsity=("chordal", 2))
    steps = relaxation.term_sparsity_steps
    assert len(steps) == 2
    # Step 1, by hand: the support {1, x0, x0 x1, x1 x2, the squares of the basis and of the
    # constraint} links, in the moment matrix on 1, x_i, x_i x_j, the path x2 - x1 - x0 - 1, the
    # spokes 1 - x0 x1 and 1 - x1 x2, and 1, x0^2, x1^2, x2^2 together; x0 x2 stands alone: blocks
    # {1, x0^2, x1^2, x2^2}, five pairs and {x0 x2}. The localising matrix of the ball on 1, x0, x1,
    # x2 links 1 - x0, x0 - x1 and x1 - x2 (its cells hold x0, x0 x1, x1 x2): three pairs.
    assert [sorted(sizes, reverse=True) for sizes in steps[0]] == [[4, 2, 2, 2, 2, 2, 1], [2, 2, 2]]
    # The last step is the relaxation's own blocks.
    sizes = [m.size for m in relaxation.moment_matrices.values()]
    sizes += [m.size for m in relaxation.localising_moment_matrices_inequalities[0]]
    assert sorted(sizes) == sorted(size for matrix in steps[-1] for size in matrix)
    html = relaxation._repr_html_()
    row = html[html.index("blocks per step"):]
    assert row.startswith("blocks per step</th><td style=\"text-align:left\">1: 4, 2 &#215; 8, 1 (10 blocks); 2: ")
    again = pickle.loads(pickle.dumps(relaxation))
    assert again.term_sparsity_steps == steps
    assert again._repr_html_() == html


@pytest.mark.parametrize("options, steps", [
    ({}, []),                                    # dense: no steps, no row in the display
    ({"cliques": "chordal"}, []),                # correlative sparsity alone: moment matrices, no steps
    ({"sign_symmetries": True}, [[[5, 1, 2, 2]]]),  # sign classes alone: one step
])
def test_relaxations_not_split_by_term_sparsity(options, steps):
    x = generate_commutative_variables("x", 3, real=True)
    # Flips of x0 and of (x1, x2) together: the classes {1, x0^2, x1^2, x1 x2, x2^2}, {x0},
    # {x1, x2} and {x0 x1, x0 x2}, in the order of their first element.
    f = x[0] ** 2 + x[1] * x[2] + x[1] ** 4
    relaxation = relax(x, 2, f, **options)
    assert relaxation.term_sparsity_steps == steps
    assert ("blocks per step" in relaxation._repr_html_()) == bool(steps)


@pytest.mark.parametrize("options", [{"term_sparsity": "chordal"}, {"term_sparsity": ("block", 3)},
                                     {"sign_symmetries": True}])
def test_split_relaxations_hold_diagonal_cells_of_complex_moments_as_their_real_part(options):
    # a^† = i a makes a = e^(-i pi/4) b for a hermitian b, so x = a + a^† = sqrt(2) b with
    # a^† a = b^2 <= 1: x ranges over [-sqrt(2), sqrt(2)]. Its diagonal cells c <m> on complex moments
    # m count once (not c <m> + conj(c <m>)).
    solve = pytest.importorskip("tessarin.solve").solve
    x = generate_noncommutative_variables("x", 1, hermitian=True)[0]
    a = generate_noncommutative_variables("a", 1)[0]
    relaxation = relax([x, a], 1, 1.0 * x, rules={a.adjoint(): 1j * a},
                       operator_constraints=[x - a - a.adjoint() == 0, 1 - a.adjoint() * a >= 0], **options)
    assert solve(relaxation, "maximize").value == pytest.approx(math.sqrt(2), abs=1e-6)
    assert solve(relaxation, "minimize").value == pytest.approx(-math.sqrt(2), abs=1e-6)


def box_quartic(radius_squared):
    """x0 x1 + x1 x2 + x2 x3 + x0^2 x1^2 - x3^3 on the box |x_i|^2 <= R; for R = 1 the minimum is
    -3.25, at (-1/2, 1, -1, 1) (a grid of [-1, 1]^4 finds it)."""
    x = generate_commutative_variables("x", 4, real=True)
    f = x[0] * x[1] + x[1] * x[2] + x[2] * x[3] + x[0] ** 2 * x[1] ** 2 - x[3] ** 3
    return x, f, [radius_squared - v**2 >= 0 for v in x]


@pytest.mark.parametrize("options", [{"term_sparsity": "chordal"}, {"term_sparsity": "block"},
                                     {"sign_symmetries": True}, {"cliques": "chordal", "term_sparsity": "chordal"}])
def test_split_relaxations_have_certified_bounds_on_the_safe_side(options):
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.solve import solve

    x, f, box = box_quartic(1.0)
    relaxation = relax(x, 2, f, operator_constraints=box, **options)
    # Accurate: certified to within the solver's accuracy of the minimum, which the split bound reaches.
    accurate = solve(relaxation, "minimize")
    assert accurate.certificate.moments == "constraints"
    assert -3.25 - 1e-5 <= accurate.certificate.bound <= -3.25
    # Cut short: a bound below the minimum, however far the answer is from it.
    for iterations in (5, 20):
        cut = solve(relaxation, "minimize", solver="SCS", max_iters=iterations, eps_abs=1e-12, eps_rel=1e-12)
        assert cut.certificate.bound is not None and cut.certificate.bound <= -3.25


def test_a_first_block_without_operators_does_not_pass_for_contractions():
    # On the box |x_i|^2 <= 4 the moments reach 16: no bound |<m>| <= <1> may be assumed, though the
    # first block of the chordal split ({1, x0 x1}) holds no operator whose square could say so.
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.solve import solve

    x, f, box = box_quartic(4.0)
    relaxation = relax(x, 2, f, operator_constraints=box, term_sparsity="chordal")
    cut = solve(relaxation, "minimize", solver="SCS", max_iters=20, eps_abs=1e-12, eps_rel=1e-12)
    assert cut.certificate.moments == "constraints"
    # Below the dense bound, itself at most the minimum on [-2, 2]^4.
    dense = solve(relax(x, 2, f, operator_constraints=box), "minimize").value
    assert cut.certificate.bound <= dense
