"""solves_vs_cvxpy.py: tessarin.solve next to cvxpy with the same solver, the hand-off and symmetry reduction.

    python bench/solves_vs_cvxpy.py i3322 --level 4             # solve() with defaults vs cvxpy + SDPA, same run
    python bench/solves_vs_cvxpy.py i3322 --level 5 --no-cvxpy  # a certified bound at level 5 (size 628)
    python bench/solves_vs_cvxpy.py handoff                     # hand-off, SCS assembly and build: I3322 L6 (size 455)
    python bench/solves_vs_cvxpy.py symmetry --level 3          # chained Bell, 4 settings: with and without symmetry
    python bench/solves_vs_cvxpy.py bridge [--full]             # cvxpy's route: bridge, compilation, SCS; sizes to ~500

Needs tessarin with the solve extra (pip install .[solve]). Times are wall-clock seconds; each solve
runs in a fresh subprocess, so "peak" (its ru_maxrss) is that route's own memory, relaxation included.

i3322: the NPA relaxation of I3322 (Collins-Gisin form) solved two ways: "direct" is
``tessarin.solve.solve(relaxation)`` with default arguments (the solver chosen by size, symmetries found
by themselves, the SDP handed to the solver's own interface); "cvxpy + SDPA" is the same relaxation as
``build_problem(relaxation).problem.solve(solver="SDPA")``. The ratio is cvxpy's time over the direct
route's. The quantum value is 0.2508754 (Pal and Vertesi).

handoff: the build is get_relaxation; the hand-off is everything from the relaxation object to the
blocks and rows the solvers' interfaces take (tessarin.solve's internal SDP: the extension's export of
every PSD block in compressed-column form, the equality and inequality rows and the objective), without
symmetry reduction; "SCS A" is the solver-specific assembly that follows it for SCS (the blocks and rows
stacked into SCS's constraint matrix), shown beside it with its own share; "cvxpy" is build_problem
(the same blocks made into a cvxpy problem). Each figure is the best of five, in rounds (--rounds).
"""

import argparse
import json
import math
import platform
import re
import resource
import subprocess
import sys
import time
import warnings

QUANTUM = 0.2508754


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def i3322(level):
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
    from tessarin.relaxations import get_relaxation

    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    return get_relaxation(p + q, level, objective, substitutions={b * a: a * b for a in p for b in q})


def quartic(n, level, ball=False):
    """sum x_i^4 + a chain of products x_i x_(i+1) - sum x_i (optionally on the unit ball): a moment
    matrix of size C(n + level, level); n = 12, level 3: 455."""
    from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
    from tessarin.relaxations import get_relaxation

    x = generate_commutative_variables("x", n, real=True)
    objective = sum(v**4 for v in x) + sum(x[i] * x[i + 1] for i in range(n - 1)) - sum(x)
    constraints = [sum(v**2 for v in x) <= 1] if ball else []
    return get_relaxation(x, level, objective, operator_constraints=constraints)


