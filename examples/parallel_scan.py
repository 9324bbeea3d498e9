"""A parallel scan: the quantum bounds of a family of Bell expressions, solved over a process pool.

The tilted CHSH expressions  I_beta = beta <A0> + <A0 B0> + <A0 B1> + <A1 B0> - <A1 B1>  (observables
with outcomes +1 and -1) have the quantum maximum sqrt(8 + 2 beta^2) for 0 <= beta < 2 (Acin, Massar
and Pironio, Phys. Rev. Lett. 108, 100402 (2012)); beta = 0 is CHSH and Tsirelson's 2 sqrt(2).

Every expression of the family lives on the same moment matrix, so the relaxation is built once, in
the parent process, and shipped to each worker when the pool starts (pickled in tessarin's compact
binary form). Each task then ships one Bell expression, a polynomial, and the worker solves the SDP
of that relaxation with the expression as its objective. The same pattern works with
concurrent.futures, multiprocessing, joblib or Dask: all of them move values between processes by
pickling.

Run with: python examples/parallel_scan.py   (needs the solve extra: pip install tessarin[solve])
"""

import math
from concurrent.futures import ProcessPoolExecutor
from typing import TypeAlias

from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import RealValuedNonCommutativeSdpRelaxation, get_relaxation

Operators: TypeAlias = list[NonCommutativeOperator]

_relaxation: RealValuedNonCommutativeSdpRelaxation  # set in each worker by _start


def scenario() -> tuple[Operators, Operators, dict[NonCommutativeMonomial, NonCommutativeMonomial | int]]:
    """The two parties' observables, with their commutation and square rules."""
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    return a, b, rules


def tilted_chsh(beta: float, a: Operators, b: Operators) -> RealCoefficientsNonCommutativePolynomial:
    return beta * a[0] + a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]


def _start(relaxation: RealValuedNonCommutativeSdpRelaxation) -> None:
    global _relaxation
    _relaxation = relaxation


def _bound(expression: RealCoefficientsNonCommutativePolynomial) -> tuple[float, str]:
    """The level-2 NPA bound of `expression` on the shipped relaxation."""
    import cvxpy as cp

    from tessarin.solve import build_problem

    sdp = build_problem(_relaxation, "maximize")
    objective = _relaxation.change_variables(expression, sdp.moment_variables)
    problem = cp.Problem(cp.Maximize(objective), sdp.problem.constraints)
    problem.solve(solver="CLARABEL")
    return problem.value, problem.status


def main(workers: int = 2) -> tuple[list[float], list[tuple[float, str]]]:
    a, b, rules = scenario()
    # Built once: the objective only fixes which moments exist, and every expression of the
    # family uses moments of the level-2 moment matrix.
    relaxation = get_relaxation(a + b, 2, tilted_chsh(1.0, a, b), substitutions=rules)
    assert isinstance(relaxation, RealValuedNonCommutativeSdpRelaxation)  # real coefficients throughout
    betas = [0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75]
    expressions = [tilted_chsh(beta, a, b) for beta in betas]
    with ProcessPoolExecutor(max_workers=workers, initializer=_start, initargs=(relaxation,)) as pool:
        results = list(pool.map(_bound, expressions))
    print("tilted CHSH at level 2      bound     sqrt(8 + 2 beta^2)")
    for beta, (value, status) in zip(betas, results):
        print(f"  beta = {beta:4.2f}          {value:.7f}      {math.sqrt(8 + 2 * beta * beta):.7f}   ({status})")
    return betas, results


if __name__ == "__main__":
    main()
