"""The two front doors held to each other on random problems with monomial rules, through what leaves
the library: relax (at a numbered level, and through its normal-form build given the same matrix as
moment_matrices or, at level 1, as a generating set) and get_relaxation, and pickled copies of each,
export the same SDP to the solvers and to SDPA files (the moments named by their canonical monomials,
so the comparison does not take the numbering on trust), with operator and moment constraints,
commutative variables with and without substitutions and complex relaxations; solution[x] reads
words that need the rules alike and as a closed form says; certified bounds agree; hand-given and
found symmetries reduce each door's SDP alike and keep the published bound; and the messages of relax
name what to change."""

import math
import os
import pickle

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin import _symmetry  # noqa: E402
from tessarin._accelerate.relaxations import _flat_sdp  # noqa: E402
from tessarin.algebras import DichotomicScenario, unitaries  # noqa: E402
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation, relax  # noqa: E402
from tessarin.solve import _Sdp, solve, write_sdpa  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")

TSIRELSON = 2 * math.sqrt(2)


# ---------------------------------------------------------------------------
# Random problems with monomial rules


def product(factors):
    result = factors[0] ** 1
    for factor in factors[1:]:
        result = result * factor
    return result


def random_words(rng, variables, degree, count):
    """``count`` random products of 1 to ``degree`` of the variables (and their adjoints)."""
    letters = list(variables) + [v.adjoint() for v in variables]
    return [product([letters[k] for k in rng.integers(len(letters), size=rng.integers(1, degree + 1))])
            for _ in range(count)]


def coefficient(rng, complex_valued):
    real = round(float(rng.uniform(-1, 1)), 3)
    return complex(real, round(float(rng.uniform(-1, 1)), 3)) if complex_valued else real


def hermitian_polynomial(rng, variables, degree, count, complex_valued, constant=0.0):
    """constant + sum c m + conj(c) m^+ over ``count`` random words m of degree at most ``degree``."""
    terms = []
    for word in random_words(rng, variables, degree, count):
        c = coefficient(rng, complex_valued)
        terms += [c * word, c.conjugate() * word.adjoint()]
    return sum(terms[1:], terms[0]) + constant


def parties(rng, level):
    """+-1 observables or projectors of two or three commuting parties; the operator equality
    B A - A B == 0 of two parties cancels under the rules."""
    if rng.integers(2):
        s = DichotomicScenario([int(k) for k in rng.integers(2, 4, size=2 if level > 1 else 3)])
        variables, rules = s.variables, s.rules
        (a, *_), (b, *_) = s.observables[:2]
    else:
        a_ = generate_noncommutative_variables("P", 2, projector=True)
        b_ = generate_noncommutative_variables("Q", 2, projector=True, starting_index=2)
        variables, rules = a_ + b_, {q * p: p * q for p in a_ for q in b_}
        a, b = a_[0], b_[0]
    return variables, rules, [b * a - a * b == 0]


def commutative(rng, level, substituted):
    x = generate_commutative_variables("x", 3, real=True)
    rules = {x[0] ** 2: x[0], x[1] ** 2: 1} if substituted else None  # a binary and a +-1 variable
    # Under the substitutions x0^2 - x0 == 0 cancels; without, it is a constraint.
    return x, rules, [x[0] ** 2 - x[0] == 0]


def commutative_substituted(rng, level):
    return commutative(rng, level, True)


def commutative_plain(rng, level):
    return commutative(rng, level, False)


def complex_unitaries(rng, level):
    (u, v), rules = unitaries("U", 2)
    return [u, v], rules, [u * u.adjoint() - v.adjoint() * v == 0]


def complex_commutative(rng, level):
    z = generate_commutative_variables("z", 2)
    return z, None, [z[0] * z[1] + z[0].adjoint() * z[1].adjoint() - 0.5 == 0]


FAMILIES = [(parties, False), (commutative_substituted, False), (commutative_plain, False),
            (complex_unitaries, True), (complex_commutative, True)]


