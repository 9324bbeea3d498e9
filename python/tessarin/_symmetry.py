"""Symmetry reduction of the SDP of a relaxation under signed permutations of its variables.

A generator is a dict {operator: image}, each image an operator or minus one (for example the exchange
of two parties, or a cyclic relabelling of settings with a sign where the cycle closes). It acts on the
generating set of each moment matrix: the image of a word is the product of the images of its
letters, rewritten with the relaxation's rules, which must again be plus or minus an element of the
generating set. Through the cells of the moment matrix this gives the action on the moments, checked to
be well defined (the generator respects the rules) and to leave the objective and the moment
constraints unchanged. For a problem invariant under a group, averaging any optimal point over the group
gives an invariant optimal point, so the SDP may be restricted to invariant moments: one variable per
orbit (zero where an orbit meets its own negative), and each moment matrix, which then commutes with
the group's signed permutation matrices, splits into blocks in a basis that diagonalises a random
element of that commutant.
"""

from __future__ import annotations

import dataclasses
import math
import time
from typing import Any

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components
from scipy.sparse.linalg import splu

from tessarin._sdp import _Block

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
    identity = (np.arange(n), np.ones(n))
    seen = {(tuple(identity[0]), tuple(identity[1]))}
    elements = [identity]
    frontier = [identity]
    while frontier:
        fresh = []
        for perm, sign in frontier:
            for gperm, gsign in generators:
                # first g, then the element: i -> gperm[i] -> perm[gperm[i]]
                composed = (perm[gperm], gsign * sign[gperm])
                key = (tuple(composed[0]), tuple(composed[1]))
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


def reduction(sdp: Any, generators: list[dict[Any, Any]]) -> Reduction:
    """The restriction of ``sdp`` (a tessarin.solve SDP) to moments invariant under the group of
    ``generators``, its moment matrices split into blocks. ValueError when a generator is not a
    symmetry of the problem."""
    relaxation = sdp.relaxation
    if not relaxation.is_real:
        raise ValueError("Symmetry reduction is available for real-valued relaxations only.")
    frame = _Frame.of_moments(sdp)
    actions = []
    for generator in generators:
        if not isinstance(generator, dict) or not generator:
            raise TypeError("Each symmetry must be a non-empty dict {operator: image}.")
        actions.append({key: generating_action(relaxation, key, generator) for key in sdp.moment_keys})
    reduced = _reduce_in_frame(sdp, frame, actions, strict=True)
    assert reduced is not None  # strict: a failing generator raised
    return reduced


def reduce(sdp: Any, generators: list[dict[Any, Any]]) -> None:
    """Restrict ``sdp`` in place by :func:`reduction` (through the SDP's own ``apply``)."""
    sdp.apply(reduction(sdp, generators))


def _sparse_basis(q: Any) -> Any:
    """A basis of the span of the orthonormal columns ``q`` made of columns of its projector q q': each
    supported on one orbit of generating elements (exact zeros elsewhere), made orthonormal. The solver
    then sees sparse blocks, not a random rotation of them."""
    import scipy.linalg

    # Column i of the projector is q q'[:, i]: a set of them is independent when those of q' are.
    _, _, pivots = scipy.linalg.qr(q.T, pivoting=True, mode="economic")
    basis = q @ q.T[:, np.sort(pivots[:q.shape[1]])]
    basis[abs(basis) < 1e-10 * abs(basis).max(axis=0, keepdims=True)] = 0.0
    # Columns that share support (an irreducible part of dimension > 1) made orthonormal among themselves.
    overlap = sp.csr_matrix((abs(basis).T @ abs(basis)) > 0)
    groups, labels = connected_components(overlap, directed=False)
    for group in range(groups):
        columns = np.flatnonzero(labels == group)
        rows = np.flatnonzero(abs(basis[:, columns]).sum(axis=1) > 0)
        orthonormal, _ = np.linalg.qr(basis[np.ix_(rows, columns)])
        orthonormal[abs(orthonormal) < 1e-12] = 0.0
        basis[np.ix_(rows, columns)] = orthonormal
    if np.linalg.matrix_rank(basis) < q.shape[1]:
        return q
    return basis


def _check_invariance(weights: Any, E: Any, d: Any, G: Any, h: Any, moment_map: list[tuple[Any, Any]]) -> None:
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
                if not (after <= before or (kind == "moment equalities" and after <= before | negated)):
                    raise ValueError(f"The {kind} are not invariant under the symmetry.")


