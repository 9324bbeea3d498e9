"""The two front doors held to each other on random problems with monomial rules (commuting
parties of +-1 observables or projectors): relax (through the monomial build), get_relaxation and
relax's normal-form build of the same matrix rewrite alike, read every moment of a quantum state
alike (checked against the state itself, computed with numpy), and give the same bound, with or
without found symmetries, and the same certified bound."""

import itertools

import pytest

np = pytest.importorskip("numpy")

from tessarin.algebras import DichotomicScenario  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation, relax  # noqa: E402


def random_unitary(rng, n):
    q, r = np.linalg.qr(rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n)))
    return q * (np.diag(r) / abs(np.diag(r)))


def dichotomic(rng, settings):
    """A scenario of +-1 observables, each party on its own qubit: the operators and their matrices."""
    s = DichotomicScenario(settings)
    matrices = {}
    parties = len(settings)
    for party, observables in enumerate(s.observables):
        for a in observables:
            u = random_unitary(rng, 2)
            local = u @ np.diag([1.0, -1.0]) @ u.conj().T
            factors = [np.eye(2)] * parties
            factors[party] = local
            matrix = factors[0]
            for f in factors[1:]:
                matrix = np.kron(matrix, f)
            matrices[str(a)] = matrix
    return s.variables, s.rules, matrices


def projectors(rng, settings):
    """Two parties, each setting a projector on the party's qutrit, parties commuting."""
    a = generate_noncommutative_variables("A", settings, projector=True)
    b = generate_noncommutative_variables("B", settings, projector=True, starting_index=settings)
    rules = {bj * ai: ai * bj for ai in a for bj in b}
    matrices = {}
    for party, operators in enumerate((a, b)):
        for p in operators:
            u = random_unitary(rng, 3)
            local = u[:, :1] @ u[:, :1].conj().T
            matrices[str(p)] = np.kron(local, np.eye(3)) if party == 0 else np.kron(np.eye(3), local)
    return a + b, rules, matrices


def words(variables, length):
    for n in range(length + 1):
        yield from itertools.product(variables, repeat=n)


def word_value(word, variables, matrices, state):
    matrix = np.eye(len(state))
    for op in word:
        matrix = matrix @ matrices[str(op)]
    return state.conj() @ matrix @ state


def monomial(word):
    result = word[0] ** 1
    for op in word[1:]:
        result = result * op
    return result


def state_moments(relaxation, variables, matrices, state, length):
    """{canonical monomial: its value (real part: the relaxations are real-valued)} for the state."""
    by_text = {}
    for word in words(variables, length):
        if word:
            by_text.setdefault(str(monomial(word)), word_value(word, variables, matrices, state))
    mapping = {}
    for matrix in relaxation.moment_matrices.values():
        for canonical in matrix.as_row_col_data_format():
            mapping[canonical] = 1.0 if len(canonical) == 0 else by_text[str(canonical)].real
    return mapping


def random_objective(rng, variables, level):
    terms = [w for w in words(variables, level) if w]
    chosen = rng.choice(len(terms), size=min(6, len(terms)), replace=False)
    objective = 0.0 * variables[0]
    for k in chosen:
        m = monomial(terms[k])
        c = round(float(rng.uniform(-1, 1)), 3)
        objective = objective + c * m + c * m.adjoint()
    return objective


def front_doors(variables, level, objective, rules):
    """relax (through the monomial build), get_relaxation, and relax's normal-form build of the same
    matrix (given as moment_matrices)."""
    return [relax(variables, level, objective, rules=rules),
            get_relaxation(variables, level, objective, substitutions=rules),
            relax(variables, None, objective, rules=rules, moment_matrices=[(variables, level)])]


PROBLEMS = [(dichotomic, [2, 2], 1), (dichotomic, [2, 2], 2), (dichotomic, [2, 3], 2), (dichotomic, [2, 2, 2], 1),
            (projectors, 2, 1), (projectors, 3, 2)]


@pytest.mark.parametrize(("family", "settings", "level"), PROBLEMS)
@pytest.mark.parametrize("seed", [1, 2])
def test_both_front_doors_read_a_state_and_rewrite_alike(family, settings, level, seed):
    rng = np.random.default_rng(seed)
    variables, rules, matrices = family(rng, settings)
    objective = random_objective(rng, variables, level)
    doors = front_doors(variables, level, objective, rules)
    dimension = next(iter(matrices.values())).shape[0]
    state = rng.normal(size=dimension) + 1j * rng.normal(size=dimension)
    state /= np.linalg.norm(state)
    mappings = [state_moments(r, variables, matrices, state, 2 * level) for r in doors]
    assert len({r.moment_matrices[0].size for r in doors}) == 1
    for word in words(variables, min(2 * level, 3)):
        if not word:
            continue
        x = monomial(word)
        assert len({str(r.rewrite(x)) for r in doors}) == 1
        truth = word_value(word, variables, matrices, state).real
        for relaxation, mapping in zip(doors, mappings):
            value = relaxation.change_variables(relaxation.rewrite(1.0 * x), mapping)
            assert value == pytest.approx(truth, abs=1e-9)
    # The objective reads the same value of the state through either record.
    values = [r.change_variables(r.objective, m) for r, m in zip(doors, mappings)]
    assert values[1:] == pytest.approx(values[:1] * 2, abs=1e-9)


