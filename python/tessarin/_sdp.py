"""_sdp.py: the SDP of a relaxation in flat form, as tessarin.solve hands it to the solvers.

The hand-off: the extension exports the SDP of a relaxation in one call (``_export_sdp``), with named
fields: each PSD block as a view of its storage (nothing per position) or, when it is not real
symmetric, as flat terms. The extension writes the views straight into SCS's and Clarabel's constraint
matrix (compressed columns over the triangle, off-diagonal entries times sqrt 2), and into arrays for
SDPA and for :func:`tessarin.solve.build_problem`, which makes the cvxpy problem from them. Flat terms
are read by :func:`_terms`, and every index array it gives is int64. The constants and the
answer of a solver (``_Raw``) shared by the modules of tessarin.solve live here too.
"""

from __future__ import annotations

import copy
import dataclasses
import math
from typing import TYPE_CHECKING, Any, Literal, NamedTuple, TypeAlias

try:
    import numpy as np
    import scipy.sparse as sp
except ImportError:  # the extra is missing: every entry point of tessarin.solve says so
    np = None  # type: ignore[assignment]
    sp = None

from tessarin import relaxations as _relaxations
from tessarin._accelerate.relaxations import (
    _export_sdp,
    _moment_monomials,
    _moment_variables,
    _stack_columns,
)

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
# An answer whose gap or residuals exceed this is no bound at all: "solver_error", whatever the solver says.
_FAR = 1e-2
# Clarabel keeps a dense Hessian per PSD block: the default for problems whose Hessian is this small.
_CLARABEL_DEFAULT_BYTES = 64 * 2**20
# SDPA factors a dense Schur complement of the number of variables each iteration (its cube in time):
# the default up to this many variables (I3322 at level 4 has 4492: minutes), SCS beyond.
_SDPA_DEFAULT_VARIABLES = 10000
# Coefficients and bounds beyond this modulus are refused: a double has no unit digit left there, and
# every solver loses the rest of the problem beside such a number.
_LARGEST_NUMBER = 1e15

_RELAXATION_CLASSES = (
    _relaxations.RealValuedCommutativeSdpRelaxation,
    _relaxations.ComplexValuedCommutativeSdpRelaxation,
    _relaxations.RealValuedNonCommutativeSdpRelaxation,
    _relaxations.ComplexValuedNonCommutativeSdpRelaxation,
)


