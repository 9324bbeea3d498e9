"""The symmetry reduction of an SDP in a frame where the group acts by signed permutations.

A generator acts on the generating set of each moment matrix by a signed permutation
(:func:`generating_action`); through the cells of the moment matrix this gives the action on the
moments (:func:`_moment_action`), checked to be well defined and to leave the objective and the moment
constraints unchanged (:func:`_check_invariance`). :func:`_reduce_in_frame` then keeps one variable per
orbit (zero where an orbit meets its own negative) and splits each moment matrix into blocks
(tessarin._symmetry_blocks); :func:`_gram_back` puts the dual matrices of the blocks back together.
"""

from __future__ import annotations

import dataclasses
from typing import Any, NamedTuple

import numpy as np
import scipy.sparse as sp

from tessarin._sdp import _Block
from tessarin._sdp import _terms as _flat_arrays
from tessarin._symmetry_blocks import _split

_GROUP_LIMIT = 20000


def _degree(monomial: Any) -> int:
    return int((monomial * 1.0).degree())


def _signed_image(value: Any, what: str) -> tuple[Any, float]:
    """(monomial, sign) of an image given as an operator, a monomial or a polynomial +-monomial."""
    terms = (value * 1.0).as_dict()
    if len(terms) != 1:
        raise ValueError(f"The image of {what} must be an operator or minus an operator, not {value}.")
    ((monomial, coefficient),) = terms.items()
    if abs(abs(complex(coefficient)) - 1.0) > 1e-12 or complex(coefficient).imag != 0:
        raise ValueError(f"The image of {what} must be an operator or minus an operator, not {value}.")
    return monomial, float(complex(coefficient).real)


def generating_action(relaxation: Any, key: int, generator: dict[Any, Any]) -> tuple[Any, Any]:
    """The signed permutation (perm, sign) of the generating set of moment matrix ``key``: element i
    goes to sign[i] times element perm[i]."""
    elements = relaxation.generating_sets[key]
    index = {str(m): k for k, m in enumerate(elements)}
    images = {}
    for operator, image in generator.items():
        images[str(operator)] = _signed_image(image, str(operator))
    # The adjoint of an operator goes to the adjoint of its image (the map is real: it commutes with
    # conjugation), unless the generator says otherwise.
    for operator in list(generator):
        adjoint = (1.0 * operator).adjoint()
        monomials = list(adjoint.as_dict())
        if len(monomials) == 1 and str(monomials[0]) not in images:
            monomial, factor = images[str(operator)]
            images[str(monomials[0])] = ((1.0 * monomial).adjoint().as_dict().popitem()[0], factor)
    letters = [k for k, m in enumerate(elements) if _degree(m) == 1]
    letter_image = {k: images.get(str(elements[k]), (elements[k], 1.0)) for k in letters}
    perm = np.full(len(elements), -1, dtype=np.int64)
    sign = np.zeros(len(elements))
    perm[0], sign[0] = 0, 1.0  # the identity
    image_of: dict[int, tuple[Any, float]] = {0: (elements[0], 1.0)}

    def locate(word: Any) -> int | None:
        rewritten = relaxation.rewrite(word)
        if not type(rewritten).__name__.endswith("Monomial"):
            return None
        return index.get(str(rewritten))

    order = sorted(range(len(elements)), key=lambda k: _degree(elements[k]))
    for k in order:
        if k not in image_of:
            raise ValueError(f"The generating element {elements[k]} is no product of the variables' images.")
        base, base_sign = image_of[k]
        for letter in letters:
            target = locate(elements[k] * elements[letter])
            if target is None:
                continue
            monomial, letter_sign = letter_image[letter]
            product = relaxation.rewrite(base * monomial)
            where = index.get(str(product)) if type(product).__name__.endswith("Monomial") else None
            if where is None:
                raise ValueError(f"The image of {elements[k] * elements[letter]} under the symmetry, {product}, is "
                                 f"not in the generating set: the map is not a symmetry of the relaxation.")
            value = (elements[where], base_sign * letter_sign)
            if target in image_of:
                if str(image_of[target][0]) != str(value[0]) or image_of[target][1] != value[1]:
                    raise ValueError(f"The symmetry does not respect the substitution rules: "
                                     f"{elements[target]} has two images.")
            else:
                image_of[target] = value
                perm[target], sign[target] = where, value[1]
    if len(image_of) != len(elements) or len(set(perm.tolist())) != len(elements):
        raise ValueError("The symmetry does not permute the generating set of the moment matrix.")
    return perm, sign


