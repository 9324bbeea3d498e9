"""_sdpa_files.py: the SDP of a relaxation in the SDPA sparse format (.dat-s), and the solution
files of SDPA and CSDP read back, for tessarin.solve's write_sdpa and read_sdpa_solution."""

from __future__ import annotations

import ast
import os
import re
from typing import Any

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point of tessarin.solve says so
    np = None  # type: ignore[assignment]
    sp = None

from tessarin._sdp import _check_numbers, _Raw, _Sdp

# ---------------------------------------------------------------------------
# The SDPA sparse format (.dat-s)


class _SdpaForm:
    """The SDP in SDPA's primal form: minimize c.x subject to sum_i F_i x_i - F_0 PSD, over the moments
    that no single-entry equality fixes (those enter F_0). Blocks: the PSD blocks in order, then one
    diagonal (LP) block holding the inequalities G y >= h and each other equality as two inequalities."""

    def __init__(self, sdp: _Sdp) -> None:
        self.sdp = sdp
        fixed: dict[int, float] = {}
        kept_rows = []
        for row in range(sdp.E.shape[0]):
            start, end = sdp.E.indptr[row], sdp.E.indptr[row + 1]
            if end - start == 1 and sdp.E.indices[start] not in fixed:
                fixed[int(sdp.E.indices[start])] = float(sdp.d[row] / sdp.E.data[start])
            else:
                kept_rows.append(row)
        self.fixed = fixed
        self.kept_rows = np.asarray(kept_rows, dtype=np.int64)
        self.free = np.asarray([k for k in range(sdp.size) if k not in fixed], dtype=np.int64)
        self.y_fixed = np.zeros(sdp.size)
        for k, value in fixed.items():
            self.y_fixed[k] = value
        E = sdp.E[self.kept_rows]
        d = sdp.d[self.kept_rows] - E @ self.y_fixed
        h = sdp.h - sdp.G @ self.y_fixed
        # LP rows: G y >= h, E y >= d, -E y >= -d (over the free moments).
        self.lp = sp.vstack([sdp.G, E, -E], format="csr")[:, self.free]
        self.lp_targets = np.concatenate([h, d, -d])

    def write(self, path: str | os.PathLike[str]) -> None:
        sdp = self.sdp
        blocks = [block.dim for block in sdp.blocks]
        lp = self.lp.shape[0]
        sizes = blocks + ([-lp] if lp else [])
        lines = [f'"tessarin: {sdp.sense} {len(self.free)} moments, {len(sizes)} blocks',
                 str(len(self.free)), str(len(sizes)), " ".join(str(size) for size in sizes),
                 " ".join(_number(value) for value in -sdp.b[self.free])]
        position = np.full(sdp.size, -1, dtype=np.int64)
        position[self.free] = np.arange(len(self.free))
        for number, block in enumerate(sdp.blocks, start=1):
            _check_numbers(block.data, block.name[0].upper() + block.name[1:])
            upper = block.rows <= block.cols
            rows, cols = block.rows[upper], block.cols[upper]
            variables, data = block.variables[upper], block.data[upper]
            # F_0 = -(the terms of the fixed moments), summed per position.
            fixed = position[variables] < 0
            constant: dict[tuple[int, int], float] = {}
            for i, j, value in zip(rows[fixed].tolist(), cols[fixed].tolist(),
                                   (-data[fixed] * self.y_fixed[variables[fixed]]).tolist()):
                constant[(i, j)] = constant.get((i, j), 0.0) + value
            for (i, j), value in constant.items():
                if value != 0:
                    lines.append(f"0 {number} {i + 1} {j + 1} {_number(value)}")
            free = ~fixed
            for variable, i, j, value in zip(position[variables[free]].tolist(), rows[free].tolist(),
                                             cols[free].tolist(), data[free].tolist()):
                lines.append(f"{variable + 1} {number} {i + 1} {j + 1} {_number(value)}")
        if lp:
            number = len(blocks) + 1
            for at in np.flatnonzero(self.lp_targets):
                lines.append(f"0 {number} {at + 1} {at + 1} {_number(self.lp_targets[at])}")
            matrix = self.lp.tocoo()
            for at, variable, value in zip(matrix.row, matrix.col, matrix.data):
                lines.append(f"{variable + 1} {number} {at + 1} {at + 1} {_number(value)}")
        with open(path, "w") as out:
            out.write("\n".join(lines) + "\n")

    def raw_from_sdpa(self, text: str) -> _Raw:
        """A solver's answer in SDPA's result file (.out): the phase, "xVec" (the moments) and "yMat" (the
        dual matrices: one dense matrix per PSD block, the diagonal LP block as a vector), printed with
        SDPA's xPrint, XPrint and YPrint formats (full precision needs "%+.17e")."""
        sdp = self.sdp
        phase_match = re.search(r"phase\.value\s*=\s*(\w+)", text)
        phase = phase_match.group(1) if phase_match else "noINFO"
        x = _sdpa_braces(text, "xVec")
        blocks = _sdpa_braces(text, "yMat")
        if not isinstance(x, list) or not isinstance(blocks, list):
            raise ValueError("The file has no xVec or yMat: is it SDPA's result file, written with the problem's "
                             "solution (not an infeasible or interrupted run)?")
        x = np.asarray(x, dtype=float)
        if x.ndim != 1 or len(x) != len(self.free):
            raise ValueError(f"The file's xVec has {x.size} values; the problem has {len(self.free)} moments.")
        arrays = [np.asarray(block, dtype=float) for block in blocks]
        dims = [block.dim for block in sdp.blocks]
        lp = self.lp.shape[0]
        expected = [("psd", d) for d in dims] + ([("lp", lp)] if lp else [])

        def fits(array: Any, kind: str, size: int) -> bool:
            if kind == "lp":
                return array.ndim == 1 and len(array) == size
            # SDPA may print a block of size 1 as a diagonal one.
            return array.shape == (size, size) or (size == 1 and array.shape == (1,))

        # The file's blocks in the order written, or with the diagonal block first (as SDPA orders a
        # problem it was given through sdpa-python).
        def matches(found: list[Any]) -> bool:
            return len(found) == len(expected) and all(fits(a, kind, n) for a, (kind, n) in zip(found, expected))

        if not matches(arrays):
            arrays = arrays[1:] + arrays[:1]
            if not (lp and matches(arrays)):
                raise ValueError(f"The file's yMat has blocks of shapes {[a.shape for a in arrays]}; the problem "
                                 f"has blocks of sizes {dims} and a diagonal block of {lp}.")
        matrices = [a.reshape(n, n) for (kind, n), a in zip(expected, arrays) if kind == "psd"]
        vectors = [a for (kind, _), a in zip(expected, arrays) if kind == "lp"]
        y = self.y_fixed.copy()
        y[self.free] = x
        # SDPA's primal is the moment problem written by write_sdpa, its dual the sum-of-squares side.
        status = {"pdOPT": "optimal", "pdFEAS": "optimal_inaccurate", "pFEAS_dINF": "unbounded",
                  "pUNBD": "unbounded", "pINF_dFEAS": "infeasible", "dUNBD": "infeasible"}.get(
                      phase, "user_limit" if phase in ("pFEAS", "dFEAS", "noINFO") else "solver_error")
        return self._raw(status, y, [(m + m.T) / 2 for m in matrices], vectors[0] if vectors else np.zeros(0))

    def raw_from_csdp(self, path: str | os.PathLike[str]) -> _Raw:
        """A solver's answer in CSDP's solution format: the x vector on the first line, then
        "2 block i j value" lines of the dual matrix Y (lines of 1 hold the primal matrix)."""
        sdp = self.sdp
        with open(path) as text:
            lines = text.read().splitlines()
        x = np.asarray([_csdp_number(value, 1) for value in (lines[0].split() if lines else [])])
        if len(x) != len(self.free):
            raise ValueError(f"The solution file has {len(x)} values on its first line; the problem has "
                             f"{len(self.free)} moments.")
        y = self.y_fixed.copy()
        y[self.free] = x
        gram = [np.zeros((block.dim, block.dim)) for block in sdp.blocks]
        lp = np.zeros(self.lp.shape[0])
        sizes = [block.dim for block in sdp.blocks] + ([len(lp)] if len(lp) else [])
        for line_number, line in enumerate(lines[1:], start=2):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 5 or fields[0] not in ("1", "2"):
                raise ValueError(f"Line {line_number} of the solution file is not \"matrix block i j value\" "
                                 f"with matrix 1 or 2: {line.strip()[:80]!r}.")
            try:
                number, i, j = (int(field) - 1 for field in fields[1:4])
            except ValueError:
                raise ValueError(f"Line {line_number} of the solution file has a block or index that is not an "
                                 f"integer: {line.strip()[:80]!r}.") from None
            if not 0 <= number < len(sizes) or not (0 <= i < sizes[number] and 0 <= j < sizes[number]):
                raise ValueError(f"Line {line_number} of the solution file names entry ({i + 1}, {j + 1}) of block "
                                 f"{number + 1}, outside the problem's blocks (sizes {sizes}).")
            value = _csdp_number(fields[4], line_number)
            if fields[0] != "2":
                continue
            if number < len(gram):
                gram[number][i, j] = gram[number][j, i] = value
            elif i == j:
                lp[i] = value
        return self._raw("optimal", y, gram, lp)

    def _raw(self, status: str, y: Any, gram: list[Any], lp: Any) -> _Raw:
        """The multipliers of the moment problem from the dual matrices of the file's problem."""
        sdp = self.sdp
        g, kept = sdp.G.shape[0], len(self.kept_rows)
        mu = lp[:g]
        lam = np.zeros(sdp.E.shape[0])
        lam[self.kept_rows] = lp[g:g + kept] - lp[g + kept:]
        # The rows that fixed a moment: their multipliers make the stationarity of that moment exact.
        residual = sdp.b + sdp.E.T @ lam + sdp.G.T @ mu
        for block, Z in zip(sdp.blocks, gram):
            residual = residual + block.adjoint(Z)
        kept_set = set(self.kept_rows.tolist())
        for row in range(sdp.E.shape[0]):
            start, end = sdp.E.indptr[row], sdp.E.indptr[row + 1]
            if row in kept_set or end - start != 1:
                continue
            k = sdp.E.indices[start]
            lam[row] = -residual[k] / sdp.E.data[start]
            residual[k] = 0.0
        return _Raw(status, y, lam, mu, gram)