def _signature(X: Any, Y: Any) -> Any:
    """Signs d with Y = diag(d) X diag(d), read off the pattern of X (None when a sign can't be read)."""
    k = X.shape[0]
    scale = float(abs(X).max(initial=0.0)) or 1.0
    d = np.zeros(k)
    for root in range(k):
        if d[root]:
            continue
        d[root], stack = 1.0, [root]
        while stack:
            i = stack.pop()
            for j in np.flatnonzero(abs(X[i]) > 1e-9 * scale).tolist():
                if not d[j]:
                    if abs(Y[i, j]) <= 1e-9 * scale:
                        return None
                    d[j] = d[i] * np.sign(Y[i, j] / X[i, j])
                    stack.append(j)
    return d


def _split(block: Any, matrix: Any, group: list[tuple[Any, Any]] | None,
           key: int) -> list[tuple[Any, Any, int, int]]:
    """The blocks of one moment matrix restricted to invariant moments: (block, basis, source, copies)
    per part, with block None for a part that repeats an earlier one, its source (basis None and source
    0 for the whole matrix).

    In the eigenbasis of A + t B, A a random element of the commutant of the group and B a random
    symmetric element of its group algebra (the two commute), the matrix falls into connected parts:
    an isotypic component of multiplicity m and dimension d into d parts of size m, each the same
    matrix up to the signs of its basis. One of them is kept (the SDP keeps one PSD constraint where
    there were d equal ones); the dual matrix of the whole is put back from it (_gram_back)."""
    n = block.dim
    if not group:
        return [(_Block.from_matrix(block.name, n, matrix), None, 0, 1)]
    rng = np.random.default_rng(12345)
    random = rng.standard_normal((n, n))
    random = random + random.T
    commutant = np.zeros((n, n))
    algebra = np.zeros((n, n))
    for (perm, sign), weight in zip(group, rng.standard_normal(len(group))):
        # P X P' with P[perm[i], i] = sign[i].
        commutant[np.ix_(perm, perm)] += np.outer(sign, sign) * random
        algebra[perm, np.arange(n)] += weight * sign
    algebra = algebra + algebra.T
    norm = float(np.linalg.norm(algebra)) or 1.0
    _, q = np.linalg.eigh(commutant + 0.6180339887 * float(np.linalg.norm(commutant)) / norm * algebra)
    count = matrix.shape[1]
    points = [(matrix @ rng.standard_normal(count)).reshape(n, n, order="F") for _ in range(2)]
    probe = sum(abs(q.T @ point @ q) for point in points)
    pattern = sp.csr_matrix(probe > 1e-8 * max(1.0, probe.max()))
    parts, labels = connected_components(pattern, directed=False)
    if parts == 1:
        return [(_Block.from_matrix(block.name, n, matrix), None, 0, 1)]
    # Parts that repeat an earlier one: the same matrix at every point, up to the signs of the basis.
    raw = [q[:, labels == part] for part in range(parts)]
    values = [[qk.T @ point @ qk for point in points] for qk in raw]
    scale = max(1.0, max(float(abs(v[0]).max(initial=0.0)) for v in values))
    source_of: list[int] = list(range(parts))
    signs_of: list[Any] = [None] * parts
    buckets: dict[tuple[Any, ...], list[int]] = {}
    for part in range(parts):
        key_of = (raw[part].shape[1], *np.round(np.diag(values[part][0]) / scale, 6).tolist())
        for earlier in buckets.get(key_of, []):
            d = _signature(values[earlier][0], values[part][0])
            if d is not None and all(np.allclose(values[part][i], np.outer(d, d) * values[earlier][i],
                                                 atol=1e-9 * scale, rtol=0.0) for i in range(2)):
                source_of[part], signs_of[part] = earlier, d
                break
        else:
            buckets.setdefault(key_of, []).append(part)
    copies = np.bincount(np.asarray(source_of), minlength=parts)
    matrix = sp.csr_matrix(matrix)
    entries: list[tuple[Any, Any, int, int]] = []
    kept_at: dict[int, int] = {}
    sparse_bases: dict[int, Any] = {}
    for part in range(parts):
        if source_of[part] != part:
            continue
        qk = sparse_bases[part] = _sparse_basis(raw[part])
        k = qk.shape[1]
        # (qk' M_r qk)[p, t] for every r, laid out column-major (p + t k) per column r: the cells of M are
        # column-major (i + j n), so the map is the Kronecker product of the (sparse) basis with itself.
        sparse_q = sp.csr_matrix(qk)
        both = (sp.kron(sparse_q, sparse_q, format="csr").T @ matrix).tocsr()
        if both.nnz:
            both.data[abs(both.data) < 1e-12 * max(1.0, float(abs(both.data).max()))] = 0.0
            both.eliminate_zeros()
        name = f"block {len(kept_at)} of the moment matrix {key}"
        kept_at[part] = len(kept_at)
        entries.append((_Block.from_matrix(name, k, both), qk, kept_at[part], int(copies[part])))
    for part in range(parts):
        source = source_of[part]
        if source != part:
            # Its matrix is D (raw_s' M raw_s) D and the kept block is R' (raw_s' M raw_s) R, R = raw_s'
            # sparse_s: the dual matrix of the kept block reaches this part through raw_p D R.
            rotation = raw[source].T @ sparse_bases[source]
            entries.append((None, raw[part] @ (signs_of[part][:, None] * rotation), kept_at[source],
                            int(copies[source])))
    return entries


