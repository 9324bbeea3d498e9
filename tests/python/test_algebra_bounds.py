"""Bounds of standard problems written with the operator algebras and relax, solved through
tessarin.solve, against published values or exact diagonalisation."""

import math

import pytest

cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
np = pytest.importorskip("numpy")

from tessarin.algebras import BellScenario, BosonicModes, FermionicModes, PauliAlgebra  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")


def test_chsh_at_1_plus_ab_in_correlator_form():
    s = BellScenario([[2, 2], [2, 2]])
    E = s.correlator
    relaxation = relax(s.variables, "1 + AB", E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1), rules=s.rules,
                       parties=s.parties)
    assert relaxation.moment_matrices[0].size == 9
    assert solve(relaxation, "maximize").value == pytest.approx(2 * math.sqrt(2), abs=1e-6)


def cglmp3(s):
    """CGLMP for three outcomes in probability form (Collins et al. 2002)."""
    def p(a, b, x, y):
        return s.probability((a % 3, b % 3), (x, y))

    expression = 0.0
    for j in range(3):
        expression = (expression + p(j, j, 0, 0) + p(j, j + 1, 1, 0) + p(j, j, 1, 1) + p(j, j, 0, 1)
                      - p(j, j + 1, 0, 0) - p(j, j, 1, 0) - p(j, j + 1, 1, 1) - p(j + 1, j, 0, 1))
    return expression


@pytest.mark.parametrize("level, size", [("1 + AB", 25), (2, 41)])
def test_cglmp_with_three_outcomes(level, size):
    s = BellScenario([[3, 3], [3, 3]])
    relaxation = relax(s.variables, level, cglmp3(s), rules=s.rules, parties=s.parties)
    assert relaxation.moment_matrices[0].size == size
    assert solve(relaxation, "maximize").value == pytest.approx(2.914854, abs=1e-6)


def test_heisenberg_ring_of_four_spins():
    p = PauliAlgebra(4)
    hamiltonian = 0.0
    for i in range(4):
        j = (i + 1) % 4
        hamiltonian = hamiltonian + p.X[i] * p.X[j] + p.Y[i] * p.Y[j] + p.Z[i] * p.Z[j]
    relaxation = relax(p.variables, 2, hamiltonian, rules=p.rules)
    assert relaxation.moment_matrices[0].size == 1 + 12 + 6 * 9
    # A moment matrix of 67 complex rows: SCS's first-order method handles its real embedding far
    # faster than an interior-point method.
    solution = solve(relaxation, "minimize", solver="SCS", eps_abs=1e-9, eps_rel=1e-9, max_iters=200000)
    assert solution.value == pytest.approx(-8, abs=1e-6)


def exact_ground_energy_of_hubbard_dimer(t, u, mu):
    """Exact diagonalisation through the Jordan-Wigner matrices of four modes
    (site 1 up, site 1 down, site 2 up, site 2 down)."""
    z, lower, one = np.diag([1.0, -1.0]), np.array([[0.0, 1.0], [0.0, 0.0]]), np.eye(2)

    def mode(k):
        factors = [z] * k + [lower] + [one] * (3 - k)
        result = np.eye(1)
        for factor in factors:
            result = np.kron(result, factor)
        return result

    c = [mode(k) for k in range(4)]
    n = [m.T @ m for m in c]
    h = sum(-t * (c[s].T @ c[2 + s] + c[2 + s].T @ c[s]) for s in (0, 1))
    h = h + u * (n[0] @ n[1] + n[2] @ n[3]) - mu * sum(n)
    return np.linalg.eigvalsh(h)[0]


def test_two_site_hubbard_model():
    t, u, mu = 1.0, 2.0, 1.0
    f = FermionicModes(4)
    hamiltonian = 0.0
    for s in (0, 1):
        hamiltonian = hamiltonian - t * (f.cd[s] * f.c[2 + s] + f.cd[2 + s] * f.c[s])
    hamiltonian = hamiltonian + u * (f.number(0) * f.number(1) + f.number(2) * f.number(3))
    for k in range(4):
        hamiltonian = hamiltonian - mu * f.number(k)
    relaxation = relax(f.variables, 2, hamiltonian, rules=f.rules)
    assert relaxation.moment_matrices[0].size == 1 + 8 + 28
    exact = exact_ground_energy_of_hubbard_dimer(t, u, mu)
    assert exact == pytest.approx(-1 - math.sqrt(5))
    assert solve(relaxation, "minimize").value == pytest.approx(exact, abs=1e-6)


def test_three_coupled_harmonic_oscillators():
    b = BosonicModes(3)
    hamiltonian = 0.0
    for i in range(3):
        j = (i + 1) % 3
        hamiltonian = hamiltonian + b.number(i) - 0.3 * (b.ad[i] * b.a[j] + b.ad[j] * b.a[i])
    relaxation = relax(b.variables, 2, hamiltonian, rules=b.rules)
    assert relaxation.moment_matrices[0].size == 1 + 6 + 21
    assert solve(relaxation, "minimize").value == pytest.approx(0, abs=1e-6)


def broyden_tridiagonal(n):
    """Broyden's tridiagonal function plus the sum of the variables (a non-zero optimum)."""
    x = generate_commutative_variables("x", n, real=True)
    f = 0.0
    for i in range(n):
        term = (3 - 2 * x[i]) * x[i] + 1
        if i > 0:
            term = term - x[i - 1]
        if i < n - 1:
            term = term - 2 * x[i + 1]
        f = f + term ** 2 + x[i]
    return x, f


def test_correlative_sparsity_gives_the_dense_bound():
    x, f = broyden_tridiagonal(6)
    sparse = relax(x, 2, f, cliques="chordal")
    dense = relax(x, 2, f)
    assert [m.size for m in sparse.moment_matrices.values()] == [10] * 4
    assert dense.moment_matrices[0].size == 28
    assert solve(sparse, "minimize").value == pytest.approx(solve(dense, "minimize").value, abs=1e-5)


def test_correlative_sparsity_on_thirty_variables():
    # The dense level-2 relaxation would have a moment matrix of size 496.
    optimize = pytest.importorskip("scipy.optimize")
    n = 30
    x, f = broyden_tridiagonal(n)
    sparse = relax(x, 2, f, cliques="chordal")
    assert len(sparse.moment_matrices) == n - 2
    bound = solve(sparse, "minimize").value

    def value(v):
        total = 0.0
        for i in range(n):
            term = (3 - 2 * v[i]) * v[i] + 1 - (v[i - 1] if i > 0 else 0) - (2 * v[i + 1] if i < n - 1 else 0)
            total += term ** 2 + v[i]
        return total

    local = optimize.minimize(value, np.full(n, -0.5), method="BFGS", options={"gtol": 1e-10}).fun
    assert bound <= local + 1e-4
    assert bound == pytest.approx(local, abs=1e-4)
