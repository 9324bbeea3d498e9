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
element of that commutant. A complex relaxation is reduced on the real embedding [[Re M, -Im M],
[Im M, Re M]] of its Hermitian moment matrices, which the solvers see: a signed permutation P of the
generating set is real, so it acts there as diag(P, P), and the complex structure [[0, -1], [1, 0]],
which commutes with every embedding, joins the group that splits the blocks.

This module is the entry point (hand-given generators, the automatic search and its budget); the
reduction itself is in tessarin._symmetry_frame, the splitting into blocks in tessarin._symmetry_blocks
and the search for generators in tessarin._symmetry_search.
"""

from __future__ import annotations

import math
import time
from typing import Any

import numpy as np

from tessarin._symmetry_frame import (
    Reduction,
    _Frame,
    _reduce_in_frame,
    generating_action,
)
from tessarin._symmetry_search import _centred_frame, _letter_generators, _Letters


def reduction(sdp: Any, generators: list[dict[Any, Any]]) -> Reduction:
    """The restriction of ``sdp`` (a tessarin.solve SDP) to moments invariant under the group of
    ``generators``, its moment matrices split into blocks. ValueError when a generator is not a
    symmetry of the problem."""
    relaxation = sdp.relaxation
    frame = _Frame.of_moments(sdp) if relaxation.is_real else _Frame.of_blocks(sdp)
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
    kind the search handles (several moment matrices; complex with projectors or with an objective on
    imaginary parts of moments) or when the search did not finish within ``budget`` seconds (None: no
    limit; 0: no search). Operator constraints are handled unless ``constraints`` is False."""
    if budget is not None and budget <= 0:
        return None
    deadline = math.inf if budget is None else time.perf_counter() + budget
    relaxation = sdp.relaxation
    if len(sdp.moment_keys) != 1:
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
        frame: _Frame | None
        if not relaxation.is_real:
            if "projector" in letters.kinds:
                return None
            frame = _Frame.of_blocks(sdp)
        elif "projector" in letters.kinds:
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