def random_problem(family, complex_valued, level, seed):
    """(variables, rules, objective, operator constraints, moment constraints) drawn with ``seed``."""
    rng = np.random.default_rng(seed)
    variables, rules, equalities = family(rng, level)
    objective = hermitian_polynomial(rng, variables, 2 * level, 5, complex_valued)
    operator = [hermitian_polynomial(rng, variables, 2 * level - 1 if level > 1 else 1, 2, complex_valued, 3.0) >= 0,
                *equalities]
    (fixed,) = random_words(rng, variables, 1, 1)
    moment = [hermitian_polynomial(rng, variables, 2 * level, 2, complex_valued) >= -0.5,
              fixed + fixed.adjoint() == 0.25]
    return variables, rules, objective, operator, moment


def doors(variables, level, objective, rules, operator_constraints=None, moment_constraints=None):
    """{name: relaxation} of the same problem: get_relaxation, relax at the level, and relax's
    normal-form build of the same moment matrix (given as moment_matrices)."""
    given = {"operator_constraints": operator_constraints, "moment_constraints": moment_constraints}
    return {"get_relaxation": get_relaxation(variables, level, objective, substitutions=rules, **given),
            "relax": relax(variables, level, objective, rules=rules, **given),
            "relax, normal forms": relax(variables, None, objective, rules=rules,
                                         moment_matrices=[(variables, level)], **given)}


# ---------------------------------------------------------------------------
# The export, with the moments named


def variable_names(relaxation):
    """The name of each real SDP variable: (canonical monomial, "re" or "im"), from the canonical
    monomials and the first variable of each."""
    count, monomials, firsts = _flat_sdp(relaxation)[:3]
    starts = (list(range(count)) if firsts is None else np.frombuffer(firsts, np.uint32).tolist()) + [count]
    names = [None] * count
    for k, monomial in enumerate(monomials):
        names[starts[k]] = (str(monomial), "re")
        if starts[k + 1] - starts[k] == 2:
            names[starts[k] + 1] = (str(monomial), "im")
        else:
            assert starts[k + 1] - starts[k] == 1
    assert None not in names
    return names


