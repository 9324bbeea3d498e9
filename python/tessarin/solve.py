"""solve.py: hands a relaxation to an SDP solver and reads the answer back.

This module needs the optional ``solve`` extra (``pip install tessarin[solve]``): numpy, scipy, cvxpy
and the SDP solvers Clarabel, SCS and SDPA (``sdpa-python``). MOSEK is used through cvxpy when it is
installed and asked for.

    from tessarin.solve import solve
    solution = solve(relaxation, "maximize")
    solution.value, solution.status, solution.moments, solution.certified_bound

The SDP has one real variable per real-valued canonical moment and two (real and imaginary part) per
complex one. The moment matrices and the localising matrices of operator inequalities are positive
semidefinite (a complex Hermitian matrix L through its real embedding [[Re L, -Im L], [Im L, Re L]]);
the localising matrices of operator equalities vanish; the moment equalities and inequalities hold.
The normalization <I> = 1 is one of the moment equalities like any other.

The PSD blocks come from the extension in one call for the whole relaxation, as views of its storage
(nothing per position); the extension writes them straight into SCS's and Clarabel's constraint
matrix (compressed columns over the triangle, off-diagonal entries times sqrt 2), and into arrays for
SDPA and for :func:`build_problem`, which makes the cvxpy problem from them.

The bound. With y the moments, the SDP is: maximize b.y subject to E y = d, G y >= h and
M_j(y) PSD. For any multipliers lam (free), mu >= 0 and Z_j PSD with b + E'lam + G'mu + sum M_j'(Z_j)
= 0, the dual objective -lam.d - mu.h bounds b.y from above at every feasible y: that is the value
reported. When every operator of the problem is a contraction (projectors, unitaries, +-1
observables) each moment has modulus at most <I>, and the bound is repaired for an approximate
dual solution: each Z_j's negative eigenvalue times a bound on the trace of M_j, each mu's negative
part times a bound on its slack, and the residual of the linear equation times the moment bound
(``Solution.certified_bound``).
"""

from __future__ import annotations

import ast
import contextlib
import dataclasses
import math
import os
import re
import resource
import sys
import warnings
from typing import TYPE_CHECKING, Any, Literal, TypeAlias

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point says so
    np = None  # type: ignore[assignment]
    sp = None  # type: ignore[assignment]

from tessarin import relaxations as _relaxations
from tessarin._accelerate.relaxations import (
    _flat_sdp_arrays,
    _moment_monomials,
    _moment_variables,
    _sdp_blocks,
    _stack_columns,
)

__all__ = ["SdpProblem", "Solution", "build_problem", "read_sdpa_solution", "solve", "solver_memory_estimates",
           "write_sdpa"]

if TYPE_CHECKING:
    from tessarin.polynomials.commutative_polynomials import CommutativeMonomial
    from tessarin.polynomials.noncommutative_polynomials import NonCommutativeMonomial
    from tessarin.relaxations import (
        ComplexValuedCommutativeSdpRelaxation,
        ComplexValuedNonCommutativeSdpRelaxation,
        RealValuedCommutativeSdpRelaxation,
        RealValuedNonCommutativeSdpRelaxation,
    )

    Relaxation: TypeAlias = (
        RealValuedCommutativeSdpRelaxation
        | ComplexValuedCommutativeSdpRelaxation
        | RealValuedNonCommutativeSdpRelaxation
        | ComplexValuedNonCommutativeSdpRelaxation
    )
    Monomial: TypeAlias = CommutativeMonomial | NonCommutativeMonomial

Sense = Literal["maximize", "minimize"]

_INSTALL_HINT = "tessarin.solve needs cvxpy and its SDP solvers; install them with: pip install tessarin[solve]"
_SENSES = ("maximize", "minimize")
_OPTIMAL = ("optimal", "optimal_inaccurate")
_NATIVE = ("CLARABEL", "SCS", "SDPA")
# Relative gap and residuals under which an answer counts as optimal.
_TOLERANCE = 1e-6
# Clarabel keeps a dense Hessian per PSD block: the default for problems whose Hessian is this small.
_CLARABEL_DEFAULT_BYTES = 64 * 2**20
# SDPA factors a dense Schur complement of the number of variables each iteration (its cube in time):
# the default up to this many variables (I3322 at level 4 has 4492: minutes), SCS beyond.
_SDPA_DEFAULT_VARIABLES = 10000

_RELAXATION_CLASSES = (
    _relaxations.RealValuedCommutativeSdpRelaxation,
    _relaxations.ComplexValuedCommutativeSdpRelaxation,
    _relaxations.RealValuedNonCommutativeSdpRelaxation,
    _relaxations.ComplexValuedNonCommutativeSdpRelaxation,
)


def _cvxpy() -> Any:
    """numpy, scipy and cvxpy must be there; cvxpy is imported on first use."""
    try:
        if np is None or sp is None:
            raise ImportError("numpy and scipy are missing")
        import cvxpy
    except ImportError as error:
        raise ImportError(f"{_INSTALL_HINT} (import failed: {error})") from error
    return cvxpy


# ---------------------------------------------------------------------------
# The SDP in flat form


