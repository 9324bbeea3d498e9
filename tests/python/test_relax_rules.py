"""Relaxations built by relax keep their rules: rewrite, solution[x], certified bounds and
symmetries read them as on a relaxation of get_relaxation; and the adjoint relations and
diagonals of the normal-form build, each against a value known independently (a closed form
or the same problem written another way)."""

import math

import pytest

cvxpy = pytest.importorskip("cvxpy", reason="the solve extra is not installed (pip install tessarin[solve])")

from tessarin.algebras import BosonicModes, DichotomicScenario, PauliAlgebra, unitaries  # noqa: E402
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables  # noqa: E402
from tessarin.relaxations import get_relaxation, relax  # noqa: E402
from tessarin.solve import solve  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore:Solution may be inaccurate")

TSIRELSON = 2 * math.sqrt(2)


def chsh_scenario():
    s = DichotomicScenario([2, 2])
    (a0, a1), (b0, b1) = s.observables
    return s, (a0, a1, b0, b1), a0 * b0 + a0 * b1 + a1 * b0 - a1 * b1


def test_rewrite_applies_the_rules_of_relax():
    s, (a0, a1, b0, b1), chsh = chsh_scenario()
    relaxation = relax(s.variables, 1, chsh, rules=s.rules)
    identity = relaxation.rewrite(a0 * a0)
    assert type(identity).__name__ == "NonCommutativeMonomial" and len(identity) == 0
    assert str(relaxation.rewrite(b0 * a1)) == str(a1 * b0)
    # The same rules through get_relaxation rewrite alike.
    same = get_relaxation(s.variables, 1, chsh, substitutions=s.rules)
    for word in (a0 * a0, b1 * a0, b0 * a1 * b0, a1 * b1 * a1):
        assert str(relaxation.rewrite(word)) == str(same.rewrite(word))


def test_solution_reads_moments_through_the_rules():
    s, (a0, a1, b0, b1), chsh = chsh_scenario()
    solution = solve(relax(s.variables, 1, chsh, rules=s.rules))
    assert solution.value == pytest.approx(TSIRELSON, abs=1e-6)
    assert solution[a0 * a0] == pytest.approx(1.0, abs=1e-6)
    # At the optimum <A_i B_j> = +-1/sqrt(2).
    assert solution[b0 * a0] == pytest.approx(1 / math.sqrt(2), abs=1e-5)


def test_solution_of_a_pauli_product_is_its_phase_times_a_pauli():
    # min <X + Y + Z> on one qubit is -sqrt(3), at <X> = <Y> = <Z> = -1/sqrt(3); <XY> = i<Z>.
    pauli = PauliAlgebra(1)
    x, y, z = pauli.X[0], pauli.Y[0], pauli.Z[0]
    solution = solve(relax(pauli.variables, 1, x + y + z, rules=pauli.rules), "minimize")
    assert solution.value == pytest.approx(-math.sqrt(3), abs=1e-6)
    assert solution[x * y] == pytest.approx(-1j / math.sqrt(3), abs=1e-5)
    assert solution[y * x] == pytest.approx(1j / math.sqrt(3), abs=1e-5)


def test_solution_of_a_boson_reads_the_commutation_relation():
    # a^+ a - a - a^+ = (a - 1)^+ (a - 1) - 1 >= -1, reached by the coherent state of amplitude 1:
    # <a^+ a> = 1 and <a a^+> = 1 + <a^+ a> = 2.
    modes = BosonicModes(1)
    a, ad = modes.a[0], modes.ad[0]
    solution = solve(relax(modes.variables, 1, ad * a - a - ad, rules=modes.rules), "minimize")
    assert solution.value == pytest.approx(-1.0, abs=1e-6)
    assert solution[ad * a] == pytest.approx(1.0, abs=1e-5)
    assert solution[a * ad] == pytest.approx(2.0, abs=1e-5)


@pytest.mark.parametrize("iterations", [10, 40])
def test_certified_bound_of_plus_minus_one_observables_through_relax(iterations):
    s, _, chsh = chsh_scenario()
    solution = solve(relax(s.variables, 1, chsh, rules=s.rules), solver="SCS", max_iters=iterations,
                     eps_abs=1e-12, eps_rel=1e-12)
    assert solution.certified_bound is not None and solution.certified_bound >= TSIRELSON


def test_certified_bound_of_unitaries_through_relax():
    # Re <U> + Re <V> <= 2 for unitaries U, V.
    (u, v), rules = unitaries("U", 2)
    objective = u + u.adjoint() + v + v.adjoint()
    solution = solve(relax([u, v], 1, objective, rules=rules), solver="SCS", max_iters=20)
    assert solution.certified_bound is not None and solution.certified_bound >= 4.0 - 1e-9