def named_terms(flat, names):
    size, rows, columns, variables, real, imag = flat
    imaginary = np.zeros(len(real) // 8) if imag is None else np.frombuffer(imag)
    terms = zip(np.frombuffer(rows, np.uint32).tolist(), np.frombuffer(columns, np.uint32).tolist(),
                np.frombuffer(variables, np.uint32).tolist(), np.frombuffer(real).tolist(), imaginary.tolist())
    return size, sorted((row, column, names[v], re, im) for row, column, v, re, im in terms)


def named_block(block, names):
    """A PSD block as the solvers get it (complex matrices in their real embedding): its upper triangle."""
    rows, cols, variables, data = (array.tolist() for array in block.coordinates)
    return block.dim, sorted(zip(rows, cols, (names[v] for v in variables), data))


def named_rows(matrix, targets, names):
    matrix = matrix.tocsr()
    return [(sorted((names[c], v) for c, v in zip(matrix.indices[start:end].tolist(),
                                                   matrix.data[start:end].tolist())), target)
            for start, end, target in zip(matrix.indptr[:-1], matrix.indptr[1:], np.asarray(targets).tolist())]


def positions(relaxation):
    """The positions of each moment in every moment and localising matrix, as the matrices list them
    (positions whose coefficient is 0 included)."""
    groups = [{k: [m] for k, m in relaxation.moment_matrices.items()},
              relaxation.localising_moment_matrices_inequalities, relaxation.localising_moment_matrices_equalities]
    return [{str(m): (tuple(map(tuple, p)), a and tuple(map(tuple, a)))
             for m, (p, a) in matrix.as_row_col_data_format().items()}
            for group in groups for key in sorted(group) for matrix in group[key]]


def named_export(relaxation):
    """The SDP tessarin.solve hands to the solvers, each real variable named by its moment: the moment
    and localising matrices (flat export, and the PSD blocks made of it), the linear rows of the moment
    constraints and the vanishing localising matrices, and the objective; and the matrices' own export
    by position."""
    names = variable_names(relaxation)
    count, _, _, matrices, inequalities, equalities = _flat_sdp(relaxation)
    sdp = _Sdp(relaxation, "maximize")
    return {"moments": sorted(names), "positions": positions(relaxation),
            "moment matrices": [(key, named_terms(flat, names)) for key, flat in matrices],
            "operator inequalities": [(key, at, named_terms(flat, names)) for key, at, flat in inequalities],
            "operator equalities": [(key, at, named_terms(flat, names)) for key, at, flat in equalities],
            "PSD blocks": [named_block(block, names) for block in sdp.blocks],
            "equality rows": named_rows(sdp.E, sdp.d, names),
            "inequality rows": named_rows(sdp.G, sdp.h, names),
            "objective": sorted((names[k], w) for k, w in enumerate(sdp.weights.tolist()) if w != 0)}


def sdpa_text(relaxation, directory, name):
    path = os.path.join(directory, f"{name}.dat-s")
    write_sdpa(relaxation, path)
    with open(path) as file:
        return file.read()


def assert_same_exports(built, directory):
    """Every relaxation of ``built`` (and a pickled copy of each) exports what get_relaxation's does,
    with the moments numbered alike."""
    built |= {f"{name}, pickled": pickle.loads(pickle.dumps(r)) for name, r in list(built.items())}
    exports = {name: named_export(r) for name, r in built.items()}
    reference = exports["get_relaxation"]
    for name, export in exports.items():
        for part in reference:
            assert export[part] == reference[part], f"{name}: {part}"
    # Numbered alike, hence the same SDPA file byte for byte.
    orders = {name: [str(m) for m in _flat_sdp(r)[1]] for name, r in built.items()}
    assert all(order == orders["get_relaxation"] for order in orders.values())
    assert len({sdpa_text(r, directory, k) for k, r in enumerate(built.values())}) == 1


@pytest.mark.parametrize(("family", "complex_valued"), FAMILIES, ids=[f.__name__ for f, _ in FAMILIES])
@pytest.mark.parametrize("level", [1, 2])
@pytest.mark.parametrize("seed", [3, 4])
def test_both_front_doors_export_the_same_sdp(family, complex_valued, level, seed, tmp_path):
    variables, rules, objective, operator, moment = random_problem(family, complex_valued, level, seed)
    built = doors(variables, level, objective, rules, operator, moment)
    if level == 1:
        # The generating set given in full: the identity, then each variable and its adjoint.
        generating = list({str(g): g for v in variables for g in (v, v.adjoint())}.values())
        built["relax, generating set"] = relax(variables, None, objective, rules=rules, generating_set=generating,
                                               operator_constraints=operator, moment_constraints=moment)
    assert {r.is_real for r in built.values()} == {not complex_valued}
    assert_same_exports(built, tmp_path)
    # The same rewriting and the same moment constraints as written on the moments.
    for word in random_words(np.random.default_rng(seed), variables, 2 * level + 1, 12):
        assert len({str(r.rewrite(word)) for r in built.values()}) == 1
    for which in ("moment_equalities", "moment_inequalities"):
        assert len({str([(str(p), v) for p, v in getattr(r, which)]) for r in built.values()}) == 1


@pytest.mark.parametrize("level", [1, 2])
def test_several_moment_matrices_export_alike(level, tmp_path):
    # Two moment matrix identifiers: one moment matrix each, their moments numbered once.
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True, starting_index=2, moment_matrix_id=1)
    rules = {x * x: 1 for x in a + b}
    objective = a[0] * a[1] + a[1] * a[0] + 0.5 * b[0] + b[0] * b[1] + b[1] * b[0] - a[0]
    given = {"operator_constraints": [2 - b[0] - b[1] >= 0, 2 - a[0] * a[1] - a[1] * a[0] >= 0],
             "moment_constraints": [a[0] + b[1] >= 0.1]}
    built = {"get_relaxation": get_relaxation(a + b, level, objective, substitutions=rules, **given),
             "relax": relax(a + b, level, objective, rules=rules, **given)}
    built["relax, normal forms"] = relax(a + b, None, objective, rules=rules, moment_matrices=[(a, level), (b, level)],
                                         **given)
    assert all(sorted(r.moment_matrices) == [0, 1] for r in built.values())
    assert_same_exports(built, tmp_path)


# ---------------------------------------------------------------------------
# solution[x] on words that need the rules