class _Parity:
    """Union-find of variables with a sign: y_v = sign * y_root."""

    def __init__(self, count: int) -> None:
        self.parent = list(range(count))
        self.sign = [1.0] * count
        self.zero = [False] * count

    def find(self, v: int) -> tuple[int, float]:
        path = []
        while self.parent[v] != v:
            path.append(v)
            v = self.parent[v]
        root, sign = v, 1.0
        for u in reversed(path):  # from the root's child outwards: sign of u relative to the root
            sign *= self.sign[u]
            self.parent[u], self.sign[u] = root, sign
        return root, (self.sign[path[0]] if path else 1.0)

    def join(self, a: int, b: int, sign: float) -> None:
        """y_a = sign * y_b."""
        ra, sa = self.find(a)
        rb, sb = self.find(b)
        if ra == rb:
            if sa != sign * sb:
                self.zero[ra] = True
            return
        # y_a = sa y_ra, y_b = sb y_rb: y_ra = sa * sign * sb * y_rb
        self.parent[ra], self.sign[ra] = rb, sa * sign * sb
        self.zero[rb] = self.zero[rb] or self.zero[ra]


def _group(generators: list[tuple[Any, Any]], strict: bool = True) -> list[tuple[Any, Any]] | None:
    """Every element of the group of signed permutations generated (as (perm, sign) pairs); beyond
    _GROUP_LIMIT elements, ValueError when ``strict``, else None."""
    n = len(generators[0][0])
    generators = [(np.asarray(perm, dtype=np.int64), np.asarray(sign, dtype=np.float64)) for perm, sign in generators]
    identity = (np.arange(n, dtype=np.int64), np.ones(n))
    seen = {identity[0].tobytes() + identity[1].tobytes()}
    elements = [identity]
    frontier = [identity]
    while frontier:
        fresh = []
        for perm, sign in frontier:
            for gperm, gsign in generators:
                # first g, then the element: i -> gperm[i] -> perm[gperm[i]]
                composed = (perm[gperm], gsign * sign[gperm])
                key = composed[0].tobytes() + composed[1].tobytes()
                if key not in seen:
                    seen.add(key)
                    elements.append(composed)
                    fresh.append(composed)
        if len(elements) > _GROUP_LIMIT:
            if not strict:
                return None
            raise ValueError(f"The symmetry group has more than {_GROUP_LIMIT} elements.")
        frontier = fresh
    return elements


@dataclasses.dataclass


class Reduction:
    """A symmetry reduction of the SDP of a relaxation, described for the SDP to apply
    (``_Sdp.apply`` / ``_Sdp.reduced``): its new variables u (one per orbit of invariant moments), the
    blocks of its moment matrices in u, the moment constraints and the objective in u, and the ways
    back: ``expand @ u`` are the moments, ``unreduce_gram`` puts the dual matrices of the blocks back
    together, ``intervals`` maps intervals of the moments to intervals of u."""

    blocks: list[Any]
    E: Any
    G: Any
    b: Any
    weights: Any
    size: int
    expand: Any
    unreduce_gram: Any
    orbits: Any
    C: Any = None  # the frame's variables are C y (None: the moments themselves)

    def intervals(self, lo: Any, hi: Any) -> tuple[Any, Any]:
        """Intervals of the reduced variables from intervals lo <= y <= hi of the moments: each reduced
        variable is plus or minus a frame variable of its orbit, and a frame variable is C y."""
        if self.C is not None:
            C = sp.csr_matrix(self.C)
            positive, negative = C.maximum(0), C.minimum(0)
            with np.errstate(invalid="ignore"):
                lo, hi = positive @ lo + negative @ hi, positive @ hi + negative @ lo
            lo, hi = np.where(np.isnan(lo), -np.inf, lo), np.where(np.isnan(hi), np.inf, hi)
        orbits = sp.coo_matrix(self.orbits)
        low, high = np.full(self.size, -np.inf), np.full(self.size, np.inf)
        # u_k = s y_v for every v of orbit k with sign s.
        v, k, s = orbits.row, orbits.col, orbits.data
        np.maximum.at(low, k, np.where(s > 0, lo[v], -hi[v]))
        np.minimum.at(high, k, np.where(s > 0, hi[v], -lo[v]))
        return low, high


