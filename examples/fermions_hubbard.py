"""The two-site Hubbard model through fermionic anticommutation rules.

FermionicModes gives annihilation operators c_k and creators c_k^† with the canonical
anticommutation relations as normal-ordering rules, so every moment is a normal-ordered monomial.
Modes 0 and 1 are the spin-up orbitals of sites 1 and 2, modes 2 and 3 the spin-down ones.

Two problems:

- H = -t sum_s (c_1s^† c_2s + h.c.) + U sum_i n_i↑ n_i↓ - mu N with t = 1, U = 2, mu = 1: at level 2
  the bound equals the exact ground-state energy -1 - sqrt(5), which the example also finds by
  diagonalising the 16 x 16 Hamiltonian (numpy);
- the magnetised dimer with attractive interaction of ncpol2sdpa's documentation (t = 1, U = -6, a
  field h = 3.8 coupled to the spin, <N> = 0.8 particles): ncpol2sdpa's bound is -2.645955; level 2
  here gives the same value, below the exact energy -0.4 (3 + sqrt(13)) = -2.642221 (the lowest
  mixture of the 0- and 2-particle ground states with 0.8 particles on average).

Run with: python examples/fermions_hubbard.py   (needs the solve extra: pip install tessarin[solve])
"""

from collections.abc import Sequence
from typing import Any, TypeAlias

import numpy as np
import numpy.typing as npt

from tessarin.algebras import FermionicModes
from tessarin.relaxations import ComplexValuedNonCommutativeSdpRelaxation, RealValuedNonCommutativeSdpRelaxation, relax
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation

# ncpol2sdpa's bound for the magnetised dimer (its Magnetization example).
PEER_BOUND = -2.645955


def hubbard_dimer(c: Sequence[Any], cd: Sequence[Any], t: float, u: float, mu: float = 0.0,
                  field: float = 0.0) -> Any:
    """The two-site Hubbard Hamiltonian over annihilators c and creators cd (modes: up 1, up 2,
    down 1, down 2), with a chemical potential mu and a field coupled to (n_up - n_down) / 2.
    Works on tessarin operators and on numpy matrices alike (products through ``product``)."""
    def product(*factors: Any) -> Any:
        result = factors[0]
        for factor in factors[1:]:
            result = result @ factor if isinstance(result, np.ndarray) else result * factor
        return result

    hamiltonian: Any = 0.0
    for up, down in ((0, 2), (1, 3)):
        n_up, n_down = product(cd[up], c[up]), product(cd[down], c[down])
        hamiltonian = hamiltonian + u * product(cd[up], cd[down], c[down], c[up])
        hamiltonian = hamiltonian - field / 2 * (n_up - n_down) - mu * (n_up + n_down)
    for first, second in ((0, 1), (2, 3)):
        hamiltonian = hamiltonian - t * (product(cd[first], c[second]) + product(cd[second], c[first]))
    return hamiltonian


def hubbard_relaxation(t: float = 1.0, u: float = 2.0, mu: float = 1.0, level: int = 2) -> Relaxation:
    f = FermionicModes(4)
    return relax(f.variables, level, hubbard_dimer(f.c, f.cd, t, u, mu), rules=f.rules)


def magnetised_dimer_relaxation(level: int = 2) -> Relaxation:
    """t = 1, U = -6, field 3.8, <N> = 0.8."""
    f = FermionicModes(4)
    particles = f.number(0) + f.number(1) + f.number(2) + f.number(3)
    return relax(f.variables, level, hubbard_dimer(f.c, f.cd, 1.0, -6.0, field=3.8), rules=f.rules,
                 moment_constraints=[particles == 0.8])


def jordan_wigner(modes: int = 4) -> list[npt.NDArray[np.floating[Any]]]:
    """Annihilation matrices of `modes` fermionic modes (Jordan-Wigner)."""
    z, lower, one = np.diag([1.0, -1.0]), np.array([[0.0, 1.0], [0.0, 0.0]]), np.eye(2)
    result = []
    for k in range(modes):
        m: npt.NDArray[np.floating[Any]] = np.eye(1)
        for factor in [z] * k + [lower] + [one] * (modes - 1 - k):
            m = np.kron(m, factor)
        result.append(m)
    return result


def sector_energies(t: float, u: float, mu: float = 0.0, field: float = 0.0) -> list[float]:
    """The lowest energy with N particles, for N = 0 to 4, by exact diagonalisation."""
    c = jordan_wigner()
    h = hubbard_dimer(c, [m.T for m in c], t, u, mu, field)
    particles = np.rint(np.diag(sum(m.T @ m for m in c))).astype(int)
    return [np.linalg.eigvalsh(h[np.ix_(particles == n, particles == n)])[0] for n in range(5)]


if __name__ == "__main__":
    relaxation = hubbard_relaxation()
    print(f"two-site Hubbard (t=1, U=2, mu=1), level 2: size {relaxation.moment_matrices[0].size}, "
          f"bound {solve(relaxation, 'minimize').value:.9f}, exact {min(sector_energies(1.0, 2.0, 1.0)):.9f}")
    energies = sector_energies(1.0, -6.0, field=3.8)
    relaxation = magnetised_dimer_relaxation()
    print(f"magnetised dimer (t=1, U=-6, h=3.8, <N>=0.8), level 2: size {relaxation.moment_matrices[0].size}, "
          f"bound {solve(relaxation, 'minimize').value:.9f}, ncpol2sdpa {PEER_BOUND}, "
          f"exact {0.4 * energies[2]:.9f}")