# ---------------------------------------------------------------------------
# The reduction itself, in a frame where the group acts by signed permutations.


class _Frame:
    """The moment matrices seen in a basis of the generating set where every symmetry acts by a signed
    permutation: cell (i, j) of moment matrix ``key`` holds coef[key][i, j] * z[cells[key][i, j]] (-1:
    the cell is zero). The frame's variables z are the moments themselves (``basis`` None), or, after a
    change of basis w -> T w of the generating set, the linear forms C y of the moments (``basis`` the
    matrix T, ``lu`` a factorization of C)."""

    def __init__(self, cells: dict[int, Any], coef: dict[int, Any], size: int, basis: Any = None,
                 lu: Any = None, C: Any = None) -> None:
        self.cells, self.coef, self.size, self.basis, self.lu, self.C = cells, coef, size, basis, lu, C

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


def _flat_arrays(flat: tuple[Any, ...]) -> tuple[int, Any, Any, Any, Any]:
    size, rows, cols, variables, real, imag = flat
    rows = np.frombuffer(rows, np.uint32).astype(np.int64)
    cols = np.frombuffer(cols, np.uint32).astype(np.int64)
    variables = np.frombuffer(variables, np.uint32).astype(np.int64)
    data = np.frombuffer(real, dtype=np.float64)
    if imag is None:
        return size, rows, cols, variables, data
    imag = np.frombuffer(imag, dtype=np.float64)
    return size, rows, cols, variables, (data + 1j * imag if imag.any() else data)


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
    for action in actions:
        try:
            mapped = _moment_action(frame, action)
            _check_invariance(weights_frame, E_frame, sdp.d, G_frame, sdp.h, [mapped])
        except ValueError:
            if strict:
                raise
            continue
        moment_map.append(mapped)
        kept.append(action)
    if not kept:
        return None
    localising = list(zip(getattr(sdp, "localising_keys", []), sdp.blocks[len(sdp.moment_keys):]))
    if localising:
        # Operator inequalities: each generator must map every localising matrix to itself, up to the
        # signed permutation of its rows that it makes on the generating set (see _localising_fits).
        if frame.lu is not None:
            if strict:
                raise ValueError("Symmetry reduction of operator inequalities is not available in this frame.")
            return None
        checked = [(action, mapped) for action, mapped in zip(kept, moment_map)
                   if all(_localising_fits(block, action[key], mapped) for key, block in localising)]
        if len(checked) < len(kept) and strict:
            raise ValueError("The operator inequalities are not invariant under the symmetry.")
        kept, moment_map = [a for a, _ in checked], [m for _, m in checked]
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
    pieces: list[tuple[int, list[tuple[Any, int, int]], Any]] = []
    for key, block in zip(sdp.moment_keys, sdp.blocks):
        cells, coef = frame.cells[key], frame.coef[key]
        n = cells.shape[0]
        occupied = np.flatnonzero(cells.ravel(order="F") >= 0)
        in_frame = sp.csr_matrix((coef.ravel(order="F")[occupied], (occupied, cells.ravel(order="F")[occupied])),
                                 shape=(n * n, size))
        group = _group([action[key] for action in kept], strict=strict)
        split = _split(block, in_frame @ orbits, group, key)
        blocks.extend(part for part, _, _, _ in split if part is not None)
        pieces.append((block.dim, [(basis, source, copies) for _, basis, source, copies in split], group))
    groups = {key: group for key, (_, _, group) in zip(sdp.moment_keys, pieces)}
    for key, block in localising:
        # Kept whole, in the reduced variables; its dual matrix averaged over the group's rows.
        blocks.append(_Block.from_matrix(block.name, block.dim, sp.csr_matrix(block.matrix @ orbits)))
        pieces.append((block.dim, [(None, 0, 1)], groups.get(key)))
    return Reduction(
        blocks=blocks, E=sp.csr_matrix(E_frame @ orbits), G=sp.csr_matrix(G_frame @ orbits), b=orbits.T @ b_frame,
        weights=orbits.T @ weights_frame, size=orbits.shape[1],
        expand=orbits if frame.lu is None else _Expand(frame.lu, orbits),
        unreduce_gram=lambda grams: _gram_back(grams, pieces, frame.basis), orbits=orbits, C=frame.C)


