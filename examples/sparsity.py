"""Correlative sparsity: Broyden's tridiagonal function with one moment matrix per clique.

f(x) = sum_i ((3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1)^2 + sum_i x_i couples only neighbours, so
relax(..., cliques="chordal") builds one small moment matrix per clique of a chordal extension of
the variables' interaction graph ({x_i, x_{i+1}}... here triples of neighbours), their common moments
shared. With 6 variables the sparse bound equals the dense one; with 40 the dense level-2 moment
matrix would have 861 rows, the sparse relaxation 38 matrices of 10.

Run with: python examples/sparsity.py   (needs the solve extra: pip install tessarin[solve])
"""

import time
from collections.abc import Sequence
from typing import Any

from tessarin.polynomials.commutative_polynomials import (
    CommutativeOperator,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from tessarin.relaxations import relax
from tessarin.solve import solve


def broyden_function(x: Sequence[Any]) -> Any:
    """Broyden's tridiagonal function plus the sum of the variables, over tessarin variables or
    numbers (a numpy array) alike."""
    n = len(x)
    f: Any = 0.0
    for i in range(n):
        term = (3 - 2 * x[i]) * x[i] + 1
        if i > 0:
            term = term - x[i - 1]
        if i < n - 1:
            term = term - 2 * x[i + 1]
        f = f + term ** 2 + x[i]
    return f


def broyden(n: int) -> tuple[list[CommutativeOperator], RealCoefficientsCommutativePolynomial]:
    """n real variables and the polynomial f over them."""
    x = generate_commutative_variables("x", n, real=True)
    return x, broyden_function(x)


if __name__ == "__main__":
    x, f = broyden(6)
    sparse, dense = solve(relax(x, 2, f, cliques="chordal"), "minimize"), solve(relax(x, 2, f), "minimize")
    print(f"n = 6:  sparse bound {sparse.value:.7f}   dense bound {dense.value:.7f}")
    x, f = broyden(40)
    start = time.perf_counter()
    relaxation = relax(x, 2, f, cliques="chordal")
    value = solve(relaxation, "minimize").value
    print(f"n = 40: sparse bound {value:.7f} with {len(relaxation.moment_matrices)} moment matrices "
          f"({time.perf_counter() - start:.2f} s)")
