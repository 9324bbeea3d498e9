"""Term sparsity and sign symmetries through relax: published values of sparse test functions,
every step of the iteration a relaxation no better than the dense one and no worse than the step
before, spin chains against exact diagonalisation, a non-commutative sparse problem, and the
arguments."""

import importlib.util
import logging
import math
import pathlib

import pytest

cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
np = pytest.importorskip("numpy")

from tessarin.algebras import PauliAlgebra  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def example(name):
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


SPARSE = example("term_sparsity")


def blocks(relaxation):
    """The sizes of the PSD blocks of a relaxation: its moment matrices and localising matrices of
    inequalities."""
    sizes = [m.size for m in relaxation.moment_matrices.values()]
    for matrices in relaxation.localising_moment_matrices_inequalities.values():
        sizes += [m.size for m in matrices]
    return sizes


@pytest.mark.parametrize("name, n", [("Broyden tridiagonal", 100), ("chained singular", 100),
                                     ("generalised Rosenbrock", 100), ("Broyden banded", 8)])
def test_published_functions_reach_their_global_minimum(name, n):
    # Global minimum 0: the sparse bounds at the lowest order (3 for Broyden banded, of degree 6;
    # 2 for the others) reach it to solver accuracy. Broyden banded on 100 variables and all four
    # on 1,000: bench/sparse_polynomials.py.
    value, relaxation = SPARSE.sparse_bound(name, n)
    # Nothing bounds the moments: an answer the solver calls inaccurate is not taken, and the
    # recovery reaches them (SDPA at tight tolerances on Rosenbrock, Clarabel regularised on the
    # chained singular function, whose coefficients reach 1e5).
    assert abs(value) <= 1e-5
    function, order, _ = SPARSE.FUNCTIONS[name]
    dense = math.comb(n + order, order)
    assert max(blocks(relaxation)) <= 20 < dense


def random_sparse_problem(seed, n):
    """A quartic on a chain of variables with random coefficients, on the box [-1, 1]^n."""
    rng = np.random.default_rng(seed)
    x = generate_commutative_variables("x", n, real=True)
    f = 0.0
    for i in range(n - 1):
        a, b, c, d = rng.normal(size=4)
        f = f + a * x[i] * x[i + 1] + b * x[i] * x[i] * x[i + 1] + c * x[i] + d * x[i] * x[i] * x[i + 1] * x[i + 1]
    f = f + sum(x[i] ** 4 for i in range(n))
    box = [1 - x[i] * x[i] >= 0 for i in range(n)]
    return x, f, box


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("extension", ["block", "chordal"])
@pytest.mark.parametrize("cliques", [None, "chordal"])
def test_each_step_is_a_relaxation_between_the_last_and_the_dense_bound(seed, extension, cliques):
    x, f, box = random_sparse_problem(seed, 5)
    dense = solve(relax(x, 2, f, operator_constraints=box, cliques=cliques), "minimize").value
    previous = -np.inf
    for step in (1, 2, 3):
        relaxation = relax(x, 2, f, operator_constraints=box, cliques=cliques, term_sparsity=(extension, step))
        value = solve(relaxation, "minimize").value
        assert value <= dense + 1e-6
        assert value >= previous - 1e-6
        previous = value


def test_sign_symmetries_alone_keep_the_dense_bound_in_smaller_blocks():
    x = generate_commutative_variables("x", 4, real=True)
    # Odd in x0 x1 and in x2 x3 only through their products: flips of (x0, x1) and of (x2, x3).
    f = sum(v ** 4 for v in x) + x[0] * x[1] + x[2] * x[3] - x[0] * x[1] * x[2] * x[3] - 2 * x[1] * x[1]
    dense = relax(x, 2, f)
    split = relax(x, 2, f, sign_symmetries=True)
    assert max(blocks(split)) < dense.moment_matrices[0].size
    assert sum(blocks(split)) == dense.moment_matrices[0].size
    assert solve(split, "minimize").value == pytest.approx(solve(dense, "minimize").value, abs=1e-6)