@pytest.mark.parametrize(("family", "settings", "level"), PROBLEMS[:4] + PROBLEMS[4:5])
def test_both_front_doors_give_the_same_bound(family, settings, level):
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.solve import solve

    rng = np.random.default_rng(7)
    variables, rules, _ = family(rng, settings)
    objective = random_objective(rng, variables, level)
    doors = front_doors(variables, level, objective, rules)
    values = [solve(r).value for r in doors]
    assert values[1:] == pytest.approx(values[:1] * 2, abs=1e-6)
    # Found symmetries change nothing.
    assert solve(doors[2], symmetries="auto").value == pytest.approx(values[0], abs=1e-6)


def test_both_front_doors_certify_the_same_bound():
    # SCS cut short: the certified bound of each door holds (CHSH with +-1 observables: 2 sqrt 2).
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.solve import solve

    variables, rules, _ = dichotomic(np.random.default_rng(0), [2, 2])
    a0, a1, b0, b1 = variables
    chsh = a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1
    for relaxation in front_doors(variables, 1, chsh, rules):
        bound = solve(relaxation, solver="SCS", max_iters=20, eps_abs=1e-12, eps_rel=1e-12).certified_bound
        assert bound is not None and bound >= 2 * 2**0.5


def localising_exports(relaxation):
    return [{str(m): (tuple(map(tuple, p)), a and tuple(map(tuple, a)))
             for m, (p, a) in matrix.as_row_col_data_format().items()}
            for group in (relaxation.localising_moment_matrices_equalities,
                          relaxation.localising_moment_matrices_inequalities)
            for matrices in group.values() for matrix in matrices]


def test_an_operator_equality_whose_terms_cancel_is_built_alike():
    # A B - B A == 0 under B A -> A B rewrites to 0 A B: both front doors keep the same positions.
    variables, rules, _ = dichotomic(np.random.default_rng(0), [2, 2])
    a0, a1, b0, b1 = variables
    constraints = [a0 * b0 - b0 * a0 == 0, 1 - a0 * b1 >= 0]
    doors = [relax(variables, 2, a0 * b0 + b0 * a0, rules=rules, operator_constraints=constraints),
             get_relaxation(variables, 2, a0 * b0 + b0 * a0, substitutions=rules, operator_constraints=constraints)]
    assert localising_exports(doors[0]) == localising_exports(doors[1])
    assert [str(p) for p, _ in doors[0].moment_equalities] == [str(p) for p, _ in doors[1].moment_equalities]


def test_front_doors_agree_with_constraints_and_on_complex_relaxations():
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.algebras import unitaries
    from tessarin.solve import solve

    # A unitary: i(U - U^+) = 2 sin of its phases, at most 2; with <U + U^+> >= 1 (phases within
    # 60 degrees of 0) and the operator constraint 1 - (U + U^+)/2 >= 0 (always true), at most
    # 2 sin 60 = sqrt 3, as a state on the phase e^{i pi/3} reaches.
    (u,), rules = unitaries("U", 1)
    objective = 1j * (u - u.adjoint())
    constraints = [1 - 0.5 * (u + u.adjoint()) >= 0]
    moments = [u + u.adjoint() >= 1]
    doors = [relax([u], 2, objective, rules=rules, operator_constraints=constraints, moment_constraints=moments),
             get_relaxation([u], 2, objective, substitutions=rules, operator_constraints=constraints,
                            moment_constraints=moments),
             relax([u], None, objective, rules=rules, operator_constraints=constraints, moment_constraints=moments,
                   moment_matrices=[([u], 2)])]
    assert all(not r.is_real for r in doors)
    for relaxation in doors:
        assert solve(relaxation).value == pytest.approx(3**0.5, abs=1e-5)


# Rules pattern -> c * monomial: relax at a level builds its moment matrix with a coefficient per
# cell; relax with the same matrix given as moment_matrices rewrites every cell on its own. The
# two records are the same, export for export.


def exports(relaxation):
    def matrix_export(matrix):
        return {str(m): (tuple(map(tuple, p)), a and tuple(map(tuple, a)))
                for m, (p, a) in matrix.as_row_col_data_format().items()}

    return ([matrix_export(m) for m in relaxation.moment_matrices.values()],
            [matrix_export(m) for group in (relaxation.localising_moment_matrices_equalities,
                                            relaxation.localising_moment_matrices_inequalities)
             for matrices in group.values() for m in matrices],
            str(relaxation.objective),
            [(str(p), v) for p, v in relaxation.moment_equalities],
            [(str(p), v) for p, v in relaxation.moment_inequalities],
            {k: [str(g) for g in s] for k, s in relaxation.generating_sets.items()})


def pauli(rng, sites):
    from tessarin.algebras import PauliAlgebra

    p = PauliAlgebra(sites)
    return p.variables, p.rules