def _check_invariance(weights: Any, E: Any, d: Any, G: Any, h: Any, moment_map: list[tuple[Any, Any]],
                      spans: dict[int, Any] | None = None) -> None:
    """ValueError unless each signed permutation of ``moment_map`` keeps the objective, maps the moment
    inequalities among themselves and the affine set of the moment equalities into itself (``spans``
    keeps the row space of the equalities between calls)."""
    def mapped(vector: Any, image: Any, sign: Any) -> Any:
        out = np.zeros_like(vector)
        np.add.at(out, image, sign * vector)
        return out

    def row_set(matrix: Any, targets: Any, image: Any, sign: Any) -> tuple[set[Any], set[Any]]:
        dense = matrix.toarray()
        before = {tuple(np.round(np.append(r, t), 10)) for r, t in zip(dense, targets)}
        after = {tuple(np.round(np.append(mapped(r, image, sign), t), 10)) for r, t in zip(dense, targets)}
        return before, after

    scale = max(1.0, float(abs(weights).max(initial=0.0)))
    for image, sign in moment_map:
        if not np.allclose(mapped(weights, image, sign), weights, atol=1e-9 * scale):
            raise ValueError("The objective is not invariant under the symmetry.")
        for matrix, targets, kind in ((E, d, "moment equalities"), (G, h, "moment inequalities")):
            if matrix.shape[0]:
                before, after = row_set(matrix, targets, image, sign)
                negated = {tuple(-x for x in row[:-1]) + (-row[-1],) for row in after}
                if after <= before or (kind == "moment equalities" and (after <= before | negated or
                                                                       _span_kept(matrix, targets, image, sign,
                                                                                  spans))):
                    continue
                raise ValueError(f"The {kind} are not invariant under the symmetry.")


# Equality rows beyond this many entries (dense) are not compared by their span (an SVD of that size
# takes about a second).
_SPAN_LIMIT = 4e6


def _span_kept(matrix: Any, targets: Any, image: Any, sign: Any, spans: dict[int, Any] | None = None) -> bool:
    """Whether the affine set E z = d is mapped into itself by z -> S z ((S z)[v] = sign[v] z[image[v]]):
    every mapped row [E S | d] lies in the row space of [E | d]. Equalities that are not permuted among
    themselves but mixed (the localising matrix of an operator equality in a frame of another basis)."""
    if matrix.shape[0] * (matrix.shape[1] + 1) > _SPAN_LIMIT:
        return False
    dense = np.hstack([matrix.toarray(), np.asarray(targets, dtype=float)[:, None]])
    spans = {} if spans is None else spans
    if id(matrix) not in spans:
        _, singular, rows = np.linalg.svd(dense, full_matrices=False)
        spans[id(matrix)] = (matrix, rows[singular > 1e-9 * singular[0]] if len(singular) and singular[0] else
                             np.zeros((0, dense.shape[1])))
    basis = spans[id(matrix)][1]
    moved = np.zeros_like(dense)
    moved[:, image] = dense[:, :-1] * sign
    moved[:, -1] = dense[:, -1]
    residue = moved - (moved @ basis.T) @ basis
    return bool(abs(residue).max(initial=0.0) <= 1e-8 * float(abs(dense).max(initial=0.0)))


# ---------------------------------------------------------------------------
# The reduction itself, in a frame where the group acts by signed permutations.


