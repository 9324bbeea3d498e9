"""_recovery.py: the runs of the native solvers behind one solve: recovery and the runaway check.

A run that fails (an error, a crash of the solver's code) or ends short of an accurate optimum is
followed by runs known to help: Clarabel with static regularisation (whatever the time: no more
iterations than the first run), then, within a budget of time, the other solvers that fit in memory
(SDPA, then SCS). Where nothing bounds the moments, SDPA at tight tolerances comes first: no certificate
can repair an inexact dual there. The first accurate answer (an optimum, or an
infeasibility or unboundedness certificate) ends the search; otherwise the best answer is kept. Each run
is an :class:`Attempt` in ``Solution.attempts`` and a record of the ``tessarin.solve`` logger.

Moments that run away. A relaxation whose moment problem is unbounded (its sum-of-squares side has no
feasible point) can still come back from an interior-point solver as a finite "optimum" with huge
moments: the dual is only weakly infeasible, and its residual shrinks as its value runs off. When the
moments of an answer exceed ``_RUNAWAY`` and no bound on them is known, the problem is solved twice more
with the trace of its PSD blocks capped at 1/100 and 1/10000 of the answer's: a bounded problem keeps
its value under both caps (its optimum needs no such moments); when the larger cap gives a better value,
the moments run away and the relaxation is reported "unbounded"; when the capped problems can't be
solved accurately either, "unbounded_inaccurate". Either way the value is infinite, never the finite
number of a runaway.
"""

from __future__ import annotations

import copy
import dataclasses
import logging
import math
import os
import pickle
import signal
import sys
import time
import warnings
from typing import Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point of tessarin.solve says so
    np = None  # type: ignore[assignment]
    sp = None

from tessarin import _certify, _progress
from tessarin._sdp import (
    _CLARABEL_DEFAULT_BYTES,
    _OPTIMAL,
    _SDPA_DEFAULT_VARIABLES,
    _check_numbers,
    _InputError,
    _Raw,
    _Sdp,
)
from tessarin._solution import Solution, _infinite, _moment_bound, _solution
from tessarin._solvers import _RUNNERS, _available_memory, _check_options, _installed

_LOG = logging.getLogger("tessarin.solve")

# Moments beyond this modulus (<I> = 1) are checked for a runaway.
_RUNAWAY = 1e6
# The recovery runs stop being started once this many times the first run's time has passed (at least
# _RECOVERY_SECONDS seconds); SCS, whose runs can be long, gets the rest of the budget as its time limit.
_RECOVERY_FACTOR = 4.0
_RECOVERY_SECONDS = 10.0
# Settings known to help a failed or inaccurate run, per solver, tried in order.
_REMEDIES: dict[str, list[dict[str, Any]]] = {
    "CLARABEL": [{"static_regularization_constant": 1e-7},
                 {"static_regularization_constant": 1e-6, "iterative_refinement_reltol": 1e-10}],
    "SDPA": [{}],
    "SCS": [{}],
}
# SDPA at tight tolerances: the most accurate dual the installed solvers give, for the relaxations whose
# moments nothing bounds. There no certificate can repair an inexact dual, so its residual alone stands
# between the value and a bound: on the sparse Rosenbrock function (n = 20) Clarabel ends "AlmostSolved"
# 9e-6 above the minimum, SDPA at its default tolerances 2e-5 below it, and SDPA at 1e-10 2e-8 below it;
# at n = 40 and 100 SDPA ends short of 1e-10, and reaches 1e-9 (3e-7 and 9e-7 below the minimum).
_REFINE = [{"epsilonStar": 1e-10, "epsilonDash": 1e-10}, {"epsilonStar": 1e-9, "epsilonDash": 1e-9}]


@dataclasses.dataclass(frozen=True)
class Attempt:
    """One run of a solver: its name, the settings given to it, the status and value it ended with, the
    seconds it took and a note (why it was run, or what went wrong)."""

    solver: str
    settings: dict[str, Any]
    status: str
    value: float | None
    seconds: float
    note: str = ""