def _localising_fits(block: Any, action: tuple[Any, Any], moment_map: tuple[Any, Any]) -> bool:
    """Whether a localising matrix L (the first n elements of its moment matrix's generating set index
    its rows) satisfies L(g y) = P L(y) P' for the signed permutation P of those rows that the generator
    makes on the generating set (P[perm[i], i] = sign[i]), g the generator's action on the moments
    ((g y)[v] = s[v] y[image[v]]), checked at random points (an identity of linear forms). Then g keeps
    L PSD, and averaging a feasible point over the group keeps it feasible."""
    n = block.dim
    perm, sign = np.asarray(action[0])[:n], np.asarray(action[1])[:n]
    if len(perm) < n or (perm >= n).any():
        return False
    image, moment_sign = moment_map
    rng = np.random.default_rng(4242)
    for _ in range(2):
        y = rng.standard_normal(len(image))
        before, after = block.value(y), block.value(moment_sign * y[image])
        expected = np.zeros((n, n))
        expected[np.ix_(perm, perm)] = np.outer(sign, sign) * before
        scale = 1.0 + float(abs(before).max(initial=0.0))
        if not np.allclose(after, expected, atol=1e-9 * scale, rtol=0.0):
            return False
    return True


def _gram_back(grams: list[Any], pieces: list[tuple[int, list[Any], Any]], basis: Any) -> list[Any]:
    """The dual matrix of each moment matrix from those of its blocks: sum_k Q_k Z_k Q_k' over its parts
    (a part that repeats a kept block through that block's dual matrix, each copy's share 1/copies),
    averaged over the group and taken back to the generating set's own basis."""
    result, at = [], 0
    for n, parts, group in pieces:
        gram = np.zeros((n, n))
        kept = len({source for _, source, _ in parts})  # the blocks the solver saw for this matrix
        for q, source, copies in parts:
            part = grams[at + source] / copies
            gram += part if q is None else q @ part @ q.T
        at += kept
        if group:
            average = np.zeros((n, n))
            for perm, sign in group:
                # P Z P', P[perm[i], i] = sign[i] (a localising matrix: the rows it has of the generating set)
                perm, sign = perm[:n], sign[:n]
                average[np.ix_(perm, perm)] += np.outer(sign, sign) * gram
            gram = average / len(group)
        if basis is not None:
            gram = basis.T @ gram @ basis
        result.append((gram + gram.T) / 2)
    return result


# ---------------------------------------------------------------------------
# Finding the symmetries of a problem by itself.

_SEARCH_NODES = 4000  # per search for one generator
_EXPANSION_LIMIT = 4096  # terms of one moment of the objective written in centred letters


