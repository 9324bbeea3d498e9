"""Polynomial rewriting rules and relaxations built from normal forms (relax, normal_form):
normal forms against an independent slow rewriter, the monomial-rule path, generating sets,
shared moments and errors."""

import random

import pytest
from support import results_in_threads

from tessarin.algebras import BellScenario, BosonicModes, FermionicModes, PauliAlgebra
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation, normal_form, relax

# ---------------------------------------------------------------------------
# An independent slow rewriter: words are tuples of operator indices, polynomials dicts
# {word: coefficient}. Rules are taken in rule order (ascending degree of the replacement minus
# degree of the pattern, then pattern order: tuples, a proper prefix first); each pass rewrites the
# first term that some rule matches, at the leftmost occurrence of the first matching rule.


def slow_normal_form(word, rules, limit=100000):
    ordered = sorted(rules.items(), key=lambda item: (max((len(w) for w in item[1]), default=0) - len(item[0]),
                                                       item[0]))
    polynomial = {word: 1}
    for _ in range(limit):
        for term in sorted(polynomial):
            match = None
            for pattern, replacement in ordered:
                for at in range(len(term) - len(pattern) + 1):
                    if term[at:at + len(pattern)] == pattern:
                        match = (at, pattern, replacement)
                        break
                if match:
                    break
            if match:
                break
        else:
            return {w: c for w, c in polynomial.items() if c != 0}
        at, pattern, replacement = match
        coefficient = polynomial.pop(term)
        for piece, c in replacement.items():
            new = term[:at] + piece + term[at + len(pattern):]
            polynomial[new] = polynomial.get(new, 0) + coefficient * c
    raise AssertionError("the slow rewriter did not terminate")


def random_rules(rng, letters):
    """Rules that end: each pattern's replacement has only shorter words, or words of the same
    length that come earlier in the order."""
    rules = {}
    for _ in range(rng.randint(1, 6)):
        length = rng.randint(1, 3)
        pattern = tuple(rng.randrange(letters) for _ in range(length))
        replacement = {}
        for _ in range(rng.randint(0, 3)):
            size = rng.randint(0, length)
            piece = tuple(rng.randrange(letters) for _ in range(size))
            if size == length and piece >= pattern:
                continue
            replacement[piece] = replacement.get(piece, 0) + rng.choice([-2.0, -1.0, 0.5, 1.0, 3.0])
        rules[pattern] = {w: c for w, c in replacement.items() if c != 0}
    return rules


def as_text(polynomial_dict, names):
    return {"".join(names[i] for i in word) if word else "I_0": c for word, c in polynomial_dict.items()}


def tessarin_value(word, ops):
    """The monomial of a word (1.0 for the empty word)."""
    if not word:
        return 1.0
    value = None
    for i in word:
        value = ops[i] if value is None else value * ops[i]
    return value


@pytest.mark.parametrize("seed", range(40))
def test_normal_forms_match_a_slow_rewriter_on_random_rules(seed):
    rng = random.Random(seed)
    letters = rng.randint(2, 3)
    ops = generate_noncommutative_variables("A", letters, hermitian=True)
    names = [str(op) for op in ops]
    rules = random_rules(rng, letters)
    native_rules = {}
    for pattern, replacement in rules.items():
        native_rules[tessarin_value(pattern, ops)] = sum(
            (c * tessarin_value(w, ops) for w, c in replacement.items()), 0.0)
    for _ in range(15):
        word = tuple(rng.randrange(letters) for _ in range(rng.randint(0, 6)))
        expected = as_text(slow_normal_form(word, rules), names)
        got = normal_form(tessarin_value(word, ops), native_rules)
        got = {str(m): c for m, c in got.as_dict().items() if c != 0}
        assert got.keys() == expected.keys(), (rules, word)
        for key, c in expected.items():
            assert got[key] == pytest.approx(c, rel=1e-12, abs=1e-12)


# ---------------------------------------------------------------------------
# Monomial rules: the same relaxation as get_relaxation's substitutions.


def exported(relaxation):
    def text(triple):
        return None if triple is None else tuple(tuple(part) for part in triple)

    return {
        key: {str(m): (text(p), text(a)) for m, (p, a) in matrix.as_row_col_data_format().items()}
        for key, matrix in relaxation.moment_matrices.items()
    }


def chsh_observables():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True)
    rules = {y * x: x * y for x in a for y in b} | {v * v: 1 for v in a + b}
    return a + b, rules, a[0] * b[0] + a[0] * b[1] + a[1] * b[0] - a[1] * b[1]


