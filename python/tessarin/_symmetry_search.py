"""Finding the symmetries of a problem by itself: signed permutations of the variables (the letters)
that keep their kind and which of them commute and leave the objective unchanged, searched by
backtracking along a chain of stabilisers; and the frame of the centred letters (2 x - 1 for a
projector) in which they act on the moment matrix by signed permutations.
"""

from __future__ import annotations

import math
import time
from typing import Any

import numpy as np
import scipy.sparse as sp
from scipy.sparse.linalg import splu

from tessarin._symmetry_frame import _degree, _flat_arrays, _Frame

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
        # Products of two letters that rewrite to a scalar times a letter (x y = i z for Pauli operators):
        # a symmetry must keep them. {(a, b): (c, scalar)}, and each relation under the largest letter in it.
        by_string = {str(elements[k]): position for position, k in enumerate(letters)}
        self.products: dict[tuple[int, int], tuple[int, complex]] = {}
        self.relations_by_last: list[list[tuple[int, int, int, complex]]] = [[] for _ in range(count)]
        for i in range(count):
            for j in range(count):
                if i == j:
                    continue
                terms = (1.0 * relaxation.rewrite(elements[letters[i]] * elements[letters[j]])).as_dict()
                if len(terms) != 1:
                    continue
                ((monomial, scalar),) = terms.items()
                target = by_string.get(str(monomial))
                if target is not None:
                    self.products[i, j] = (target, complex(scalar))
                    self.relations_by_last[max(i, j, target)].append((i, j, target, complex(scalar)))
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
            # A complex relaxation: the real part of each moment, read at a cell that holds it with a
            # real coefficient (Re <w> = Re <w*>); an objective on imaginary parts is not searched.
            imaginary = np.zeros(sdp.size + 1, dtype=bool)
            imaginary[1:] = sdp.is_complex[:-1]
            keep = (data.imag == 0) & (data.real != 0) & ~imaginary[variables]
            if imaginary[np.flatnonzero(sdp.weights)].any():
                raise LookupError
            rows, cols, variables, data = rows[keep], cols[keep], variables[keep], data.real[keep]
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

    products = letters.products

    def fits(i: int, j: int, s: float) -> bool:
        if kinds[i] != kinds[j] or used[j] or signature[i] != signature[j]:
            return False
        relations = letters.relations_by_last[i]
        for m in range(i):
            if commute[m, i] != commute[perm[m], j]:
                return False
        perm[i], sign[i] = j, s
        # Every product of letters that is a scalar times a letter, now all placed, is kept.
        for a, b, letter_c, scalar in relations:
            moved = products.get((perm[a], perm[b]))
            if (moved is None or moved[0] != perm[letter_c]
                    or abs(moved[1] * sign[a] * sign[b] - scalar * sign[letter_c]) > 1e-9):
                return False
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