class _Frame:
    """The moment matrices seen in a basis of the generating set where every symmetry acts by a signed
    permutation: cell (i, j) of moment matrix ``key`` holds coef[key][i, j] * z[cells[key][i, j]] (-1:
    the cell is zero). The frame's variables z are the moments themselves (``basis`` None), or, after a
    change of basis w -> T w of the generating set, the linear forms C y of the moments (``basis`` the
    matrix T, ``lu`` a factorization of C)."""

    def __init__(self, cells: dict[int, Any], coef: dict[int, Any], size: int, basis: Any = None,
                 lu: Any = None, C: Any = None, embedded: dict[int, int] | None = None) -> None:
        self.cells, self.coef, self.size, self.basis, self.lu, self.C = cells, coef, size, basis, lu, C
        # {key: n} for the moment matrices of n rows seen as their real embedding (2n rows).
        self.embedded = embedded or {}

    @classmethod
    def of_blocks(cls, sdp: Any) -> _Frame:
        """The frame of the moment matrices as the solver sees them: a complex Hermitian moment matrix
        R + i I as its real embedding [[R, -I], [I, R]], on which a signed permutation P of the generating
        set (real, so it commutes with conjugation) acts as diag(P, P). Each cell must hold one moment
        variable (a coefficient that is real or imaginary): ValueError otherwise."""
        cells, coef, embedded = {}, {}, {}
        for key, block in zip(sdp.moment_keys, sdp.blocks):
            n = len(sdp.relaxation.generating_sets[key])
            if block.dim not in (n, 2 * n):
                raise ValueError("Symmetry reduction needs one row of the moment matrix per generating element.")
            if block.dim == 2 * n:
                embedded[key] = n
            dim = block.dim
            matrix = sp.csr_matrix(block.matrix)
            matrix.eliminate_zeros()
            if (np.diff(matrix.indptr) > 1).any():
                raise ValueError("Symmetry reduction needs each entry of the moment matrix to be one moment times "
                                 "a real or an imaginary coefficient.")
            table, values = np.full(dim * dim, -1, dtype=np.int64), np.zeros(dim * dim)
            flat_index = np.repeat(np.arange(dim * dim), np.diff(matrix.indptr))
            # The cells are column-major: (i, j) at i + j dim.
            table[flat_index], values[flat_index] = matrix.indices, matrix.data
            cells[key], coef[key] = table.reshape(dim, dim, order="F"), values.reshape(dim, dim, order="F")
        return cls(cells, coef, sdp.size, embedded=embedded)

    def lift(self, key: int, action: tuple[Any, Any]) -> tuple[Any, Any]:
        """The signed permutation of the rows of moment matrix ``key`` in the frame from that of its
        generating set: diag(P, P) for a real embedding."""
        n = self.embedded.get(key)
        if n is None:
            return action
        perm, sign = np.asarray(action[0]), np.asarray(action[1])
        return np.concatenate([perm, perm + n]), np.concatenate([sign, sign])

    def structure(self, key: int) -> tuple[Any, Any]:
        """The complex structure J = [[0, -1], [1, 0]] of a real embedding (J M J' = M) as a signed
        permutation of its rows (J e_i = e_(n+i), J e_(n+i) = -e_i); the identity for other matrices."""
        n = self.embedded.get(key)
        if n is None:
            dim = self.cells[key].shape[0]
            return np.arange(dim), np.ones(dim)
        return (np.concatenate([np.arange(n, 2 * n), np.arange(n)]),
                np.concatenate([np.ones(n), -np.ones(n)]))

    @classmethod
    def of_moments(cls, sdp: Any) -> _Frame:
        cells, coef = {}, {}
        for key, flat in sdp.moment_flats.items():
            n, rows, cols, variables, data = _flat_arrays(flat)
            flat_index = rows * n + cols
            if len(np.unique(flat_index)) != len(flat_index) or np.iscomplexobj(data):
                raise ValueError("Symmetry reduction is available for real-valued moment matrices only.")
            table, values = np.full(n * n, -1, dtype=np.int64), np.zeros(n * n)
            table[flat_index], values[flat_index] = variables, data
            cells[key], coef[key] = table.reshape(n, n), values.reshape(n, n)
        return cls(cells, coef, sdp.size)

    def to_frame(self, vector: Any) -> Any:
        """The coefficients over z of the linear form with coefficients ``vector`` over y."""
        return vector if self.lu is None else self.lu.solve(np.asarray(vector, dtype=float), trans="T")

    def rows_to_frame(self, matrix: Any) -> Any:
        if self.lu is None or not matrix.shape[0]:
            return matrix
        return sp.csr_matrix(self.lu.solve(matrix.toarray().T, trans="T").T)


