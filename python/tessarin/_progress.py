"""Progress of long work: the phase, the elapsed time and the solver's iteration and gap.

A :class:`Progress` is opened around a piece of work (``with Progress(logger, "solve") as
progress``). After ``delay`` seconds it reports through ``logger`` at INFO level, then every
``interval`` seconds ("SDPA: iteration 12, gap 3.1e-04, 14 s elapsed"); with ``bar=True`` it shows
a tqdm progress bar instead (lines on stderr when tqdm is not installed). Work shorter than
``delay`` reports nothing, and nothing at all is done unless the logger is enabled for INFO or
a bar was asked for.

Work that runs in C++ without the interpreter lock (a relaxation build) publishes its own phase
("moment matrix 1 of 2, row 2400 of 6000"): ``poll`` is read each time the progress reports,
and the phase it returns stands for the one set through :meth:`Progress.phase` while it is not
None.

The iterations and gaps come from the solvers' own output: while a solver runs under
:func:`solver_output`, file descriptor 1 goes to a pipe and ``sys.stdout`` to a writer whose
lines are parsed (and passed through when the caller asked for the solver's log). The solvers release the interpreter
lock while they iterate, so the reporting thread runs meanwhile.
"""

from __future__ import annotations

import contextlib
import contextvars
import io
import logging
import math
import os
import re
import sys
import threading
import time
import warnings
from collections.abc import Callable, Iterator
from typing import Any, Self

__all__ = ["Progress", "current", "phase", "solver_output"]

_current: contextvars.ContextVar[Progress | None] = contextvars.ContextVar("tessarin_progress", default=None)


def current() -> Progress | None:
    """The progress of the work running in this context, if it reports."""
    return _current.get()


def phase(name: str) -> None:
    """Enter a new phase of the work running in this context (nothing when it does not report)."""
    progress = _current.get()
    if progress is not None:
        progress.phase(name)


