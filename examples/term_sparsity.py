"""Term sparsity and sign symmetries: sparse polynomials with a hundred variables, and a spin chain.

Correlative sparsity (``cliques="chordal"``) gives one moment matrix per clique of interacting
variables; term sparsity (``term_sparsity="block"`` or ``"chordal"``, or a pair with the step of the
iteration) splits every moment matrix into the blocks that the support of the problem needs:
its cells whose moments occur in the objective, in the constraints or on the diagonal, extended to
a chordal pattern. The four test functions of the sparse polynomial literature below have the
global minimum 0; their sparse bounds at the lowest order are 0 to solver accuracy. Sign
symmetries (``sign_symmetries=True``) split blocks further where flipping the sign of some
operators keeps the problem, at no loss.

The transverse-field Ising chain H = -sum Z_i Z_{i+1} - h sum X_i on 10 sites at level 2 (a dense
moment matrix of 436 rows; here blocks of at most 26) is bounded below its ground energy, found here
by exact diagonalisation: -12.5424 against -12.3815 at h = 1.

Run with: python examples/term_sparsity.py   (needs the solve extra: pip install tessarin[solve])
"""

import time
from collections.abc import Callable, Sequence
from typing import Any, Literal

import numpy as np

from tessarin.algebras import PauliAlgebra
from tessarin.polynomials.commutative_polynomials import CommutativeOperator, generate_commutative_variables
from tessarin.relaxations import relax
from tessarin.solve import solve


def broyden_banded(x: Sequence[Any]) -> Any:
    """sum_i (x_i (2 + 5 x_i^2) + 1 - sum_{j in J_i} (1 + x_j) x_j)^2, J_i = {i-5, ..., i+1} \\ {i}:
    degree 6 (order 3)."""
    n, f = len(x), 0.0
    for i in range(n):
        term = x[i] * (2 + 5 * x[i] * x[i]) + 1
        for j in range(max(0, i - 5), min(n, i + 2)):
            if j != i:
                term = term - (1 + x[j]) * x[j]
        f = f + term * term
    return f


def broyden_tridiagonal(x: Sequence[Any]) -> Any:
    """sum_i ((3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1)^2 with x_0 = x_{n+1} = 0: degree 4."""
    n, f = len(x), 0.0
    for i in range(n):
        term = (3 - 2 * x[i]) * x[i] + 1
        if i > 0:
            term = term - x[i - 1]
        if i < n - 1:
            term = term - 2 * x[i + 1]
        f = f + term * term
    return f


def chained_singular(x: Sequence[Any]) -> Any:
    """sum over odd i of (x_i + 10 x_{i+1})^2 + 5 (x_{i+2} - x_{i+3})^2 + (x_{i+1} - 2 x_{i+2})^4
    + 10 (x_i - 10 x_{i+3})^4 (n a multiple of 4): degree 4."""
    n, f = len(x), 0.0
    for i in range(0, n - 3, 2):
        a, b, c = x[i] + 10 * x[i + 1], x[i + 1] - 2 * x[i + 2], x[i] - 10 * x[i + 3]
        d = x[i + 2] - x[i + 3]
        f = f + a * a + 5 * d * d + b * b * b * b + 10 * c * c * c * c
    return f


def generalised_rosenbrock(x: Sequence[Any]) -> Any:
    """sum_{i>1} 100 (x_i - x_{i-1}^2)^2 + (1 - x_i)^2: degree 4."""
    f = 0.0
    for i in range(1, len(x)):
        a, b = x[i] - x[i - 1] * x[i - 1], 1 - x[i]
        f = f + 100 * a * a + b * b
    return f


# name: (function, order of the relaxation, chordal extension of term sparsity)
FUNCTIONS: dict[str, tuple[Callable[[Sequence[Any]], Any], int, Literal["block", "chordal"]]] = {
    "Broyden banded": (broyden_banded, 3, "chordal"),
    "Broyden tridiagonal": (broyden_tridiagonal, 2, "chordal"),
    "chained singular": (chained_singular, 2, "block"),
    "generalised Rosenbrock": (generalised_rosenbrock, 2, "block"),
}


def variables(n: int) -> list[CommutativeOperator]:
    """n real variables: x_(0) ... x_(199), then y_(0) ..., z_(0) ... (an operator index is at most
    255, so larger problems take several labels)."""
    x: list[CommutativeOperator] = []
    for label in "xyzuvwabcdefgh":
        if len(x) >= n:
            break
        x += generate_commutative_variables(label, min(200, n - len(x)), real=True)
    return x


def sparse_relaxation(name: str, n: int) -> Any:
    """The relaxation of the named function on n variables, with correlative and term sparsity."""
    function, order, extension = FUNCTIONS[name]
    x = variables(n)
    return relax(x, order, function(x), cliques="chordal", term_sparsity=extension)


def sparse_bound(name: str, n: int) -> tuple[float | None, Any]:
    """The bound of the named function on n variables, and its relaxation."""
    relaxation = sparse_relaxation(name, n)
    return solve(relaxation, "minimize").value, relaxation


def ising_hamiltonian(sites: int, field: float) -> tuple[PauliAlgebra, Any]:
    """The transverse-field Ising chain (open ends) on the Pauli operators of `sites` qubits."""
    p = PauliAlgebra(sites)
    h: Any = 0.0
    for i in range(sites - 1):
        h = h - p.Z[i] * p.Z[i + 1]
    for i in range(sites):
        h = h - field * p.X[i]
    return p, h


def ising_ground_energy(sites: int, field: float) -> float:
    """The lowest eigenvalue of the chain's Hamiltonian, by exact diagonalisation (2^sites rows)."""
    x = np.array([[0.0, 1.0], [1.0, 0.0]])
    z = np.diag([1.0, -1.0])

    def on(site: int, op: Any) -> Any:
        out = np.ones((1, 1))
        for k in range(sites):
            out = np.kron(out, op if k == site else np.eye(2))
        return out

    h = sum((-on(i, z) @ on(i + 1, z) for i in range(sites - 1)), np.zeros((2**sites, 2**sites)))
    h = h - field * sum((on(i, x) for i in range(sites)), np.zeros((2**sites, 2**sites)))
    return float(np.linalg.eigvalsh(h)[0])


def ising_bound(sites: int, field: float, term_sparsity: Any = "chordal") -> tuple[float | None, Any]:
    """The level-2 bound of the chain with term sparsity and sign symmetries."""
    p, h = ising_hamiltonian(sites, field)
    relaxation = relax(p.variables, 2, h, rules=p.rules, term_sparsity=term_sparsity, sign_symmetries=True)
    # SDPA: 4 s here, where Clarabel takes a minute for the same bound.
    return solve(relaxation, "minimize", solver="SDPA").value, relaxation


if __name__ == "__main__":
    for name in FUNCTIONS:
        n = 20 if name == "Broyden banded" else 100
        start = time.perf_counter()
        value, relaxation = sparse_bound(name, n)
        blocks = [relaxation.moment_matrices[0].size]
        blocks += [m.size for m in relaxation.localising_moment_matrices_inequalities[0]]
        print(f"{name:24s} n = {n}: bound {value or 0.0:+.2e} (global minimum 0), {len(blocks)} blocks of at most "
              f"{max(blocks)} ({time.perf_counter() - start:.1f} s)")
    for sites in (6, 10):
        start = time.perf_counter()
        value, _ = ising_bound(sites, 1.0)
        exact = ising_ground_energy(sites, 1.0)
        print(f"Ising chain, {sites} sites, h = 1: bound {value or 0.0:.6f}, ground energy {exact:.6f} "
              f"({time.perf_counter() - start:.1f} s)")