class _Letters:
    """The variables of a relaxation with one moment matrix, as seen by the search: their kinds
    ("projector": x x = x, "involution": x x = 1, "other"), which pairs commute, and each generating
    element as a word over them. Projectors are written as centred letters a = 2x - 1 (a a = 1), for
    which a relabelling of outcomes x -> 1 - x is the sign flip a -> -a."""

    def __init__(self, relaxation: Any, key: int) -> None:
        elements = relaxation.generating_sets[key]
        self.elements = elements
        self._keys: dict[tuple[int, ...], tuple[int, ...]] = {}
        degrees = [_degree(m) for m in elements]
        if not elements or degrees[0] != 0:
            raise LookupError
        self.letters = letters = [k for k, d in enumerate(degrees) if d == 1]
        if not letters or len(letters) > 64:
            raise LookupError
        for k in letters:
            if str(elements[k].adjoint()) != str(elements[k]):
                raise LookupError
        index = {str(m): k for k, m in enumerate(elements)}
        self.kinds = []
        for k in letters:
            square = relaxation.rewrite(elements[k] * elements[k])
            monomial = type(square).__name__.endswith("Monomial")
            if monomial and len(square) == 0:
                self.kinds.append("involution")
            elif monomial and str(square) == str(elements[k]):
                self.kinds.append("projector")
            else:
                self.kinds.append("other")
        count = len(letters)
        self.commute = np.ones((count, count), dtype=bool)
        for i in range(count):
            for j in range(i + 1, count):
                one = relaxation.rewrite(elements[letters[i]] * elements[letters[j]])
                two = relaxation.rewrite(elements[letters[j]] * elements[letters[i]])
                self.commute[i, j] = self.commute[j, i] = str(one) == str(two)
        # Each generating element as a word: a shortest product of letters that rewrites to it.
        words: dict[int, tuple[int, ...]] = {0: ()}
        top = max(degrees)
        for k in sorted(range(len(elements)), key=lambda e: degrees[e]):
            if k not in words:
                raise LookupError
            if degrees[k] == top:
                continue
            for position, letter in enumerate(letters):
                product = relaxation.rewrite(elements[k] * elements[letter])
                if not type(product).__name__.endswith("Monomial"):
                    continue
                target = index.get(str(product))
                if target is not None and target not in words and degrees[target] == degrees[k] + 1:
                    words[target] = words[k] + (position,)
        self.words = [words[k] for k in range(len(elements))]
        self.by_word = {self.normal(word): k for k, word in enumerate(self.words)}
        if len(self.by_word) != len(elements):
            raise LookupError

    def normal(self, word: tuple[int, ...]) -> tuple[int, ...]:
        """A normal form of a word over the centred letters: commuting neighbours in ascending order,
        squares of projectors and involutions removed."""
        w = list(word)
        changed = True
        while changed:
            changed = False
            i = 0
            while i < len(w) - 1:
                a, b = w[i], w[i + 1]
                if a == b and self.kinds[a] != "other":
                    del w[i:i + 2]
                    changed = True
                    i = max(i - 1, 0)
                    continue
                if a > b and self.commute[a, b]:
                    w[i], w[i + 1] = b, a
                    changed = True
                i += 1
        return tuple(w)

    def moment_key(self, word: tuple[int, ...]) -> tuple[int, ...]:
        """The word of a real moment: <w> = <w*>, and w* is w reversed."""
        key = self._keys.get(word)
        if key is None:
            key = self._keys[word] = min(self.normal(word), self.normal(word[::-1]))
        return key

    def centred_form(self, sdp: Any, key: int) -> dict[tuple[int, ...], float]:
        """The objective as a polynomial in the centred letters: {moment word: coefficient}."""
        n, rows, cols, variables, data = _flat_arrays(sdp.moment_flats[key])
        if np.iscomplexobj(data):
            raise LookupError
        variable, first = np.unique(variables, return_index=True)
        where = dict(zip(variable.tolist(), first.tolist()))
        form: dict[tuple[int, ...], float] = {}
        for v in np.flatnonzero(sdp.weights).tolist():
            cell = where.get(v)
            if cell is None:
                raise LookupError
            word = self.words[int(rows[cell])][::-1] + self.words[int(cols[cell])]
            weight = float(sdp.weights[v]) / float(data[cell])
            centred = [k for k, letter in enumerate(word) if self.kinds[letter] == "projector"]
            if 2 ** len(centred) > _EXPANSION_LIMIT:
                raise LookupError
            # x = (1 + a) / 2 for each projector letter.
            for mask in range(2 ** len(centred)):
                dropped = {centred[bit] for bit in range(len(centred)) if not mask >> bit & 1}
                term = self.moment_key(tuple(letter for k, letter in enumerate(word) if k not in dropped))
                form[term] = form.get(term, 0.0) + weight / 2 ** len(centred)
        scale = max((abs(c) for c in form.values()), default=1.0)
        return {word: c for word, c in form.items() if abs(c) > 1e-12 * scale}

    def image(self, form: dict[tuple[int, ...], float], perm: Any, sign: Any) -> dict[tuple[int, ...], float]:
        result: dict[tuple[int, ...], float] = {}
        for word, c in form.items():
            s = 1.0
            for letter in word:
                s *= sign[letter]
            term = self.moment_key(tuple(perm[letter] for letter in word))
            result[term] = result.get(term, 0.0) + s * c
        return result

    def action(self, perm: Any, sign: Any) -> tuple[Any, Any] | None:
        """The signed permutation of the generating set (in centred letters) of a signed permutation of
        the letters, or None when an image is not in the generating set."""
        n = len(self.words)
        image, signs = np.zeros(n, dtype=np.int64), np.ones(n)
        for k, word in enumerate(self.words):
            target = self.by_word.get(self.normal(tuple(perm[letter] for letter in word)))
            if target is None:
                return None
            image[k] = target
            signs[k] = np.prod([sign[letter] for letter in word]) if word else 1.0
        return image, signs


