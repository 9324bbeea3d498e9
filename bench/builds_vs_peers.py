"""builds_vs_peers.py: build time of tessarin's relaxations next to ncpol2sdpa's, problem by problem.

    bash bench/setup.sh                              # once: bench/.venv with ncpol2sdpa and tessarin
    bench/.venv/bin/python bench/builds_vs_peers.py  # options: --quick, --no-ncpol, --timeout S, --only RE

Both tools build the same problem: Bell scenarios in two-outcome Collins-Gisin projector form (CHSH,
I3322, chained Bell game) with the parties commuting through substitution rules B*A -> A*B, dense random
quartics in real commutative variables (with and without the ball constraint 1 - sum x_i^2 >= 0), and
dense random hermitian non-commutative quartics without rules.

Every build runs in a fresh subprocess, so the peak resident memory (ru_maxrss) belongs to that one
problem and a slow ncpol2sdpa build can be cut by a timeout. Timed for ncpol2sdpa: the construction of
SdpRelaxation and its get_relaxation call. Timed for tessarin: get_relaxation, then the export
as_row_col_data_format() of every moment and localising matrix. Building the objectives is not timed.

The sizes of the moment and localising matrices must agree, and so must the distinct moments:
tessarin's keys of the exported moment matrices against ncpol2sdpa's n_vars plus the identity (which
ncpol2sdpa keeps out of its variables). ncpol2sdpa never merges a moment with its adjoint, so in the
non-commutative problems it counts m and m^dagger twice where tessarin counts one moment; the row then
reads "ok adj" when tessarin's count equals ncpol2sdpa's after that merge, and MISMATCH otherwise.

Three more tables, each its own mode:

    bench/.venv/bin/python bench/builds_vs_peers.py --peers     # tessarin, mompy and inflation on Bell problems
    bench/.venv/bin/python bench/builds_vs_peers.py --ladder    # ns and bytes per cell, 10^3 to 10^6 moments
    bench/.venv/bin/python bench/builds_vs_peers.py --threads   # builds in two threads; one build split in two

--peers builds the Bell problems with mompy (MomentProblem.from_levels with the parties declared
commuting, state moments, operator-level deduplication) and inflation (InflationSDP at inflation level
1, "npaN" columns), each in its own subprocess, after one untimed CHSH build in the same process
(inflation compiles its numba kernels on first use). Sizes and moment counts must agree with
tessarin's. Times are CPU seconds of the process (the machine is shared); tessarin's include the export.
"""

import argparse
import dataclasses
import functools
import importlib.metadata
import itertools
import json
import operator
import os
import platform
import random
import re
import resource
import subprocess
import sys
import time

# ns per position is printed for problems with at least this many matrix positions (sum of size^2).
LARGE_PROBLEM_POSITIONS = 10_000
# Below this ncpol2sdpa time the ratio is mostly start-up cost of either tool.
MEANINGFUL_NCPOL_SECONDS = 1.0


# ----------------------------------------------------------------------------------------------------
# Problems, written once in a neutral form (words of variable indices with coefficients) and then
# translated for each tool.


@dataclasses.dataclass(frozen=True)
class Problem:
    name: str
    kind: str  # "bell", "quartic", "ncquartic"
    level: int
    params: tuple
    ncpol: bool = True  # False: too slow for ncpol2sdpa, tessarin only
    quick: bool = False  # part of the --quick subset


def bell_collins_gisin(settings_a, settings_b, correlators=(), marginals_a=(), marginals_b=(), joint=()):
    """Objective over projectors A_x, B_y (outcome 0 of each two-outcome measurement).

    Returns {word: coefficient}, where a word is a tuple of ("A", x) / ("B", y) letters. Correlators
    E(A_x, B_y) = 4 A_x B_y - 2 A_x - 2 B_y + 1 are expanded into projector terms."""
    terms = {}

    def add(word, coefficient):
        terms[word] = terms.get(word, 0.0) + coefficient

    for coefficient, x, y in correlators:
        add((("A", x), ("B", y)), 4.0 * coefficient)
        add((("A", x),), -2.0 * coefficient)
        add((("B", y),), -2.0 * coefficient)
        add((), 1.0 * coefficient)
    for coefficient, x in marginals_a:
        add((("A", x),), coefficient)
    for coefficient, y in marginals_b:
        add((("B", y),), coefficient)
    for coefficient, x, y in joint:
        add((("A", x), ("B", y)), coefficient)
    return {word: c for word, c in terms.items() if c != 0.0}


