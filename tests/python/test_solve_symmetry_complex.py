"""Symmetry reduction of complex relaxations: a signed permutation of the variables (real, so it commutes
with conjugation) acts on the real embedding [[Re M, -Im M], [Im M, Re M]] of the Hermitian moment matrix
as diag(P, P). Values are checked against exact diagonalisation of the Hamiltonian."""

import math

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _symmetry
from tessarin.algebras import PauliAlgebra
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation, relax
from tessarin.solve import _Sdp, solve

PAULI = {"X": np.array([[0, 1], [1, 0]], dtype=complex), "Y": np.array([[0, -1j], [1j, 0]]),
         "Z": np.array([[1, 0], [0, -1]], dtype=complex)}


def ground_energy(sites, terms):
    """The least eigenvalue of sum c * P_i Q_j over terms (c, "P", i, "Q", j) (j None: c * P_i)."""
    def on(name, site):
        matrix = np.eye(1)
        for k in range(sites):
            matrix = np.kron(matrix, PAULI[name] if k == site else np.eye(2))
        return matrix

    total = sum(c * (on(p, i) @ on(q, j) if q else on(p, i)) for c, p, i, q, j in terms)
    return float(np.linalg.eigvalsh(total)[0])


def ring(model, sites):
    """(relaxation, Pauli algebra, exact ground energy, generators of a symmetry group) of the transverse
    field Ising ring H = -sum Z_i Z_(i+1) - sum X_i or the Heisenberg ring H = sum X_i X_(i+1) + Y_i Y_(i+1)
    + Z_i Z_(i+1), at level 2. The generators: the translation, the reflection, and a rotation of the
    spins that keeps H (about x by pi for the Ising ring, about z by pi/2 for the Heisenberg ring)."""
    p = PauliAlgebra(sites)
    bonds = [(i, (i + 1) % sites) for i in range(sites)]
    if model == "ising":
        terms = [(-1.0, "Z", i, "Z", j) for i, j in bonds] + [(-1.0, "X", i, None, None) for i in range(sites)]
    else:
        terms = [(1.0, name, i, name, j) for i, j in bonds for name in "XYZ"]
    letter = {"X": p.X, "Y": p.Y, "Z": p.Z}
    hamiltonian = sum(c * (letter[a][i] * letter[b][j] if b else letter[a][i]) for c, a, i, b, j in terms)
    relaxation = relax(p.variables, 2, hamiltonian, rules=p.rules)

    def sitewise(image):
        return {letter[name][i]: image(name, i) for name in "XYZ" for i in range(sites)}

    translation = sitewise(lambda name, i: letter[name][(i + 1) % sites])
    reflection = sitewise(lambda name, i: letter[name][sites - 1 - i])
    if model == "ising":
        rotation = sitewise(lambda name, i: letter[name][i] if name == "X" else -letter[name][i])
    else:
        rotation = sitewise(lambda name, i: {"X": p.Y[i], "Y": -p.X[i], "Z": p.Z[i]}[name])
    return relaxation, p, ground_energy(sites, terms), [translation, reflection, rotation]


def certificate_residue(relaxation, solution):
    """max over random points with <I> = 1 of |value - (objective - sum <Z_j, M_j(y)>)| on the unreduced
    SDP of a minimisation: zero when the dual matrices certify the value for the full problem."""
    full = _Sdp(relaxation, "minimize")
    grams = solution.gram_matrices
    assert [g.shape for g in grams] == [(block.dim, block.dim) for block in full.blocks]
    assert all(np.linalg.eigvalsh(g)[0] >= -1e-7 for g in grams)
    rng = np.random.default_rng(7)
    residues = []
    for _ in range(3):
        y = rng.standard_normal(full.size)
        y[full.E.indices[0]] = 1.0  # <I> = 1
        lagrangian = full.weights @ y - sum(np.sum(g * block.value(y)) for g, block in zip(grams, full.blocks))
        residues.append(abs(lagrangian - solution.value))
    return max(residues)


@pytest.mark.parametrize("model", ["ising", "heisenberg"])
def test_hand_given_symmetries_of_a_spin_ring_give_the_ground_energy_from_a_smaller_sdp(model):
    relaxation, _, exact, generators = ring(model, 4)
    full = _Sdp(relaxation, "minimize")
    reduction = _symmetry.reduction(full, generators)
    assert reduction.size <= full.size / 5
    assert max(block.dim for block in reduction.blocks) <= full.blocks[0].dim / 4
    solution = solve(relaxation, "minimize", symmetries=generators)
    # Level 2 is exact on these rings: the bound is the ground energy.
    assert solution.status == "optimal" and solution.value == pytest.approx(exact, abs=1e-5)
    assert solution.certified_bound <= exact + 1e-7
    assert certificate_residue(relaxation, solution) <= 1e-5


