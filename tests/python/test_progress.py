"""Progress of long work: the solvers' iteration lines, the reports through logging, the quiet default."""

import logging
import math
import os
import re
import threading
import time

import pytest

from tessarin import _progress


@pytest.mark.parametrize(("solver", "line", "expected"), [
    ("CLARABEL", "  3  -2.8284e+00  -2.8285e+00  2.52e-05  1.02e-06  4.44e-07  1.00e-08  1.1e-05  9.9e-01", (3, 2.52e-05)),
    ("CLARABEL", "  0  -0.0000e+00  -4.0000e+00  4.00e+00  1.0e+00  1.0e+00  1.0e+00  1.0e+00  ------", (0, 4.0)),
    ("CLARABEL", "iter    pcost        dcost       gap       pres      dres      k/t        \u03bc       step", None),
    ("SCS", "   250| 1.23e-04  5.10e-05  2.00e-06 -2.83e+00  1.00e-01  1.47e-02 ", (250, 2e-06)),
    ("SCS", " iter | pri res | dua res |   gap   |   obj   |  scale  | time (s)", None),
    ("SDPA", " 12 1.0e-04 1.2e-10 3.4e-11 -2.8284e+00 -2.8286e+00 9.0e-01 9.0e-01 1.00e-01", (12, 2e-4 / 2.8285)),
    ("SDPA", "phase.value  = pdOPT", None),
    ("MOSEK", "  3  -2.8e+00  -2.8e+00  2.5e-05 ", None),
])
def test_solver_lines(solver, line, expected):
    found = _progress.parse_line(solver, line)
    if expected is None:
        assert found is None
    else:
        assert found[0] == expected[0] and found[1] == pytest.approx(expected[1], rel=1e-3)


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while not predicate() and time.monotonic() < end:
        time.sleep(0.02)
    return predicate()


def test_reports_after_the_delay(caplog):
    logger = logging.getLogger("tessarin.test_progress")
    caplog.set_level(logging.INFO, logger.name)
    with _progress.Progress(logger, "solve", delay=0.0, interval=0.05) as progress:
        progress.phase("solving with SDPA")
        progress.update(iteration=7, gap=1.5e-3)
        assert wait_for(lambda: any("iteration 7" in r.message for r in caplog.records))
    messages = [r.message for r in caplog.records]
    assert any(m.startswith("solve: solving with SDPA, iteration 7, gap 1.5e-03, ") and m.endswith(" s elapsed")
               for m in messages)
    assert messages[-1].startswith("solve: done in ")


def test_quiet_by_default(caplog):
    logger = logging.getLogger("tessarin.test_progress_quiet")
    logger.setLevel(logging.WARNING)
    with _progress.Progress(logger, "solve", delay=0.0) as progress:
        assert not progress.active and _progress.current() is None
        progress.phase("anything")
    assert caplog.records == []
    # Enabled, short work reports nothing.
    caplog.set_level(logging.INFO, logger.name)
    with _progress.Progress(logger, "solve", delay=30.0) as progress:
        assert progress.active and _progress.current() is progress
    assert _progress.current() is None
    assert caplog.records == []


@pytest.mark.parametrize("echo", [False, True])
def test_solver_output_parsed(capfd, echo):
    logger = logging.getLogger("tessarin.test_progress_parse")
    with _progress.Progress(logger, "solve", bar=True, delay=60.0) as progress:
        with _progress.solver_output("SCS", echo) as verbose:
            assert verbose
            os.write(1, b" iter | pri res | dua res |   gap   |   obj\n")
            os.write(1, b"   250| 1.23e-04  5.10e-05  2.00e-06 -2.83e+00  1.00e-01  1.47e-02 \n")
        assert progress.iteration == 250 and progress.gap == pytest.approx(2e-6)
    out = capfd.readouterr().out
    assert ("250|" in out) == echo
    # Without a progress that reports, nothing is redirected.
    with _progress.solver_output("SCS", False) as verbose:
        assert not verbose