def chsh():
    # CHSH in Collins-Gisin form: P(A0B0) + P(A0B1) + P(A1B0) - P(A1B1) - P(A0) - P(B0) <= 0 classically.
    return bell_collins_gisin(
        2, 2,
        marginals_a=[(-1.0, 0)], marginals_b=[(-1.0, 0)],
        joint=[(1.0, 0, 0), (1.0, 0, 1), (1.0, 1, 0), (-1.0, 1, 1)],
    )


def i3322():
    # Collins-Gisin I3322 <= 0 classically.
    return bell_collins_gisin(
        3, 3,
        marginals_a=[(-1.0, 0)], marginals_b=[(-2.0, 0), (-1.0, 1)],
        joint=[(1.0, 0, 0), (1.0, 0, 1), (1.0, 0, 2), (1.0, 1, 0), (1.0, 1, 1), (-1.0, 1, 2),
               (1.0, 2, 0), (-1.0, 2, 1)],
    )


def chained(m):
    # Chained Bell game with m settings: sum_k E(A_k,B_k) + sum_k E(A_k+1,B_k) - E(A_0,B_m-1).
    correlators = [(1.0, k, k) for k in range(m)]
    correlators += [(1.0, k + 1, k) for k in range(m - 1)]
    correlators.append((-1.0, 0, m - 1))
    return bell_collins_gisin(m, m, correlators=correlators)


BELL = {"chsh": (2, chsh), "i3322": (3, i3322)}


def bell_objective(problem):
    family = problem.params[0]
    if family == "chained":
        m = problem.params[1]
        return m, m, chained(m)
    settings, build = BELL[family]
    return settings, settings, build()


def rounded_coefficient(rng):
    return round(rng.uniform(-1.0, 1.0), 3)


def commutative_quartic(n):
    """Dense quartic in n commutative variables: every monomial of degree <= 4, fixed seed."""
    rng = random.Random(f"quartic-{n}")
    terms = {}
    for degree in range(5):
        for word in itertools.combinations_with_replacement(range(n), degree):
            terms[word] = rounded_coefficient(rng)
    return terms


def noncommutative_hermitian_quartic(n):
    """P + P^dagger for a dense P over n hermitian operators: every word of length <= 4, fixed seed."""
    rng = random.Random(f"ncquartic-{n}")
    terms = {}
    for degree in range(5):
        for word in itertools.product(range(n), repeat=degree):
            coefficient = rounded_coefficient(rng)
            for w in (word, word[::-1]):
                terms[w] = terms.get(w, 0.0) + coefficient
    return {w: c for w, c in terms.items() if c != 0.0}


def all_problems():
    problems = []
    for level in range(1, 6):
        problems.append(Problem(f"chsh L{level}", "bell", level, ("chsh",), quick=level <= 3))
    for level in range(1, 6):
        problems.append(Problem(f"i3322 L{level}", "bell", level, ("i3322",), ncpol=level <= 4,
                                quick=level <= 2))
    for m, level in ((4, 2), (4, 3), (5, 2), (5, 3), (5, 4)):
        problems.append(Problem(f"chained m={m} L{level}", "bell", level, ("chained", m),
                                ncpol=level <= 3, quick=(m, level) == (4, 2)))
    for ball in (False, True):
        for n in (4, 6, 8, 10, 12):
            name = f"quartic{'+ball' if ball else ''} n={n} L2"
            problems.append(Problem(name, "quartic", 2, (n, ball), quick=n <= 6))
    for n in (2, 3, 4):
        for level in (2, 3):
            problems.append(Problem(f"ncquartic n={n} L{level}", "ncquartic", level, (n,),
                                    quick=(n, level) in ((2, 2), (3, 2))))
    return problems


