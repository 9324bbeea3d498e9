"""Bell scenarios with projective measurements: CHSH at NPA level "1 + AB" and CGLMP with three outcomes.

BellScenario builds the projectors of every measurement in the Collins-Gisin form (the last outcome
of each measurement is 1 minus the others), with the rules that make projectors of one measurement
orthogonal and the parties commute; probabilities p(ab|xy) and correlators are polynomials of them,
so an inequality is written as it is printed. Published values: Tsirelson's bound 2*sqrt(2) for CHSH
with a moment matrix of size 9 at "1 + AB"; 2.914854 for CGLMP with three outcomes (Collins, Gisin,
Linden, Massar and Popescu 2002; Navascues, Pironio and Acin 2008), with moment matrices of size 25
at "1 + AB" and 41 at level 2.

Run with: python examples/bell_scenarios.py   (needs the solve extra: pip install tessarin[solve])
"""

import math
from typing import TypeAlias

from tessarin.algebras import BellScenario
from tessarin.polynomials.noncommutative_polynomials import RealCoefficientsNonCommutativePolynomial
from tessarin.relaxations import ComplexValuedNonCommutativeSdpRelaxation, RealValuedNonCommutativeSdpRelaxation, relax
from tessarin.solve import solve

Relaxation: TypeAlias = RealValuedNonCommutativeSdpRelaxation | ComplexValuedNonCommutativeSdpRelaxation


def chsh_relaxation() -> Relaxation:
    s = BellScenario([[2, 2], [2, 2]])
    E = s.correlator
    return relax(s.variables, "1 + AB", E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1), rules=s.rules, parties=s.parties)


def cglmp_expression(s: BellScenario) -> RealCoefficientsNonCommutativePolynomial | float:
    """CGLMP for three outcomes in probability form, over a scenario s of two parties with two
    settings of three outcomes each."""
    def p(a: int, b: int, x: int, y: int) -> RealCoefficientsNonCommutativePolynomial | float:
        return s.probability((a % 3, b % 3), (x, y))

    expression: RealCoefficientsNonCommutativePolynomial | float = 0.0
    for j in range(3):
        expression = (expression + p(j, j, 0, 0) + p(j, j + 1, 1, 0) + p(j, j, 1, 1) + p(j, j, 0, 1)
                      - p(j, j + 1, 0, 0) - p(j, j, 1, 0) - p(j, j + 1, 1, 1) - p(j + 1, j, 0, 1))
    return expression


def cglmp_relaxation(level: int | str) -> Relaxation:
    s = BellScenario([[3, 3], [3, 3]])
    return relax(s.variables, level, cglmp_expression(s), rules=s.rules, parties=s.parties)


if __name__ == "__main__":
    relaxation = chsh_relaxation()
    print(f"CHSH at 1 + AB      size {relaxation.moment_matrices[0].size:3d}   "
          f"bound {solve(relaxation, 'maximize').value:.9f}   published {2 * math.sqrt(2):.9f}")
    for level in ("1 + AB", 2):
        relaxation = cglmp_relaxation(level)
        print(f"CGLMP at {level!s:<10} size {relaxation.moment_matrices[0].size:3d}   "
              f"bound {solve(relaxation, 'maximize').value:.9f}   published 2.914854")