def test_short_solve_prints_nothing(capfd, caplog, monkeypatch):
    pytest.importorskip("cvxpy", reason="the solve extra is not installed")
    # Short work, however loaded the machine: the reports would start after an hour.
    monkeypatch.setattr(_progress.Progress.__init__, "__kwdefaults__",
                        _progress.Progress.__init__.__kwdefaults__ | {"delay": 3600.0})
    from tessarin.algebras import BellScenario
    from tessarin.relaxations import relax
    from tessarin.solve import solve

    chsh = BellScenario([[2, 2], [2, 2]])
    E = chsh.correlator
    relaxation = relax(chsh.variables, 1, E(0, 0) + E(0, 1) + E(1, 0) - E(1, 1), rules=chsh.rules)
    caplog.set_level(logging.INFO, "tessarin.solve")
    for solver in ("CLARABEL", "SCS"):
        # The solver's log is parsed here (INFO is on) and must not reach the output.
        solution = solve(relaxation, solver=solver, progress=True)
        assert solution.value == pytest.approx(2 * 2**0.5, abs=1e-4)
    captured = capfd.readouterr()
    assert captured.out == "" and captured.err == ""
    # The runs themselves are logged (one record per attempt); no progress report is.
    assert [r for r in caplog.records if r.name == "tessarin.solve" and r.module == "_progress"] == []


# Pauli strings of weight at most 3 on n qubits: the generating set of level 3 of the Pauli algebra.
def pauli_level_3(n):
    return sum(math.comb(n, k) * 3**k for k in range(4))


def pauli_relaxation(n):
    from tessarin.algebras import PauliAlgebra
    from tessarin.relaxations import relax

    pauli = PauliAlgebra(n)
    z = pauli.variables
    # Given as a (variables, level) pair: the normal-form build, cell by cell (at a plain level the
    # Pauli rules take the faster scaled layout, which publishes no rows).
    return relax(z, None, z[0] * z[3] + z[3] * z[0], rules=pauli.rules, moment_matrices=[(z, 3)])


def monomial_relaxation(n):
    from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
    from tessarin.relaxations import relax

    x = generate_noncommutative_variables("x", n, hermitian=True)
    return relax(x, 3, x[0] * x[1] + x[1] * x[0])


@pytest.mark.parametrize(("build", "phase"), [
    # The normal-form build, row by row.
    (lambda: pauli_relaxation(6), rf"moment matrix 1 of 1, row \d+ of {pauli_level_3(6)}"),
    # No rules at a plain level: the monomial build (1 + 10 + 100 + 1000 words).
    (lambda: monomial_relaxation(10), r"moment matrix 1 of 1"),
], ids=["normal forms", "monomial build"])
def test_relax_logs_the_phase_of_the_core_build(caplog, monkeypatch, build, phase):
    monkeypatch.setattr(_progress.Progress.__init__, "__kwdefaults__",
                        _progress.Progress.__init__.__kwdefaults__ | {"delay": 0.0, "interval": 0.02})
    caplog.set_level(logging.INFO, "tessarin.relaxations")
    build()
    messages = [r.message for r in caplog.records if r.name == "tessarin.relaxations"]
    line = re.compile(rf"^relax: {phase}, \d+ s elapsed$")
    assert any(line.match(m) for m in messages), messages
    assert messages[-1].startswith("relax: done in ")


def test_builds_in_two_threads_publish_their_own_phases():
    # Read from this thread while two builds run in two others: each thread's reads name its own
    # matrix only, and they advance while the builds run (the builds release the interpreter lock).
    from tessarin._accelerate import relaxations as native

    sizes = {6: pauli_level_3(6), 5: pauli_level_3(5)}
    seen = {n: set() for n in sizes}
    idents = {}
    started = threading.Barrier(len(sizes) + 1)

    def build(n):
        idents[n] = threading.get_ident()
        started.wait()
        pauli_relaxation(n)

    threads = [threading.Thread(target=build, args=(n,)) for n in sizes]
    for thread in threads:
        thread.start()
    started.wait()
    while any(thread.is_alive() for thread in threads):
        for n, ident in idents.items():
            found = native._build_progress(ident)
            if found is not None and found[0] == "moment matrix":
                seen[n].add(found[1:])
        time.sleep(0.001)
    for thread in threads:
        thread.join()
    for n, size in sizes.items():
        assert {(part, parts, rows) for part, parts, _, rows in seen[n]} == {(1, 1, size)}
        assert len({row for *_, row, _ in seen[n]}) > 1
        assert native._build_progress(idents[n]) is None
    assert native._build_progress(threading.get_ident()) is None