def _same_form(one: dict[Any, float], two: dict[Any, float]) -> bool:
    scale = max([abs(c) for c in one.values()] + [1e-300])
    keys = set(one) | set(two)
    return all(abs(one.get(k, 0.0) - two.get(k, 0.0)) <= 1e-9 * scale for k in keys)


class _Terms:
    """The objective's terms grouped for the search: by the largest letter they contain (a term is
    checked as soon as all its letters are placed), and a signature per letter (the lengths and
    coefficient moduli of the terms that contain it, which a symmetry must preserve)."""

    def __init__(self, letters: _Letters, form: dict[tuple[int, ...], float]) -> None:
        count = len(letters.kinds)
        self.form = form
        self.scale = max([abs(c) for c in form.values()] + [1e-300])
        self.by_last: list[list[tuple[tuple[int, ...], float]]] = [[] for _ in range(count)]
        signature: list[list[tuple[int, float, int]]] = [[] for _ in range(count)]
        for word, c in form.items():
            if word:
                self.by_last[max(word)].append((word, c))
            for letter in set(word):
                signature[letter].append((len(word), round(abs(c) / self.scale, 9), word.count(letter)))
        self.signature = [tuple(sorted(entries)) for entries in signature]


def _search(letters: _Letters, terms: _Terms, fixed: int, target: tuple[int, float], deadline: float) -> Any:
    """A signed permutation of the letters fixing letters 0 .. fixed - 1, sending letter ``fixed`` to
    target[1] * letter target[0], respecting kinds, signatures and commutation and leaving the objective
    unchanged; None when there is none, or when the search passes its node budget or ``deadline``."""
    count = len(letters.kinds)
    kinds, commute, signature = letters.kinds, letters.commute, terms.signature
    form, by_last, tolerance = terms.form, terms.by_last, 1e-9 * terms.scale
    perm, sign = list(range(count)), [1.0] * count
    used = [False] * count
    for i in range(fixed):
        used[i] = True
    budget = [_SEARCH_NODES]

    def fits(i: int, j: int, s: float) -> bool:
        if kinds[i] != kinds[j] or used[j] or signature[i] != signature[j]:
            return False
        for m in range(i):
            if commute[m, i] != commute[perm[m], j]:
                return False
        perm[i], sign[i] = j, s
        # Every term whose letters are now all placed goes to a term of the same coefficient.
        for word, c in by_last[i]:
            product = 1.0
            for letter in word:
                product *= sign[letter]
            image = letters.moment_key(tuple(perm[letter] for letter in word))
            if abs(form.get(image, 0.0) - product * c) > tolerance:
                return False
        return True

    def place(i: int) -> bool:
        if i == count:
            return _same_form(form, letters.image(form, perm, sign))
        budget[0] -= 1
        if budget[0] < 0 or (budget[0] % 64 == 0 and time.perf_counter() > deadline):
            budget[0] = -1
            return False
        choices = [target] if i == fixed else [(j, s) for j in range(count) for s in (1.0, -1.0)]
        for j, s in choices:
            if fits(i, j, s):
                used[j] = True
                if place(i + 1):
                    return True
                used[j] = False
        perm[i], sign[i] = i, 1.0
        return False

    return (np.asarray(perm), np.asarray(sign)) if place(fixed) else None