def chained_bell(m, level):
    """The chained Bell expression in correlator form (+-1 observables), quantum value 2m cos(pi/2m), and
    its symmetries: signed cyclic relabelling of the settings, exchange of the parties."""
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
    from tessarin.relaxations import get_relaxation

    a = generate_noncommutative_variables("A", m, hermitian=True)
    b = generate_noncommutative_variables("B", m, starting_index=m, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    objective = sum(a[k] * b[k] for k in range(m)) + sum(a[k + 1] * b[k] for k in range(m - 1)) - a[0] * b[m - 1]
    cycle = {a[k]: a[k + 1] for k in range(m - 1)} | {a[m - 1]: -a[0]}
    cycle |= {b[k]: b[k + 1] for k in range(m - 1)} | {b[m - 1]: -b[0]}
    exchange = {a[k]: b[m - 1 - k] for k in range(m)} | {b[k]: a[m - 1 - k] for k in range(m)}
    return get_relaxation(a + b, level, objective, substitutions=rules), [cycle, exchange]


def timed(step):
    start = time.perf_counter()
    result = step()
    return result, time.perf_counter() - start


# ---------------------------------------------------------------------------
# One route per subprocess: prints one JSON line.


def route(arguments):
    warnings.filterwarnings("ignore")
    from tessarin.solve import build_problem, solve

    if arguments.problem == "i3322":
        relaxation, exact = i3322(arguments.level), QUANTUM
        options = {}
    else:
        relaxation, generators = chained_bell(4, arguments.level)
        exact = 8 * math.cos(math.pi / 8)
        options = {"symmetries": generators if arguments.route == "by hand" else False}
    record = {}
    if arguments.route == "cvxpy + SDPA":
        problem = build_problem(relaxation)
        _, seconds = timed(lambda: problem.problem.solve(solver="SDPA"))
        record = {"solver": "SDPA", "status": problem.problem.status, "value": problem.problem.value,
                  "certified": None}
    else:
        solver = arguments.solver
        solution, seconds = timed(lambda: solve(relaxation, solver=solver, **options))
        record = {"solver": solution.solver, "status": solution.status, "value": solution.value,
                  "certified": solution.certified_bound}
    record |= {"seconds": seconds, "peak": peak_mb(), "error": abs(record["value"] - exact)}
    print(json.dumps(record))


def run_route(problem, level, name, solver=None):
    command = [sys.executable, __file__, "route", "--problem", problem, "--level", str(level), "--route", name]
    if solver:
        command += ["--solver", solver]
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode:
        return {"failed": result.stderr.strip().splitlines()[-1] if result.stderr.strip() else result.returncode}
    return json.loads(result.stdout.strip().splitlines()[-1])


def show(name, record):
    if "failed" in record:
        print(f"  {name:<22} failed: {record['failed']}")
        return
    certified = "" if record["certified"] is None else f", certified {record['certified']:.9f}"
    print(f"  {name:<22} {record['solver']:<9} {record['status']:<19} {record['value']:.9f}{certified} "
          f"(|error| {record['error']:.1e}), {record['seconds']:.1f} s, peak {record['peak']:.0f} MB")
    sys.stdout.flush()


def sizes(relaxation, symmetries):
    from tessarin import _symmetry
    from tessarin.solve import _Sdp

    sdp = _Sdp(relaxation, "maximize")
    if symmetries == "auto":
        _, seconds = timed(lambda: _symmetry.reduce_automatically(sdp))
    elif symmetries:
        _, seconds = timed(lambda: _symmetry.reduce(sdp, symmetries))
    else:
        seconds = 0.0
    blocks = sorted((block.dim for block in sdp.blocks), reverse=True)
    shown = blocks if len(blocks) <= 6 else blocks[:6] + ["..."]
    return f"{sdp.size} variables, blocks {shown} (reduction {seconds:.2f} s)"


def compare_i3322(level, cvxpy):
    relaxation = i3322(level)
    print(f"I3322 level {level}, moment matrix {relaxation.moment_matrices[0].size}; quantum value {QUANTUM}")
    print(f"  as posed: {sizes(relaxation, False)}; solve() sees: {sizes(relaxation, 'auto')}")
    direct = run_route("i3322", level, "direct")
    show("solve(relaxation)", direct)
    if cvxpy:
        through = run_route("i3322", level, "cvxpy + SDPA")
        show("cvxpy + SDPA", through)
        if "failed" not in direct and "failed" not in through:
            print(f"  ratio (cvxpy + SDPA) / solve(): {through['seconds'] / direct['seconds']:.1f}x")


def symmetry(level, solver):
    relaxation, generators = chained_bell(4, level)
    print(f"chained Bell, 4 settings, level {level}: bound 8 cos(pi/8) = {8 * math.cos(math.pi / 8):.7f}")
    for name, symmetries in (("no symmetry", False), ("by hand", generators), ("automatic", "auto")):
        print(f"  {name}: {sizes(relaxation, symmetries)}")
        show(name, run_route("chained", level, name, solver))


def handoff(rounds):
    """Per problem and round: the build, the hand-off and the solver-specific assembly, each the best of
    five, and their shares of the build; the rounds show how the shares move with the machine's load."""
    from tessarin._accelerate.relaxations import _export_sdp
    from tessarin.solve import _cone_data, _Sdp, build_problem

    print("best of 5 per figure; hand-off: _Sdp(relaxation), from the relaxation to the blocks and rows the")
    print("solvers take; export: the extension's call alone (part of the hand-off); SCS A: the stacked")
    print("constraint matrix of SCS (_cone_data), made after the hand-off; cvxpy: build_problem, once")
    print(f"{'problem':<22}{'size':>6}{'build ms':>10}{'hand-off ms':>13}{'share':>8}{'export ms':>11}"
          f"{'SCS A ms':>10}{'share':>8}{'cvxpy s':>9}")
    problems = (("I3322 level 6", lambda: i3322(6)), ("quartic n=12 level 3", lambda: quartic(12, 3)))
    for _ in range(rounds):
        for name, make in problems:
            relaxation = make()
            build = min(timed(make)[1] for _ in range(5))
            best = min(timed(lambda r=relaxation: _Sdp(r, "maximize"))[1] for _ in range(5))
            export = min(timed(lambda r=relaxation: _export_sdp(r, True))[1] for _ in range(5))
            sdp = _Sdp(relaxation, "maximize")
            assembly = min(timed(lambda s=sdp: _cone_data(s, upper=False))[1] for _ in range(5))
            _, cvx = timed(lambda r=relaxation: build_problem(r))
            size = relaxation.moment_matrices[0].size
            print(f"{name:<22}{size:>6}{1e3 * build:>10.2f}{1e3 * best:>13.2f}{best / build:>8.1%}"
                  f"{1e3 * export:>11.2f}{1e3 * assembly:>10.2f}{assembly / build:>8.1%}{cvx:>9.2f}")
            sys.stdout.flush()


# ---------------------------------------------------------------------------
# cvxpy's route with SCS: what the bridge costs next to the solver


BRIDGE_PROBLEMS = {
    "quartic n=6 L3": lambda: (quartic(6, 3), "minimize"),
    "quartic n=8 L3": lambda: (quartic(8, 3), "minimize"),
    "quartic+ball n=8 L3": lambda: (quartic(8, 3, ball=True), "minimize"),
    "i3322 L4": lambda: (i3322(4), "maximize"),
    "chained m=5 L3": lambda: (chained_bell(5, 3)[0], "maximize"),
    "quartic n=8 L4": lambda: (quartic(8, 4), "minimize"),
}


def bridge(arguments):
    """For each problem: get_relaxation, build_problem (the bridge), cvxpy's compilation for SCS and SCS
    itself (capped at --iterations unless --full), and the bridge's share of the whole."""
    import cvxpy

    import tessarin
    from tessarin.solve import build_problem

    warnings.filterwarnings("ignore")
    print(f"tessarin {tessarin.__version__}, cvxpy {cvxpy.__version__}, Python {platform.python_version()}, "
          f"SCS {'to tolerance' if arguments.full else f'capped at {arguments.iterations} iterations'}")
    print(f"{'problem':<22}{'size':>6}{'vars':>8}{'relax s':>9}{'bridge s':>10}{'compile s':>11}"
          f"{'solver s':>10}{'iters':>7}{'bridge %':>10}")
    for name, make in BRIDGE_PROBLEMS.items():
        if arguments.only and not re.search(arguments.only, name):
            continue
        (relaxation, sense), relax = timed(make)
        sdp, bridge_time = timed(lambda r=relaxation, s=sense: build_problem(r, s))
        options = {} if arguments.full else {"max_iters": arguments.iterations}
        sdp.problem.solve(solver="SCS", **options)
        compile_time = sdp.problem.compilation_time
        solver = sdp.problem.solver_stats.solve_time
        iterations = sdp.problem.solver_stats.num_iters
        share = 100 * (bridge_time + compile_time) / (relax + bridge_time + compile_time + solver)
        size = max(matrix.size for matrix in relaxation.moment_matrices.values())
        print(f"{name:<22}{size:>6}{sdp.variable.size:>8}{relax:>9.3f}{bridge_time:>10.3f}{compile_time:>11.3f}"
              f"{solver:>10.2f}{iterations:>7}{share:>9.1f}%")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", nargs="?", default="i3322", choices=["i3322", "handoff", "symmetry", "bridge", "route"])
    parser.add_argument("--level", type=int, default=None)
    parser.add_argument("--solver", default=None, help="symmetry: the solver (default: chosen by size)")
    parser.add_argument("--no-cvxpy", action="store_true", help="i3322: skip cvxpy + SDPA")
    parser.add_argument("--rounds", type=int, default=3, help="handoff: rounds of measurements (default 3)")
    parser.add_argument("--iterations", type=int, default=200, help="bridge: SCS iteration cap (default 200)")
    parser.add_argument("--full", action="store_true", help="bridge: solve to SCS's default tolerance")
    parser.add_argument("--only", help="bridge: regular expression selecting problems by name")
    parser.add_argument("--problem", help=argparse.SUPPRESS)
    parser.add_argument("--route", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.what == "route":
        route(arguments)
    elif arguments.what == "handoff":
        handoff(arguments.rounds)
    elif arguments.what == "symmetry":
        symmetry(arguments.level or 3, arguments.solver)
    elif arguments.what == "bridge":
        bridge(arguments)
    else:
        compare_i3322(arguments.level or 4, not arguments.no_cvxpy)


if __name__ == "__main__":
    main()