# ----------------------------------------------------------------------------------------------------
# Measuring, inside a worker subprocess.


def max_rss_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB on Linux


def tessarin_inputs(problem):
    """(variables, objective, keyword arguments) of get_relaxation for the problem."""
    from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    def polynomial(terms, letter):
        # Constants last, so the running sum is a polynomial from its first term on.
        total = None
        for word, coefficient in sorted(terms.items(), key=lambda item: len(item[0]) == 0):
            term = coefficient * functools.reduce(operator.mul, map(letter, word)) if word else coefficient
            total = term if total is None else total + term
        return total

    if problem.kind == "bell":
        settings_a, settings_b, terms = bell_objective(problem)
        a = generate_noncommutative_variables("A", settings_a, projector=True)
        b = generate_noncommutative_variables("B", settings_b, projector=True)
        parties = {"A": a, "B": b}
        objective = polynomial(terms, lambda letter: parties[letter[0]][letter[1]])
        substitutions = {b_j * a_i: a_i * b_j for a_i in a for b_j in b}
        return a + b, objective, {"substitutions": substitutions}
    if problem.kind == "quartic":
        n, ball = problem.params
        x = generate_commutative_variables("x", n, real=True)
        objective = polynomial(commutative_quartic(n), x.__getitem__)
        kwargs = {}
        if ball:
            kwargs["operator_constraints"] = [1.0 - polynomial({(i, i): 1.0 for i in range(n)}, x.__getitem__) >= 0]
        return x, objective, kwargs
    if problem.kind == "ncquartic":
        (n,) = problem.params
        ops = generate_noncommutative_variables("X", n, hermitian=True)
        return ops, polynomial(noncommutative_hermitian_quartic(n), ops.__getitem__), {}
    raise ValueError(problem.kind)


def measure_tessarin(problem):
    from tessarin.relaxations import get_relaxation

    variables, objective, kwargs = tessarin_inputs(problem)
    rss_before = max_rss_kib()
    cpu_start = time.process_time()
    start = time.perf_counter()
    relaxation = get_relaxation(variables, problem.level, objective, **kwargs)
    built = time.perf_counter()
    moments = 0
    sizes = []
    for matrix in relaxation.moment_matrices.values():
        moments += len(matrix.as_row_col_data_format())
        sizes.append(matrix.size)
    localising_sizes = []
    for name in ("localising_moment_matrices_equalities", "localising_moment_matrices_inequalities"):
        for matrices in getattr(relaxation, name).values():
            for matrix in matrices:
                matrix.as_row_col_data_format()
                localising_sizes.append(matrix.size)
    done = time.perf_counter()
    cpu_done = time.process_time()
    return {
        "seconds": done - start,
        "cpu_seconds": cpu_done - cpu_start,
        "build_seconds": built - start,
        "export_seconds": done - built,
        "sizes": sizes,
        "localising_sizes": localising_sizes,
        "moments": moments,
        "rss_kib": max_rss_kib(),
        "rss_before_kib": rss_before,
    }