class _Block:
    """A PSD block M(y) = sum_v y[v] F_v of real symmetric matrices, in the compressed-column form that
    SCS takes: column v of the sparse matrix (indptr, indices, svec) lists the cells of the upper
    triangle of F_v in row-major order (cell i n - i (i - 1) / 2 + j - i for i <= j, which is SCS's
    column-major lower triangle), its coefficients times sqrt 2 off the diagonal. A block of the
    relaxation is a view of the extension's storage (``source``), whose columns the extension writes
    straight into the solver's matrix (``piece``), or here when first asked for. ``rows``, ``cols``,
    ``variables`` and ``data`` are the same terms as coordinates of the upper triangle, and ``matrix``
    maps y to the entries of M in column-major order (dim * dim rows): both made when first asked for.
    ``name`` says which matrix of the relaxation it is."""

    __slots__ = ("_columns", "_coordinates", "_matrix", "_trace_weights", "dim", "name", "positions", "size",
                 "source")

    def __init__(self, name: str, dim: int, size: int, columns: tuple[Any, Any, Any] | None = None,
                 source: Any = None, positions: int = 0) -> None:
        self.name, self.dim, self.size = name, dim, size
        self._columns = columns  # (indptr, indices, svec), or None: made from the source
        self.source, self.positions = source, positions
        self._coordinates: Any = None
        self._matrix: Any = None
        self._trace_weights: Any = None

    @classmethod
    def from_terms(cls, name: str, dim: int, rows: Any, cols: Any, variables: Any, data: Any, size: int) -> _Block:
        """The block of a symmetric matrix given as terms data * y[variables] at (rows, cols), both
        triangles listed (only the upper one is read); terms at the same place are summed."""
        rows, cols = np.asarray(rows, dtype=np.int64), np.asarray(cols, dtype=np.int64)
        upper = rows <= cols
        i, j = rows[upper], cols[upper]
        values = np.where(i == j, 1.0, math.sqrt(2.0)) * np.asarray(data, dtype=float)[upper]
        cells = i * (2 * dim + 1 - i) // 2 + (j - i)
        matrix = sp.csc_matrix((values, (cells, np.asarray(variables)[upper])), shape=(dim * (dim + 1) // 2, size))
        matrix.sum_duplicates()
        matrix.eliminate_zeros()
        columns = (matrix.indptr.astype(np.int32), matrix.indices.astype(np.int32), matrix.data)
        return cls(name, dim, size, columns=columns)

    @classmethod
    def from_matrix(cls, name: str, dim: int, matrix: Any) -> _Block:
        """The block whose entries in column-major order are ``matrix`` @ y."""
        entries = matrix.tocoo()
        cells = entries.row.astype(np.int64)
        return cls.from_terms(name, dim, cells % dim, cells // dim, entries.col, entries.data, matrix.shape[1])

    @property
    def cells(self) -> int:
        """The number of cells of the triangle: the rows of the block in the solver's matrix."""
        return self.dim * (self.dim + 1) // 2

    @property
    def columns(self) -> tuple[Any, Any, Any]:
        """(indptr, indices, svec) of the block alone."""
        if self._columns is None:
            indptr, indices, data = _stack_columns(self.size, [(self.cells, 0, 1.0, self.source)])
            self._columns = (np.frombuffer(indptr, dtype=np.int32), np.frombuffer(indices, dtype=np.int32),
                             np.frombuffer(data, dtype=np.float64))
        return self._columns

    @property
    def indptr(self) -> Any:
        return self.columns[0]

    @property
    def indices(self) -> Any:
        return self.columns[1]

    @property
    def svec(self) -> Any:
        return self.columns[2]

    def piece(self, offset: int, scale: float) -> tuple[Any, ...]:
        """The block as a piece of _stack_columns: its rows from ``offset`` on, its terms times ``scale``."""
        if self.source is not None:
            return (self.cells, offset, scale, self.source)
        return (self.cells, offset, scale, *self.columns)

    @property
    def coordinates(self) -> tuple[Any, Any, Any, Any]:
        """(rows, cols, variables, data): each term at (row, col) of the upper triangle with its coefficient."""
        if self._coordinates is None:
            n = self.dim
            cells = self.indices.astype(np.int64)
            first = np.arange(n, dtype=np.int64)
            first = first * (2 * n + 1 - first) // 2  # the cell of (i, i)
            rows = np.searchsorted(first, cells, side="right") - 1
            cols = rows + (cells - first[rows])
            variables = np.repeat(np.arange(self.size), np.diff(self.indptr))
            data = np.where(rows == cols, self.svec, self.svec / math.sqrt(2.0))
            self._coordinates = (rows, cols, variables, data)
        return self._coordinates

    @property
    def rows(self) -> Any:
        return self.coordinates[0]

    @property
    def cols(self) -> Any:
        return self.coordinates[1]

    @property
    def variables(self) -> Any:
        return self.coordinates[2]

    @property
    def data(self) -> Any:
        return self.coordinates[3]

    @property
    def nnz(self) -> int:
        """The number of terms of both triangles (made here: diagonal terms counted twice)."""
        return self.positions if self.source is not None else 2 * len(self.indices)

    @property
    def trace_weights(self) -> Any:
        """Per variable, the modulus of its coefficients on the diagonal: for the bound on the trace."""
        if self._trace_weights is None:
            rows, cols, variables, data = self.coordinates
            diagonal = rows == cols
            self._trace_weights = np.bincount(variables[diagonal], weights=abs(data[diagonal]), minlength=self.size)
        return self._trace_weights

    def full_terms(self) -> tuple[Any, Any, Any, Any]:
        """(rows, cols, variables, data) over both triangles: the upper one and its mirror."""
        rows, cols, variables, data = self.coordinates
        off = rows != cols
        return (np.concatenate([rows, cols[off]]), np.concatenate([cols, rows[off]]),
                np.concatenate([variables, variables[off]]), np.concatenate([data, data[off]]))

    @property
    def matrix(self) -> Any:
        if self._matrix is None:
            rows, cols, variables, data = self.full_terms()
            self._matrix = sp.csr_matrix((data, (rows + cols * self.dim, variables)),
                                         shape=(self.dim * self.dim, self.size))
        return self._matrix

    def value(self, y: Any) -> Any:
        """M(y) as a dense symmetric matrix."""
        rows, cols, variables, data = self.coordinates
        n = self.dim
        upper = np.bincount(rows * n + cols, weights=data * y[variables], minlength=n * n).reshape(n, n)
        return upper + np.triu(upper, 1).T

    def adjoint(self, Z: Any) -> Any:
        """M'(Z): the vector of the inner products of Z with each coefficient matrix."""
        rows, cols, variables, data = self.coordinates
        inner = Z[rows, cols] + np.where(rows != cols, Z[cols, rows], 0.0)
        return np.bincount(variables, weights=data * inner, minlength=self.size)

    def clarabel_columns(self) -> tuple[Any, Any, Any]:
        """(indptr, indices, data) of the block over Clarabel's column-major upper triangle."""
        rows, cols, _, _ = self.coordinates
        matrix = sp.csc_matrix((self.svec, cols * (cols + 1) // 2 + rows, self.indptr),
                               shape=(self.dim * (self.dim + 1) // 2, self.size))
        matrix.sort_indices()
        return matrix.indptr.astype(np.int32), matrix.indices.astype(np.int32), np.asarray(matrix.data, dtype=float)


def _summed(flat: Any, columns: Any, values: Any, shape: tuple[int, int]) -> Any:
    """A sparse matrix with duplicates summed and rounding residues of cancelled terms dropped."""
    matrix = sp.csr_matrix((values, (flat, columns)), shape=shape)
    matrix.sum_duplicates()
    if matrix.nnz:
        scale = float(abs(values).max()) if len(values) else 0.0
        matrix.data[abs(matrix.data) <= 8 * 2.0**-52 * scale] = 0
        matrix.eliminate_zeros()
    return matrix


def _terms(flat: tuple[int, bytes, bytes, bytes, bytes, bytes | None]) -> tuple[int, Any, Any, Any, Any]:
    """The arrays of one exported matrix, wrapped without copying: size, rows, columns and variables
    (int32: a matrix of size n has n * n < 2**31 cells, a relaxation fewer than 2**31 moments) and
    coefficients (complex only where some coefficient has an imaginary part)."""
    size, rows, columns, variables, real, imag = flat
    rows_ = np.frombuffer(rows, dtype=np.int32)
    columns_ = np.frombuffer(columns, dtype=np.int32)
    variables_ = np.frombuffer(variables, dtype=np.int32)
    real_ = np.frombuffer(real, dtype=np.float64)
    if imag is None:
        return size, rows_, columns_, variables_, real_
    imag_ = np.frombuffer(imag, dtype=np.float64)
    coefficients = real_ + 1j * imag_ if imag_.any() else real_
    return size, rows_, columns_, variables_, coefficients


class _Rows:
    """Linear rows over the SDP variables with their right-hand sides and, for the moment constraints,
    the index of the constraint each row belongs to and its part."""

    def __init__(self) -> None:
        self.blocks: list[Any] = []
        self.targets: list[Any] = []
        self.owners: list[tuple[int, str]] = []  # per row: (constraint index or -1, "real" / "imaginary")

    def add(self, matrix: Any, targets: Any, owners: list[tuple[int, str]]) -> None:
        if matrix.shape[0]:
            self.blocks.append(matrix)
            self.targets.append(np.asarray(targets, dtype=float))
            self.owners.extend(owners)

    def stacked(self, size: int) -> tuple[Any, Any]:
        if not self.blocks:
            return sp.csr_matrix((0, size)), np.zeros(0)
        return sp.vstack(self.blocks, format="csr"), np.concatenate(self.targets)


class _Sdp:
    """The SDP of a relaxation: maximize b.y subject to E y = d, G y >= h and each block PSD (for a
    minimization b is minus the objective)."""

    def __init__(self, relaxation: Any, sense: Sense) -> None:
        self.relaxation = relaxation
        self.sense = sense
        count, firsts, moment_matrices, inequalities, equalities = _sdp_blocks(relaxation)
        self.size = size = int(count)
        self.moment_variable_count = size  # self.size is that of the reduced problem after a symmetry reduction
        # A moment's variables: its real part at its start, its imaginary part next (complex moments).
        # No starts: the k-th moment is real-valued, at variable k.
        self._starts = None if firsts is None else np.frombuffer(firsts, dtype=np.uint32)
        self.is_complex = np.zeros(size + 1, dtype=bool)
        if self._starts is not None and len(self._starts) != size:  # some moment is complex
            starts = self._starts
            self.is_complex[starts[np.diff(np.append(starts, size)) == 2]] = True
        self._index: dict[Any, tuple[int, int]] | None = None
        self._monomials: Any = None

        self.blocks: list[_Block] = []
        self.moment_keys = [item[0] for item in moment_matrices]
        self._moment_flats: dict[int, Any] | None = None
        for key, dim, positions, view, flat in moment_matrices:
            self.blocks.append(self._psd(dim, positions, view, flat, f"the moment matrix {key}"))
        for key, position, dim, positions, view, flat in inequalities:
            what = f"the localising matrix of operator inequality {position} of moment matrix {key}"
            self.blocks.append(self._psd(dim, positions, view, flat, what))

        equality_rows, inequality_rows = _Rows(), _Rows()
        self.equality_count = len(relaxation.moment_equalities)
        self.inequality_count = len(relaxation.moment_inequalities)
        self._moment_rows(relaxation.moment_equalities, equality_rows, equality=True)
        self._moment_rows(relaxation.moment_inequalities, inequality_rows, equality=False)
        for _, _, flat in equalities:
            vanishing = self._vanishing(flat)
            equality_rows.add(vanishing, np.zeros(vanishing.shape[0]), [(-1, "real")] * vanishing.shape[0])
        self.E, self.d = equality_rows.stacked(size)
        self.equality_owners = equality_rows.owners
        self.G, self.h = inequality_rows.stacked(size)
        self.inequality_owners = inequality_rows.owners

        real_form, imaginary_form = relaxation.split_into_real_and_imaginary_parts(relaxation.objective)
        if imaginary_form is not None:
            raise ValueError("The objective of the relaxation is not real-valued.")
        columns, values = self.row(real_form)
        weights = np.zeros(size)
        np.add.at(weights, np.asarray(columns, dtype=np.int64), np.asarray(values, dtype=float))
        self.weights = weights  # of the objective as given
        self.b = weights if sense == "maximize" else -weights
        self.expand: Any = None  # after a symmetry reduction: the moments are expand @ (the variables)
        self.unreduce_gram: Any = None  # after a symmetry reduction: the dual matrices of the full blocks

    @property
    def starts(self) -> Any:
        """The variable of each canonical moment's real part, in the order of the moments."""
        if self._starts is None:
            self._starts = np.arange(self.moment_variable_count, dtype=np.uint32)
        return self._starts

    @property
    def moment_flats(self) -> dict[int, Any]:
        """{id: the flat export of the moment matrix} over both triangles (made when first asked for)."""
        if self._moment_flats is None:
            self._moment_flats = dict(_flat_sdp_arrays(self.relaxation)[2])
        return self._moment_flats

    @property
    def monomials(self) -> Any:
        """The canonical moments in the order of their variables (made when first asked for)."""
        if self._monomials is None:
            self._monomials = _moment_monomials(self.relaxation)
        return self._monomials

    @property
    def index(self) -> dict[Any, tuple[int, int]]:
        """{canonical monomial: (variable of its real part, of its imaginary part or -1)}."""
        if self._index is None:
            self._index = {m: (int(s), int(s) + 1 if self.is_complex[s] else -1)
                           for m, s in zip(self.monomials, self.starts)}
        return self._index

    def row(self, form: dict[Any, tuple[Any, Any]]) -> tuple[list[int], list[float]]:
        """Columns and values of one linear form {monomial: (first, second or None)} of
        split_into_real_and_imaginary_parts."""
        columns: list[int] = []
        values: list[float] = []
        if not form:
            return columns, values
        starts = _moment_variables(self.relaxation, list(form))
        for (monomial, (first, second)), real in zip(form.items(), starts):
            if real < 0:
                raise KeyError(monomial)
            imag = real + 1 if self.is_complex[real] else -1
            columns.append(real)
            values.append(first)
            if second is not None and imag >= 0:
                columns.append(imag)
                values.append(second)
        return columns, values

    def _psd(self, dim: int, positions: int, view: Any, flat: Any, what: str) -> _Block:
        if view is not None:
            return _Block(what, dim, self.size, source=view, positions=positions)
        n, rows, cols, columns, coefficients = _terms(flat)
        if np.iscomplexobj(coefficients):
            diagonal = rows == cols
            residue = _summed(rows[diagonal], columns[diagonal], coefficients[diagonal].imag, (n, self.size))
            if residue.nnz:
                raise ValueError(f"{what[0].upper()}{what[1:]} is not Hermitian: its diagonal has a non-real "
                                 f"entry (an operator inequality needs a hermitian polynomial).")
            off = ~diagonal
            if not coefficients[off].imag.any():
                coefficients = coefficients.real  # a real symmetric matrix needs no embedding
        if not np.iscomplexobj(coefficients):
            return _Block.from_terms(what, n, rows, cols, columns, coefficients, self.size)
        # Hermitian L = R + i I: the real embedding [[R, -I], [I, R]] is PSD exactly when L is.
        dim = 2 * n
        rows, cols = rows.astype(np.int64), cols.astype(np.int64)
        real, imag = coefficients.real, coefficients.imag
        flat_index = np.concatenate([
            rows + cols * dim,                      # R, top left
            (rows + n) + (cols + n) * dim,          # R, bottom right
            (rows[off] + n) + cols[off] * dim,      # I, bottom left
            rows[off] + (cols[off] + n) * dim,      # -I, top right
        ])
        matrix = _summed(flat_index, np.concatenate([columns, columns, columns[off], columns[off]]),
                         np.concatenate([real, real, imag[off], -imag[off]]), (dim * dim, self.size))
        return _Block.from_matrix(what, dim, matrix)

    def _vanishing(self, flat: Any) -> Any:
        """Rows that set every entry of a localising matrix to zero: the upper triangle suffices, the
        lower one holds the conjugates."""
        n, rows, cols, columns, coefficients = _terms(flat)
        upper = rows <= cols
        rows, cols = rows[upper].astype(np.int64), cols[upper].astype(np.int64)
        columns, coefficients = columns[upper], coefficients[upper]
        flat_index = rows * n + cols
        if np.iscomplexobj(coefficients):
            flat_index = np.concatenate([flat_index, flat_index + n * n])
            columns = np.concatenate([columns, columns])
            coefficients = np.concatenate([coefficients.real, coefficients.imag])
            count = 2 * n * n
        else:
            count = n * n
        matrix = _summed(flat_index, columns, coefficients, (count, self.size))
        return matrix[np.diff(matrix.indptr) > 0]

    def _moment_rows(self, pairs: list[tuple[Any, Any]], out: _Rows, equality: bool) -> None:
        """The rows of the moment equalities (Re and Im parts) or inequalities (Re part): the linear forms
        that split_into_real_and_imaginary_parts gives for each constraint polynomial."""
        relaxation = self.relaxation
        kind = "equality" if equality else "inequality"
        parts: dict[str, tuple[list[int], list[int], list[int], list[float], list[float]]] = {
            "real": ([], [], [], [], []), "imaginary": ([], [], [], [], [])}
        infeasible = []
        for position, (polynomial, value) in enumerate(pairs):
            try:
                real_form, imaginary_form = relaxation.split_into_real_and_imaginary_parts(polynomial)
            except ValueError as error:
                raise ValueError(f"The moment {kind} at index {position} can't be written with the moments "
                                 f"of the relaxation: {error}") from None
            value = complex(value)
            if not equality and imaginary_form is not None:
                raise ValueError(f"The moment inequality at index {position} bounds a polynomial that is not "
                                 f"real-valued ({polynomial}); write it as a hermitian polynomial.")
            targets = [("real", real_form, value.real)]
            if equality:
                targets.append(("imaginary", imaginary_form or {}, value.imag))
            for part, form, target in targets:
                columns, values = self.row(form)
                if not columns:
                    if (target != 0) if equality else (target > 0):
                        infeasible.append((position, part, target))
                    continue
                owners, rows, cols, data, goals = parts[part]
                rows.extend([len(owners)] * len(columns))
                owners.append(position)
                cols.extend(columns)
                data.extend(values)
                goals.append(target)
        if infeasible:
            position, part, target = infeasible[0]
            wish = "equal" if equality else "be at least"
            raise ValueError(f"The moment {kind} at index {position} asks a polynomial whose {part} part is "
                             f"identically zero to {wish} {target!r}; the relaxation is infeasible.")
        for part, (owners, rows, cols, data, goals) in parts.items():
            if owners:
                matrix = sp.csr_matrix((np.asarray(data, dtype=float), (rows, cols)), shape=(len(owners), self.size))
                out.add(matrix, goals, [(owner, part) for owner in owners])

    # -- sizes

    def memory_estimates(self) -> dict[str, int]:
        """Bytes each solver is expected to need for this SDP (its main working set)."""
        m = self.size
        dims = [block.dim for block in self.blocks]
        triangles = [d * (d + 1) // 2 for d in dims]
        squares = sum(d * d for d in dims)
        nnz = sum(block.nnz for block in self.blocks) + self.E.nnz + self.G.nnz
        rows = sum(triangles) + self.E.shape[0] + self.G.shape[0]
        return {
            # A dense Hessian block per PSD cone, kept with its factor, and the KKT system.
            "CLARABEL": 8 * (2 * sum(t * t for t in triangles) + 4 * (nnz + rows + m)),
            # The dense Schur complement (and its factor) and some twenty dense matrices of each block size.
            "SDPA": 8 * (2 * m * m + 20 * squares + 4 * nnz),
            # The data, a sparse factorization of the KKT matrix and a few iterates.
            "SCS": 8 * (6 * nnz + 8 * (rows + m) + 4 * squares),
        }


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


def solver_memory_estimates(relaxation: Relaxation, sense: Sense = "maximize") -> dict[str, int]:
    """Bytes that Clarabel, SCS and SDPA are expected to need for the SDP of ``relaxation``:
    {solver name: bytes}. :func:`solve` chooses its default solver from these."""
    _check(relaxation, sense)
    return _Sdp(relaxation, sense).memory_estimates()


# ---------------------------------------------------------------------------
# Solvers through their own interfaces. Each returns (status, y, lam, mu, [Z_j]) in the convention of
# the module docstring: b + E'lam + G'mu + sum M_j'(Z_j) = 0 at an exact dual solution.


@dataclasses.dataclass
class _Raw:
    status: str  # "optimal", "optimal_inaccurate", "infeasible", "unbounded", "user_limit", "solver_error"
    y: Any = None
    lam: Any = None
    mu: Any = None
    gram: list[Any] | None = None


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
    b = np.zeros(offset)
    b[:len(sdp.d)] = sdp.d
    b[len(sdp.d):len(sdp.d) + len(sdp.h)] = -sdp.h
    return A, b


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
    return _Raw(status, np.asarray(solution.x), lam, mu, gram)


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
    return _Raw(status, np.asarray(result["x"]), lam, mu, gram)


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
    return _Raw(status, y, lam, mu, gram)


_RUNNERS = {"CLARABEL": _run_clarabel, "SCS": _run_scs, "SDPA": _run_sdpa}


# ---------------------------------------------------------------------------
# Reading the answer


def _moment_bound(relaxation: Any, sdp: _Sdp) -> float | None:
    """A bound on the modulus of every moment, when every operator is a contraction (x*x rewrites to the
    identity or to x) and <I> of every moment matrix is fixed; None otherwise."""
    letters: list[Any] = []
    for monomials in relaxation.generating_sets.values():
        letters.extend(m for m in monomials if len(m) == 1)
    for letter in letters:
        square = relaxation.rewrite(letter.adjoint() * letter)
        if not type(square).__name__.endswith("Monomial"):
            return None
        if len(square) != 0 and not (len(square) == 1 and str(square) == str(letter)):
            return None
    identities = {}
    for polynomial, value in relaxation.moment_equalities:
        terms = polynomial.as_dict()
        if len(terms) == 1:
            ((monomial, coefficient),) = terms.items()
            if len(monomial) == 0 and coefficient != 0:
                identities[monomial.moment_matrix_id] = abs(complex(value) / complex(coefficient))
    if set(identities) != set(relaxation.moment_matrices):
        return None
    return max(identities.values(), default=1.0)


@dataclasses.dataclass(frozen=True)
class _Measures:
    primal_objective: float
    dual_objective: float
    gap: float
    primal_residual: float
    dual_residual: float
    certified_bound: float | None


def _measure(sdp: _Sdp, raw: _Raw, bound: float | None) -> _Measures:
    """Objectives, gap and residuals of a solver's answer, and the bound certified from its dual."""
    y, lam, mu = raw.y, raw.lam, raw.mu
    primal = float(sdp.b @ y)
    dual = float(-(lam @ sdp.d) - (mu @ sdp.h))
    residual = sdp.b + sdp.E.T @ lam + sdp.G.T @ mu
    primal_violation = 0.0
    if len(sdp.d):
        primal_violation = max(primal_violation, float(abs(sdp.E @ y - sdp.d).max()))
    if len(sdp.h):
        primal_violation = max(primal_violation, float(np.maximum(sdp.h - sdp.G @ y, 0).max()))
    dual_violation = float(np.maximum(-mu, 0).max()) if len(mu) else 0.0
    psd_charge = 0.0
    for block, Z in zip(sdp.blocks, raw.gram or []):
        residual = residual + block.adjoint(Z)
        primal_violation = max(primal_violation, -float(np.linalg.eigvalsh(block.value(y))[0]))
        lowest = float(np.linalg.eigvalsh(Z)[0])
        dual_violation = max(dual_violation, -lowest)
        if bound is not None and lowest < 0:
            psd_charge += -lowest * float(block.trace_weights.sum()) * bound
    scale = 1.0 + float(abs(sdp.b).max(initial=0.0))
    dual_violation = max(dual_violation, float(abs(residual).max(initial=0.0)))
    certified = None
    if bound is not None:
        slack = 0.0
        if len(mu):
            reach = np.asarray(abs(sdp.G).sum(axis=1)).ravel() * bound - sdp.h
            slack = float((np.maximum(-mu, 0) * np.maximum(reach, 0)).sum())
        certified = dual + float(abs(residual).sum()) * bound + psd_charge + slack
    gap = abs(primal - dual) / (1.0 + abs(primal) + abs(dual))
    return _Measures(primal, dual, gap, primal_violation / scale, dual_violation / scale, certified)


def _duals(sdp: _Sdp, raw: _Raw, equality: bool) -> list[Any]:
    """The derivative of the optimal value with respect to each constraint's value (for a complex value
    v = x + i y: d/dx + i d/dy)."""
    count = sdp.equality_count if equality else sdp.inequality_count
    owners = sdp.equality_owners if equality else sdp.inequality_owners
    multipliers = raw.lam if equality else raw.mu
    result = np.zeros(count, dtype=complex)
    sign = 1.0 if sdp.sense == "maximize" else -1.0
    for (owner, part), multiplier in zip(owners, multipliers):
        if owner >= 0:
            result[owner] += -sign * multiplier * (1j if part == "imaginary" else 1)
    if equality and not sdp.relaxation.is_real:
        return [complex(v) for v in result]
    return [float(v.real) for v in result]


@dataclasses.dataclass(frozen=True, repr=False)
class Solution:
    """The outcome of solving a relaxation; made by :func:`solve` and :meth:`SdpProblem.solve`.

    Attributes:
        value: the bound on the polynomial problem (an upper bound when maximizing, a lower bound when
            minimizing): the objective of the dual of the moment problem (its sum-of-squares side), not
            the moments' value; -inf (maximizing) or +inf (minimizing) for an infeasible relaxation and
            the opposite for an unbounded one, None when the solver gave no value.
        status: "optimal" only when the gap and the residuals meet the tolerance (1e-6 relative);
            "optimal_inaccurate" for an answer short of it; "infeasible", "unbounded", "user_limit"
            (an iteration or time limit), "solver_error", and cvxpy's statuses through cvxpy.
        solver: the name of the solver used.
        moments: {canonical monomial: moment} over every moment matrix, a float for a real-valued moment
            and a complex number for a complex one; empty unless the solver reports an optimum.
        moment_equality_duals: one dual value per entry of ``relaxation.moment_equalities``, in order.
        moment_inequality_duals: one dual value per entry of ``relaxation.moment_inequalities``.
        problem: the solved ``cvxpy.Problem`` when solved through cvxpy, else None.
        relaxation: the relaxation solved.
        primal_objective, dual_objective: the objective of the moments found and of the dual solution,
            in the sense of the problem (None when the solver gave no answer).
        gap: |primal - dual| / (1 + |primal| + |dual|).
        primal_residual, dual_residual: the largest violation of the constraints by the moments and by
            the dual solution (PSD blocks by their most negative eigenvalue), relative to 1 + |objective|.
        certified_bound: a bound that holds whatever the accuracy of the solver, where every operator is
            a contraction (projectors, unitaries, +-1 observables); None elsewhere.
        gram_matrices: the dual (Gram) matrix of each PSD block (moment matrices, then localising
            matrices of inequalities; complex blocks in their real embedding): the sum-of-squares
            certificate. Empty when the solver gave none.

    A dual value is the derivative of the optimal value with respect to the constraint's value: float
    in a real relaxation, and for a moment equality <P> = x + i y of a complex relaxation the complex
    number d/dx + i d/dy. Duals are None unless the solver reports an optimum.
    """

    value: float | None
    status: str
    solver: str
    moments: dict[Monomial, float | complex]
    moment_equality_duals: list[float | complex | None]
    moment_inequality_duals: list[float | None]
    problem: Any
    relaxation: Relaxation
    primal_objective: float | None = None
    dual_objective: float | None = None
    gap: float | None = None
    primal_residual: float | None = None
    dual_residual: float | None = None
    certified_bound: float | None = None
    gram_matrices: list[Any] = dataclasses.field(default_factory=list)
    moment_matrices: dict[int, Any] = dataclasses.field(default_factory=dict)

    @property
    def is_optimal(self) -> bool:
        """True when the solver reports an optimum (accurate or not)."""
        return self.status in _OPTIMAL

    def evaluate(self, polynomial: Any) -> float | complex:
        """The value of the moment polynomial <polynomial> at the solution (float, or complex in a complex
        relaxation). The polynomial must be of the relaxation's polynomial class."""
        _cvxpy()
        if not self.moments:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        mapping: dict[Any, Any] = {monomial: np.complex128(value) if isinstance(value, complex) else np.float64(value)
                   for monomial, value in self.moments.items()}
        result = self.relaxation.change_variables(polynomial, mapping)
        return complex(result) if self.relaxation.is_real is False else float(result)

    def __getitem__(self, x: Any) -> float | complex:
        """The moment <x> of an operator, monomial or polynomial: rewritten with the relaxation's
        substitution rules and found as itself or through its adjoint (whose moment is the conjugate)."""
        if not self.moments:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        try:
            polynomial = x * (1.0 if self.relaxation.is_real else 1 + 0j)
        except TypeError:
            raise TypeError(f"solution[x] needs an operator, monomial or polynomial of the relaxation, not "
                            f"{type(x).__name__}") from None
        return self.evaluate(self.relaxation.rewrite(polynomial))

    def _matrix(self, key: int) -> Any:
        if not self.moment_matrices:
            raise ValueError(f"The solver returned no moments (status {self.status!r}).")
        if key not in self.moment_matrices:
            raise KeyError(f"The relaxation has no moment matrix {key!r}; its moment matrices are "
                           f"{sorted(self.moment_matrices)}.")
        return self.moment_matrices[key]

    def rank(self, key: int = 0, tolerance: float = 1e-6) -> int:
        """The numerical rank of moment matrix ``key``: its eigenvalues above ``tolerance`` times the
        largest (at least 1)."""
        eigenvalues = np.linalg.eigvalsh(self._matrix(key))
        return int((eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))).sum())

    def _flat_degree(self, key: int, tolerance: float) -> int | None:
        """The largest degree t >= 1 at which the restriction of moment matrix ``key`` to generating
        elements of degree <= t has the rank of its restriction to degree <= t - 1, or None."""
        matrix = self._matrix(key)
        degrees = np.asarray([_degree(m) for m in self.relaxation.generating_sets[key]])

        def rank(t: int) -> int:
            keep = np.flatnonzero(degrees <= t)
            eigenvalues = np.linalg.eigvalsh(matrix[np.ix_(keep, keep)])
            return int((eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))).sum())

        for t in range(int(degrees.max(initial=0)), 0, -1):
            if rank(t) == rank(t - 1):
                return t
        return None

    def flat_extension(self, key: int = 0, tolerance: float = 1e-6) -> bool:
        """Whether moment matrix ``key`` holds a flat extension: for some degree t >= 1, its restriction
        to the generating elements of degree <= t has the rank of its restriction to degree <= t - 1
        (Curto-Fialkow; ranks counted above ``tolerance`` times the largest eigenvalue). Then, for a
        commutative problem, the bound is attained and :meth:`minimisers` finds the points."""
        return self._flat_degree(key, tolerance) is not None

    def minimisers(self, key: int = 0, tolerance: float = 1e-6) -> list[tuple[float, ...]]:
        """The optimal points of a commutative problem whose moment matrix ``key`` is a flat extension
        (Henrion-Lasserre extraction): one tuple per point, its coordinates in the order of the
        variables in the generating set. ValueError for a non-commutative or complex relaxation, or
        when the flat-extension test fails."""
        relaxation = self.relaxation
        if "NonCommutative" in type(relaxation).__name__ or not relaxation.is_real:
            raise ValueError("Minimisers are extracted for real commutative relaxations only.")
        flat = self._flat_degree(key, tolerance)
        if flat is None:
            raise ValueError(f"Moment matrix {key} holds no flat extension at tolerance {tolerance}: "
                             f"the bound need not be attained; try a higher relaxation level.")
        import scipy.linalg

        everything = relaxation.generating_sets[key]
        keep = [k for k, m in enumerate(everything) if _degree(m) <= flat]
        generating = [everything[k] for k in keep]
        matrix = self._matrix(key)[np.ix_(keep, keep)]
        eigenvalues, vectors = np.linalg.eigh(matrix)
        strong = eigenvalues > tolerance * max(1.0, float(eigenvalues[-1]))
        factor = vectors[:, strong] * np.sqrt(eigenvalues[strong])  # matrix = factor factor'
        echelon, pivots = _column_echelon(factor, tolerance)
        where = {str(m): k for k, m in enumerate(generating)}
        variables: list[Any] = [m for m in generating if _degree(m) == 1]
        multiplications = []
        for variable in variables:
            rows = [where.get(str(variable * generating[p])) for p in pivots]
            if any(row is None for row in rows):
                raise ValueError("The generating set is too small to extract the minimisers.")
            multiplications.append(echelon[rows, :])
        weights = np.random.default_rng(0).random(len(variables))
        weights /= weights.sum()
        _, q = scipy.linalg.schur(sum(w * n for w, n in zip(weights, multiplications)))
        return [tuple(float(q[:, j] @ n @ q[:, j]) for n in multiplications) for j in range(len(pivots))]

    def __repr__(self) -> str:
        return f"Solution(value={self.value!r}, status={self.status!r}, solver={self.solver!r})"


def _degree(monomial: Any) -> int:
    return int((monomial * 1.0).degree())


def _column_echelon(factor: Any, tolerance: float) -> tuple[Any, list[int]]:
    """The column echelon form of ``factor`` (rows: generating elements): U with U[pivots] the identity
    and factor = U (U[pivots] ... ) up to a change of basis, by Gauss-Jordan elimination with pivoting."""
    work = factor.T.copy()  # rows of work = columns of factor
    count, size = work.shape
    pivots: list[int] = []
    row = 0
    for column in range(size):
        if row == count:
            break
        best = row + int(np.argmax(abs(work[row:, column])))
        if abs(work[best, column]) <= tolerance:
            work[row:, column] = 0.0
            continue
        work[[row, best]] = work[[best, row]]
        work[row] /= work[row, column]
        others = np.arange(count) != row
        work[others] -= np.outer(work[others, column], work[row])
        pivots.append(column)
        row += 1
    return work[:len(pivots)].T, pivots


def _moment_matrices(sdp: _Sdp, y: Any) -> dict[int, Any]:
    """Each moment matrix at the moments y, as a numpy array (complex in a complex relaxation)."""
    result = {}
    for key, flat in sdp.moment_flats.items():
        n, rows, cols, columns, coefficients = _terms(flat)
        matrix = np.zeros((n, n), dtype=complex if np.iscomplexobj(coefficients) else float)
        np.add.at(matrix, (rows, cols), coefficients * y[columns])
        result[key] = matrix
    return result


def _infinite(status: str, sense: Sense) -> float | None:
    if status.startswith("infeasible"):
        return -math.inf if sense == "maximize" else math.inf
    if status.startswith("unbounded"):
        return math.inf if sense == "maximize" else -math.inf
    return None


def _solve_native(sdp: _Sdp, name: str, verbose: bool, options: dict[str, Any]) -> Solution:
    return _solution(sdp, _RUNNERS[name](sdp, verbose, options), name)


def _gram_matrices(sdp: _Sdp, raw: _Raw) -> list[Any]:
    """The dual matrix of each PSD block of the relaxation (after a symmetry reduction, put together
    from those of the blocks the solver saw)."""
    grams = list(raw.gram or [])
    if grams and sdp.unreduce_gram is not None:
        return sdp.unreduce_gram(grams)
    return grams


def _solution(sdp: _Sdp, raw: _Raw, name: str) -> Solution:
    relaxation, sense = sdp.relaxation, sdp.sense
    none_eq: list[Any] = [None] * sdp.equality_count
    none_in: list[Any] = [None] * sdp.inequality_count
    answered = raw.y is not None and np.all(np.isfinite(raw.y)) and raw.status not in ("infeasible", "unbounded")
    if not answered or raw.status.startswith(("infeasible", "unbounded", "solver_error")):
        return Solution(value=_infinite(raw.status, sense), status=raw.status, solver=name, moments={},
                        moment_equality_duals=none_eq, moment_inequality_duals=none_in, problem=None,
                        relaxation=relaxation)
    measures = _measure(sdp, raw, _moment_bound(relaxation, sdp))
    status = raw.status
    if status in _OPTIMAL:
        # The solver's own verdict is not taken on trust: "optimal" is what the measures say.
        accurate = max(measures.gap, measures.primal_residual, measures.dual_residual) <= _TOLERANCE
        status = "optimal" if accurate else "optimal_inaccurate"
    sign = 1.0 if sense == "maximize" else -1.0
    certified = None if measures.certified_bound is None else sign * measures.certified_bound
    moments: dict[Any, float | complex] = {}
    equality_duals, inequality_duals = none_eq, none_in
    y = raw.y if sdp.expand is None else sdp.expand @ raw.y
    if status in _OPTIMAL:
        for monomial, (real, imag) in sdp.index.items():
            moments[monomial] = float(y[real]) if imag < 0 else complex(y[real], y[imag])
        equality_duals = _duals(sdp, raw, equality=True)
        inequality_duals = _duals(sdp, raw, equality=False)
    return Solution(
        moment_matrices=_moment_matrices(sdp, y) if moments else {},
        value=sign * measures.dual_objective, status=status, solver=name, moments=moments,
        moment_equality_duals=equality_duals, moment_inequality_duals=inequality_duals, problem=None,
        relaxation=relaxation, primal_objective=sign * measures.primal_objective,
        dual_objective=sign * measures.dual_objective, gap=measures.gap,
        primal_residual=measures.primal_residual, dual_residual=measures.dual_residual,
        certified_bound=certified, gram_matrices=_gram_matrices(sdp, raw),
    )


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
            first = text.readline().split()
            entries = [line.split() for line in text if line.strip()]
        x = np.asarray([float(value.replace("D", "e")) for value in first])
        if len(x) != len(self.free):
            raise ValueError(f"The solution file has {len(x)} values on its first line; the problem has "
                             f"{len(self.free)} moments.")
        y = self.y_fixed.copy()
        y[self.free] = x
        gram = [np.zeros((block.dim, block.dim)) for block in sdp.blocks]
        lp = np.zeros(self.lp.shape[0])
        for fields in entries:
            if len(fields) != 5 or fields[0] != "2":
                continue
            number, i, j = int(fields[1]) - 1, int(fields[2]) - 1, int(fields[3]) - 1
            value = float(fields[4].replace("D", "e"))
            if number < len(gram):
                gram[number][i, j] = gram[number][j, i] = value
            elif i == j and i < len(lp):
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
    try:
        return ast.literal_eval(body)
    except (ValueError, SyntaxError) as error:
        raise ValueError(f"The {name} of the SDPA result file can't be read: {error}") from None


def _number(value: float) -> str:
    return repr(float(value))


def write_sdpa(relaxation: Relaxation, path: str | os.PathLike[str], sense: Sense = "maximize") -> None:
    """Write the SDP of ``relaxation`` to ``path`` in the SDPA sparse format (.dat-s), read by SDPA,
    CSDP, SDPT3, MOSEK, SDPARA and others: minimize c.x subject to sum_i F_i x_i - F_0 PSD, with x
    the moments (those fixed by an equality, such as <I> = 1, enter F_0), the blocks of the moment
    and localising matrices (complex ones in their real embedding) and one diagonal block of the
    moment inequalities and, as pairs of inequalities, the other equalities. c is minus the objective
    when maximizing. :func:`read_sdpa_solution` reads a solver's answer back."""
    _cvxpy()
    _check(relaxation, sense)
    _SdpaForm(_Sdp(relaxation, sense)).write(path)


def read_sdpa_solution(relaxation: Relaxation, path: str | os.PathLike[str], sense: Sense = "maximize", *,
                       solver: str | None = None) -> Solution:
    """Read the solution file that a solver wrote for the problem :func:`write_sdpa` wrote for
    ``relaxation`` and ``sense`` into a :class:`Solution`, with the same measures as :func:`solve`.
    Two formats are read, told apart by their content: CSDP's solution file (the moments on the first
    line, then the entries of both matrices) and SDPA's result file (.out, with "xVec" and "yMat";
    SDPA prints 4 digits unless its xPrint, XPrint and YPrint are set to "%+.17e"). ``solver`` names
    the solver in the Solution ("CSDP" or "SDPA" by the format). The status is "optimal" when the
    solver reports an optimum and gap and residuals meet the tolerance, "optimal_inaccurate" otherwise."""
    _cvxpy()
    _check(relaxation, sense)
    with open(path) as file:
        text = file.read()
    sdp = _Sdp(relaxation, sense)
    form = _SdpaForm(sdp)
    if re.search(r"^(xVec\s*=|phase\.value|SDPA start)", text, flags=re.MULTILINE):
        return _solution(sdp, form.raw_from_sdpa(text), solver or "SDPA")
    return _solution(sdp, form.raw_from_csdp(path), solver or "CSDP")


# ---------------------------------------------------------------------------
# cvxpy


class SdpProblem:
    """The SDP of a relaxation as a cvxpy problem; made by :func:`build_problem`.

    Attributes:
        problem: the ``cvxpy.Problem``; its single variable is ``variable``.
        variable: the real vector of the SDP variables (real and imaginary parts of the moments).
        relaxation: the relaxation the problem was built from.
        sense: "maximize" or "minimize".
    """

    def __init__(self, relaxation: Relaxation, sense: Sense) -> None:
        cp = _cvxpy()
        sdp = _Sdp(relaxation, sense)
        self._sdp = sdp
        self.relaxation = relaxation
        self.sense = sense
        self.variable = z = cp.Variable(sdp.size, name="moments")
        constraints = [cp.reshape(block.matrix @ z, (block.dim, block.dim), order="F") >> 0
                       for block in sdp.blocks]
        self._equalities = self._inequalities = None
        if sdp.E.shape[0]:
            self._equalities = sdp.E @ z == sdp.d
            constraints.append(self._equalities)
        if sdp.G.shape[0]:
            self._inequalities = sdp.G @ z >= sdp.h
            constraints.append(self._inequalities)
        goal = cp.Maximize(sdp.weights @ z) if sense == "maximize" else cp.Minimize(sdp.weights @ z)
        self.problem = cp.Problem(goal, constraints)
        self._moment_variables: dict[Any, Any] | None = None

    @property
    def moment_variables(self) -> dict[Monomial, Any]:
        """{canonical monomial: cvxpy expression of its moment}, for ``relaxation.change_variables``:
        ``relaxation.change_variables(polynomial, problem.moment_variables)`` is the cvxpy expression
        of <polynomial>, to add constraints or objectives of your own."""
        if self._moment_variables is None:
            z = self.variable
            self._moment_variables = {
                monomial: z[real] if imag < 0 else z[real] + 1j * z[imag]
                for monomial, (real, imag) in self._sdp.index.items()
            }
        return self._moment_variables

    def solve(self, solver: str | None = None, *, verbose: bool = False, **solver_options: Any) -> Solution:
        """Solve with ``solver`` (a cvxpy solver name: "CLARABEL" by default, "SCS", "MOSEK", ...);
        further keyword arguments go to the solver. Returns a :class:`Solution`."""
        cp = _cvxpy()
        name = _cvxpy_solver_name(cp, solver)
        sdp = self._sdp
        self.problem.solve(solver=name, verbose=verbose, **solver_options)
        value = self.problem.value
        value = None if value is None else float(value)
        status = self.problem.status
        moments: dict[Any, float | complex] = {}
        equality_duals: list[Any] = [None] * sdp.equality_count
        inequality_duals: list[Any] = [None] * sdp.inequality_count
        point = self.variable.value
        # Away from an optimum the solver's point and multipliers are certificates, not moments and duals.
        if status in _OPTIMAL and point is not None:
            for monomial, (real, imag) in sdp.index.items():
                moments[monomial] = float(point[real]) if imag < 0 else complex(point[real], point[imag])
            # cvxpy's multipliers follow the sense of its objective: as derivatives of the optimal value,
            # those of the equalities are -lam and those of the inequalities mu.
            raw = _Raw(status, point)
            raw.lam = (-np.atleast_1d(np.asarray(self._equalities.dual_value, dtype=float))
                       if self._equalities is not None else np.zeros(0))
            raw.mu = (np.atleast_1d(np.asarray(self._inequalities.dual_value, dtype=float))
                      if self._inequalities is not None else np.zeros(0))
            equality_duals = _duals(sdp, raw, equality=True)
            inequality_duals = _duals(sdp, raw, equality=False)
        return Solution(value=value, status=status, solver=name, moments=moments,
                        moment_equality_duals=equality_duals, moment_inequality_duals=inequality_duals,
                        problem=self.problem, relaxation=self.relaxation,
                        moment_matrices=_moment_matrices(sdp, np.asarray(point)) if moments else {})


def _cvxpy_solver_name(cp: Any, solver: str | None) -> str:
    installed = cp.installed_solvers()
    if solver is None:
        for name in ("CLARABEL", "SCS"):
            if name in installed:
                return name
        raise ImportError(f"{_INSTALL_HINT} (neither Clarabel nor SCS is installed)")
    name = _solver_argument(solver)
    if name not in installed:
        raise ValueError(f"The solver {solver!r} is not installed; the installed solvers are "
                         f"{', '.join(installed)}.")
    return name


def _solver_argument(solver: Any) -> str:
    if not isinstance(solver, str):
        raise TypeError(f"solver must be the name of a solver such as 'CLARABEL', 'SCS', 'SDPA' or 'MOSEK', "
                        f"not {type(solver).__name__}")
    return solver.upper()


def _check(relaxation: Any, sense: Any) -> None:
    if not isinstance(relaxation, _RELAXATION_CLASSES):
        raise TypeError(f"build_problem() needs a relaxation made by get_relaxation, not "
                        f"{type(relaxation).__name__}")
    if sense not in _SENSES:
        raise ValueError(f"sense must be 'maximize' or 'minimize', not {sense!r}")


def build_problem(relaxation: Relaxation, sense: Sense = "maximize") -> SdpProblem:
    """The SDP of ``relaxation`` as an :class:`SdpProblem`, optimizing its objective in ``sense``
    ("maximize" or "minimize"). Raises TypeError for an argument that is not a relaxation, ValueError
    for an unknown sense or a relaxation that can't be posed (a moment constraint on a monomial that no
    moment matrix holds, a moment inequality of a polynomial that is not real-valued, a localising
    matrix of an operator inequality that is not Hermitian)."""
    _check(relaxation, sense)
    return SdpProblem(relaxation, sense)


def solve(relaxation: Relaxation, sense: Sense = "maximize", *, solver: str | None = None, verbose: bool = False,
          symmetries: list[dict[Any, Any]] | Literal["auto", False] | None = None,
          **solver_options: Any) -> Solution:
    """Solve the SDP of ``relaxation`` and return a :class:`Solution`.

    ``sense`` is "maximize" (an upper bound on the objective) or "minimize" (a lower bound). ``solver``
    is "CLARABEL", "SCS" or "SDPA" (given the SDP directly, through their own interfaces), or another
    cvxpy solver name such as "MOSEK" (through cvxpy). By default the solver is chosen from the size of
    the SDP and the memory each would need: Clarabel for small problems, SDPA for middle ones, SCS for
    the largest. ``verbose`` shows the solver's log; other keyword arguments go to the solver (Clarabel
    settings, SCS settings such as ``eps_abs=1e-8``, SDPA options such as ``maxIteration=50``).

    ``symmetries``: generators of a group of signed permutations of the variables under which the
    problem is invariant, each a dict {operator: image} with an operator or minus an operator as image
    (for example the exchange of two parties). The SDP is restricted to invariant moments, one per
    orbit, and its moment matrices split into blocks: the same bound, fewer variables, smaller blocks.
    Each generator is checked (ValueError when it does not respect the substitution rules or changes
    the objective or the moment constraints); real-valued relaxations without operator constraints.
    ``"auto"`` looks for such symmetries itself: permutations of the variables that keep their kind
    (projector, +-1 observable, other) and which of them commute, with sign flips (for a projector P,
    the relabelling of outcomes P -> 1 - P), kept only when they pass the same checks. A problem with
    none, with several moment matrices, complex or with operator constraints is solved as it is, and so
    is one whose reduced problem does not solve to an accurate optimum. The default, None, is "auto"
    when the solver is chosen by default and no symmetry when a solver is named (the problem as posed,
    for the memory guard too); ``False`` or ``[]`` turns symmetry off.

    Raises the errors of :func:`build_problem`; ValueError for a solver that is not installed, or for a
    problem too large for the solver asked for (naming the size, the memory estimate and a solver that
    fits), before any memory is taken; MemoryError when no installed solver fits.
    """
    cp = _cvxpy()
    _check(relaxation, sense)
    name = None if solver is None else _solver_argument(solver)
    if name is not None and name not in _NATIVE:
        return build_problem(relaxation, sense).solve(solver, verbose=verbose, **solver_options)
    if name is not None and name not in _installed():
        raise ValueError(f"The solver {solver!r} is not installed; the installed solvers are "
                         f"{', '.join(sorted(_installed() | set(cp.installed_solvers())))}.")
    sdp = _Sdp(relaxation, sense)
    if symmetries is None and name is None:
        symmetries = "auto"
    if isinstance(symmetries, str) or symmetries is True:
        if symmetries != "auto":
            raise ValueError(f"symmetries must be 'auto', None, False or a list of dicts {{operator: image}}, "
                             f"not {symmetries!r}")
        from tessarin import _symmetry

        if _symmetry.reduce_automatically(sdp):
            solution = _solve_native(sdp, _choose(sdp, name), verbose, solver_options)
            if solution.status == "optimal":
                return solution
            # The reduced problem is posed differently to the solver; short of an accurate optimum there,
            # the problem is solved as it is.
            sdp = _Sdp(relaxation, sense)
    elif symmetries:
        from tessarin import _symmetry

        _symmetry.reduce(sdp, list(symmetries))
    return _solve_native(sdp, _choose(sdp, name), verbose, solver_options)