def _fork_run(sdp: _Sdp, name: str, verbose: bool, settings: dict[str, Any]) -> _Raw:
    """A solver that may end the process on some inputs (SDPA calls exit() on its internal errors) runs in
    a child process; its answer comes back through a pipe, and its end is a "solver_error" status."""
    if not hasattr(os, "fork"):
        return _RUNNERS[name](sdp, verbose, settings)
    for block in sdp.blocks:  # here, where a bad number is a ValueError, not the child's failure
        _check_numbers(block.data, block.name[0].upper() + block.name[1:])
    sys.stdout.flush()  # the child must not write the parent's buffered output again
    sys.stderr.flush()
    read, write = os.pipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork in a process with native threads
        pid = os.fork()
    if pid == 0:  # the child: answer or report, and end without running the parent's clean-ups
        code = 0
        try:
            os.close(read)
            try:
                payload: Any = ("answer", _RUNNERS[name](sdp, verbose, settings))
            except BaseException as error:  # noqa: BLE001 - the parent turns it into a status
                payload = ("error", f"{type(error).__name__}: {error}")
            data = pickle.dumps(payload, protocol=pickle.HIGHEST_PROTOCOL)
            with os.fdopen(write, "wb") as out:
                out.write(data)
        except BaseException:  # noqa: BLE001
            code = 1
        finally:
            os._exit(code)
    os.close(write)
    chunks = []
    try:
        with os.fdopen(read, "rb") as source:
            while chunk := source.read(1 << 20):
                chunks.append(chunk)
    except BaseException:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        raise
    _, status = os.waitpid(pid, 0)
    if not chunks:
        how = (f"signal {os.WTERMSIG(status)}" if os.WIFSIGNALED(status) else
               f"exit status {os.WEXITSTATUS(status)}")
        raise RuntimeError(f"{name} ended its process ({how}) without an answer")
    kind, content = pickle.loads(b"".join(chunks))
    if kind == "error":
        raise RuntimeError(content)
    raw: _Raw = content
    return raw


def _run(sdp: _Sdp, name: str, verbose: bool, settings: dict[str, Any],
         note: str) -> tuple[Solution, Attempt, _Raw]:
    """One run: every failure of the solver is a "solver_error" status whose note says what happened; a
    number of the problem that no solver can take is a ValueError, Ctrl-C a KeyboardInterrupt."""
    start = time.perf_counter()
    try:
        _progress.phase(f"solving with {name}")
        with _progress.solver_output(name, verbose) as solver_log:
            raw = (_fork_run(sdp, name, solver_log, settings) if name == "SDPA"
                   else _RUNNERS[name](sdp, solver_log, settings))
        _progress.phase("reading the answer")
        solution = _solution(sdp, raw, name)
        if raw.note and solution.status != "optimal":
            note = f"{note}; {raw.note}" if note else raw.note
    except (_InputError, KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError):
        raise
    except BaseException as error:  # noqa: BLE001 - Clarabel's PanicException is a BaseException
        text = str(error) or type(error).__name__
        note = f"{note}; " if note else ""
        note += f"{name} failed: {text}"
        raw = _Raw("solver_error")
        solution = _solution(sdp, raw, name)
    attempt = Attempt(name, dict(settings), solution.status, solution.value, time.perf_counter() - start, note)
    _LOG.info("%s %s: %s, value %s, %.3f s%s", name, settings or "default settings", attempt.status,
              attempt.value, attempt.seconds, f" ({attempt.note})" if attempt.note else "")
    return solution, attempt, raw


def _score(solution: Solution) -> tuple[int, float]:
    """The order of preference of the answers (smaller is better)."""
    if solution.status == "optimal" or solution.status in ("infeasible", "unbounded"):
        return (0, 0.0)
    if solution.status == "optimal_inaccurate" and solution.value is not None:
        error = max(solution.gap or 0.0, solution.primal_residual or 0.0, solution.dual_residual or 0.0)
        return (1, error)
    if solution.status.startswith(("infeasible", "unbounded")):
        return (2, 0.0)
    if solution.value is not None and math.isfinite(solution.value):
        return (3, 0.0)
    return (4, 0.0)


def _bounded(sdp: _Sdp) -> bool:
    """Whether the relaxation's own constraints bound every moment (a certificate can be made)."""
    try:
        box = _certify.intervals(sdp)
    except (ValueError, ArithmeticError, np.linalg.LinAlgError):
        return False
    return bool(np.isfinite(box.lo).all() and np.isfinite(box.hi).all())


def _fits(sdp: _Sdp) -> list[str]:
    """The solvers that fit in memory and in the sizes for which the default would choose them."""
    estimates = sdp.memory_estimates()
    available = _available_memory()
    limits = {"CLARABEL": min(available, _CLARABEL_DEFAULT_BYTES), "SDPA": available, "SCS": available}
    return [name for name in ("SDPA", "SCS", "CLARABEL") if name in _installed() and estimates[name] < limits[name]
            and (name != "SDPA" or sdp.size <= _SDPA_DEFAULT_VARIABLES)]


