"""Complex-valued relaxations: complex coefficients and moments, solved through the real embedding.

- Commutative: the largest and smallest values of the Hermitian form z* Q z over complex vectors z with
  |z_1|^2 + |z_2|^2 + |z_3|^2 = 1 are the extreme eigenvalues of Q. The first level of the hierarchy is
  exact here (one quadratic constraint), so the bounds match numpy's eigenvalues.
- Non-commutative: for hermitian A and B with A^2 = B^2 = 1, the expectation of i(AB - BA) is at most 2,
  reached by two Pauli matrices (i[X, Y] = -2 Z). The moment <AB> is complex, and the first NPA level
  gives the bound 2.

Run with: python examples/complex_problems.py   (needs: pip install tessarin[solve]; numpy comes with it)
"""

import numpy as np

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import NonCommutativeOperator, generate_noncommutative_variables
from tessarin.relaxations import get_relaxation
from tessarin.solve import Sense, Solution, solve

Q = np.array([[2.0, 1 - 1j, 0.5j],
              [1 + 1j, -1.0, 2.0],
              [-0.5j, 2.0, 0.5]])


def hermitian_form(sense: Sense) -> Solution:
    z = generate_commutative_variables("z", 3)
    form = sum(complex(Q[i, j]) * z[i].adjoint() * z[j] for i in range(3) for j in range(3) if Q[i, j])
    sphere = z[0].adjoint() * z[0] + z[1].adjoint() * z[1] + z[2].adjoint() * z[2] == 1
    return solve(get_relaxation(z, 1, form, operator_constraints=[sphere]), sense)


def commutator() -> tuple[Solution, NonCommutativeOperator, NonCommutativeOperator]:
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 1, 1j * (a * b - b * a), substitutions={a * a: 1, b * b: 1})
    return solve(relaxation, "maximize"), a, b


def main() -> None:
    eigenvalues = np.linalg.eigvalsh(Q)
    print(f"{'problem':<40}{'bound':>14}{'exact':>14}   status")
    for name, solution, exact in [
        ("max z*Qz on the unit sphere, level 1", hermitian_form("maximize"), eigenvalues[-1]),
        ("min z*Qz on the unit sphere, level 1", hermitian_form("minimize"), eigenvalues[0]),
    ]:
        print(f"{name:<40}{solution.value:14.9f}{exact:14.9f}   {solution.status}")
    solution, a, b = commutator()
    print(f"{'max <i(AB - BA)>, A^2 = B^2 = 1, level 1':<40}{solution.value:14.9f}{2.0:14.9f}   "
          f"{solution.status}")
    print(f"  at the optimum <AB> = {solution.evaluate((1 + 0j) * a * b):.6f}")


if __name__ == "__main__":
    main()