def test_solution_reads_words_through_the_rules_on_every_door():
    # CHSH with +-1 observables at its optimum: <A_x B_y> = (-1)^(xy) / sqrt 2 (the self-testing
    # correlations), A_x^2 = 1, and the marginals vanish.
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    chsh = a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1
    built = dict(doors(s.variables, 1, chsh, s.rules))
    built["relax, named level"] = relax(s.variables, "1 + AB", chsh, rules=s.rules, parties=s.parties)
    expected = [(a0 * a0, 1.0), (b1 * b1 * a1, 0.0), (b0 * a0, 1 / math.sqrt(2)), (b1 * a1, -1 / math.sqrt(2)),
                ((a0 * b1).adjoint(), 1 / math.sqrt(2)), (b0 * a1 * a1 * b0, 1.0), (a1 * b0 * a1, 0.0)]
    for name, relaxation in built.items():
        solution = solve(relaxation)
        assert solution.value == pytest.approx(TSIRELSON, abs=1e-6), name
        for word, value in expected:
            assert solution[word] == pytest.approx(value, abs=1e-5), (name, str(word))


def test_solution_reads_commutative_substitutions_on_every_door():
    # x0 binary (x0^2 = x0), x1 = +-1 (x1^2 = 1): min x0 - x1 is -1, only at x0 = 0, x1 = 1, which
    # level 1 already pins (x0 - x0^2 >= 0 and 1 - x1^2 >= 0 on its diagonal).
    x = generate_commutative_variables("x", 2, real=True)
    rules = {x[0] ** 2: x[0], x[1] ** 2: 1}
    expected = [(x[0] ** 2, 0.0), (x[1] ** 2, 1.0), (x[0] ** 3, 0.0), (x[1] ** 3, 1.0), (x[1] * x[0] ** 2, 0.0),
                (x[1] ** 2 * x[0], 0.0)]
    for name, relaxation in doors(x, 1, x[0] - x[1], rules).items():
        solution = solve(relaxation, "minimize")
        assert solution.value == pytest.approx(-1.0, abs=1e-6), name
        for word, value in expected:
            assert solution[word] == pytest.approx(value, abs=1e-5), (name, str(word))


def unitary_problem():
    (u,), rules = unitaries("U", 1)
    return [u], 2, 1j * (u - u.adjoint()), rules, [1 - 0.5 * (u + u.adjoint()) >= 0], [u + u.adjoint() >= 1]


def test_solution_reads_a_unitary_through_its_rules_on_every_door():
    # max i<U - U^+> = -2 Im<U> with Re<U> >= 1/2 is sqrt 3, at the single phase e^{-i pi/3}: then
    # <U^k> = e^{-i k pi/3} for every k, and U^+ U = U U^+ = 1.
    phase = complex(0.5, -math.sqrt(3) / 2)
    (u,), *_ = problem = unitary_problem()
    built = doors(*problem)
    expected = [(u, phase), (u.adjoint(), phase.conjugate()), (u * u, phase**2), (u.adjoint() * u, 1.0),
                (u * u.adjoint() * u, phase), ((u * u).adjoint(), phase.conjugate() ** 2),
                (u.adjoint() * u * u.adjoint(), phase.conjugate())]
    for name, relaxation in built.items():
        solution = solve(relaxation)
        assert solution.value == pytest.approx(math.sqrt(3), abs=1e-5), name
        for word, value in expected:
            assert solution[word] == pytest.approx(value, abs=1e-4), (name, str(word))


def commutator_problem():
    # CHSH with ||i[A0, A1]|| <= 2 and ||i[B0, B1]|| <= 2 stated: true for +-1 observables, so the bound
    # stays Tsirelson's; complex.
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    operator = [4 - 1j * (a0 * a1 - a1 * a0) - 1j * (b0 * b1 - b1 * b0) >= 0]
    return s.variables, 2, a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1, s.rules, operator, None


@pytest.mark.parametrize(("problem", "bound"), [(unitary_problem, math.sqrt(3)), (commutator_problem, TSIRELSON)],
                         ids=["unitary", "commutators"])
def test_every_door_certifies_the_same_bound_of_a_complex_relaxation(problem, bound):
    # SCS stopped after 10 iterations, short of the optimum: each door's certified bound holds and is
    # the same.
    certified = []
    for relaxation in doors(*problem()).values():
        assert not relaxation.is_real
        solution = solve(relaxation, solver="SCS", max_iters=10, eps_abs=1e-12, eps_rel=1e-12)
        assert solution.certified_bound is not None and solution.certified_bound >= bound
        certified.append(solution.certified_bound)
    assert certified[1:] == pytest.approx(certified[:1] * 2, rel=1e-9)


# ---------------------------------------------------------------------------
# Symmetries, given by hand and found