def complex_pair():
    u = generate_noncommutative_variables("U", 2)
    rules = {u[1] * u[0]: u[0] * u[1], u[0] * u[0].adjoint(): 1}
    objective = u[0] * u[1] + (u[0] * u[1]).adjoint() + 1j * u[0] - 1j * u[0].adjoint()
    return u, rules, objective


def commutative_problem():
    x = generate_commutative_variables("x", 3, real=True)
    rules = {x[0] * x[1]: x[2]}
    return x, rules, x[0] ** 2 + x[2] * x[1] - x[0]


@pytest.mark.parametrize("problem", [chsh_observables, complex_pair, commutative_problem])
@pytest.mark.parametrize("level", [1, 2, 3])
def test_monomial_rules_give_the_relaxation_of_substitutions(problem, level):
    variables, rules, objective = problem()
    expected = get_relaxation(variables, level, objective, substitutions=rules)
    got = relax(variables, level, objective, rules=rules)
    assert type(got) is type(expected)
    assert exported(got) == exported(expected)
    assert {k: [str(m) for m in v] for k, v in got.generating_sets.items()} == \
        {k: [str(m) for m in v] for k, v in expected.generating_sets.items()}


def test_builds_in_threads_match_a_build_in_one():
    # The build runs without the GIL: concurrent builds share nothing but their inputs.
    p = PauliAlgebra(2)
    objective = p.X[0] * p.X[1] + p.Y[0] * p.Y[1] + p.Z[0] * p.Z[1]
    expected = exported(relax(p.variables, 3, objective, rules=p.rules))
    results = results_in_threads(lambda: exported(relax(p.variables, 3, objective, rules=p.rules)), 4)
    assert all(result == expected for result in results)


# ---------------------------------------------------------------------------
# Normal forms of the algebras, by hand.


def test_algebra_normal_forms():
    p = PauliAlgebra(2)
    assert str(normal_form(p.X[0] * p.Y[0], p.rules)) == str(1j * p.Z[0])
    assert str(normal_form(p.X[0] * p.Y[0] * p.Z[0], p.rules)) == str(normal_form(1j, {}))
    assert str(normal_form(p.Z[1] * p.X[0] * p.Z[1], p.rules)) == str(1.0 * p.X[0])
    f = FermionicModes(2)
    assert str(normal_form(f.c[1] * f.c[0], f.rules)) == str(-(f.c[0] * f.c[1]))
    assert normal_form(f.c[0] * f.c[0], f.rules).as_dict() == {}
    assert str(normal_form(f.c[0] * f.cd[0] * f.c[0], f.rules)) == str(1.0 * f.c[0])
    b = BosonicModes(1)
    assert str(normal_form(b.a[0] * b.ad[0], b.rules)) == str(1 + b.ad[0] * b.a[0])
    assert str(normal_form(b.a[0] * b.a[0] * b.ad[0], b.rules)) == str(2 * b.a[0] + b.ad[0] * b.a[0] * b.a[0])


def test_zero_cells_and_moments_of_orthogonal_projectors():
    s = BellScenario([[3, 3], [3, 3]])
    a = s.measurements[0][0]
    relaxation = relax(s.variables, 2, s.probability((0, 0), (0, 0)), rules=s.rules)
    matrix = relaxation.moment_matrices[0]
    assert matrix.size == 41
    assert (a[0] * a[1]) not in matrix
    assert (a[0] * s.measurements[0][1][0]) in matrix
    # The cell of (A0|0, A1|0) holds nothing: no moment stands at its position.
    g = [str(m) for m in relaxation.generating_sets[0]]
    i, j = g.index(str(a[0])), g.index(str(a[1]))
    for positions, _ in matrix.as_row_col_data_format().values():
        assert (i, j) not in zip(positions[0], positions[1])


def test_probabilities_of_the_last_outcome():
    s = BellScenario([[3], [2]])
    (p0, p1), = s.measurements[0]
    (q0,), = s.measurements[1]
    assert str(s.probability((2, 1), (0, 0))) == str((1 - p0 - p1) * (1 - q0))
    assert str(s.probability((1, None), (0, None))) == str(1.0 * p1)
    assert str(s.correlator(None, 0)) == str(2.0 * q0 - 1)
    with pytest.raises(ValueError, match="correlators need two"):
        s.correlator(0, 0)
    with pytest.raises(ValueError, match="outcomes 0 to 2"):
        s.probability((3, 0), (0, 0))


# ---------------------------------------------------------------------------
# Generating sets