def _csdp_number(text: str, line_number: int) -> float:
    try:
        return float(text.replace("D", "e"))
    except ValueError:
        raise ValueError(f"Line {line_number} of the solution file has {text[:40]!r}, which is not a number.") from None


def _sdpa_braces(text: str, name: str) -> Any:
    """The nested lists of numbers written in braces after "name =" in an SDPA result file, or None."""
    match = re.search(rf"^{name}\s*=\s*", text, flags=re.MULTILINE)
    if match is None:
        return None
    at = text.find("{", match.end())
    if at < 0:
        return None
    depth, end = 0, at
    for end in range(at, len(text)):
        if text[end] == "{":
            depth += 1
        elif text[end] == "}":
            depth -= 1
            if depth == 0:
                break
    body = text[at:end + 1]
    # Blocks follow one another without commas: "{...}\n{...}" -> "[...],[...]".
    body = re.sub(r"}\s*{", "},{", body).replace("{", "[").replace("}", "]")
    # What a solver prints for numbers that are not numbers: None, read as NaN (an answer without numbers).
    body = re.sub(r"[+-]?\b(nan|inf|infinity)\b", "None", body, flags=re.IGNORECASE)
    try:
        return ast.literal_eval(body)
    except (ValueError, SyntaxError) as error:
        raise ValueError(f"The {name} of the SDPA result file can't be read: {error}") from None


def _number(value: float) -> str:
    return repr(float(value))