def chsh_doors(level, **given):
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    chsh = a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1
    built = doors(s.variables, level, chsh, s.rules, **given) if isinstance(level, int) else {
        "relax, named level": relax(s.variables, level, chsh, rules=s.rules, parties=s.parties, **given)}
    exchange = {a0: b0, a1: b1, b0: a0, b1: a1}
    relabel = {a0: a1, a1: a0, b0: b0, b1: -b1}  # the settings of A swapped, B's second outcome relabelled
    return built, exchange, relabel, (a0, a1, b0, b1)


def reduced_shape(relaxation, generators):
    sdp = _Sdp(relaxation, "maximize")
    _symmetry.reduce(sdp, generators)
    return sdp.size, tuple(sorted(block.dim for block in sdp.blocks))


@pytest.mark.parametrize("level", [1, 2, "1 + AB"])
@pytest.mark.parametrize("group", ["exchange", "relabel", "both"])
def test_hand_given_symmetries_reduce_every_door_alike(level, group):
    built, exchange, relabel, _ = chsh_doors(level)
    generators = {"exchange": [exchange], "relabel": [relabel], "both": [exchange, relabel]}[group]
    shapes = {name: reduced_shape(r, generators) for name, r in built.items()}
    assert len(set(shapes.values())) == 1, shapes
    size, dims = next(iter(shapes.values()))
    assert size < _Sdp(next(iter(built.values())), "maximize").size
    for relaxation in built.values():
        assert solve(relaxation, symmetries=generators).value == pytest.approx(TSIRELSON, abs=1e-6)


def i3322_doors(level):
    """I3322 in Collins-Gisin form (projectors of commuting parties) through every door."""
    p = generate_noncommutative_variables("P", 3, projector=True)
    q = generate_noncommutative_variables("Q", 3, starting_index=3, projector=True)
    table = [[1, 1, 1], [1, 1, -1], [1, -1, 0]]
    objective = -2 * p[0] - p[1] - q[0] + sum(table[x][y] * p[x] * q[y] for x in range(3) for y in range(3))
    return doors(p + q, level, objective, {b * a: a * b for a in p for b in q})


@pytest.mark.parametrize(("problem", "published"), [
    (lambda: chsh_doors(2)[0], TSIRELSON),
    (lambda: i3322_doors(2), 0.2509397),  # the published level-2 bound of I3322
    (lambda: i3322_doors(3), None),  # the group only (a larger SDP: not solved here)
], ids=["chsh level 2", "i3322 level 2", "i3322 level 3"])
def test_found_symmetries_reduce_every_door_alike(problem, published):
    # The search finds the same group through every door: the same number of variables and blocks.
    shapes = set()
    for relaxation in problem().values():
        full = _Sdp(relaxation, "maximize")
        found = _symmetry.automatic_reduction(full)
        assert found is not None and found.size < full.size
        shapes.add((found.size, tuple(sorted(block.dim for block in found.blocks))))
        if published is not None:
            assert solve(relaxation, symmetries="auto").value == pytest.approx(published, abs=1e-6)
    assert len(shapes) == 1, shapes


@pytest.mark.parametrize("level", [1, 2])
@pytest.mark.parametrize("complex_valued", [False, True], ids=["real", "complex"])
def test_symmetries_with_constraints_reduce_every_door_alike(level, complex_valued):
    # Constraints that every realisation of the CHSH optimum meets, invariant under the exchange of the
    # parties: the bound stays Tsirelson's. Complex: ||i[A0, A1]|| <= 2 for +-1 observables.
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    if complex_valued:
        operator = [4 - 1j * (a0 * a1 - a1 * a0) - 1j * (b0 * b1 - b1 * b0) >= 0]
        moment = [1j * (a0 * a1 - a1 * a0 + b0 * b1 - b1 * b0) <= 1]
    else:
        operator = [2 - a0 - b0 >= 0]
        moment = [a0 * b0 <= 1]
    built, exchange, _, _ = chsh_doors(level, operator_constraints=operator, moment_constraints=moment)
    assert {r.is_real for r in built.values()} == {not complex_valued}
    shapes = {name: reduced_shape(r, [exchange]) for name, r in built.items()}
    assert len(set(shapes.values())) == 1, shapes
    found = set()
    for relaxation in built.values():
        reduction = _symmetry.automatic_reduction(_Sdp(relaxation, "maximize"))
        assert reduction is not None
        found.add((reduction.size, tuple(sorted(block.dim for block in reduction.blocks))))
        assert solve(relaxation, symmetries=[exchange]).value == pytest.approx(TSIRELSON, abs=1e-6)
        assert solve(relaxation, symmetries="auto").value == pytest.approx(TSIRELSON, abs=1e-6)
    assert len(found) == 1, found