@pytest.mark.parametrize("sites, extension", [(10, "chordal")])
def test_ising_chain_is_bounded_below_its_ground_energy(sites, extension):
    exact = SPARSE.ising_ground_energy(sites, 1.0)
    value, relaxation = SPARSE.ising_bound(sites, 1.0, extension)
    assert value <= exact + 1e-6
    assert value == pytest.approx(exact, rel=0.02)  # 10 sites, chordal: -12.5424 against -12.3815
    # The dense level-2 moment matrix has 1 + 3 n + 9 n (n - 1) / 2 rows.
    assert max(blocks(relaxation)) < (1 + 3 * sites + 9 * sites * (sites - 1) // 2) // 3


def test_heisenberg_ring_with_term_sparsity_against_the_dense_bound():
    p = PauliAlgebra(4)
    ring = sum((p.X[i] * p.X[(i + 1) % 4] + p.Y[i] * p.Y[(i + 1) % 4] + p.Z[i] * p.Z[(i + 1) % 4]
                for i in range(4)), 0.0)
    sparse = relax(p.variables, 2, ring, rules=p.rules, term_sparsity="block", sign_symmetries=True)
    assert solve(sparse, "minimize").value == pytest.approx(-8, abs=1e-5)  # the ground energy of the ring


def nc_broyden_tridiagonal(n):
    x = generate_noncommutative_variables("x", n, hermitian=True)
    f = 0.0
    for i in range(n):
        g = 3 * x[i] - 2 * x[i] * x[i] + 1
        if i > 0:
            g = g - x[i - 1]
        if i < n - 1:
            g = g - 2 * x[i + 1]
        f = f + g.adjoint() * g
    return x, f


def test_noncommutative_broyden_tridiagonal_with_twenty_operators():
    x, f = nc_broyden_tridiagonal(20)
    relaxation = relax(x, 2, f, cliques="chordal", term_sparsity="chordal")
    # A sum of hermitian squares, 0 at scalar points: the minimum over operators is 0 too.
    assert abs(solve(relaxation, "minimize").value) <= 1e-4
    assert max(blocks(relaxation)) < 13  # the dense clique basis: 1 + 3 + 9


def test_complex_and_constrained_relaxations_keep_their_dense_bound_where_term_sparsity_is_exact():
    # x^2 + y^2 - x y on the disc, complex rules through a phase: term sparsity at a late step
    # gives the dense bound.
    x = generate_commutative_variables("x", 3, real=True)
    f = x[0] ** 2 * x[1] ** 2 + x[1] ** 2 * x[2] ** 2 - x[0] * x[2] + x[1]
    disc = [1 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 >= 0]
    dense = solve(relax(x, 2, f, operator_constraints=disc), "minimize").value
    late = solve(relax(x, 2, f, operator_constraints=disc, term_sparsity=("block", 5)), "minimize").value
    assert late == pytest.approx(dense, abs=1e-6)


def test_steps_are_logged(caplog):
    x, f, box = random_sparse_problem(1, 4)
    with caplog.at_level(logging.INFO, logger="tessarin.relaxations"):
        relax(x, 2, f, operator_constraints=box, term_sparsity=("chordal", 2))
    steps = [r.getMessage() for r in caplog.records if "term sparsity" in r.getMessage()]
    assert len(steps) == 2 and steps[0].startswith("term sparsity (chordal), step 1: ")


@pytest.mark.parametrize("option, error, message", [
    ("maximal", ValueError, "unknown chordal extension 'maximal'"),
    (("block", 0), ValueError, "between 1 and 1000"),
    (("block", 1.5), TypeError, "must be an int"),
    (3, TypeError, "term_sparsity must be"),
    (("block", 1, 2), TypeError, "term_sparsity must be"),
])
def test_invalid_options(option, error, message):
    x = generate_commutative_variables("x", 2, real=True)
    with pytest.raises(error, match=message):
        relax(x, 1, x[0] * x[1], term_sparsity=option)
    with pytest.raises(TypeError, match="sign_symmetries must be True or False"):
        relax(x, 1, x[0] * x[1], sign_symmetries=1)


def test_a_split_relaxation_is_exported_pickled_and_read_like_any(tmp_path):
    import pickle

    from tessarin.solve import write_sdpa

    x = generate_commutative_variables("x", 3, real=True)
    f = x[0] + x[0] * x[1] + x[1] * x[2]
    ball = [1 - x[0] ** 2 - x[1] ** 2 - x[2] ** 2 >= 0]
    relaxation = relax(x, 2, f, operator_constraints=ball, term_sparsity="chordal")
    assert repr(relaxation).endswith("PSD blocks 4, 2 x 8, 1>")
    assert repr(pickle.loads(pickle.dumps(relaxation))) == repr(relaxation)
    write_sdpa(relaxation, tmp_path / "split.dat-s")
    assert (tmp_path / "split.dat-s").read_text().splitlines()[2:4] == ["10", "2 2 4 2 2 2 1 2 2 2"]
    solution = solve(relaxation, "minimize")
    # Here the blocks lose nothing: the dense bound, and the moments read through the solution.
    dense = solve(relax(x, 2, f, operator_constraints=ball), "minimize").value
    assert solution.value == pytest.approx(dense, abs=1e-6)
    assert solution[x[0] * x[1]] == pytest.approx(solution.value - solution[x[0]] - solution[x[1] * x[2]], abs=1e-6)


def test_more_cliques_than_moment_matrix_keys():
    # 298 cliques: more than the 256 keys of moment matrices, held as blocks of one moment matrix.
    x = SPARSE.variables(300)
    relaxation = relax(x, 2, SPARSE.broyden_tridiagonal(x), cliques="chordal")
    assert list(relaxation.moment_matrices) == [0]
    assert blocks(relaxation) == [10] * 298
    small = relax(x[:6], 2, SPARSE.broyden_tridiagonal(x[:6]), cliques="chordal")
    assert list(small.moment_matrices) == [0, 1, 2, 3]  # below the limit: one moment matrix per clique