class _Expand:
    """y = C^-1 (E u): the moments from the reduced variables u."""

    def __init__(self, lu: Any, orbits: Any) -> None:
        self.lu, self.orbits = lu, orbits

    def __matmul__(self, u: Any) -> Any:
        return self.lu.solve(np.asarray(self.orbits @ u, dtype=float))


def _moment_action(frame: _Frame, actions: dict[int, tuple[Any, Any]]) -> tuple[Any, Any]:
    """The signed permutation (image, sign) of the frame's variables that the signed permutations of the
    generating sets induce through the cells: an invariant point has z[v] = sign[v] * z[image[v]].
    ValueError when it is not well defined (the map does not respect the substitution rules)."""
    size = frame.size
    image, factor = np.full(size, -1, dtype=np.int64), np.zeros(size)
    for key, (perm, sign) in actions.items():
        cells, coef = frame.cells[key], frame.coef[key]
        moved, moved_coef = cells[np.ix_(perm, perm)], coef[np.ix_(perm, perm)]
        occupied = cells >= 0
        if not np.array_equal(occupied, moved >= 0):
            raise ValueError("The symmetry does not respect the substitution rules: it sends a zero entry of the "
                             "moment matrix to a moment.")
        sources, targets = cells[occupied], moved[occupied]
        factors = (np.outer(sign, sign) * moved_coef)[occupied] / coef[occupied]
        unset = image[sources] < 0
        image[sources[unset]], factor[sources[unset]] = targets[unset], factors[unset]
        if not (np.array_equal(image[sources], targets) and np.allclose(factor[sources], factors, atol=1e-9)):
            raise ValueError("The symmetry does not respect the substitution rules: a moment has two images.")
    if (image < 0).any() or len(np.unique(image)) != size or not np.allclose(abs(factor), 1.0, atol=1e-9):
        raise ValueError("The symmetry does not permute the moments.")
    return image, np.sign(factor)


