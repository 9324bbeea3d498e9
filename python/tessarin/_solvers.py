"""_solvers.py: the native solvers of tessarin.solve (Clarabel, SCS and SDPA through their own
interfaces), the memory each is expected to need and the choice among them."""

from __future__ import annotations

import contextlib
import math
import os
import resource
import sys
import warnings
from typing import Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point of tessarin.solve says so
    np = None  # type: ignore[assignment]
    sp = None

from tessarin._accelerate.relaxations import _stack_columns
from tessarin._sdp import (
    _CLARABEL_DEFAULT_BYTES,
    _LARGEST_NUMBER,
    _SDPA_DEFAULT_VARIABLES,
    _check_numbers,
    _Raw,
    _Sdp,
)


def _available_memory() -> int:
    """Bytes this process may still take: the free memory of the machine, and the address-space limit
    (resource.RLIMIT_AS) beyond the current use."""
    available = None
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    available = int(line.split()[1]) * 1024
                    break
    except OSError:
        pass
    try:
        soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    except (OSError, ValueError):
        soft = resource.RLIM_INFINITY
    if soft != resource.RLIM_INFINITY:
        used = 0
        try:
            with open("/proc/self/statm") as statm:
                used = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        except (OSError, ValueError):
            pass
        room = max(0, soft - used)
        available = room if available is None else min(available, room)
    return available if available is not None else 2**62


def _installed() -> set[str]:
    names = set()
    for name, module in (("CLARABEL", "clarabel"), ("SCS", "scs"), ("SDPA", "sdpap")):
        try:
            __import__(module)
        except ImportError:
            continue
        names.add(name)
    return names


def _format_bytes(count: int) -> str:
    return f"{count / 2**30:.2f} GB" if count >= 2**30 else f"{count / 2**20:.1f} MB"


def _choose(sdp: _Sdp, solver: str | None) -> str:
    """The solver to use: the one asked for when the problem fits in memory, otherwise an error naming
    one that fits; by default Clarabel for small problems, SDPA for middle ones (in memory and in
    number of variables), SCS for the largest."""
    estimates = sdp.memory_estimates()
    available = _available_memory()
    installed = _installed()
    fitting = [name for name in ("SDPA", "SCS", "CLARABEL") if name in installed and estimates[name] < available]
    largest = max((block.dim for block in sdp.blocks), default=0)
    if solver is None:
        if "CLARABEL" in installed and estimates["CLARABEL"] < min(available, _CLARABEL_DEFAULT_BYTES):
            return "CLARABEL"
        if "SDPA" in fitting and sdp.size <= _SDPA_DEFAULT_VARIABLES:
            return "SDPA"
        for name in ("SCS", "SDPA", "CLARABEL"):
            if name in fitting:
                return name
        raise MemoryError(f"The SDP (largest block {largest}, {sdp.size} variables) does not fit in the "
                          f"{_format_bytes(available)} available to any installed solver "
                          f"(estimates: {', '.join(f'{k} {_format_bytes(v)}' for k, v in estimates.items())}).")
    if solver in estimates and estimates[solver] >= available:
        others = [name for name in fitting if name != solver]
        advice = f"use solver={others[0]!r}" if others else "no installed solver fits it"
        raise ValueError(f"The SDP is too large for {solver}: largest block {largest}, {sdp.size} variables; "
                         f"{solver} would need about {_format_bytes(estimates[solver])} and "
                         f"{_format_bytes(available)} is available; {advice}.")
    return solver


# ---------------------------------------------------------------------------
# Solvers through their own interfaces. Each returns (status, y, lam, mu, [Z_j]) in the convention of
# the module docstring: b + E'lam + G'mu + sum M_j'(Z_j) = 0 at an exact dual solution.


# SCS's settings (version 3), and those its Python interface takes itself.
_SCS_SETTINGS = ("acceleration_interval", "acceleration_lookback", "adaptive_scale", "alpha", "eps_abs", "eps_infeas",
                 "eps_rel", "gpu", "log_csv_filename", "max_iters", "mkl", "normalize", "rho_x", "scale",
                 "time_limit_secs", "use_indirect", "verbose", "warm_start", "write_data_filename")


def _solver_settings(name: str) -> list[str]:
    """The names of the settings that solver ``name`` takes, from the solver itself where it lists them."""
    if name == "CLARABEL":
        import clarabel

        return sorted(key for key in dir(clarabel.DefaultSettings()) if not key.startswith("_"))
    if name == "SDPA":
        import sdpap

        return sorted(sdpap.param())
    return list(_SCS_SETTINGS)


def _check_options(name: str, options: dict[str, Any]) -> None:
    """ValueError for an option that solver ``name`` does not take, naming the nearest ones and the list."""
    valid = _solver_settings(name)
    for key in options:
        if key in valid:
            continue
        import difflib

        near = difflib.get_close_matches(key, valid, n=3, cutoff=0.5)
        hint = f"did you mean {' or '.join(repr(n) for n in near)}? " if near else ""
        raise ValueError(f"{name} has no option {key!r}; {hint}its options are {', '.join(valid)}.")


