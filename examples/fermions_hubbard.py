"""The two-site Hubbard model through fermionic anticommutation rules.

FermionicModes gives annihilation operators c_k and creators c_k^† with the canonical
anticommutation relations as normal-ordering rules, so every moment is a normal-ordered monomial.
Modes 0 and 1 are site 1 with spin up and down, modes 2 and 3 site 2. At level 2 the bound equals
the exact ground-state energy, which this example also finds by diagonalising the 16 x 16
Hamiltonian (numpy).

Run with: python examples/fermions_hubbard.py   (needs the solve extra: pip install tessarin[solve])
"""

import numpy as np

from tessarin.algebras import FermionicModes
from tessarin.relaxations import relax
from tessarin.solve import solve


def hubbard_bound(t=1.0, u=2.0, mu=1.0, level=2):
    f = FermionicModes(4)
    hamiltonian = 0.0
    for s in (0, 1):
        hamiltonian = hamiltonian - t * (f.cd[s] * f.c[2 + s] + f.cd[2 + s] * f.c[s])
    hamiltonian = hamiltonian + u * (f.number(0) * f.number(1) + f.number(2) * f.number(3))
    for k in range(4):
        hamiltonian = hamiltonian - mu * f.number(k)
    relaxation = relax(f.variables, level, hamiltonian, rules=f.rules)
    return relaxation.moment_matrices[0].size, solve(relaxation, "minimize").value


def exact_energy(t=1.0, u=2.0, mu=1.0):
    z, lower, one = np.diag([1.0, -1.0]), np.array([[0.0, 1.0], [0.0, 0.0]]), np.eye(2)
    modes = []
    for k in range(4):
        m = np.eye(1)
        for factor in [z] * k + [lower] + [one] * (3 - k):
            m = np.kron(m, factor)
        modes.append(m)
    n = [m.T @ m for m in modes]
    h = sum(-t * (modes[s].T @ modes[2 + s] + modes[2 + s].T @ modes[s]) for s in (0, 1))
    h = h + u * (n[0] @ n[1] + n[2] @ n[3]) - mu * sum(n)
    return np.linalg.eigvalsh(h)[0]


if __name__ == "__main__":
    size, value = hubbard_bound()
    print(f"two-site Hubbard (t=1, U=2, mu=1), level 2: size {size}, bound {value:.9f}, "
          f"exact {exact_energy():.9f}")