def _reduce_in_frame(sdp: Any, frame: _Frame, actions: list[dict[int, tuple[Any, Any]]],
                     strict: bool) -> Reduction | None:
    """The restriction of ``sdp`` to the moments invariant under the group of ``actions`` (one {key:
    signed permutation of the generating set} per generator, in the frame's basis), its moment
    matrices split into blocks. Generators that fail a check raise ValueError when ``strict``, and are
    dropped otherwise. None when nothing is left to reduce."""
    b_frame = frame.to_frame(sdp.b)
    weights_frame = frame.to_frame(sdp.weights)
    E_frame, G_frame = frame.rows_to_frame(sdp.E), frame.rows_to_frame(sdp.G)
    moment_map, kept = [], []
    spans: dict[int, Any] = {}
    for action in actions:
        try:
            mapped = _moment_action(frame, {key: frame.lift(key, row) for key, row in action.items()})
            _check_invariance(weights_frame, E_frame, sdp.d, G_frame, sdp.h, [mapped], spans)
        except ValueError:
            if strict:
                raise
            continue
        moment_map.append(mapped)
        kept.append(action)
    if not kept:
        return None
    structures = []
    if frame.embedded:
        # The complex structure of each real embedding commutes with its matrix and fixes every moment
        # (checked as the generators are): one more element of the group that splits the matrix.
        structure = {key: frame.structure(key) for key in sdp.moment_keys}
        image, sign = _moment_action(frame, structure)
        if not (np.array_equal(image, np.arange(frame.size)) and (sign > 0).all()):
            raise ValueError("The moment matrix is not the real embedding of a Hermitian matrix.")
        structures.append(structure)
    localising = list(zip(getattr(sdp, "localising_keys", []), sdp.blocks[len(sdp.moment_keys):]))
    local_actions: list[list[tuple[Any, Any]]] = [[] for _ in localising]
    if localising:
        # Operator inequalities: each generator must map every localising matrix to itself, up to the
        # signed permutation of its rows that it makes on the generating set (see _localising_fits).
        checked = []
        for action, mapped in zip(kept, moment_map):
            fitting: list[Any] = [_localising_fits(block, action[key], mapped, frame) for key, block in localising]
            if all(row is not None for row in fitting):
                checked.append((action, mapped, fitting))
        if len(checked) < len(kept) and strict:
            raise ValueError("The operator inequalities are not invariant under the symmetry.")
        kept, moment_map = [a for a, _, _ in checked], [m for _, m, _ in checked]
        local_actions = [[fitting[k] for _, _, fitting in checked] for k in range(len(localising))]
        if not kept:
            return None
    size = frame.size
    parity = _Parity(size)
    for image, sign in moment_map:
        for v, t, s in zip(range(size), image.tolist(), sign.tolist()):
            parity.join(v, t, s)
    roots: dict[int, int] = {}
    rows, cols, vals = [], [], []
    for v in range(size):
        root, sign = parity.find(v)
        if parity.zero[root]:
            continue
        rows.append(v)
        cols.append(roots.setdefault(root, len(roots)))
        vals.append(sign)
    orbits = sp.csr_matrix((vals, (rows, cols)), shape=(size, len(roots)))

    blocks: list[Any] = []
    pieces: list[_Piece] = []
    for key, block in zip(sdp.moment_keys, sdp.blocks):
        cells, coef = frame.cells[key], frame.coef[key]
        n = cells.shape[0]
        occupied = np.flatnonzero(cells.ravel(order="F") >= 0)
        in_frame = sp.csr_matrix((coef.ravel(order="F")[occupied], (occupied, cells.ravel(order="F")[occupied])),
                                 shape=(n * n, size))
        group = _group([frame.lift(key, action[key]) for action in kept] + [s[key] for s in structures],
                       strict=strict)
        split = _split(block, in_frame @ orbits, group, key)
        blocks.extend(part for part, _, _, _ in split if part is not None)
        pieces.append(_Piece(block.dim, [(basis, source, copies) for _, basis, source, copies in split], group,
                             frame.basis))
    if localising:
        expand = orbits if frame.lu is None else _dense_expansion(frame, orbits, localising)
    for (_, block), row_actions in zip(localising, local_actions):
        # Kept whole, in the reduced variables; its dual matrix averaged over the group's rows.
        group = _group(row_actions, strict=strict)
        blocks.append(_Block.from_matrix(block.name, block.dim, sp.csr_matrix(block.matrix @ expand)))
        local_basis = None if frame.basis is None else _local_basis(frame, block.dim)
        pieces.append(_Piece(block.dim, [(None, 0, 1)], group, local_basis,
                             None if local_basis is None else np.linalg.inv(local_basis)))
    return Reduction(
        blocks=blocks, E=sp.csr_matrix(E_frame @ orbits), G=sp.csr_matrix(G_frame @ orbits), b=orbits.T @ b_frame,
        weights=orbits.T @ weights_frame, size=orbits.shape[1],
        expand=orbits if frame.lu is None else _Expand(frame.lu, orbits),
        unreduce_gram=lambda grams: _gram_back(grams, pieces), orbits=orbits, C=frame.C)


def _dense_expansion(frame: _Frame, orbits: Any, localising: list[tuple[int, Any]]) -> Any:
    """C^-1 E restricted to the moments the localising matrices use (the others as zero rows): the
    moments of their cells in the reduced variables, when the frame's variables are C y."""
    used = np.unique(np.concatenate([np.asarray(block.matrix.tocoo().col) for _, block in localising]))
    if frame.size * len(used) > 5e7:
        raise ValueError("The localising matrices use too many moments for this frame.")
    # Rows ``used`` of C^-1: the columns of C^-T at those unit vectors.
    unit = np.zeros((frame.size, len(used)))
    unit[used, np.arange(len(used))] = 1.0
    rows = frame.lu.solve(unit, trans="T").T @ orbits
    rows = np.asarray(rows)
    rows[abs(rows) < 1e-12 * max(1.0, float(abs(rows).max(initial=0.0)))] = 0.0
    out = sp.lil_matrix((frame.size, orbits.shape[1]))
    out[used] = rows
    return sp.csr_matrix(out)


def _local_basis(frame: _Frame, dim: int) -> Any:
    """The frame's change of basis T restricted to the rows of a localising matrix (its first rows,
    which T maps among themselves)."""
    basis = np.asarray(frame.basis)
    if basis[:dim, dim:].any():
        raise ValueError("The change of basis does not keep the rows of the localising matrix.")
    return basis[:dim, :dim]