def ncpol_inputs(problem):
    """(variables, objective, substitutions, inequalities) for ncpol2sdpa."""
    import sympy
    from ncpol2sdpa import (
        flatten,
        generate_measurements,
        generate_operators,
        generate_variables,
        projective_measurement_constraints,
    )

    def polynomial(terms, letter):
        return sympy.Add(*(coefficient * sympy.Mul(*map(letter, word)) for word, coefficient in terms.items()))

    if problem.kind == "bell":
        settings_a, settings_b, terms = bell_objective(problem)
        # Two outcomes per setting: one projector each, A[x][0] and B[y][0], hermitian projectors.
        a = generate_measurements([2] * settings_a, "A")
        b = generate_measurements([2] * settings_b, "B")
        parties = {"A": [m[0] for m in a], "B": [m[0] for m in b]}
        objective = polynomial(terms, lambda letter: parties[letter[0]][letter[1]])
        return flatten([a, b]), objective, projective_measurement_constraints(a, b), []
    if problem.kind == "quartic":
        n, ball = problem.params
        x = generate_variables("x", n, commutative=True)
        objective = polynomial(commutative_quartic(n), x.__getitem__)
        inequalities = [1 - sympy.Add(*(xi ** 2 for xi in x))] if ball else []
        return x, objective, {}, inequalities
    if problem.kind == "ncquartic":
        (n,) = problem.params
        ops = generate_operators("X", n, hermitian=True)
        return ops, polynomial(noncommutative_hermitian_quartic(n), ops.__getitem__), {}, []
    raise ValueError(problem.kind)


def adjoint_merged_count(sdp):
    """ncpol2sdpa's moments once each is merged with its (rewritten) adjoint.

    ncpol2sdpa gives a new variable to every distinct monomial of the upper triangle, so m and m^dagger
    stay two variables when both stand there (A0*A1 and A1*A0 from level 2 on); tessarin keeps one."""
    from ncpol2sdpa.nc_utils import apply_substitutions

    index = sdp.monomial_index
    parent = {k: k for k in index.values()}

    def root(k):
        while parent[k] != k:
            parent[k] = parent[parent[k]]
            k = parent[k]
        return k

    for monomial, k in index.items():
        adjoint = apply_substitutions(monomial.adjoint(), sdp.substitutions)
        if adjoint in index:
            parent[root(k)] = root(index[adjoint])
    return len({root(k) for k in parent})


def measure_ncpol(problem):
    from ncpol2sdpa import SdpRelaxation

    variables, objective, substitutions, inequalities = ncpol_inputs(problem)
    rss_before = max_rss_kib()
    cpu_start = time.process_time()
    start = time.perf_counter()
    sdp = SdpRelaxation(variables, verbose=0)
    sdp.get_relaxation(problem.level, objective=objective, substitutions=substitutions,
                       inequalities=inequalities)
    done = time.perf_counter()
    cpu_done = time.process_time()
    blocks = [int(s) for s in sdp.block_struct]
    return {
        "seconds": done - start,
        "cpu_seconds": cpu_done - cpu_start,
        "sizes": blocks[:1],
        "localising_sizes": blocks[1:],
        "moments": int(sdp.n_vars) + 1,  # plus the identity, which ncpol2sdpa keeps as a constant
        "moments_adjoint_merged": adjoint_merged_count(sdp) + 1,
        "n_vars": int(sdp.n_vars),
        "rss_kib": max_rss_kib(),
        "rss_before_kib": rss_before,
    }


def bell_settings(problem):
    settings_a, settings_b, _ = bell_objective(problem)
    return settings_a, settings_b


def measure_mompy(problem):
    from MoMPy import MomentProblem, OperatorSet

    def build(settings_a, settings_b, level):
        ops = OperatorSet()
        a = ops.add_family(settings_a, idempotent=True)
        b = ops.add_family(settings_b, idempotent=True)
        ops.declare_commuting(a, b)
        relaxation = MomentProblem.from_levels(list(a) + list(b), level, algebra=ops.algebra(), dim=1,
                                               cyclicity=False, dedupe="operators")
        return relaxation.n, relaxation.build()

    build(2, 2, 1)
    start, cpu_start = time.perf_counter(), time.process_time()
    size, matrix = build(*bell_settings(problem), problem.level)
    seconds, cpu_seconds = time.perf_counter() - start, time.process_time() - cpu_start
    # Its SDP variables, the identity's included: tessarin's distinct moments.
    return {"seconds": seconds, "cpu_seconds": cpu_seconds, "sizes": [size], "moments": int(matrix.n_variables),
            "rss_kib": max_rss_kib()}