def _letter_generators(letters: _Letters, form: dict[tuple[int, ...], float],
                       deadline: float = math.inf) -> list[tuple[Any, Any]]:
    """Generators of the group of signed permutations of the letters that the search finds (a strong
    generating set along the stabilisers of letters L-1, L-2, ..., 0). Past ``deadline`` (a
    time.perf_counter() value) the search stops with the generators found so far (a subgroup, which
    would reduce the problem less but as soundly)."""
    count = len(letters.kinds)
    terms = _Terms(letters, form)
    found: list[tuple[Any, Any]] = []

    def orbit(i: int) -> set[tuple[int, float]]:
        """The signed images of letter i under the generators found that fix letters 0 .. i - 1."""
        generators = [(p, s) for p, s in found if all(p[m] == m and s[m] == 1 for m in range(i))]
        seen, frontier = {(i, 1.0)}, [(i, 1.0)]
        while frontier:
            j, s = frontier.pop()
            for p, t in generators:
                image = (int(p[j]), s * float(t[j]))
                if image not in seen:
                    seen.add(image)
                    frontier.append(image)
        return seen

    for i in reversed(range(count)):
        known = orbit(i)
        for j in range(i, count):
            for s in (1.0, -1.0):
                if (j, s) in known or letters.kinds[j] != letters.kinds[i]:
                    continue
                if terms.signature[j] != terms.signature[i]:
                    continue
                if time.perf_counter() > deadline:
                    return found
                generator = _search(letters, terms, i, (j, s), deadline)
                if generator is not None:
                    found.append(generator)
                    known = orbit(i)
    return found


