"""solve_direct.py: the direct hand-off to the solvers, next to the build and next to cvxpy.

    python bench/solve_direct.py handoff          # hand-off vs build: I3322 level 6, a commutative size-500 problem
    python bench/solve_direct.py i3322 --level 4  # solve() with defaults vs cvxpy + SDPA, same run
    python bench/solve_direct.py i3322 --level 5 --solver SCS   # a certified bound at level 5
    python bench/solve_direct.py symmetry --level 3   # chained Bell m = 4: with and without symmetry

Needs tessarin with the solve extra (pip install .[solve]). Times are wall-clock seconds; "peak" is
the process's peak resident memory (ru_maxrss) after the step.
"""

import argparse
import math
import resource
import time

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import (
    generate_noncommutative_variables,
)
from tessarin.relaxations import get_relaxation
from tessarin.solve import _Sdp, build_problem, solve

QUANTUM = 0.2508754


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def i3322(level):
    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    return get_relaxation(p + q, level, objective, substitutions={b * a: a * b for a in p for b in q})


def quartic(n=9, level=3):
    """A commutative problem with a moment matrix of size C(n + 3, 3) = 220 for n = 9; n = 12: 455."""
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(v**4 for v in x) + sum(x[i] * x[i + 1] for i in range(n - 1)) - sum(x)
    return get_relaxation(x, level, objective)


def timed(step):
    start = time.perf_counter()
    result = step()
    return result, time.perf_counter() - start


def handoff():
    print(f"{'problem':<28}{'size':>6}{'build s':>10}{'hand-off s':>12}{'share':>8}{'cvxpy s':>10}")
    for name, make in (("I3322 level 6", lambda: i3322(6)), ("quartic n=12 level 3", lambda: quartic(12, 3))):
        relaxation, build = timed(make)
        sdp, direct = timed(lambda r=relaxation: _Sdp(r, "maximize"))
        _, cvx = timed(lambda r=relaxation: build_problem(r))
        size = max(block.dim for block in sdp.blocks)
        print(f"{name:<28}{size:>6}{build:>10.2f}{direct:>12.2f}{direct / build:>8.1%}{cvx:>10.2f}")


def solve_i3322(level, solver, compare):
    relaxation = i3322(level)
    solution, seconds = timed(lambda: solve(relaxation, solver=solver))
    print(f"I3322 level {level}: solve({'' if solver is None else 'solver=' + repr(solver)}) -> {solution.solver}, "
          f"{solution.status}, value {solution.value:.9f}, certified {solution.certified_bound}, "
          f"|value - {QUANTUM}| = {abs(solution.value - QUANTUM):.2e}, {seconds:.1f} s, peak {peak_mb():.0f} MB")
    if compare:
        problem = build_problem(relaxation)
        _, through = timed(lambda: problem.problem.solve(solver="SDPA"))
        print(f"cvxpy + SDPA: value {problem.problem.value:.9f}, {through:.1f} s, peak {peak_mb():.0f} MB; "
              f"ratio {through / seconds:.1f}x")


def chained_bell(m, level):
    a = generate_noncommutative_variables("A", m, hermitian=True)
    b = generate_noncommutative_variables("B", m, starting_index=m, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = sum(a[k] * b[k] for k in range(m)) + sum(a[k + 1] * b[k] for k in range(m - 1)) - a[0] * b[m - 1]
    cycle = {a[k]: a[k + 1] for k in range(m - 1)} | {a[m - 1]: -a[0]}
    cycle |= {b[k]: b[k + 1] for k in range(m - 1)} | {b[m - 1]: -b[0]}
    exchange = {a[k]: b[m - 1 - k] for k in range(m)} | {b[k]: a[m - 1 - k] for k in range(m)}
    return get_relaxation(a + b, level, objective, substitutions=rules), [cycle, exchange]


def symmetry(level, solver):
    from tessarin import _symmetry

    relaxation, generators = chained_bell(4, level)
    exact = 8 * math.cos(math.pi / 8)
    full, reduced = _Sdp(relaxation, "maximize"), _Sdp(relaxation, "maximize")
    _symmetry.reduce(reduced, generators)
    for name, sdp, options in (("without symmetry", full, {}), ("with symmetry", reduced, {"symmetries": generators})):
        solution, seconds = timed(lambda o=options: solve(relaxation, solver=solver, **o))
        print(f"chained Bell m=4 level {level} {name:<17} {sdp.size:>6} variables, blocks "
              f"{sorted((b.dim for b in sdp.blocks), reverse=True)}: {solution.solver} {solution.value:.9f} "
              f"(|error| {abs(solution.value - exact):.1e}), {solution.status}, {seconds:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["handoff", "i3322", "symmetry"])
    parser.add_argument("--level", type=int, default=4)
    parser.add_argument("--solver", default=None)
    parser.add_argument("--no-compare", action="store_true", help="skip cvxpy + SDPA")
    arguments = parser.parse_args()
    if arguments.what == "handoff":
        handoff()
    elif arguments.what == "symmetry":
        symmetry(arguments.level, arguments.solver)
    else:
        solve_i3322(arguments.level, arguments.solver, not arguments.no_compare)


if __name__ == "__main__":
    main()