def test_hand_given_party_exchange_on_a_named_level():
    s, (a0, a1, b0, b1), chsh = chsh_scenario()
    relaxation = relax(s.variables, "1 + AB", chsh, rules=s.rules, parties=s.parties)
    solution = solve(relaxation, symmetries=[{a0: b0, a1: b1, b0: a0, b1: a1}])
    assert solution.value == pytest.approx(TSIRELSON, abs=1e-6)


def hermitian(name, count=1):
    return generate_noncommutative_variables(name, count, hermitian=True)


def test_a_diagonal_cell_of_one_complex_moment_counts_once():
    # a^+ = i a: b = e^{i pi/4} a is hermitian, x = a + a^+ = sqrt(2) b and a^+ a = b^2 <= 1, so
    # max <x> = sqrt(2), the value of the same problem written with b.
    (a,) = generate_noncommutative_variables("a", 1)
    (x,) = hermitian("x")
    relaxation = relax([x, a], 1, 1.0 * x, rules={a.adjoint(): 1j * a},
                       operator_constraints=[x - a - a.adjoint() == 0, 1 - a.adjoint() * a >= 0])
    assert solve(relaxation).value == pytest.approx(math.sqrt(2), abs=1e-5)
    (b,) = hermitian("b")
    assert solve(relax([x, b], 1, 1.0 * x, operator_constraints=[x - math.sqrt(2) * b == 0, 1 - b * b >= 0])
                 ).value == pytest.approx(math.sqrt(2), abs=1e-5)


def test_a_localising_diagonal_of_one_complex_moment_is_real():
    a, b = hermitian("A", 2)
    relaxation = relax([a, b], 1, a + b, rules={b * a: 1j * a * b}, operator_constraints=[a * b + b * a >= 0])
    for matrix in relaxation.localising_moment_matrices_inequalities[0]:
        for monomial, (positions, adjoint) in matrix.as_row_col_data_format().items():
            own = {row: value for row, column, value in zip(*positions) if row == column}
            if adjoint is None:  # a real-valued moment: a real coefficient
                assert all(value.imag == 0 for value in own.values())
                continue
            mirrored = {row: value for row, column, value in zip(*adjoint) if row == column}
            # c <m> + conj(c) conj(<m>) on the diagonal: its real part, real in every state.
            assert set(own) == set(mirrored)
            assert all(own[row] == mirrored[row].conjugate() for row in own)
    solve(relaxation)  # accepted: every diagonal is real


def test_an_objective_real_modulo_the_adjoint_relations_is_accepted():
    # Anticommuting +-1 observables: i(AB - BA) = 2i AB squares to 4, so its largest value is 2.
    a, b = hermitian("A", 2)
    rules = {b * a: -1.0 * a * b, a * a: 1, b * b: 1}
    relaxation = relax([a, b], 1, 1j * (a * b - b * a), rules=rules)
    assert solve(relaxation).value == pytest.approx(2.0, abs=1e-5)
    assert solve(relaxation, "minimize").value == pytest.approx(-2.0, abs=1e-5)


def test_an_adjoint_relation_to_a_moment_met_later_is_kept():
    # A^+ -> 2B with B hermitian makes A = 2B, so 1 - A^+ A >= 0 is 4 B^2 <= 1 and max <B> = 1/2; the
    # relations conj<A> = 2<B> and conj<BA> = 2<BB> each point to a moment met after the first.
    (a,) = generate_noncommutative_variables("A", 1)
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, starting_index=1)
    relaxation = relax([a, b], 1, 1.0 * b, rules={a.adjoint(): 2.0 * b},
                       operator_constraints=[1 - a.adjoint() * a >= 0])
    assert solve(relaxation).value == pytest.approx(0.5, abs=1e-5)


@pytest.mark.parametrize(("make", "message"), [
    # B is left out of the variables: the message names it.
    (lambda a, b: relax([a], 1, a * b + b * a), "its operator B"),
    (lambda a, b: relax([a], 1, 1.0 * a, operator_constraints=[1 - b * b >= 0]), "involves the operator B"),
    # A constraint of degree 4 at level 1 needs level 2.
    (lambda a, b: relax([a, b], 1, 1.0 * a, operator_constraints=[1 - a * a * b * b >= 0]), "level of at least 2"),
])
def test_messages_of_relax_say_what_to_change(make, message):
    (a,) = hermitian("A")
    (b,) = generate_noncommutative_variables("B", 1, hermitian=True, starting_index=1)
    with pytest.raises(ValueError, match=message):
        make(a, b)
