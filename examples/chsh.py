"""CHSH: the quantum bound of the Clauser-Horne-Shimony-Holt Bell inequality.

Two parties each measure one of two observables with outcomes +1 and -1. Local hidden variables keep
CHSH = <A0 B0> + <A0 B1> + <A1 B0> - <A1 B1> at most 2; quantum mechanics reaches Tsirelson's value
2*sqrt(2). The first level of the NPA hierarchy already gives that value, in any of the usual forms:

- correlator form: hermitian observables with A_x^2 = B_y^2 = 1;
- projector form: projectors P_x, Q_y onto the outcome +1, so that A_x = 2 P_x - 1;
- Collins-Gisin form: the same inequality in probabilities, whose quantum bound is (sqrt(2) - 1) / 2.

In all of them the two parties' operators commute, which the substitution rules B A -> A B state.

Run with: python examples/chsh.py   (needs the solve extra: pip install tessarin[solve])
"""

import math

from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeMonomial,
    NonCommutativeOperator,
    generate_noncommutative_variables,
)
from tessarin.relaxations import get_relaxation
from tessarin.solve import Solution, solve

TSIRELSON = 2 * math.sqrt(2)


def commuting(
    alice: list[NonCommutativeOperator], bob: list[NonCommutativeOperator]
) -> dict[NonCommutativeMonomial, NonCommutativeMonomial]:
    """Substitution rules that let every operator of Bob commute with every operator of Alice."""
    return {b * a: a * b for a in alice for b in bob}


def correlator_form(level: int = 1) -> Solution:
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = commuting(a, b) | {v * v: 1 for v in a + b}
    chsh = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return solve(get_relaxation(a + b, level, chsh, substitutions=rules), "maximize")


def projector_form(level: int = 1) -> Solution:
    p = generate_noncommutative_variables("P", 2, projector=True)
    q = generate_noncommutative_variables("Q", 2, starting_index=2, projector=True)
    a = [2 * v - 1 for v in p]
    b = [2 * v - 1 for v in q]
    chsh = a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]
    return solve(get_relaxation(p + q, level, chsh, substitutions=commuting(p, q)), "maximize")


def collins_gisin_form(level: int = 1) -> Solution:
    p = generate_noncommutative_variables("P", 2, projector=True)
    q = generate_noncommutative_variables("Q", 2, starting_index=2, projector=True)
    cg = p[0] * q[0] + p[0] * q[1] + p[1] * q[0] - p[1] * q[1] - p[0] - q[0]
    return solve(get_relaxation(p + q, level, cg, substitutions=commuting(p, q)), "maximize")


def main() -> None:
    print(f"{'CHSH at the first NPA level':<28}{'bound':>12}   {'Tsirelson':>12}")
    rows = [
        ("correlator form", correlator_form(), TSIRELSON),
        ("projector form", projector_form(), TSIRELSON),
        ("Collins-Gisin form", collins_gisin_form(), (math.sqrt(2) - 1) / 2),
    ]
    for name, solution, published in rows:
        print(f"  {name:<26} {solution.value:12.9f}   {published:12.9f}   ({solution.status})")


if __name__ == "__main__":
    main()