def _triangle(dim: int, upper: bool) -> Any:
    """Column-major indices of the upper (or lower) triangle of a dim x dim matrix, in column-major order."""
    i, j = np.meshgrid(np.arange(dim), np.arange(dim), indexing="ij")
    keep = (i <= j) if upper else (i >= j)
    flat = (i + j * dim)[keep]
    return np.sort(flat)


def _smat(values: Any, dim: int, index: Any) -> Any:
    """The symmetric matrix of an svec vector over the triangle ``index``."""
    flat = np.zeros(dim * dim)
    off = index % (dim + 1) != 0
    flat[index] = np.where(off, values / math.sqrt(2.0), values)
    matrix = flat.reshape(dim, dim, order="F")
    return matrix + np.triu(matrix, 1).T + np.tril(matrix, -1).T


def _cone_data(sdp: _Sdp, upper: bool) -> tuple[Any, Any]:
    """A x + s = b with s in (zero, nonnegative, PSD blocks): the stacked A (CSC, sorted) and b. A PSD
    block enters as -svec(M(x)): its lower (SCS) or upper (Clarabel) triangle in column-major order,
    off-diagonal entries times sqrt 2."""
    pieces: list[tuple[Any, ...]] = []
    offset = 0
    for rows, scale in ((sdp.E, 1.0), (sdp.G, -1.0)):
        if rows.shape[0]:
            rows = rows.tocsc()
            rows.sort_indices()
            pieces.append((rows.shape[0], offset, scale, rows.indptr.astype(np.int32), rows.indices.astype(np.int32),
                           np.asarray(rows.data, dtype=float)))
            offset += rows.shape[0]
    for block in sdp.blocks:
        pieces.append((block.cells, offset, -1.0, *block.clarabel_columns()) if upper else block.piece(offset, -1.0))
        offset += block.cells
    indptr, indices, data = _stack_columns(sdp.size, pieces)
    A = sp.csc_matrix((np.frombuffer(data, dtype=np.float64), np.frombuffer(indices, dtype=np.int32),
                       np.frombuffer(indptr, dtype=np.int32)), shape=(offset, sdp.size))
    A.has_canonical_format = True  # the extension wrote each column sorted, each cell once
    _check_block_numbers(sdp, A, len(sdp.d) + len(sdp.h))
    b = np.zeros(offset)
    b[:len(sdp.d)] = sdp.d
    b[len(sdp.d):len(sdp.d) + len(sdp.h)] = -sdp.h
    return A, b


def _check_block_numbers(sdp: _Sdp, A: Any, first: int) -> None:
    """ValueError naming the PSD block of the first coefficient of ``A`` (blocks from row ``first``) that is
    not a finite number or too large; the rows before are checked when the SDP is made."""
    bad = ~np.isfinite(A.data) | (abs(A.data) > _LARGEST_NUMBER)
    if not bad.any():
        return
    row = int(A.indices[np.flatnonzero(bad)[0]])
    at = first
    for block in sdp.blocks:
        if row < at + block.cells:
            _check_numbers(A.data[bad], block.name[0].upper() + block.name[1:])
        at += block.cells
    _check_numbers(A.data[bad], "The SDP")


def _split_duals(sdp: _Sdp, z: Any, upper: bool) -> tuple[Any, Any, list[Any]]:
    e, g = len(sdp.d), len(sdp.h)
    lam, mu = -z[:e], z[e:e + g]
    gram, at = [], e + g
    for block in sdp.blocks:
        index = _triangle(block.dim, upper)
        gram.append(_smat(z[at:at + len(index)], block.dim, index))
        at += len(index)
    return lam, mu, gram


def _run_clarabel(sdp: _Sdp, verbose: bool, options: dict[str, Any]) -> _Raw:
    import clarabel

    A, b = _cone_data(sdp, upper=True)
    cones = []
    if len(sdp.d):
        cones.append(clarabel.ZeroConeT(len(sdp.d)))
    if len(sdp.h):
        cones.append(clarabel.NonnegativeConeT(len(sdp.h)))
    cones.extend(clarabel.PSDTriangleConeT(block.dim) for block in sdp.blocks)
    settings = clarabel.DefaultSettings()
    settings.verbose = verbose
    for key, value in options.items():
        if not hasattr(settings, key):
            raise ValueError(f"Clarabel has no setting {key!r}.")
        setattr(settings, key, value)
    P = sp.csc_matrix((sdp.size, sdp.size))
    solution = clarabel.DefaultSolver(P, -sdp.b, A, b, cones, settings).solve()
    status = {
        "Solved": "optimal", "AlmostSolved": "optimal_inaccurate",
        "PrimalInfeasible": "infeasible", "AlmostPrimalInfeasible": "infeasible_inaccurate",
        "DualInfeasible": "unbounded", "AlmostDualInfeasible": "unbounded_inaccurate",
        "MaxIterations": "user_limit", "MaxTime": "user_limit",
    }.get(str(solution.status), "solver_error")
    lam, mu, gram = _split_duals(sdp, np.asarray(solution.z), upper=True)
    return _Raw(status, np.asarray(solution.x), lam, mu, gram, note=f"Clarabel ended with {solution.status}")