def test_named_levels_extra_monomials_and_full_generating_sets_agree():
    s = BellScenario([[2, 2], [2, 2]])
    objective = s.correlator(0, 0)
    named = relax(s.variables, "1 + AB", objective, rules=s.rules, parties=s.parties)
    a, b = s.parties["A"], s.parties["B"]
    extra = relax(s.variables, 1, objective, rules=s.rules, extra_monomials=[x * y for x in a for y in b])
    full = relax(s.variables, None, objective, rules=s.rules,
                 generating_set=[x * y for x in a for y in b] + b + a)
    assert named.moment_matrices[0].size == 9
    assert exported(named) == exported(extra)
    assert sorted(map(str, full.generating_sets[0])) == sorted(map(str, named.generating_sets[0]))
    explicit = relax(s.variables, "1 + A + B + AB", objective, rules=s.rules, parties=s.parties)
    assert exported(explicit) == exported(named)


def test_moment_matrices_share_their_common_moments():
    s = BellScenario([[2, 2], [2, 2]])
    objective = s.correlator(0, 0)
    relaxation = relax(s.variables, None, objective, rules=s.rules, parties=s.parties,
                       moment_matrices=[(s.parties["A"], 2), (s.variables, "1 + AB")])
    first, second = relaxation.moment_matrices[0], relaxation.moment_matrices[1]
    assert (first.size, second.size) == (5, 9)
    common = {str(m) for m in first.as_row_col_data_format()} & {str(m) for m in second.as_row_col_data_format()}
    assert common == {"I_0", "A(0)", "A(1)", "A(0)A(1)"}
    real, imaginary = relaxation.split_into_real_and_imaginary_parts(relaxation.objective)
    assert imaginary is None and len(real) == 4


def test_chordal_cliques_and_localising_matrices_in_a_clique():
    x = generate_commutative_variables("x", 5, real=True)
    objective = sum((x[i] * x[i + 1] for i in range(4)), 0.0)
    relaxation = relax(x, 1, objective, cliques="chordal", operator_constraints=[1 - x[3] * x[3] >= 0])
    cliques = [sorted(str(m) for m in g if len(m) == 1) for g in relaxation.generating_sets.values()]
    assert cliques == [["x_(0)", "x_(1)"], ["x_(1)", "x_(2)"], ["x_(2)", "x_(3)"], ["x_(3)", "x_(4)"]]
    owner = [k for k, v in relaxation.localising_moment_matrices_inequalities.items() if v]
    assert owner == [2]
    with pytest.raises(ValueError, match="no moment matrix holds"):
        relax(x, 1, objective, cliques=[x[i:i + 2] for i in range(4)], operator_constraints=[1 - x[0] * x[4] >= 0])


# ---------------------------------------------------------------------------
# Errors


@pytest.mark.parametrize("make_rules, message", [
    (lambda a: {a[0]: a[1], a[1]: a[0]}, "form a cycle"),
    (lambda a: {a[0]: 1 + a[0] * a[1]}, "still contains its pattern"),
    (lambda a: {1: a[0]}, "its pattern is the identity"),
    (lambda a: {a[0] * a[1]: a[1] * a[0] + 1, a[1] * a[0]: a[0] * a[1]}, "form a cycle"),
])
def test_rules_that_never_end_are_refused(make_rules, message):
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    with pytest.raises(ValueError, match=message):
        relax(a, 2, a[0] * a[1] + a[1] * a[0], rules=make_rules(a))
    with pytest.raises(ValueError, match=message):
        normal_form(a[0] * a[1] * a[0], make_rules(a))


def test_invalid_arguments():
    s = BellScenario([[2, 2], [2, 2]])
    objective = s.correlator(0, 0)
    with pytest.raises(ValueError, match="needs the parties"):
        relax(s.variables, "1 + AB", objective, rules=s.rules)
    with pytest.raises(ValueError, match="names no party"):
        relax(s.variables, "1 + AC", objective, rules=s.rules, parties=s.parties)
    with pytest.raises(TypeError, match="rules must be a dict"):
        relax(s.variables, 1, objective, rules=[1])
    with pytest.raises(TypeError, match="not an operator"):
        relax([1], 1, objective)
    with pytest.raises(TypeError, match=r"extra_monomials\[0\] is a float"):
        relax(s.variables, 1, objective, rules=s.rules, extra_monomials=[1.5])
    with pytest.raises(TypeError, match=r"parties\['A'\]\[0\] is a str"):
        relax(s.variables, "1 + AB", objective, rules=s.rules, parties={"A": ["a"], "B": s.parties["B"]})
    with pytest.raises(ValueError, match="must be hermitian"):
        relax(s.variables, 1, s.parties["A"][0] * s.parties["A"][1], rules=s.rules)
    with pytest.raises(ValueError, match="no moment matrix of the relaxation holds"):
        relax(s.variables, 0, objective, rules=s.rules)
    with pytest.raises(ValueError, match="not both"):
        relax(s.variables, 1, objective, generating_set=[])