def measure_inflation(problem):
    import warnings

    from inflation import InflationProblem, InflationSDP

    def build(settings_a, settings_b, level):
        scenario = InflationProblem(dag={"h": ["A", "B"]}, outcomes_per_party=[2, 2],
                                    settings_per_party=[settings_a, settings_b], inflation_level_per_source=[1])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            sdp = InflationSDP(scenario)
            sdp.generate_relaxation(f"npa{level}")
        return sdp

    build(2, 2, 1)
    start, cpu_start = time.perf_counter(), time.process_time()
    sdp = build(*bell_settings(problem), problem.level)
    seconds, cpu_seconds = time.perf_counter() - start, time.process_time() - cpu_start
    return {"seconds": seconds, "cpu_seconds": cpu_seconds, "sizes": [int(sdp.n_columns)],
            "moments": len(sdp.moments), "rss_kib": max_rss_kib()}


MEASURES = {"tessarin": "measure_tessarin", "ncpol": "measure_ncpol", "mompy": "measure_mompy",
            "inflation": "measure_inflation"}


RESULT_MARK = "RESULT "


def worker(tool, name):
    problem = {p.name: p for p in all_problems()}[name]
    try:
        result = globals()[MEASURES[tool]](problem)
    except Exception as error:  # reported in the table, the run goes on
        result = {"error": f"{type(error).__name__}: {error}"}
    print(RESULT_MARK + json.dumps(result), flush=True)


# ----------------------------------------------------------------------------------------------------
# Driving the workers and printing the table.


def run_worker(tool, problem, timeout):
    command = [sys.executable, os.path.abspath(__file__), "--worker", tool, problem.name]
    try:
        completed = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"timeout": timeout}
    for line in reversed(completed.stdout.splitlines()):
        if line.startswith(RESULT_MARK):
            return json.loads(line[len(RESULT_MARK):])
    tail = (completed.stderr.strip().splitlines() or ["no output"])[-1]
    return {"error": f"worker exited with {completed.returncode}: {tail}"}


def tessarin_unavailable():
    """None when tessarin's get_relaxation can be called, else why not."""
    try:
        from tessarin.relaxations import get_relaxation  # noqa: F401
    except (ImportError, AttributeError) as error:
        return f"{type(error).__name__}: {error}"
    return None


def package_version(name):
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def load_average():
    try:
        return " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        return "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def fmt_seconds(result):
    if result is None:
        return "-"
    if "timeout" in result:
        return f">{result['timeout']:g}"
    if "error" in result:
        return "error"
    if "unavailable" in result:
        return "n/a"
    s = result["seconds"]
    return f"{s:.4f}" if s < 1 else f"{s:.2f}" if s < 100 else f"{s:.0f}"


def ok(result):
    return result is not None and "seconds" in result


def positions(result):
    return sum(s * s for s in result["sizes"] + result["localising_sizes"])


def row_cells(problem, tes, nc):
    reference = tes if ok(tes) else nc if ok(nc) else None
    if reference:
        size = "+".join(str(s) for s in reference["sizes"])
        if reference["localising_sizes"]:
            size += " |" + ",".join(str(s) for s in reference["localising_sizes"])
    else:
        size = "-"
    if ok(tes) and ok(nc):
        same_sizes = (tes["sizes"] == nc["sizes"]
                      and sorted(tes["localising_sizes"]) == sorted(nc["localising_sizes"]))
        if same_sizes and tes["moments"] == nc["moments"]:
            check = "ok"
        elif same_sizes and tes["moments"] == nc["moments_adjoint_merged"]:
            check = "ok adj"
        else:
            check = "MISMATCH"
        ratio = nc["seconds"] / tes["seconds"] if tes["seconds"] > 0 else float("inf")
        ratio_text = f"{ratio:.1f}x"
        if nc["seconds"] <= MEANINGFUL_NCPOL_SECONDS:
            ratio_text = f"({ratio_text})"
    else:
        check, ratio_text = "-", "-"

    def mib(kib):
        return f"{kib / 1024:.0f}"

    tes_mem = f"{mib(tes['rss_kib'])} (+{mib(tes['rss_kib'] - tes['rss_before_kib'])})" if ok(tes) else "-"
    nc_mem = mib(nc["rss_kib"]) if ok(nc) else "-"
    ns_cells = []
    for result in (tes, nc):
        if ok(result) and positions(result) >= LARGE_PROBLEM_POSITIONS:
            ns_cells.append(f"{result['seconds'] * 1e9 / positions(result):.0f}")
        else:
            ns_cells.append("")
    return [problem.name, size,
            str(tes["moments"]) if ok(tes) else "-",
            str(nc["moments"]) if ok(nc) else "-",
            str(nc["moments_adjoint_merged"]) if ok(nc) else "-",
            fmt_seconds(nc), fmt_seconds(tes), ratio_text, tes_mem, nc_mem, *ns_cells, check]