def _run_scs(sdp: _Sdp, verbose: bool, options: dict[str, Any]) -> _Raw:
    import scs

    A, b = _cone_data(sdp, upper=False)
    cone: dict[str, Any] = {"z": len(sdp.d), "l": len(sdp.h), "s": [block.dim for block in sdp.blocks]}
    settings = {"verbose": verbose, "eps_abs": 1e-7, "eps_rel": 1e-7, "max_iters": 200000} | options
    solver = scs.SCS({"A": A, "b": b, "c": -sdp.b}, cone, **settings)
    result = solver.solve()
    text = result["info"]["status"]
    status = {
        "solved": "optimal", "solved_inaccurate": "optimal_inaccurate",
        "infeasible": "infeasible", "infeasible_inaccurate": "infeasible_inaccurate",
        "unbounded": "unbounded", "unbounded_inaccurate": "unbounded_inaccurate",
    }.get(text, "user_limit" if "limit" in text or "inaccurate" in text else "solver_error")
    lam, mu, gram = _split_duals(sdp, np.asarray(result["y"]), upper=False)
    return _Raw(status, np.asarray(result["x"]), lam, mu, gram, note=f"SCS ended with {text}")


@contextlib.contextmanager
def _quiet(active: bool) -> Any:
    """Silences what a solver's compiled code prints on the standard output (file descriptor 1)."""
    if not active:
        yield
        return
    sys.stdout.flush()
    saved = os.dup(1)
    try:
        with open(os.devnull, "w") as devnull:
            os.dup2(devnull.fileno(), 1)
        yield
    finally:
        sys.stdout.flush()
        os.dup2(saved, 1)
        os.close(saved)


def _run_sdpa(sdp: _Sdp, verbose: bool, options: dict[str, Any]) -> _Raw:
    """SDPA through sdpap, in the SeDuMi form whose dual is the moment problem: maximize b.y subject to
    c - A'y in K, with K = (free: E y = d, nonnegative: G y - h, PSD: vec M_j(y))."""
    import sdpap

    linear = sp.vstack([sdp.E, -sdp.G], format="coo")
    rows, cols, vals = [linear.row.astype(np.int64)], [linear.col.astype(np.int64)], [linear.data]
    offset = linear.shape[0]
    for block in sdp.blocks:
        block_rows, block_cols, variables, data = block.full_terms()
        _check_numbers(data, block.name[0].upper() + block.name[1:])
        rows.append(offset + block_rows + block_cols * block.dim)
        cols.append(variables)
        vals.append(-data)
        offset += block.dim * block.dim
    At = sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))), shape=(offset, sdp.size))
    c = np.concatenate([sdp.d, -sdp.h, np.zeros(At.shape[0] - len(sdp.d) - len(sdp.h))])
    K = sdpap.SymCone(f=len(sdp.d), l=len(sdp.h), s=tuple(block.dim for block in sdp.blocks))
    J = sdpap.SymCone(f=sdp.size)
    option = {"print": "display" if verbose else "no", "frvMethod": "split"} | options
    with _quiet(not verbose), warnings.catch_warnings():
        if not verbose:
            warnings.simplefilter("ignore", RuntimeWarning)
        x, y, _, _, info = sdpap.solve(At.T.tocsc(), sp.csc_matrix(sdp.b.reshape(-1, 1)),
                                       sp.csc_matrix(c.reshape(-1, 1)), K, J, option)
    phase = str(info.get("phasevalue"))
    status = {
        "pdOPT": "optimal", "pdFEAS": "optimal_inaccurate",
        "pFEAS_dINF": "infeasible", "pUNBD": "infeasible", "pINF_dFEAS": "unbounded", "dUNBD": "unbounded",
    }.get(phase, "user_limit" if phase in ("pFEAS", "dFEAS", "noINFO") else "solver_error")
    x = np.asarray(x.todense() if sp.issparse(x) else x, dtype=float).ravel()
    y = np.asarray(y.todense() if sp.issparse(y) else y, dtype=float).ravel()
    e, g = len(sdp.d), len(sdp.h)
    lam, mu, gram, at = -x[:e], x[e:e + g], [], e + g
    for block in sdp.blocks:
        n2 = block.dim * block.dim
        Z = x[at:at + n2].reshape(block.dim, block.dim, order="F")
        gram.append((Z + Z.T) / 2)
        at += n2
    return _Raw(status, y, lam, mu, gram, note="" if status == "optimal" else f"SDPA ended in phase {phase}")


_RUNNERS = {"CLARABEL": _run_clarabel, "SCS": _run_scs, "SDPA": _run_sdpa}
