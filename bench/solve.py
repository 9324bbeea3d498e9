"""solve.py: what the solver bridge costs next to the solver, for moment matrices up to size ~500.

    python bench/solve.py                  # SCS capped at --iterations (default 200) per problem
    python bench/solve.py --full           # SCS to its default tolerance (minutes for the largest)
    python bench/solve.py --only quartic

Needs tessarin with the solve extra (pip install .[solve]). For each problem it prints the moment
matrix size and the number of real SDP variables, then the seconds spent in:

- relax:   get_relaxation;
- bridge:  tessarin.solve.build_problem, which exports every matrix and assembles one sparse
           coefficient matrix per block into a cvxpy problem;
- compile: cvxpy's compilation of that problem for SCS (the problem's compilation_time);
- solver:  SCS itself (solver_stats.solve_time), over the iterations it ran;

and the bridge's share of the whole (bridge + compile over relax + bridge + compile + solver).
Clarabel, the default solver, is not used here: an interior-point method stores the Hessian block of a
PSD cone of size n densely (n(n+1)/2 squared entries), which rules it out beyond sizes of about 100.
"""

import argparse
import platform
import re
import sys
import time
import warnings

import cvxpy

import tessarin
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation
from tessarin.solve import build_problem


def quartic(n, level, ball=False):
    """sum x_i^4 + a chain of products x_i x_(i+1) - sum x_i, optionally on the unit ball."""
    x = generate_commutative_variables("x", n, real=True)
    objective = sum(v**4 for v in x) + sum(x[i] * x[i + 1] for i in range(n - 1)) - sum(x)
    constraints = [sum(v**2 for v in x) <= 1] if ball else []
    return get_relaxation(x, level, objective, operator_constraints=constraints), "minimize"


def chained_bell(settings, level):
    """The chained Bell game in correlator form (hermitian involutions, commuting parties)."""
    a = generate_noncommutative_variables("A", settings, hermitian=True)
    b = generate_noncommutative_variables("B", settings, starting_index=settings, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = sum(a[k] * b[k] + b[k] * a[(k + 1) % settings] for k in range(settings))
    objective = objective - 2 * b[settings - 1] * a[0]
    return get_relaxation(a + b, level, objective, substitutions=rules), "maximize"


def i3322(level):
    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0]
    for i in range(3):
        for j in range(3):
            if table[i][j]:
                objective += table[i][j] * p[i] * q[j]
    return get_relaxation(p + q, level, objective, substitutions={b * a: a * b for a in p for b in q}), "maximize"


PROBLEMS = {
    "quartic n=6 L3": lambda: quartic(6, 3),
    "quartic n=8 L3": lambda: quartic(8, 3),
    "quartic+ball n=8 L3": lambda: quartic(8, 3, ball=True),
    "i3322 L4": lambda: i3322(4),
    "chained m=5 L3": lambda: chained_bell(5, 3),
    "quartic n=8 L4": lambda: quartic(8, 4),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iterations", type=int, default=200, help="SCS iteration cap (default 200)")
    parser.add_argument("--full", action="store_true", help="solve to SCS's default tolerance")
    parser.add_argument("--only", help="regular expression selecting problems by name")
    arguments = parser.parse_args()
    warnings.filterwarnings("ignore")

    print(f"tessarin {tessarin.__version__}, cvxpy {cvxpy.__version__}, Python {platform.python_version()}, "
          f"SCS {'to tolerance' if arguments.full else f'capped at {arguments.iterations} iterations'}")
    print(f"{'problem':<22}{'size':>6}{'vars':>8}{'relax s':>9}{'bridge s':>10}{'compile s':>11}"
          f"{'solver s':>10}{'iters':>7}{'bridge %':>10}")
    for name, make in PROBLEMS.items():
        if arguments.only and not re.search(arguments.only, name):
            continue
        start = time.perf_counter()
        relaxation, sense = make()
        relaxed = time.perf_counter()
        sdp = build_problem(relaxation, sense)
        built = time.perf_counter()
        options = {} if arguments.full else {"max_iters": arguments.iterations}
        sdp.problem.solve(solver="SCS", **options)
        relax, bridge = relaxed - start, built - relaxed
        compile_time = sdp.problem.compilation_time
        solver = sdp.problem.solver_stats.solve_time
        iterations = sdp.problem.solver_stats.num_iters
        share = 100 * (bridge + compile_time) / (relax + bridge + compile_time + solver)
        size = max(matrix.size for matrix in relaxation.moment_matrices.values())
        print(f"{name:<22}{size:>6}{sdp.variable.size:>8}{relax:>9.3f}{bridge:>10.3f}{compile_time:>11.3f}"
              f"{solver:>10.2f}{iterations:>7}{share:>9.1f}%")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