# ---------------------------------------------------------------------------
# Messages of relax


def _chsh_parts():
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    return s, a0, a1, b0, b1


@pytest.mark.parametrize(("build", "message"), [
    # Party B left out of the variables: the message names the operator and says to add it, through
    # the monomial build and through the normal-form build, for the objective and for each constraint.
    (lambda s, a0, a1, b0, b1: relax([a0, a1], 1, a0 * b0 + b0 * a0, rules=s.rules),
     r"needs the moment A\(0\)B\(2\), but its operator B\(2\) is not among the variables.*add B\(2\)"),
    (lambda s, a0, a1, b0, b1: relax([a0, a1], None, a0 * b0 + b0 * a0, rules=s.rules,
                                     moment_matrices=[([a0, a1], 1)]),
     r"its operator B\(2\) is not among the variables.*add B\(2\)"),
    (lambda s, a0, a1, b0, b1: relax([a0, a1], 1, a0 + a1, rules=s.rules, moment_constraints=[a0 * b1 >= 0]),
     r"^The moment inequality at index 0 needs the moment A\(0\)B\(3\), but its operator B\(3\) is not among"),
    (lambda s, a0, a1, b0, b1: relax([a0, a1], 1, a0 + a1, rules=s.rules, operator_constraints=[1 - b1 >= 0]),
     r"^The operator inequality constraint at index 0 .*involves the operator B\(3\), which is not among"),
    (lambda s, a0, a1, b0, b1: relax([a0, a1], 1, a0 + a1, rules=s.rules,
                                     operator_constraints=[1 - a0 >= 0, a1 * b0 - 0.5 == 0]),
     r"^The operator equality constraint at index 0 .*involves the operator B\(2\)"),
    # A constraint of too high a degree says which level it needs, through either build.
    (lambda s, a0, a1, b0, b1: relax(s.variables, 1, a0 + a1, rules=s.rules,
                                     operator_constraints=[3 - a0 * b0 * a1 * b1 >= 0]),
     r"has degree 4, .*Use a level of at least 2\.$"),
    (lambda s, a0, a1, b0, b1: relax(s.variables, None, a0 + a1, rules=s.rules,
                                     operator_constraints=[5 - a0 * b0 * a1 * b1 * a0 * b0 >= 0],
                                     moment_matrices=[(s.variables, 2)]),
     r"has degree 6, .*Use a level of at least 3\.$"),
], ids=["objective", "objective, normal forms", "moment constraint", "operator inequality", "operator equality",
        "degree", "degree, normal forms"])
def test_messages_of_relax_name_what_to_change(build, message):
    with pytest.raises(ValueError, match=message) as error:
        build(*_chsh_parts())
    assert "raise the level" not in str(error.value)


@pytest.mark.parametrize(("build", "message"), [
    (lambda x: relax(x[:2], 1, x[0] + x[2]), r"its operator x_\(2\) is not among the variables.*add x_\(2\)"),
    (lambda x: relax(x, 1, 1.0 * x[0], operator_constraints=[1 - x[0] ** 4 >= 0]), r"Use a level of at least 2\.$"),
])
def test_messages_of_relax_for_commutative_variables(build, message):
    with pytest.raises(ValueError, match=message):
        build(generate_commutative_variables("x", 3, real=True))


@pytest.mark.parametrize("where", ["objective", "moment constraint"])
def test_a_moment_beyond_the_level_says_which_level_holds_it(where):
    s, a0, a1, b0, b1 = _chsh_parts()
    far = a0 * b0 * a1 * b1 + b1 * a1 * b0 * a0  # degree 4: level 2
    given = {"objective": far} if where == "objective" else {"objective": a0 + a1, "moment_constraints": [far >= 0]}
    with pytest.raises(ValueError, match=r"level of at least 2"):
        relax(s.variables, 1, given.pop("objective"), rules=s.rules, **given)
