"""Position and momentum: the canonical commutation relation [X, P] = i as the rule P X -> X P - i.

X and P are hermitian; every monomial is rewritten to X^a P^b order. No cell of a moment matrix
states conj(<X P>) = <P X> = <X P> - i, so relax adds it (and its kind for every moment whose
adjoint has a normal form of several terms) as a moment equality. With it the harmonic oscillator
X^2 + P^2 is bounded by its ground energy 1 from level 1 on (the uncertainty relation), and the
quartic oscillator P^2 + X^4 approaches its ground energy 1.0603620904 (Hioe and Montroll 1975)
from below as the level grows.

Run with: python examples/position_momentum.py   (needs the solve extra: pip install tessarin[solve])
"""

from collections.abc import Callable
from typing import TypeAlias

from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import ComplexValuedNonCommutativeSdpRelaxation, RealValuedNonCommutativeSdpRelaxation, relax
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation
Potential: TypeAlias = Callable[[NonCommutativeOperator], RealCoefficientsNonCommutativePolynomial]

QUARTIC_GROUND_ENERGY = 1.0603620904


def oscillator_relaxation(potential: Potential, level: int) -> Relaxation:
    """The relaxation of P^2 + potential(X) at `level`."""
    x, p = generate_noncommutative_variables("X", 2, hermitian=True)
    return relax([x, p], level, p * p + potential(x), rules={p * x: x * p - 1j})


if __name__ == "__main__":
    value = solve(oscillator_relaxation(lambda x: 1.0 * (x * x), 1), "minimize").value
    print(f"harmonic P^2 + X^2, level 1: bound {value} (ground energy 1)")
    for level in range(2, 7):
        value = solve(oscillator_relaxation(lambda x: 1.0 * (x * x * x * x), level), "minimize").value
        print(f"quartic P^2 + X^4, level {level}: bound {value} (ground energy {QUARTIC_GROUND_ENERGY})")