def _solve(sdp: _Sdp, name: str, verbose: bool, options: dict[str, Any], recover: bool) -> Solution:
    """The runs behind one solve: ``name`` with ``options``, then (``recover``) the remedies, and the
    runaway check of the answer kept."""
    _check_options(name, options)
    solution, attempt, raw = _run(sdp, name, verbose, options, "")
    attempts = [attempt]
    first = solution = _runaway(sdp, solution, raw, verbose, options, attempts)
    if recover and _score(solution)[0] > 0 and not solution.status.startswith("unbounded"):
        budget = max(_RECOVERY_SECONDS, _RECOVERY_FACTOR * attempt.seconds)
        start = time.perf_counter() - attempt.seconds
        fitting = _fits(sdp)
        # The remedies of the solver itself (no more work than its first run: the same iteration limit)
        # run whatever the time; the other solvers within the budget.
        plan = [(name, options | remedy, True) for remedy in _REMEDIES[name] if remedy]
        others: list[tuple[str, dict[str, Any], bool]] = [
            (other, {}, False) for other in ("SDPA", "SCS", "CLARABEL") if other != name and other in fitting]
        if "SDPA" in fitting and not _bounded(sdp):
            # No certificate can repair the dual: the most accurate run first.
            refine = [("SDPA", dict(settings), False) for settings in _REFINE]
            plan = refine + plan + [item for item in others if item[0] != "SDPA"]
        else:
            plan += others
        best, best_raw = solution, raw
        for other, settings, always in plan:
            if not always and time.perf_counter() - start > budget:
                continue
            settings = dict(settings)
            if other == "SCS":
                settings.setdefault("time_limit_secs", max(1.0, budget - (time.perf_counter() - start)))
            candidate, attempt, raw = _run(sdp, other, verbose, settings, f"after {solution.status} from {name}")
            attempts.append(attempt)
            if _score(candidate) < _score(best):
                best, best_raw = candidate, raw
            if _score(best)[0] == 0:
                break
        solution = best
        if solution is not first:
            settings = next((a.settings for a in attempts if a.solver == solution.solver and a.value == solution.value),
                            {})
            solution = _runaway(sdp, solution, best_raw, verbose, settings, attempts)
    return dataclasses.replace(solution, attempts=attempts)


def _trace_row(sdp: _Sdp) -> Any:
    """The summed trace of the PSD blocks as a linear form over the variables."""
    row = np.zeros(sdp.size)
    for block in sdp.blocks:
        rows, cols, variables, data = block.coordinates
        diagonal = rows == cols
        row += np.bincount(variables[diagonal], weights=data[diagonal], minlength=sdp.size)
    return row


def _capped(sdp: _Sdp, row: Any, radius: float) -> _Sdp:
    """The SDP with the trace of its PSD blocks, summed, at most ``radius``."""
    capped = copy.copy(sdp)
    capped.G = sp.vstack([sdp.G, sp.csr_matrix(-row.reshape(1, -1))], format="csr")
    capped.h = np.append(sdp.h, -radius)
    capped.inequality_owners = [*sdp.inequality_owners, (-1, "real")]
    return capped


def _runaway(sdp: _Sdp, solution: Solution, raw: _Raw, verbose: bool, options: dict[str, Any],
             attempts: list[Attempt]) -> Solution:
    """``solution``, or the "unbounded" one when its moments run away (see the module docstring)."""
    if solution.status.startswith(("infeasible", "unbounded")) or raw.y is None or not np.all(np.isfinite(raw.y)):
        return solution
    if float(abs(raw.y).max(initial=0.0)) <= _RUNAWAY:
        return solution
    if _moment_bound(sdp.relaxation, sdp) is not None:
        return solution  # every moment is bounded by <I>
    row = _trace_row(sdp)
    trace = float(row @ raw.y)
    if not trace > _RUNAWAY:
        return solution
    sign = 1.0 if sdp.sense == "maximize" else -1.0
    values = []
    for cap in (10 * math.sqrt(trace), math.sqrt(trace)):
        capped, attempt, _ = _run(_capped(sdp, row, cap), solution.solver, verbose, options,
                                  f"moments up to {trace:.3g}: the trace capped at {cap:.3g}")
        attempts.append(attempt)
        if capped.status not in _OPTIMAL or capped.value is None:
            break  # no conclusion from the capped problems
        values.append(sign * capped.value)
    if len(values) == 2 and values[0] - values[1] <= 1e-3 * (1.0 + abs(values[1])):
        return solution  # bounded: both caps hold the optimum
    # Unbounded: the larger cap gives a better value; "unbounded_inaccurate" when the capped problems could
    # not be solved accurately either. The moments stay: a point far along the runaway.
    status = "unbounded" if len(values) == 2 else "unbounded_inaccurate"
    return dataclasses.replace(
        solution, value=_infinite("unbounded", sdp.sense), status=status, dual_objective=None,
        certified_bound=None, gram_matrices=[],
        moment_equality_duals=[None] * sdp.equality_count, moment_inequality_duals=[None] * sdp.inequality_count)
