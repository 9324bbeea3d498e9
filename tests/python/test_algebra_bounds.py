"""Bounds of standard problems written with the operator algebras and relax, solved through
tessarin.solve, against published values, a peer tool's values or exact diagonalisation. The
problems are built by the examples of the repository."""

import importlib.util
import math
import pathlib

import pytest

cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
np = pytest.importorskip("numpy")

from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def example(name):
    """An example script of the repository, imported as a module."""
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_chsh_at_1_plus_ab_in_correlator_form():
    relaxation = example("bell_scenarios").chsh_relaxation()
    assert relaxation.moment_matrices[0].size == 9
    assert solve(relaxation, "maximize").value == pytest.approx(2 * math.sqrt(2), abs=1e-6)


@pytest.mark.parametrize("level, size", [("1 + AB", 25), (2, 41)])
def test_cglmp_with_three_outcomes(level, size):
    relaxation = example("bell_scenarios").cglmp_relaxation(level)
    assert relaxation.moment_matrices[0].size == size
    assert solve(relaxation, "maximize").value == pytest.approx(2.914854, abs=1e-6)


def test_heisenberg_ring_of_four_spins():
    module = example("pauli_heisenberg")
    relaxation = module.heisenberg_ring_relaxation(4, 2)
    assert relaxation.moment_matrices[0].size == 1 + 12 + 6 * 9
    assert module.lower_bound(relaxation) == pytest.approx(-8, abs=1e-6)


def test_two_site_hubbard_model_reaches_the_ground_energy():
    module = example("fermions_hubbard")
    relaxation = module.hubbard_relaxation(t=1.0, u=2.0, mu=1.0, level=2)
    assert relaxation.moment_matrices[0].size == 1 + 8 + 28
    exact = min(module.sector_energies(1.0, 2.0, 1.0))
    assert exact == pytest.approx(-1 - math.sqrt(5))
    assert solve(relaxation, "minimize").value == pytest.approx(exact, abs=1e-6)


def test_magnetised_hubbard_dimer_is_as_strong_as_the_peer():
    # ncpol2sdpa's bound -2.645955 for t = 1, U = -6, field 3.8 and <N> = 0.8; the exact value is
    # the lowest mixture of the 0- and 2-particle ground states, 0.4 (-3 - sqrt(13)).
    module = example("fermions_hubbard")
    energies = module.sector_energies(1.0, -6.0, field=3.8)
    assert energies[:3] == pytest.approx([0.0, -2.9, -3 - math.sqrt(13)])
    solution = solve(module.magnetised_dimer_relaxation(level=2), "minimize")
    assert solution.value == pytest.approx(-2.645955, abs=1e-6)
    assert solution.value <= 0.4 * energies[2]


def test_three_coupled_harmonic_oscillators():
    relaxation = example("bosons_oscillators").oscillators_relaxation(0.3, 2)
    assert relaxation.moment_matrices[0].size == 1 + 6 + 21
    assert solve(relaxation, "minimize").value == pytest.approx(0, abs=1e-6)


def position_and_momentum():
    """Hermitian X and P with [X, P] = i, as the rule P X -> X P - i."""
    x, p = generate_noncommutative_variables("X", 2, hermitian=True)
    return x, p, {p * x: x * p - 1j}


@pytest.mark.parametrize("level, size", [(1, 3), (2, 6)])
def test_canonical_commutation_gives_the_uncertainty_bound(level, size):
    # No cell states conj(<X P>) = <P X> = <X P> - i; the moment equality added for it does, and
    # with it <X^2> <P^2> >= 1/4, so <X^2 + P^2> >= 1, the oscillator's ground energy. At level 2
    # the diagonal cells are polynomials with complex terms (P X X P -> X^2 P^2 - 2i X P): each
    # holds its real part.
    x, p, rules = position_and_momentum()
    relaxation = relax([x, p], level, x * x + p * p, rules=rules)
    assert relaxation.moment_matrices[0].size == size
    if level == 1:
        assert len(relaxation.moment_equalities) == 2  # the relation and <1> = 1
    assert solve(relaxation, "minimize").value == pytest.approx(1, abs=1e-6)


def test_correlative_sparsity_gives_the_dense_bound():
    x, f = example("sparsity").broyden(6)
    sparse = relax(x, 2, f, cliques="chordal")
    dense = relax(x, 2, f)
    assert [m.size for m in sparse.moment_matrices.values()] == [10] * 4
    assert dense.moment_matrices[0].size == 28
    assert solve(sparse, "minimize").value == pytest.approx(solve(dense, "minimize").value, abs=1e-5)


def test_correlative_sparsity_on_thirty_variables():
    # The dense level-2 relaxation would have a moment matrix of size 496.
    optimize = pytest.importorskip("scipy.optimize")
    module = example("sparsity")
    n = 30
    x, f = module.broyden(n)
    sparse = relax(x, 2, f, cliques="chordal")
    assert len(sparse.moment_matrices) == n - 2
    bound = solve(sparse, "minimize").value
    local = optimize.minimize(module.broyden_function, np.full(n, -0.5), method="BFGS", options={"gtol": 1e-10}).fun
    assert bound <= local + 1e-4
    assert bound == pytest.approx(local, abs=1e-4)
