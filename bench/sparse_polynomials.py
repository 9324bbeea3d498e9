"""sparse_polynomials.py: dense, correlative-only and correlative + term sparse relaxations of the
sparse test functions, side by side in one run.

    python bench/sparse_polynomials.py [--sizes 10 20 100 1000] [--functions ...] [--timeout 600]

For each function (Broyden banded at order 3; Broyden tridiagonal, chained singular, generalised
Rosenbrock at order 2; and the non-commutative Broyden banded function at order 3, on hermitian
operators, sum_i g_i^2 with g_i the Broyden banded term: a sum of hermitian squares that vanishes at
a real point, so its minimum over operators is 0 too; global minimum 0) and each n, four relaxations
are built and solved with tessarin.solve's default solver:

  * dense: one moment matrix (only where its size stays below --dense-limit);
  * cliques: correlative sparsity alone, one moment matrix per clique (cliques="chordal");
  * cliques + block: with term sparsity, connected components (term_sparsity="block");
  * cliques + chordal: with term sparsity, an approximately smallest chordal extension.

More than 256 cliques (n above about 256) are held as blocks of one moment matrix, as term sparsity
holds its blocks; below that, one moment matrix per clique.

Printed per run: build seconds, solve seconds, the bound, the number of PSD blocks and the three
largest block sizes. Each run is done in a subprocess cut after --timeout seconds, so that one that
cannot finish leaves the others their figures.
"""

import argparse
import json
import math
import multiprocessing
import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))

MODES = {
    "dense": {},
    "cliques": {"cliques": "chordal"},
    "cliques + block": {"cliques": "chordal", "term_sparsity": "block"},
    "cliques + chordal": {"cliques": "chordal", "term_sparsity": "chordal"},
}


NONCOMMUTATIVE = "nc Broyden banded"


def nc_broyden_banded(n):
    """The non-commutative Broyden banded function on n hermitian operators: sum_i g_i^2 with
    g_i = 2 x_i + 5 x_i^3 + 1 - sum_{j in J_i} (x_j + x_j^2), J_i = {i-5, ..., i+1} \\ {i}."""
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    x = generate_noncommutative_variables("x", n, hermitian=True)
    f = 0.0
    for i in range(n):
        g = 2 * x[i] + 5 * x[i] * x[i] * x[i] + 1
        for j in range(max(0, i - 5), min(n, i + 2)):
            if j != i:
                g = g - x[j] - x[j] * x[j]
        f = f + g * g
    return x, f


def dense_size(name, n, order):
    if name == NONCOMMUTATIVE:
        return sum(n**k for k in range(order + 1))
    return math.comb(n + order, order)


def run(name, n, mode, queue):
    from term_sparsity import FUNCTIONS, variables

    from tessarin.relaxations import relax
    from tessarin.solve import solve

    if name == NONCOMMUTATIVE:
        order = 3
        x, f = nc_broyden_banded(n)
    else:
        function, order, _ = FUNCTIONS[name]
        x = variables(n)
        f = function(x)
    start = time.perf_counter()
    try:
        relaxation = relax(x, order, f, **MODES[mode])
    except Exception as error:  # noqa: BLE001 - reported, not raised
        queue.put({"error": f"{type(error).__name__}: {str(error)[:60]}"})
        return
    built = time.perf_counter() - start
    sizes = [m.size for m in relaxation.moment_matrices.values()]
    for matrices in relaxation.localising_moment_matrices_inequalities.values():
        sizes += [m.size for m in matrices]
    start = time.perf_counter()
    try:
        solution = solve(relaxation, "minimize")
        value, status = solution.value, solution.status
    except Exception as error:  # noqa: BLE001
        queue.put({"build": built, "sizes": sorted(sizes, reverse=True), "error": f"{type(error).__name__}"})
        return
    queue.put({"build": built, "solve": time.perf_counter() - start, "value": value, "status": status,
               "sizes": sorted(sizes, reverse=True)})


def measure(name, n, mode, timeout):
    context = multiprocessing.get_context("spawn")  # a fresh interpreter: its own peak memory and imports
    queue = context.Queue()
    process = context.Process(target=run, args=(name, n, mode, queue))
    process.start()
    process.join(timeout)
    if process.is_alive():
        process.terminate()
        process.join()
        return {"error": f"over {timeout:.0f} s"}
    return queue.get() if not queue.empty() else {"error": f"exit code {process.exitcode}"}


def main():
    from term_sparsity import FUNCTIONS

    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", type=int, nargs="+", default=[20, 100, 1000])
    parser.add_argument("--functions", nargs="+", default=list(FUNCTIONS) + [NONCOMMUTATIVE])
    parser.add_argument("--modes", nargs="+", default=list(MODES))
    parser.add_argument("--dense-limit", type=int, default=300, help="largest dense moment matrix to build")
    parser.add_argument("--timeout", type=float, default=600.0)
    parser.add_argument("--json", help="write the figures to this file")
    args = parser.parse_args()

    rows = []
    print(f"{'function':<24}{'n':>6}  {'relaxation':<19}{'build s':>9}{'solve s':>9}{'bound':>12}  "
          f"{'blocks':>7}  largest")
    for name in args.functions:
        order = 3 if name == NONCOMMUTATIVE else FUNCTIONS[name][1]
        for n in args.sizes:
            if name == "chained singular" and n % 4:
                continue
            for mode in args.modes:
                if mode == "dense" and dense_size(name, n, order) > args.dense_limit:
                    figures = {"error": f"skipped: moment matrix {dense_size(name, n, order)}"}
                else:
                    figures = measure(name, n, mode, args.timeout)
                rows.append({"function": name, "n": n, "mode": mode, **figures})
                if "build" in figures and "value" in figures:
                    sizes = figures["sizes"]
                    print(f"{name:<24}{n:>6}  {mode:<19}{figures['build']:>9.2f}{figures['solve']:>9.2f}"
                          f"{figures['value']:>12.2e}  {len(sizes):>7}  {sizes[:3]}", flush=True)
                else:
                    built = f"{figures['build']:>9.2f}" if "build" in figures else f"{'':>9}"
                    print(f"{name:<24}{n:>6}  {mode:<19}{built}  {figures['error']}", flush=True)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=1))


if __name__ == "__main__":
    main()
