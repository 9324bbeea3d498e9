"""sparse_accuracy.py: how close to the minimum, and how honestly, each solver bounds the sparse test
functions, side by side in one run.

    python bench/sparse_accuracy.py [--sizes 20 40 100] [--functions rosenbrock chained] [--term-sparsity]

The generalised Rosenbrock and chained singular functions (global minimum 0) at order 2 with chordal
cliques (and, with --term-sparsity, term_sparsity="block") are solved by tessarin.solve's default (which
recovers from inaccurate answers), and by Clarabel, SDPA, SDPA at tight tolerances and SCS each alone.
Nothing bounds their moments: no certificate exists, and a value above 0 is no lower bound. Printed per
run: the value, the status, the seconds and the runs behind the default.
"""

import argparse
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.relaxations import relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402


def rosenbrock(x):
    return sum(100 * (x[i] - x[i - 1] ** 2) ** 2 + (1 - x[i]) ** 2 for i in range(1, len(x)))


def chained(x):
    f = 0
    for i in range(0, len(x) - 3, 2):
        f = (f + (x[i] + 10 * x[i + 1]) ** 2 + 5 * (x[i + 2] - x[i + 3]) ** 2 + (x[i + 1] - 2 * x[i + 2]) ** 4
             + 10 * (x[i] - 10 * x[i + 3]) ** 4)
    return f


FUNCTIONS = {"rosenbrock": rosenbrock, "chained": chained}
RUNS = {
    "default": {},
    "Clarabel": {"solver": "CLARABEL"},
    "SDPA": {"solver": "SDPA"},
    "SDPA tight": {"solver": "SDPA", "epsilonStar": 1e-10, "epsilonDash": 1e-10},
    "SCS": {"solver": "SCS"},
}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 40, 100])
    parser.add_argument("--functions", nargs="+", choices=sorted(FUNCTIONS), default=sorted(FUNCTIONS))
    parser.add_argument("--term-sparsity", action="store_true")
    args = parser.parse_args()
    extra = {"term_sparsity": "block"} if args.term_sparsity else {}
    print(f"{'function':<11} {'n':>4}  {'run':<11} {'value':>12}  {'status':<19} {'seconds':>7}  runs")
    for name in args.functions:
        for n in args.sizes:
            x = generate_commutative_variables("x", n, real=True)
            relaxation = relax(x, 2, FUNCTIONS[name](x), cliques="chordal", **extra)
            for run, options in RUNS.items():
                start = time.perf_counter()
                solution = solve(relaxation, "minimize", **options)
                seconds = time.perf_counter() - start
                value = "None" if solution.value is None else f"{solution.value:+.3e}"
                runs = ", ".join(f"{a.solver}{'*' if a.settings else ''} {a.status}" for a in solution.attempts)
                print(f"{name:<11} {n:>4}  {run:<11} {value:>12}  {solution.status:<19} {seconds:7.2f}  {runs}",
                      flush=True)
    print("* with settings (regularisation, tight tolerances, a time limit)")


if __name__ == "__main__":
    main()
