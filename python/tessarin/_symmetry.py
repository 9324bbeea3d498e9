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

from typing import Any

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components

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


def _cell_variables(flat: tuple[Any, ...]) -> tuple[int, Any]:
    size, rows, cols, variables, _, imag = flat
    rows = np.frombuffer(rows, np.uint32).astype(np.int64)
    cols = np.frombuffer(cols, np.uint32).astype(np.int64)
    variables = np.frombuffer(variables, np.uint32).astype(np.int64)
    cells = np.full(size * size, -1, dtype=np.int64)
    flat_index = rows * size + cols
    if len(np.unique(flat_index)) != len(flat_index) or np.frombuffer(imag).any():
        raise ValueError("Symmetry reduction is available for real-valued moment matrices only.")
    cells[flat_index] = variables
    return size, cells.reshape(size, size)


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


def _group(generators: list[tuple[Any, Any]]) -> list[tuple[Any, Any]]:
    """Every element of the group of signed permutations generated (as (perm, sign) pairs)."""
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
            raise ValueError(f"The symmetry group has more than {_GROUP_LIMIT} elements.")
        frontier = fresh
    return elements


def reduce(sdp: Any, generators: list[dict[Any, Any]]) -> None:
    """Restrict ``sdp`` (a tessarin.solve SDP) to moments invariant under the group of ``generators``
    and split its moment matrices into blocks. Changes ``sdp`` in place; sdp.expand maps the reduced
    variables back to the moments."""
    relaxation = sdp.relaxation
    if not relaxation.is_real:
        raise ValueError("Symmetry reduction is available for real-valued relaxations only.")
    if sdp.blocks[len(sdp.moment_flats):]:
        raise ValueError("Symmetry reduction is not available for relaxations with operator inequalities.")
    if sdp.E.shape[0] and any(owner < 0 for owner, _ in sdp.equality_owners):
        raise ValueError("Symmetry reduction is not available for relaxations with operator equalities.")
    size = sdp.size
    parity = _Parity(size)
    actions: dict[int, list[tuple[Any, Any]]] = {key: [] for key in sdp.moment_flats}
    moment_map = []
    for generator in generators:
        if not isinstance(generator, dict) or not generator:
            raise TypeError("Each symmetry must be a non-empty dict {operator: image}.")
        image = np.full(size, -1, dtype=np.int64)
        image_sign = np.zeros(size)
        for key, flat in sdp.moment_flats.items():
            perm, sign = generating_action(relaxation, key, generator)
            actions[key].append((perm, sign))
            _, cells = _cell_variables(flat)
            sources = cells.ravel()
            targets = cells[perm[:, None], perm[None, :]].ravel()
            signs = (sign[:, None] * sign[None, :]).ravel()
            for v, t, s in zip(sources.tolist(), targets.tolist(), signs.tolist()):
                if image[v] < 0:
                    image[v], image_sign[v] = t, s
                elif image[v] != t or image_sign[v] != s:
                    raise ValueError("The symmetry does not respect the substitution rules: a moment has two "
                                     "images.")
        moment_map.append((image, image_sign))
        for v in range(size):
            parity.join(v, int(image[v]), float(image_sign[v]))
    _check_invariance(sdp, moment_map)

    roots: dict[int, int] = {}
    rows, cols, vals = [], [], []
    for v in range(size):
        root, sign = parity.find(v)
        if parity.zero[root]:
            continue
        column = roots.setdefault(root, len(roots))
        rows.append(v)
        cols.append(column)
        vals.append(sign)
    expand = sp.csr_matrix((vals, (rows, cols)), shape=(size, len(roots)))


    blocks = []
    for (key, _), block in zip(sdp.moment_flats.items(), sdp.blocks):
        blocks.extend(_split(block, block.matrix @ expand, _group(actions[key]), key))
    sdp.blocks = blocks
    sdp.E = sdp.E @ expand
    sdp.G = sdp.G @ expand
    sdp.b = expand.T @ sdp.b
    sdp.weights = expand.T @ sdp.weights
    sdp.size = expand.shape[1]
    sdp.expand = expand


def _check_invariance(sdp: Any, moment_map: list[tuple[Any, Any]]) -> None:
    def mapped(vector: Any, image: Any, sign: Any) -> Any:
        out = np.zeros_like(vector)
        np.add.at(out, image, sign * vector)
        return out

    def row_set(matrix: Any, targets: Any, image: Any, sign: Any) -> tuple[set[Any], set[Any]]:
        dense = matrix.toarray()
        before = {tuple(np.round(np.append(r, t), 10)) for r, t in zip(dense, targets)}
        after = {tuple(np.round(np.append(mapped(r, image, sign), t), 10)) for r, t in zip(dense, targets)}
        return before, after

    for image, sign in moment_map:
        if not np.allclose(mapped(sdp.weights, image, sign), sdp.weights, atol=1e-12):
            raise ValueError("The objective is not invariant under the symmetry.")
        for matrix, targets, kind in ((sdp.E, sdp.d, "moment equalities"), (sdp.G, sdp.h, "moment inequalities")):
            if matrix.shape[0]:
                before, after = row_set(matrix, targets, image, sign)
                negated = {tuple(-x for x in row[:-1]) + (-row[-1],) for row in after}
                if not (after <= before or (kind == "moment equalities" and after <= before | negated)):
                    raise ValueError(f"The {kind} are not invariant under the symmetry.")


def _split(block: Any, matrix: Any, group: list[tuple[Any, Any]], key: int) -> list[Any]:
    """The blocks of one moment matrix restricted to invariant moments: in the eigenbasis of a random
    element of the commutant of the group, the connected parts of the matrix's pattern."""
    from tessarin.solve import _Block

    n = block.dim
    rng = np.random.default_rng(12345)
    random = rng.standard_normal((n, n))
    random = random + random.T
    commutant = np.zeros((n, n))
    for perm, sign in group:
        p = np.zeros((n, n))
        p[perm, np.arange(n)] = sign
        commutant += p @ random @ p.T
    _, q = np.linalg.eigh(commutant)
    count = matrix.shape[1]
    probe = np.zeros((n, n))
    for _ in range(2):
        point = matrix @ rng.standard_normal(count)
        probe += abs(q.T @ point.reshape(n, n, order="F") @ q)
    pattern = sp.csr_matrix(probe > 1e-8 * max(1.0, probe.max()))
    parts, labels = connected_components(pattern, directed=False)
    if parts == 1:
        return [_Block.from_matrix(block.name, n, matrix)]
    entries = matrix.tocoo()
    rows, cols = entries.row % n, entries.row // n  # column-major cells
    # Row i of every matrix side by side: S[i, j * count + r] = M_r[i, j].
    stacked = sp.csr_matrix((entries.data, (rows, cols * count + entries.col)), shape=(n, n * count))
    blocks = []
    for part in range(parts):
        members = np.flatnonzero(labels == part)
        qk = q[:, members]
        k = len(members)
        left = np.asarray((stacked.T @ qk).T).reshape(k, n, count)  # qk' M_r, as [p, j, r]
        # (qk' M_r qk)[p, t] for every r, laid out column-major (p + t k) per column r.
        both = np.einsum("pjr,jt->ptr", left, qk, optimize=True).reshape(k * k, count, order="F")
        both[abs(both) < 1e-12 * max(1.0, float(abs(both).max(initial=0.0)))] = 0.0
        blocks.append(_Block.from_matrix(f"block {part} of the moment matrix {key}", k, sp.csr_matrix(both)))
    return blocks