HEADER = ["problem", "size |loc", "mom t", "mom n", "mom n~", "ncpol s", "tessarin s", "n/t",
          "t MiB (+build)", "n MiB", "t ns/pos", "n ns/pos", "check"]
WIDTHS = [21, 11, 6, 6, 6, 8, 10, 9, 14, 6, 8, 8, 8]
RIGHT = [False] + [True] * 11 + [False]


def format_row(cells):
    parts = []
    for cell, width, right in zip(cells, WIDTHS, RIGHT, strict=True):
        parts.append(cell.rjust(width) if right else cell.ljust(width))
    return "  ".join(parts).rstrip()


PEER_PROBLEMS = ["chsh L3", "i3322 L2", "i3322 L3", "i3322 L4", "chained m=4 L2", "chained m=4 L3", "chained m=5 L2"]


def run_peers(args):
    """tessarin, mompy and inflation on the Bell problems, side by side in one run."""
    problems = {p.name: p for p in all_problems()}
    print(f"python {platform.python_version()}, tessarin {package_version('tessarin')}, "
          f"mompy {package_version('MoMPy')}, inflation {package_version('inflation')}")
    print(f"{os.cpu_count()} cores, {cpu_model()}, load average {load_average()} at start; CPU seconds")
    print()
    tools = ["tessarin", "mompy", "inflation"]
    print(f"{'problem':<14} {'size':>5} {'moments':>8} {'check':>8} " + " ".join(f"{t + ' s':>12}" for t in tools)
          + f" {'peer/t':>9}")
    for name in PEER_PROBLEMS if not args.only else [n for n in PEER_PROBLEMS if re.search(args.only, n)]:
        results = {tool: run_worker(tool, problems[name], args.timeout) for tool in tools}
        tes = results["tessarin"]
        agree = all(r.get("sizes", [None])[0] == tes.get("sizes", [0])[0] and r.get("moments") == tes.get("moments")
                    for r in results.values() if "cpu_seconds" in r)
        cells = []
        for tool in tools:
            r = results[tool]
            cells.append(f"{r['cpu_seconds']:.4f}" if "cpu_seconds" in r else
                         ("timeout" if "timeout" in r else "error"))
        peers = [results[t]["cpu_seconds"] for t in tools[1:] if "cpu_seconds" in results[t]]
        ratio = f"{min(peers) / tes['cpu_seconds']:.0f}x" if peers and "cpu_seconds" in tes else "-"
        print(f"{name:<14} {tes.get('sizes', ['?'])[0]:>5} {tes.get('moments', '?'):>8} "
              f"{'ok' if agree else 'MISMATCH':>8} " + " ".join(f"{c:>12}" for c in cells) + f" {ratio:>9}",
              flush=True)
        for tool, r in results.items():
            if "error" in r:
                print(f"  note: {tool}: {r['error']}")
    print(f"\npeer/t: the fastest peer's CPU time over tessarin's (build and export). "
          f"load average {load_average()} at the end")