def _centred_frame(sdp: Any, letters: _Letters, key: int) -> _Frame | None:
    """The frame of the centred letters: T maps each generating element x1...xk to the rewritten
    product of its centred letters (2 x - 1 for a projector), and each cell of T M T' must be plus or
    minus one linear form of the moments, the frame's variable; None when that fails."""
    relaxation, elements = sdp.relaxation, letters.elements
    n = len(elements)
    index = {str(m): k for k, m in enumerate(elements)}
    factors = [2.0 * elements[k] - 1.0 if kind == "projector" else 1.0 * elements[k]
               for k, kind in zip(letters.letters, letters.kinds)]
    rows, cols, vals = [], [], []
    for k, word in enumerate(letters.words):
        product: Any = 1.0 * elements[0]
        for letter in word:
            product = product * factors[letter]
        for monomial, c in relaxation.rewrite(product).as_dict().items():
            column = index.get(str(monomial))
            if column is None:
                return None
            rows.append(k)
            cols.append(column)
            vals.append(float(c))
    T = sp.csr_matrix((vals, (rows, cols)), shape=(n, n))
    dim, m_rows, m_cols, variables, data = _flat_arrays(sdp.moment_flats[key])
    size = sdp.size
    moment_map = sp.csr_matrix((data, (m_rows + m_cols * dim, variables)), shape=(dim * dim, size))
    dense_T = T.toarray()
    rng = np.random.default_rng(2024)
    probes = []
    for _ in range(3):
        point = (moment_map @ rng.standard_normal(size)).reshape(dim, dim, order="F")
        probes.append((dense_T @ point @ dense_T.T).ravel(order="F"))
    probe = np.stack(probes, axis=1)  # one row per cell, column-major
    scale = float(abs(probe).max(initial=0.0)) or 1.0
    empty = (abs(probe) <= 1e-9 * scale).all(axis=1)
    lead = np.where(probe[:, 0] < 0, -1.0, 1.0)
    keys = np.round(probe * lead[:, None] / scale, 7)
    occupied = np.flatnonzero(~empty)
    _, first, inverse = np.unique(keys[occupied], axis=0, return_index=True, return_inverse=True)
    inverse = inverse.ravel()
    if len(first) != size:
        return None
    representatives = occupied[first]
    coef_flat = np.zeros(dim * dim)
    coef_flat[occupied] = probe[occupied, 0] / probe[representatives[inverse], 0]
    if not np.allclose(abs(coef_flat[occupied]), 1.0, atol=1e-6):
        return None
    coef_flat[occupied] = np.round(coef_flat[occupied])
    cells_flat = np.full(dim * dim, -1, dtype=np.int64)
    cells_flat[occupied] = inverse
    # The linear form of each representative cell: (T kron T) row times the moment map.
    # Row z: the products T[i, k] T[j, l] at column k + l dim, for the representative cell (i, j).
    first, second = T[representatives % dim], T[representatives // dim]
    count_i, count_j = np.diff(first.indptr), np.diff(second.indptr)
    counts = count_i * count_j
    owner = np.repeat(np.arange(size), counts)
    local = np.arange(int(counts.sum())) - np.repeat(np.cumsum(counts) - counts, counts)
    at_i = first.indptr[owner] + local // count_j[owner]
    at_j = second.indptr[owner] + local % count_j[owner]
    expansion = sp.csr_matrix((first.data[at_i] * second.data[at_j],
                               (owner, first.indices[at_i] + second.indices[at_j].astype(np.int64) * dim)),
                              shape=(size, dim * dim))
    C = (expansion @ moment_map).tocsc()
    try:
        lu = splu(C)
    except RuntimeError:
        return None
    if not np.isfinite(lu.U.diagonal()).all() or (abs(lu.U.diagonal()) < 1e-9).any():
        return None
    return _Frame({key: cells_flat.reshape(dim, dim, order="F")}, {key: coef_flat.reshape(dim, dim, order="F")},
                  size, basis=dense_T, lu=lu, C=C)


# The search pays when it costs at most about this share of the solve it serves.
_SHARE = 0.1
# Below this many seconds of budget the search is not started: finding and applying a reduction has a
# fixed cost of that order, more than the solve of such a small problem could give back.
_SMALLEST_BUDGET = 0.05
# Seconds the search may take as a remedy, after the problem as it is was solved short of an accurate answer.
REMEDY_SECONDS = 1.0
# Seconds per unit of the work models below (an interior-point solve of ~30 iterations).
_SECONDS_PER_FLOP = 1e-8


def estimated_solve_seconds(sdp: Any) -> float:
    """A rough time of the default solve of ``sdp``: m^3 + m^2 sum n^2 for the Schur complement of the m
    variables over blocks of sizes n, plus for Clarabel (the default while its dense Hessian per block
    is small) the cube of each block's triangle, and for SDPA and SCS m sum n^3."""
    from tessarin._sdp import _CLARABEL_DEFAULT_BYTES

    m = float(sdp.size)
    dims = [float(block.dim) for block in sdp.blocks]
    base = m**3 + m * m * sum(n * n for n in dims)
    try:
        clarabel = sdp.memory_estimates()["CLARABEL"] < _CLARABEL_DEFAULT_BYTES
    except (AttributeError, KeyError, TypeError):
        clarabel = False
    if clarabel:
        work = base + sum((n * (n + 1) / 2) ** 3 for n in dims)
    else:
        work = base + m * sum(n**3 for n in dims)
    return _SECONDS_PER_FLOP * work


def search_budget(sdp: Any) -> float:
    """Seconds the automatic search may take for ``sdp``: a tenth of its estimated solve; 0 when that
    is too little to find and apply a reduction."""
    budget = _SHARE * estimated_solve_seconds(sdp)
    return budget if budget >= _SMALLEST_BUDGET else 0.0


def automatic_reduction(sdp: Any, budget: float | None = None, *, constraints: bool = True) -> Reduction | None:
    """Find signed permutations of the variables (relabellings of parties, settings and outcomes; for
    projectors, x -> 1 - y) that leave the problem unchanged, check them and describe the reduction of
    ``sdp`` by the group they generate. None when no symmetry was found, when the problem is not of a
    kind the search handles (complex, operator constraints, several moment matrices) or when the search
    did not finish within ``budget`` seconds (None: no limit; 0: no search). Operator constraints are
    handled in the frame of the moments (no projectors) unless ``constraints`` is False."""
    if budget is not None and budget <= 0:
        return None
    deadline = math.inf if budget is None else time.perf_counter() + budget
    relaxation = sdp.relaxation
    if not relaxation.is_real or len(sdp.moment_keys) != 1:
        return None
    (key,) = sdp.moment_keys
    try:
        letters = _Letters(relaxation, key)
        form = letters.centred_form(sdp, key)
        generators = _letter_generators(letters, form, deadline)
        actions = [action for action in (letters.action(perm, sign) for perm, sign in generators)
                   if action is not None]
        if not actions or time.perf_counter() > deadline:
            return None
        constrained = len(sdp.blocks) > 1 or any(owner < 0 for owner, _ in sdp.equality_owners)
        if constrained and not constraints:
            return None
        if "projector" in letters.kinds:
            if constrained:  # operator constraints are checked in the frame of the moments only
                return None
            frame = _centred_frame(sdp, letters, key)
        else:
            frame = _Frame.of_moments(sdp)
        if frame is None:
            return None
        return _reduce_in_frame(sdp, frame, [{key: action} for action in actions], strict=False)
    except (LookupError, ValueError, ArithmeticError, RuntimeError, np.linalg.LinAlgError):
        # A structure the search does not handle: the problem is solved as it is.
        return None


def reduce_automatically(sdp: Any) -> bool:
    """Reduce ``sdp`` in place by :func:`automatic_reduction` without a time limit and without operator
    constraints (through the SDP's own ``apply``). True when it was reduced; False, with ``sdp``
    unchanged, otherwise."""
    found = automatic_reduction(sdp, constraints=False)
    if found is None:
        return False
    sdp.apply(found)
    return True
