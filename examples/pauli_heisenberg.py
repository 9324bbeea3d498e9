"""The antiferromagnetic Heisenberg ring of four spins through the Pauli algebra.

H = sum over the bonds of the ring of X_i X_j + Y_i Y_j + Z_i Z_j. PauliAlgebra gives the Pauli
operators of each qubit with their products (X Y = i Z, X X = 1, ...) and operators of different
qubits commuting, so every monomial is a Pauli string and the level-2 moment matrix has one row per
string of weight at most 2. Its lower bound is the ground-state energy, -8.

Run with: python examples/pauli_heisenberg.py   (needs the solve extra: pip install tessarin[solve])
"""

from typing import TypeAlias

from tessarin.algebras import PauliAlgebra
from tessarin.polynomials.noncommutative_polynomials import RealCoefficientsNonCommutativePolynomial
from tessarin.relaxations import ComplexValuedNonCommutativeSdpRelaxation, RealValuedNonCommutativeSdpRelaxation, relax
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation


def heisenberg_ring_relaxation(spins: int = 4, level: int = 2) -> Relaxation:
    p = PauliAlgebra(spins)
    hamiltonian: RealCoefficientsNonCommutativePolynomial | float = 0.0
    for i in range(spins):
        j = (i + 1) % spins
        hamiltonian = hamiltonian + p.X[i] * p.X[j] + p.Y[i] * p.Y[j] + p.Z[i] * p.Z[j]
    return relax(p.variables, level, hamiltonian, rules=p.rules)


def lower_bound(relaxation: Relaxation) -> float | None:
    # SCS: a first-order method, much faster than an interior-point one on the real embedding of a
    # complex moment matrix of this size.
    return solve(relaxation, "minimize", solver="SCS", eps_abs=1e-9, eps_rel=1e-9, max_iters=200000).value


if __name__ == "__main__":
    relaxation = heisenberg_ring_relaxation()
    print(f"Heisenberg ring of 4 spins, level 2: size {relaxation.moment_matrices[0].size}, "
          f"bound {lower_bound(relaxation):.9f} (ground energy -8)")