def bell_variables(settings):
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

    a = generate_noncommutative_variables("A", settings, projector=True)
    b = generate_noncommutative_variables("B", settings, projector=True, starting_index=settings)
    return a + b, a[0] * b[0], {"substitutions": {bj * ai: ai * bj for ai in a for bj in b}}


def quartic_variables(n):
    from tessarin.polynomials.commutative_polynomials import generate_commutative_variables

    x = generate_commutative_variables("x", n, real=True)
    return x, x[0] * x[1], {}


LADDER = [("chained 4 L3", bell_variables, 4, 3), ("i3322 L4", bell_variables, 3, 4),
          ("quartic 10 L3", quartic_variables, 10, 3), ("chained 5 L3", bell_variables, 5, 3),
          ("quartic 16 L3", quartic_variables, 16, 3), ("i3322 L5", bell_variables, 3, 5),
          ("quartic 20 L3", quartic_variables, 20, 3), ("chained 5 L4", bell_variables, 5, 4)]


def run_ladder(args):
    """tessarin's build per upper-triangle cell of the moment matrix, from 10^3 to 10^6 moments."""
    from tessarin.relaxations import get_relaxation

    print(f"tessarin {package_version('tessarin')}, {os.cpu_count()} cores, load average {load_average()} at start")
    print("build: get_relaxation, best of 3, CPU time of the thread; B/cell: sys.getsizeof of the moment matrix\n")
    print(f"{'case':<14} {'size':>5} {'moments':>8} {'cells':>10} {'build s':>8} {'ns/cell':>8} {'B/cell':>7}")
    for name, make, parameter, level in LADDER:
        if args.only and not re.search(args.only, name):
            continue
        variables, objective, kwargs = make(parameter)
        best = float("inf")
        for _ in range(3):
            start = time.thread_time()
            relaxation = get_relaxation(variables, level, objective, **kwargs)
            best = min(best, time.thread_time() - start)
            matrix = relaxation.moment_matrices[0]
        cells = matrix.size * (matrix.size + 1) // 2
        moments = len(matrix.as_row_col_data_format())
        print(f"{name:<14} {matrix.size:>5} {moments:>8} {cells:>10} {best:>8.3f} {best * 1e9 / cells:>8.1f} "
              f"{sys.getsizeof(matrix) / cells:>7.1f}", flush=True)
        del relaxation, matrix
    print(f"\nload average {load_average()} at the end")


