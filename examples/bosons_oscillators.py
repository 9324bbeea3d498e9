"""Three coupled harmonic oscillators through bosonic commutation rules.

BosonicModes gives annihilation operators a_k and creators a_k^† with [a_j, a_k^†] = delta_jk as
normal-ordering rules (a a^† -> 1 + a^† a, ...). The normal-ordered Hamiltonian
H = sum_k a_k^† a_k - g sum over the ring (a_i^† a_j + a_j^† a_i) with g = 0.3 has ground-state
energy 0 (the vacuum); the level-2 relaxation finds it.

Run with: python examples/bosons_oscillators.py   (needs the solve extra: pip install tessarin[solve])
"""

from typing import TypeAlias

from tessarin.algebras import BosonicModes
from tessarin.polynomials.noncommutative_polynomials import RealCoefficientsNonCommutativePolynomial
from tessarin.relaxations import ComplexValuedNonCommutativeSdpRelaxation, RealValuedNonCommutativeSdpRelaxation, relax
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation


def oscillators_relaxation(coupling: float = 0.3, level: int = 2) -> Relaxation:
    b = BosonicModes(3)
    hamiltonian: RealCoefficientsNonCommutativePolynomial | float = 0.0
    for i in range(3):
        j = (i + 1) % 3
        hamiltonian = hamiltonian + b.number(i) - coupling * (b.ad[i] * b.a[j] + b.ad[j] * b.a[i])
    return relax(b.variables, level, hamiltonian, rules=b.rules)


if __name__ == "__main__":
    relaxation = oscillators_relaxation()
    print(f"three coupled oscillators, level 2: size {relaxation.moment_matrices[0].size}, "
          f"bound {solve(relaxation, 'minimize').value:.9f} (ground energy 0)")