def anticommuting(rng, settings):
    """Party A: +-1 observables that pairwise anticommute; party B: +-1 observables commuting with A."""
    a = generate_noncommutative_variables("A", settings, hermitian=True)
    b = generate_noncommutative_variables("B", 2, hermitian=True, starting_index=settings)
    rules = {x * x: 1 for x in a + b}
    rules.update({a[j] * a[k]: -1.0 * a[k] * a[j] for k in range(settings) for j in range(k + 1, settings)})
    rules.update({y * x: x * y for x in a for y in b})
    return a + b, rules


def phase(rng, _):
    """B A -> i A B on two hermitian operators: no commuting parties."""
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    return [a, b], {b * a: 1j * a * b}


def nilpotent(rng, _):
    """A non-hermitian N with N N -> 0 beside a +-1 observable of a commuting party."""
    (n,) = generate_noncommutative_variables("N", 1)
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, starting_index=1)
    return [n, n.adjoint(), b], {n * n: 0, n.adjoint() * n.adjoint(): 0, b * b: 1,
                                 b * n: n * b, b * n.adjoint(): n.adjoint() * b}


def commutative(rng, _):
    """Commuting real variables with x0^2 -> 0 and x1^2 -> -x1: the plain scaled layout."""
    from tessarin.polynomials.commutative_polynomials import generate_commutative_variables

    x = generate_commutative_variables("x", 2, real=True)
    return x, {x[0] ** 2: 0, x[1] ** 2: -1.0 * x[1]}


SCALED = [(pauli, 2, 2), (pauli, 3, 2), (anticommuting, 2, 2), (anticommuting, 3, 3), (phase, None, 3),
          (nilpotent, None, 2), (commutative, None, 2)]


@pytest.mark.parametrize(("family", "size", "level"), SCALED)
@pytest.mark.parametrize("seed", [1, 2])
def test_scaled_rules_build_the_relaxation_of_their_normal_forms(family, size, level, seed):
    rng = np.random.default_rng(seed)
    variables, rules = family(rng, size)
    operators = [v for v in variables if str(v) == str(v.adjoint())] or variables
    objective = random_objective(rng, variables, level)
    constraints = [2 - operators[0] - operators[-1] * operators[0] * operators[-1] >= 0]
    moments = [operators[0] + operators[-1] >= -1]
    fast = relax(variables, level, objective, rules=rules, operator_constraints=constraints,
                 moment_constraints=moments)
    reference = relax(variables, None, objective, rules=rules, operator_constraints=constraints,
                      moment_constraints=moments, moment_matrices=[(variables, level)])
    assert exports(fast) == exports(reference)
    for word in words(variables, 2):
        if word:
            assert str(fast.rewrite(monomial(word))) == str(reference.rewrite(monomial(word)))


@pytest.mark.parametrize(("make", "level", "expected"), [
    # Tsirelson's bound of CHSH with +-1 observables.
    (lambda: _chsh(), 2, 2 * 2**0.5),
    # Two anticommuting +-1 observables: i(AB - BA) = 2 i A B, whose largest value is 2.
    (lambda: _anticommuting_pair(), 1, 2.0),
    # XX + YY + ZZ on two qubits: at most 1 (the triplet); level 2 holds every Pauli product.
    (lambda: _heisenberg_pair(), 2, 1.0),
])
def test_scaled_rules_give_known_bounds(make, level, expected):
    pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")
    from tessarin.solve import solve

    variables, objective, rules = make()
    fast = relax(variables, level, objective, rules=rules)
    reference = relax(variables, None, objective, rules=rules, moment_matrices=[(variables, level)])
    values = [solve(r).value for r in (fast, reference)]
    assert values == pytest.approx([expected, expected], abs=1e-5)


def _chsh():
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    return s.variables, a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1, s.rules


def _anticommuting_pair():
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    return [a, b], 1j * (a * b - b * a), {b * a: -1.0 * a * b, a * a: 1, b * b: 1}


def _heisenberg_pair():
    from tessarin.algebras import PauliAlgebra

    p = PauliAlgebra(2)
    return p.variables, p.X[0] * p.X[1] + p.Y[0] * p.Y[1] + p.Z[0] * p.Z[1], p.rules


@pytest.mark.parametrize("replacement", [1, 1.0, 1 + 0j])
def test_a_unit_replacement_builds_the_matrices_of_its_normal_forms(replacement):
    # +-1 observables with A A -> 1 written as any number 1 (the monomial build for a real 1, the
    # scaled build for a complex one, whose relaxation is complex-valued): the same matrices.
    s = DichotomicScenario([2, 2])
    rules = {pattern: (replacement if isinstance(value, int) else value) for pattern, value in s.rules.items()}
    (a0, a1), (b0, b1) = s.observables
    chsh = a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1
    fast = relax(s.variables, 2, chsh, rules=rules)
    assert fast.rewrite(a0 * a0 * b1) == get_relaxation(s.variables, 2, chsh, substitutions=s.rules).rewrite(b1)
    reference = relax(s.variables, None, chsh, rules=rules, moment_matrices=[(s.variables, 2)])
    assert exports(fast)[0] == exports(reference)[0]