def run_threads(args):
    """Builds in two threads against one, and one large build split across two threads (wall time)."""
    import threading

    from tessarin.relaxations import get_relaxation, set_build_threads

    def best_of(runs, body):
        best = float("inf")
        for _ in range(runs):
            start = time.perf_counter()
            body()
            best = min(best, time.perf_counter() - start)
        return best

    print(f"tessarin {package_version('tessarin')}, {os.cpu_count()} cores, load average {load_average()} at start")
    print("wall time, best of 3; the figures need an idle machine\n")
    print(f"{'two builds at once':<22} {'builds':>6} {'1 thread s':>10} {'2 threads s':>11} {'throughput':>10}")
    for name, settings, level, rounds in (("i3322 L4", 3, 4, 20), ("chained 5 L3", 5, 3, 10),
                                          ("chained 5 L4", 5, 4, 2)):
        variables, objective, kwargs = bell_variables(settings)

        def build():
            get_relaxation(variables, level, objective, **kwargs)

        def serial():
            for _ in range(rounds):
                build()

        def parallel():
            workers = [threading.Thread(target=lambda: [build() for _ in range(rounds // 2)]) for _ in range(2)]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()

        one, two = best_of(3, serial), best_of(3, parallel)
        print(f"{name:<22} {rounds:>6} {one:>10.3f} {two:>11.3f} {one / two:>9.2f}x", flush=True)
    print(f"\n{'one build, rows split':<22} {'1 thread s':>10} {'2 threads s':>11} {'speed-up':>10}")
    variables, objective, kwargs = bell_variables(5)
    times = []
    for threads in (1, 2):
        previous = set_build_threads(threads)
        times.append(best_of(3, lambda: get_relaxation(variables, 4, objective, **kwargs)))
        set_build_threads(previous)
    print(f"{'chained 5 L4':<22} {times[0]:>10.3f} {times[1]:>11.3f} {times[0] / times[1]:>9.2f}x")
    print(f"\nload average {load_average()} at the end")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="run a small subset of the problems")
    parser.add_argument("--no-ncpol", action="store_true", help="skip ncpol2sdpa")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds allowed to each ncpol2sdpa build (default 300)")
    parser.add_argument("--only", metavar="REGEX", help="run the problems whose name matches")
    parser.add_argument("--json", metavar="PATH", help="also write every measurement to PATH")
    parser.add_argument("--peers", action="store_true", help="tessarin, mompy and inflation on Bell problems")
    parser.add_argument("--ladder", action="store_true", help="tessarin's ns and bytes per cell, 10^3 to 10^6 moments")
    parser.add_argument("--threads", action="store_true", help="builds in two threads; one build split in two")
    parser.add_argument("--worker", nargs=2, metavar=("TOOL", "PROBLEM"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        worker(*args.worker)
        return
    if args.peers or args.ladder or args.threads:
        for wanted, run in ((args.peers, run_peers), (args.ladder, run_ladder), (args.threads, run_threads)):
            if wanted:
                run(args)
                print()
        return

    problems = [p for p in all_problems() if (p.quick or not args.quick)]
    if args.only:
        problems = [p for p in problems if re.search(args.only, p.name)]

    unavailable = tessarin_unavailable()
    print(f"python {platform.python_version()}, tessarin {package_version('tessarin')}, "
          f"ncpol2sdpa {package_version('ncpol2sdpa')}, sympy {package_version('sympy')}, "
          f"numpy {package_version('numpy')}")
    print(f"{os.cpu_count()} cores, {cpu_model()}, load average {load_average()} at start")
    if unavailable:
        print(f"tessarin column unavailable: get_relaxation cannot be imported ({unavailable})")
    print()
    print(format_row(HEADER))
    print(format_row(["-" * w for w in WIDTHS]))

    notes = []
    records = []
    for problem in problems:
        tes = {"unavailable": unavailable} if unavailable else run_worker("tessarin", problem, args.timeout)
        if args.no_ncpol or not problem.ncpol:
            nc = None
        else:
            nc = run_worker("ncpol", problem, args.timeout)
        print(format_row(row_cells(problem, tes, nc)), flush=True)
        for tool, result in (("tessarin", tes), ("ncpol2sdpa", nc)):
            if result and "error" in result:
                notes.append(f"{problem.name}, {tool}: {result['error']}")
        records.append({"problem": problem.name, "level": problem.level, "tessarin": tes, "ncpol2sdpa": nc})

    print()
    print(f"load average {load_average()} at the end (times are wall-clock: other work on the machine "
          "inflates them)")
    print("size |loc: moment matrix size | localising matrix sizes.  mom t: distinct moments of tessarin "
          "(keys of the exported moment matrices).")
    print("mom n: ncpol2sdpa's n_vars + 1 (the identity).  mom n~: the same once every moment is merged "
          "with its adjoint, as tessarin does;")
    print("  check 'ok adj' means the sizes agree and tessarin's count equals mom n~ (ncpol2sdpa keeps m "
          "and m^dagger apart when both stand in the upper triangle).")
    print("n/t: ncpol2sdpa time over tessarin time; in parentheses where ncpol2sdpa takes under "
          f"{MEANINGFUL_NCPOL_SECONDS:g} s (start-up costs dominate).")
    print("t MiB: peak RSS of tessarin's process (growth during build and export).  n MiB: peak RSS of "
          "ncpol2sdpa's process.")
    print(f"ns/pos: build time per position of all matrices (sum of size^2), for problems of at least "
          f"{LARGE_PROBLEM_POSITIONS} positions.")
    for note in notes:
        print("note:", note)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(records, out, indent=1)


if __name__ == "__main__":
    main()