class Progress:
    """Reports the phase and elapsed time of a piece of work (and the solver's iteration and gap
    when it knows them) once it has run ``delay`` seconds."""

    def __init__(self, logger: logging.Logger, what: str, *, bar: bool = False, delay: float = 3.0,
                 interval: float = 10.0, poll: Callable[[], str | None] | None = None) -> None:
        self.logger = logger
        self.what = what
        self.delay = delay
        self.interval = interval
        self.poll = poll
        self.phase_name = ""
        self.iteration: int | None = None
        self.gap: float | None = None
        self.active = bar or logger.isEnabledFor(logging.INFO)
        self._bar_wanted = bar
        self._bar: Any = None
        self._start = 0.0
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None
        self._lock = threading.Lock()
        self._token: contextvars.Token[Progress | None] | None = None
        self._reported = False
        self.flush_c_streams: Callable[[], None] | None = None

    # -- the work's side
    def phase(self, name: str) -> None:
        """Enter a new phase ("building the SDP", "solving with SDPA")."""
        with self._lock:
            self.phase_name = name
            self.iteration = None
            self.gap = None
        if self._bar is not None:
            self._bar.set_description_str(f"{self.what}: {name}", refresh=True)

    def update(self, iteration: int | None = None, gap: float | None = None) -> None:
        """The solver's latest iteration and gap."""
        with self._lock:
            if iteration is not None:
                self.iteration = iteration
            if gap is not None:
                self.gap = gap

    def elapsed(self) -> float:
        return time.monotonic() - self._start

    def current_phase(self) -> str:
        """The phase the work publishes (``poll``) when it does, else the one last entered."""
        published = self.poll() if self.poll is not None else None
        if published:
            return published
        with self._lock:
            return self.phase_name

    def describe(self) -> str:
        """"SDPA: iteration 12, gap 3.1e-04, 14 s elapsed"."""
        phase = self.current_phase()
        with self._lock:
            parts = [f"{self.what}: {phase}" if phase else self.what]
            if self.iteration is not None:
                parts.append(f"iteration {self.iteration}")
            if self.gap is not None and math.isfinite(self.gap):
                parts.append(f"gap {self.gap:.1e}")
        parts.append(f"{self.elapsed():.0f} s elapsed")
        return ", ".join(parts)

    # -- the reporting thread
    def __enter__(self) -> Self:
        self._start = time.monotonic()
        if not self.active:
            return self
        self._token = _current.set(self)
        self._thread = threading.Thread(target=self._run, name="tessarin-progress", daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        if not self.active:
            return
        self._stop.set()
        if self._thread is not None:
            self._thread.join()
        if self._token is not None:
            _current.reset(self._token)
        if self._bar is not None:
            self._bar.close()
        if self._reported:
            outcome = "failed" if exc[0] is not None else "done"
            self._emit(f"{self.what}: {outcome} in {self.elapsed():.1f} s")

    def _run(self) -> None:
        if self._stop.wait(self.delay):
            return
        self._reported = True
        if self._bar_wanted:
            self._bar = _open_bar(self.what)
        next_log = 0.0
        while True:
            if self.flush_c_streams is not None:
                self.flush_c_streams()
            if self._bar is not None:
                phase = self.current_phase()
                with self._lock:
                    iteration, gap = self.iteration, self.gap
                self._bar.set_description_str(f"{self.what}: {phase}" if phase else self.what, refresh=False)
                if iteration is not None:
                    self._bar.n = iteration
                self._bar.set_postfix_str("" if gap is None else f"gap {gap:.1e}", refresh=False)
                self._bar.refresh()
            elif self.elapsed() >= next_log:
                self._emit(self.describe())
                next_log = self.elapsed() + self.interval
            if self._stop.wait(0.5 if self._bar is not None else min(1.0, self.interval)):
                return

    def _emit(self, message: str) -> None:
        if self._bar is not None:
            self._bar.write(message, file=sys.stderr)
        else:
            self.logger.info("%s", message)


class _LineBar:
    """What stands in for a tqdm bar when tqdm is not installed: a line on stderr every 10 s."""

    def __init__(self, what: str) -> None:
        self.what = what
        self.n = 0
        self._description = what
        self._postfix = ""
        self._last = -math.inf

    def set_description_str(self, text: str, refresh: bool = True) -> None:
        self._description = text

    def set_postfix_str(self, text: str, refresh: bool = True) -> None:
        self._postfix = text

    def refresh(self) -> None:
        now = time.monotonic()
        if now - self._last < 10.0:
            return
        self._last = now
        parts = [self._description] + ([f"iteration {self.n}"] if self.n else []) + \
            ([self._postfix] if self._postfix else [])
        print(", ".join(parts), file=sys.stderr, flush=True)

    def write(self, text: str, file: Any = None) -> None:
        print(text, file=sys.stderr, flush=True)

    def close(self) -> None:
        pass


def _open_bar(what: str) -> Any:
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return _LineBar(what)
    return tqdm(desc=what, unit="it", total=None, leave=False, file=sys.stderr)


# ---------------------------------------------------------------------------
# The solvers' output

_NUMBER = r"[-+]?(?:\d+\.?\d*(?:[eE][-+]?\d+)?|inf|nan)"
_CLARABEL = re.compile(rf"^\s*(\d+)\s+({_NUMBER})\s+({_NUMBER})\s+({_NUMBER}|--)\s")
_SCS = re.compile(rf"^\s*(\d+)\|\s*({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})\s")
_SDPA = re.compile(rf"^\s*(\d+)\s+({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})\s+({_NUMBER})\s")


def _float(text: str) -> float | None:
    try:
        return float(text)
    except ValueError:
        return None


def parse_line(solver: str, line: str) -> tuple[int, float | None] | None:
    """The (iteration, gap) of one line of a solver's log, or None for other lines.

    Clarabel: ``iter pcost dcost gap ...``; SCS: ``iter| pri res dua res gap ...``; SDPA:
    ``it mu thetaP thetaD objP objD ...`` (the gap from the two objectives)."""
    if solver == "CLARABEL":
        match = _CLARABEL.match(line)
        return None if match is None else (int(match[1]), _float(match[4]))
    if solver == "SCS":
        match = _SCS.match(line)
        return None if match is None else (int(match[1]), _float(match[4]))
    if solver == "SDPA":
        match = _SDPA.match(line)
        if match is None:
            return None
        primal, dual = _float(match[5]), _float(match[6])
        gap = None
        if primal is not None and dual is not None:
            gap = abs(primal - dual) / max(1.0, (abs(primal) + abs(dual)) / 2)
        return int(match[1]), gap
    return None


_capturing = threading.Lock()


class _PythonStdout(io.TextIOBase):
    """What stands for sys.stdout while a solver's log is parsed: Clarabel writes its log through
    Python's sys.stdout (so that notebooks show it), the others to file descriptor 1."""

    def __init__(self, on_line: Callable[[str], None], echo_to: Any) -> None:
        self._on_line = on_line
        self._echo_to = echo_to
        self._pending = ""

    def writable(self) -> bool:
        return True

    def write(self, text: str) -> int:
        if self._echo_to is not None:
            self._echo_to.write(text)
        *lines, self._pending = (self._pending + text).split("\n")
        for line in lines:
            self._on_line(line)
        return len(text)

    def flush(self) -> None:
        if self._echo_to is not None:
            self._echo_to.flush()


def _flush_c_streams() -> None:
    """Flush C's stdout buffers (SCS and SDPA print with stdio, fully buffered into a pipe)."""
    try:
        import ctypes

        ctypes.CDLL(None).fflush(None)
    except (OSError, AttributeError):
        pass


@contextlib.contextmanager
def solver_output(solver: str, echo: bool) -> Iterator[bool]:
    """Run a solver with its log parsed for the current progress.

    Yields the ``verbose`` flag to give the solver: True when its log is parsed (or when ``echo``,
    the caller's ``verbose``). The log is passed through to the real stdout only when ``echo``.
    Without a reporting progress, a solver without a parser, or while another thread parses its
    solver, it yields ``echo`` and touches nothing."""
    progress = current()
    if progress is None or not progress.active or solver not in ("CLARABEL", "SCS", "SDPA") or \
            not _capturing.acquire(blocking=False):
        yield echo
        return
    try:
        if sys.stdout is not None:
            sys.stdout.flush()
        _flush_c_streams()
        try:
            saved = os.dup(1)
        except OSError:  # no standard output to stand in for: the log is left as it is
            yield echo
            return
        read_end, write_end = os.pipe()
        try:
            import fcntl

            fcntl.fcntl(write_end, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
        except (ImportError, OSError):
            pass

        def on_line(line: str) -> None:
            found = parse_line(solver, line)
            if found is not None:
                progress.update(*found)

        def read() -> None:
            with open(read_end, "rb", buffering=0) as pipe:
                pending = b""
                while chunk := pipe.read(65536):
                    if echo:
                        os.write(saved, chunk)
                    pending += chunk
                    *lines, pending = pending.split(b"\n")
                    for line in lines:
                        on_line(line.decode(errors="replace"))

        reader = threading.Thread(target=read, name="tessarin-solver-log", daemon=True)
        reader.start()
        os.dup2(write_end, 1)
        os.close(write_end)
        progress.flush_c_streams = _flush_c_streams
        python_stdout = sys.stdout
        sys.stdout = _PythonStdout(on_line, python_stdout if echo else None)
        try:
            with warnings.catch_warnings():
                if not echo and solver == "SDPA":
                    # As the quiet run does: sdpap's warnings about its own residuals stay unseen.
                    warnings.simplefilter("ignore", RuntimeWarning)
                yield True
        finally:
            sys.stdout = python_stdout
            progress.flush_c_streams = None
            _flush_c_streams()
            os.dup2(saved, 1)  # closes the pipe's last write end: the reader sees its end
            reader.join()
            os.close(saved)
    finally:
        _capturing.release()
