"""Isotypic splitting of a moment matrix that commutes with a group of signed permutations.

In the eigenbasis of a random element of the commutant plus a random symmetric element of the group
algebra, the matrix falls into connected parts; parts that repeat an earlier one (an irreducible part of
dimension d gives d equal parts) are kept once. The basis of each kept part is made sparse.
"""

from __future__ import annotations

from typing import Any

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import connected_components

from tessarin._sdp import _Block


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
        # P' X P with P[perm[i], i] = sign[i]: over the whole group, the same sum as of P X P'.
        commutant += random[perm][:, perm] * np.outer(sign, sign)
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