class _Piece(NamedTuple):
    """How the dual matrix of one matrix of the SDP comes back from those of its blocks: its size, its
    parts (basis or None, the kept block it repeats, the copies of that block), the group it is averaged
    over (signed permutations of its rows in the frame), the frame's basis of its rows (None: the
    generating set's own) and, for a matrix the solver saw in the generating set's basis, the inverse
    of that basis (the dual matrix is taken into the frame before the average)."""

    dim: int
    parts: list[tuple[Any, int, int]]
    group: list[tuple[Any, Any]] | None
    basis: Any
    into: Any = None


def _localising_fits(block: Any, action: tuple[Any, Any], moment_map: tuple[Any, Any],
                     frame: _Frame) -> tuple[Any, Any] | None:
    """The signed permutation P of the rows of a localising matrix L (the first n elements of its
    moment matrix's generating set index its rows; a complex L seen as its real embedding of 2n rows,
    on which P is diag(P, P)) for which L(g y) = P' L(y) P (P[perm[i], i] = sign[i]), P made from the
    generator's action on the generating set and g its action on the moments ((g z)[v] = s[v]
    z[image[v]] in the frame's variables z), checked at random points (an identity of linear forms);
    None when there is none. Then g keeps L PSD, and averaging a feasible point over the group keeps it
    feasible. In a frame of another basis T of the generating set, L is seen as T_L L T_L', T_L the
    first rows and columns of T."""
    dim = block.dim
    perm, sign = np.asarray(action[0]), np.asarray(action[1])
    candidates = []
    for n, doubled in ((dim, False), (dim // 2, True)):
        if doubled and (dim % 2 or frame.basis is not None):
            continue
        if len(perm) < n or (perm[:n] >= n).any():
            continue
        head, signs = perm[:n], sign[:n]
        candidates.append((head, signs) if not doubled else
                          (np.concatenate([head, head + n]), np.concatenate([signs, signs])))
    if not candidates:
        return None
    try:
        basis = None if frame.basis is None else _local_basis(frame, dim)
    except ValueError:
        return None
    image, moment_sign = moment_map
    rng = np.random.default_rng(4242)
    points = []
    for _ in range(2):
        z = rng.standard_normal(len(image))
        moved = moment_sign * z[image]
        if frame.lu is not None:
            z, moved = frame.lu.solve(z), frame.lu.solve(moved)
        before, after = block.value(z), block.value(moved)
        if basis is not None:
            before, after = basis @ before @ basis.T, basis @ after @ basis.T
        points.append((before, after))
    for rows, signs in candidates:
        fits = True
        for before, after in points:
            # As the moment matrix: M(g z)[i, j] = sign[i] sign[j] M(z)[perm[i], perm[j]] (see _moment_action).
            expected = np.outer(signs, signs) * before[np.ix_(rows, rows)]
            scale = 1.0 + float(abs(before).max(initial=0.0))
            fits = fits and np.allclose(after, expected, atol=1e-9 * scale, rtol=0.0)
        if fits:
            return rows, signs
    return None


def _gram_back(grams: list[Any], pieces: list[_Piece]) -> list[Any]:
    """The dual matrix of each matrix of the SDP from those of its blocks: sum_k Q_k Z_k Q_k' over its
    parts (a part that repeats a kept block through that block's dual matrix, each copy's share
    1/copies), averaged over the group and taken back to the generating set's own basis."""
    result, at = [], 0
    for piece in pieces:
        n = piece.dim
        gram = np.zeros((n, n))
        kept = len({source for _, source, _ in piece.parts})  # the blocks the solver saw for this matrix
        for q, source, copies in piece.parts:
            part = grams[at + source] / copies
            gram += part if q is None else q @ part @ q.T
        at += kept
        if piece.into is not None:
            gram = piece.into.T @ gram @ piece.into
        if piece.group:
            average = np.zeros((n, n))
            for perm, sign in piece.group:
                # P' Z P, P[perm[i], i] = sign[i]: over the whole group, the same sum as of P Z P'.
                average += gram[perm][:, perm] * np.outer(sign, sign)
            gram = average / len(piece.group)
        if piece.basis is not None:
            gram = piece.basis.T @ gram @ piece.basis
        result.append((gram + gram.T) / 2)
    return result
