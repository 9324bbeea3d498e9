"""Progress of long work: the solvers' iteration lines, the reports through logging, the quiet default."""

import logging
import os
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