def _require() -> None:
    """numpy, scipy and cvxpy must be there (the solve extra); cvxpy is only looked for, not imported: the
    native solvers do without it."""
    import importlib.util

    try:
        if np is None or sp is None:
            raise ImportError("numpy and scipy are missing")
        if importlib.util.find_spec("cvxpy") is None:
            raise ImportError("No module named 'cvxpy'")
    except (ImportError, ValueError) as error:
        raise ImportError(f"{_INSTALL_HINT} (import failed: {error})") from error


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
    def coordinates(self) -> Any:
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
        # A copy of the terms: sort_indices reorders them in place, and the block is read again by later runs.
        matrix = sp.csc_matrix((np.array(self.svec, dtype=float), cols * (cols + 1) // 2 + rows, self.indptr),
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


def _indices(buffer: bytes) -> Any:
    """The uint32 indices of the export (rows, columns, variables, first variables) as int64."""
    return np.frombuffer(buffer, dtype=np.uint32).astype(np.int64)


class _Terms(NamedTuple):
    """The terms of one exported matrix, both triangles listed: coefficients[k] * y[variables[k]] at
    (rows[k], columns[k]); coefficients complex only where some coefficient has an imaginary part."""

    size: int
    rows: Any
    columns: Any
    variables: Any
    coefficients: Any


def _terms(flat: Any) -> _Terms:
    """The one reader of the extension's flat terms (a ``_FlatTerms``: size, rows, columns, variables,
    real, imag): every index array int64, the coefficients float64 or complex128."""
    size, rows, columns, variables, real, imag = flat
    real_ = np.frombuffer(real, dtype=np.float64)
    coefficients = real_
    if imag is not None:
        imag_ = np.frombuffer(imag, dtype=np.float64)
        if imag_.any():
            coefficients = real_ + 1j * imag_
    return _Terms(int(size), _indices(rows), _indices(columns), _indices(variables), coefficients)


class _InputError(ValueError):
    """A number of the problem that no solver can take: raised before any solver runs."""


def _check_numbers(values: Any, what: str) -> None:
    """ValueError naming ``what`` (a sentence subject) when ``values`` holds NaN, an infinity or a number
    no double-precision solver can handle."""
    values = np.asarray(values)
    if values.size == 0:
        return
    if np.iscomplexobj(values):
        values = np.concatenate([values.real, values.imag])
    finite = np.isfinite(values)
    if not finite.all():
        raise _InputError(f"{what} has a coefficient or bound that is not a finite number "
                         f"({float(values[~finite][0])!r}); every coefficient and bound must be finite.")
    largest = float(abs(values).max())
    if largest > _LARGEST_NUMBER:
        raise _InputError(f"{what} has a coefficient or bound of modulus {largest:.3g}, beyond what a "
                         f"double-precision solver can handle (at most {_LARGEST_NUMBER:.0e}); rescale the problem.")


def _check_rows(matrix: Any, targets: Any, owners: list[tuple[int, str]], kind: str) -> None:
    """The checks of :func:`_check_numbers` on linear rows, naming the moment constraint of the first bad row."""
    if not matrix.shape[0]:
        return
    row_of = np.repeat(np.arange(matrix.shape[0]), np.diff(matrix.indptr))
    bad_terms = ~np.isfinite(matrix.data) | (abs(matrix.data) > _LARGEST_NUMBER)
    bad = np.zeros(matrix.shape[0], dtype=bool)
    bad[row_of[bad_terms]] = True
    bad |= ~np.isfinite(targets) | (abs(targets) > _LARGEST_NUMBER)
    if bad.any():
        row = int(np.flatnonzero(bad)[0])
        owner, _ = owners[row]
        what = (f"The moment {kind} at index {owner}" if owner >= 0 else
                f"The localising matrix of an operator {kind}")
        start, end = matrix.indptr[row], matrix.indptr[row + 1]
        _check_numbers(np.append(matrix.data[start:end], targets[row]), what)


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
        export = _export_sdp(relaxation, True)  # named fields: see tessarin._accelerate.relaxations
        firsts = export.first_variables
        self.size = size = export.variable_count
        self.moment_variable_count = size  # self.size is that of the reduced problem after a symmetry reduction
        # A moment's variables: its real part at its start, its imaginary part next (complex moments).
        # No starts: the k-th moment is real-valued, at variable k.
        self._starts = None if firsts is None else _indices(firsts)
        self.is_complex = np.zeros(size + 1, dtype=bool)
        if self._starts is not None and len(self._starts) != size:  # some moment is complex
            starts = self._starts
            self.is_complex[starts[np.diff(np.append(starts, size)) == 2]] = True
        self._index: dict[Any, tuple[int, int]] | None = None
        self._monomials: Any = None

        self.blocks: list[_Block] = []
        self.moment_keys = [part.key for part in export.moment_matrices]
        # The moment matrix of each operator inequality.
        self.localising_keys = [part.key for part in export.inequalities]
        self._moment_flats: dict[int, Any] | None = None
        for part in export.moment_matrices:
            self.blocks.append(self._psd(part, f"the moment matrix {part.key}"))
        for part in export.inequalities:
            self.blocks.append(self._psd(part, f"the localising matrix of operator inequality {part.position} of "
                                               f"moment matrix {part.key}"))

        equality_rows, inequality_rows = _Rows(), _Rows()
        self.equality_count = len(relaxation.moment_equalities)
        self.inequality_count = len(relaxation.moment_inequalities)
        self._moment_rows(relaxation.moment_equalities, equality_rows, equality=True)
        self._moment_rows(relaxation.moment_inequalities, inequality_rows, equality=False)
        for part in export.equalities:
            terms = _terms(part.terms)
            _check_numbers(terms.coefficients, f"The localising matrix of operator equality {part.position} of "
                                               f"moment matrix {part.key}")
            vanishing = self._vanishing(terms)
            equality_rows.add(vanishing, np.zeros(vanishing.shape[0]), [(-1, "real")] * vanishing.shape[0])
        self.E, self.d = equality_rows.stacked(size)
        self.equality_owners = equality_rows.owners
        self.G, self.h = inequality_rows.stacked(size)
        self.inequality_owners = inequality_rows.owners
        _check_rows(self.E, self.d, self.equality_owners, "equality")
        _check_rows(self.G, self.h, self.inequality_owners, "inequality")

        real_form, imaginary_form = relaxation.split_into_real_and_imaginary_parts(relaxation.objective)
        if imaginary_form is not None:
            raise ValueError("The objective of the relaxation is not real-valued.")
        columns, values = self.row(real_form)
        _check_numbers(values, "The objective of the relaxation")
        weights = np.zeros(size)
        np.add.at(weights, np.asarray(columns, dtype=np.int64), np.asarray(values, dtype=float))
        self.weights = weights  # of the objective as given
        self.b = weights if sense == "maximize" else -weights
        self.expand: Any = None  # after a symmetry reduction: the moments are expand @ (the variables)
        self.unreduce_gram: Any = None  # after a symmetry reduction: the dual matrices of the full blocks
        self.unreduced: _Sdp | None = None  # after a symmetry reduction: the SDP as it was
        self.reduction: Any = None  # after a symmetry reduction: the tessarin._symmetry.Reduction applied

    def apply(self, reduction: Any) -> None:
        """Restrict this SDP by a symmetry reduction (a tessarin._symmetry.Reduction): its variables,
        blocks, rows and objective become the reduced ones; ``unreduced`` keeps the SDP as it was."""
        self.unreduced = copy.copy(self)
        self.reduction = reduction
        self.blocks, self.E, self.G = list(reduction.blocks), reduction.E, reduction.G
        self.b, self.weights, self.size = reduction.b, reduction.weights, reduction.size
        self.expand, self.unreduce_gram = reduction.expand, reduction.unreduce_gram

    def reduced(self, reduction: Any) -> _Sdp:
        """A copy of this SDP restricted by ``reduction`` (see :meth:`apply`); this one is unchanged."""
        result = copy.copy(self)
        result.apply(reduction)
        return result

    @property
    def starts(self) -> Any:
        """The variable of each canonical moment's real part, in the order of the moments."""
        if self._starts is None:
            self._starts = np.arange(self.moment_variable_count, dtype=np.int64)
        return self._starts

    @property
    def moment_flats(self) -> dict[int, Any]:
        """{id: the flat terms of the moment matrix, as exported} over both triangles (made when first asked
        for; :func:`_terms` reads them)."""
        if self._moment_flats is None:
            self._moment_flats = {part.key: part.terms for part in _export_sdp(self.relaxation, False).moment_matrices}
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

    def _psd(self, part: Any, what: str) -> _Block:
        """The block of one exported matrix (a ``_MatrixExport``): its view, or its terms (a Hermitian matrix
        through its real embedding)."""
        if part.view is not None:
            return _Block(what, part.dim, self.size, source=part.view, positions=part.positions)
        n, rows, cols, columns, coefficients = _terms(part.terms)
        _check_numbers(coefficients, what[0].upper() + what[1:])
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

    def _vanishing(self, terms: _Terms) -> Any:
        """Rows that set every entry of a localising matrix to zero: the upper triangle suffices, the
        lower one holds the conjugates."""
        n, rows, cols, columns, coefficients = terms
        upper = rows <= cols
        rows, cols = rows[upper], cols[upper]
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
                if not equality and target == -math.inf:
                    continue  # bounds nothing: dropped
                columns, values = self.row(form)
                _check_numbers(np.append(np.asarray(values, dtype=float), target),
                               f"The moment {kind} at index {position}")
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


@dataclasses.dataclass
class _Raw:
    status: str  # "optimal", "optimal_inaccurate", "infeasible", "unbounded", "user_limit", "solver_error"
    y: Any = None
    lam: Any = None
    mu: Any = None
    gram: list[Any] | None = None
    note: str = ""  # what the solver said beyond its status