def test_the_reduced_bound_is_the_unreduced_one_and_the_search_finds_at_least_the_known_group():
    relaxation, _, exact, generators = ring("ising", 4)
    plain = solve(relaxation, "minimize", solver="SDPA")
    by_hand = _symmetry.reduction(_Sdp(relaxation, "minimize"), generators)
    found = _symmetry.automatic_reduction(_Sdp(relaxation, "minimize"))
    assert found is not None and found.size <= by_hand.size
    automatic = solve(relaxation, "minimize", solver="SDPA", symmetries="auto")
    assert automatic.value == pytest.approx(plain.value, abs=1e-6)
    assert plain.value <= exact + 1e-6
    assert certificate_residue(relaxation, automatic) <= 1e-5
    assert len(automatic.moments) == len(plain.moments)


@pytest.mark.parametrize("model, image, error", [
    # Y -> -Y alone keeps the Heisenberg Hamiltonian but not X Y = i Z (it is antiunitary).
    ("heisenberg", lambda p, i: {p.Y[i]: -p.Y[i]}, "does not respect|not a symmetry"),
    # X <-> Z keeps the algebra (with Y -> -Y) but not the Ising Hamiltonian.
    ("ising", lambda p, i: {p.X[i]: p.Z[i], p.Z[i]: p.X[i], p.Y[i]: -p.Y[i]}, "objective is not invariant"),
])
def test_a_map_that_is_not_a_symmetry_of_a_complex_problem_is_refused(model, image, error):
    relaxation, p, _, _ = ring(model, 4)
    generator = {}
    for i in range(4):
        generator |= image(p, i)
    with pytest.raises(ValueError, match=error):
        solve(relaxation, "minimize", symmetries=[generator])


def test_complex_moments_follow_a_signed_symmetry():
    # max <i(ab - ba)> over +-1 observables is 2 (a = X, b = Y: i[X, Y] = -2 Z). a -> b, b -> -a keeps the
    # objective and sends <ab> to -<ba> = -conj <ab>: Re <ab> vanishes, its imaginary part stays.
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1})
    full = _Sdp(relaxation, "maximize")
    reduction = _symmetry.reduction(full, [{a: b, b: -a}])
    assert reduction.size == 2  # <I> and Im <ab>
    solution = solve(relaxation, symmetries=[{a: b, b: -a}])
    assert solution.status == "optimal" and solution.value == pytest.approx(2, abs=1e-6)
    assert solution[a * b] == pytest.approx(-1j, abs=1e-6) and abs(solution[a]) <= 1e-7
    assert solution.certified_bound >= 2 - 1e-7 and math.isfinite(solution.certified_bound)


def test_a_complex_operator_inequality_is_kept_on_its_real_embedding():
    # -sum Z_i Z_(i+1) - sum X_i with the redundant constraint 1 - (sum X_i X_(i+1)) / 4 >= 0 (each term has
    # norm 1): its localising matrix is complex, seen by the solver as its real embedding, and maps to
    # itself under the translation (of order 4), the reflection and the rotation about x.
    relaxation, p, exact, generators = ring("ising", 4)
    bonds = sum(p.X[i] * p.X[(i + 1) % 4] for i in range(4))
    relaxation = relax(p.variables, 2, relaxation.objective, rules=p.rules,
                       operator_constraints=[1.0 - 0.25 * bonds >= 0])
    full = _Sdp(relaxation, "minimize")
    assert full.blocks[1].dim == 2 * 13  # the embedding of a 13 x 13 Hermitian matrix
    reduction = _symmetry.reduction(full, generators)
    assert reduction.size <= full.size / 5 and reduction.blocks[-1].dim == full.blocks[1].dim
    solution = solve(relaxation, "minimize", symmetries=generators)
    assert solution.status == "optimal" and solution.value == pytest.approx(exact, abs=1e-5)
    assert certificate_residue(relaxation, solution) <= 1e-5


@pytest.mark.parametrize("sense, extreme", [("maximize", math.sqrt(3)), ("minimize", -math.sqrt(3))])
def test_a_cyclic_shift_of_complex_variables_carries_their_conjugates(sense, extreme):
    # z* Q z on the unit sphere of C^3 with the circulant Hermitian Q (Q[i, j] = i, -i for j - i = 1, 2 mod 3):
    # eigenvalues 0 and +-sqrt 3, reached at level 1. The shift z_k -> z_(k+1) keeps Q, and sends each z_k*
    # (a separate row of the moment matrix) to z_(k+1)* without being told.
    from tessarin.polynomials.commutative_polynomials import generate_commutative_variables

    z = generate_commutative_variables("z", 3)
    phase = {1: 1j, 2: -1j}
    form = sum(phase[(j - i) % 3] * z[i].adjoint() * z[j] for i in range(3) for j in range(3) if (j - i) % 3)
    relaxation = get_relaxation(z, 1, form, operator_constraints=[sum(v.adjoint() * v for v in z) == 1])
    shift = {z[0]: z[1], z[1]: z[2], z[2]: z[0]}
    full = _Sdp(relaxation, sense)
    assert _symmetry.reduction(full, [shift]).size < full.size / 2
    solution = solve(relaxation, sense, symmetries=[shift])
    assert solution.status == "optimal" and solution.value == pytest.approx(extreme, abs=1e-6)
