"""get_relaxation, the relaxation classes and their moment matrices."""

import json
import math
import subprocess
import sys
import textwrap

import pytest

from tessarin.polynomials import RewritingStrategy
from tessarin.polynomials.commutative_polynomials import (
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeMonomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import (
    ComplexValuedCommutativeSdpRelaxation,
    ComplexValuedNonCommutativeMomentMatrix,
    ComplexValuedNonCommutativeSdpRelaxation,
    RealValuedCommutativeMomentMatrix,
    RealValuedCommutativeSdpRelaxation,
    RealValuedNonCommutativeSdpRelaxation,
    get_relaxation,
)

NONE = getattr(RewritingStrategy, "None")


def text_keys(exported):
    return {str(key): value for key, value in exported.items()}


@pytest.fixture
def x():
    (x,) = generate_commutative_variables("x", 1, real=True)
    return x


@pytest.fixture
def a():
    (a,) = generate_noncommutative_variables("A", 1)
    return a


# ---------------------------------------------------------------------------
# Moment and localising matrices, computed by hand


def test_real_commutative_moment_matrix(x):
    relaxation = get_relaxation([x], 1, x)
    assert type(relaxation) is RealValuedCommutativeSdpRelaxation
    (matrix,) = relaxation.moment_matrices.values()
    assert type(matrix) is RealValuedCommutativeMomentMatrix
    assert matrix.size == 2
    assert text_keys(matrix.as_row_col_data_format()) == {
        "1": (([0], [0], [1.0]), None),
        "x_(0)": (([0, 1], [1, 0], [1.0, 1.0]), None),
        "x_(0)^2": (([1], [1], [1.0]), None),
    }
    assert list(map(str, relaxation.generating_sets[0])) == ["1", "x_(0)"]


def test_complex_noncommutative_moment_matrix(a):
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    assert type(relaxation) is ComplexValuedNonCommutativeSdpRelaxation
    matrix = relaxation.moment_matrices[0]
    assert type(matrix) is ComplexValuedNonCommutativeMomentMatrix
    one = 1 + 0j
    assert text_keys(matrix.as_row_col_data_format()) == {
        "I_0": (([0], [0], [one]), None),
        "A(0)": (([0, 2], [1, 0], [one, one]), ([0, 1], [2, 0], [one, one])),
        "A(0)A(0)^\u2020": (([2], [2], [one]), None),
        "A(0)^\u2020A(0)": (([1], [1], [one]), None),
        "A(0)^\u2020A(0)^\u2020": (([1], [2], [one]), ([2], [1], [one])),
    }
    # Indexing: the monomial's own positions, or through its adjoint the adjoint map.
    assert matrix[a] == ([0, 2], [1, 0], [one, one])
    assert matrix[a.adjoint()] == ([0, 1], [2, 0], [one, one])
    canonical, as_adjoint, real = matrix.get_canonical(a.adjoint() ** 1)
    assert (str(canonical), as_adjoint, real) == ("A(0)", True, False)
    assert a in matrix and a.adjoint() in matrix and 1 in matrix
    assert (a ** 3) not in matrix and "A" not in matrix


def test_matrix_lookup_errors(x):
    matrix = get_relaxation([x], 1, x).moment_matrices[0]
    with pytest.raises(KeyError) as info:
        matrix[x ** 3]
    assert info.value.args == ("Couldn't find monomial x_(0)^3 in the moment matrix.",)
    with pytest.raises(ValueError, match=r"^Couldn't find monomial x_\(0\)\^3 or its adjoint in the moment matrix\.$"):
        matrix.get_canonical(x ** 3)
    with pytest.raises(TypeError, match=r"^argument 'monomial': 'CommutativeOperator' object cannot be cast as "
                                        r"'CommutativeMonomial'$"):
        matrix.get_canonical(x)
    with pytest.raises(TypeError, match="Couldn't convert to CommutativeMonomial"):
        matrix["x"]
    assert matrix[1] == ([0], [0], [1.0])
    canonical, as_adjoint, real = matrix.get_canonical(x ** 2)
    assert (str(canonical), as_adjoint, real) == ("x_(0)^2", False, True)


def test_identity_of_another_moment_matrix_is_not_found():
    xs = generate_commutative_variables("x", 1, real=True, moment_matrix_id=1)
    relaxation = get_relaxation(xs, 1, xs[0])
    with pytest.raises(KeyError):
        relaxation.moment_matrices[1][1]


def test_localising_matrix_of_a_ball_constraint(x):
    relaxation = get_relaxation([x], 1, x, operator_constraints=[1 - x * x >= 0])
    (matrix,) = relaxation.localising_moment_matrices_inequalities[0]
    assert matrix.size == 1
    assert text_keys(matrix.as_row_col_data_format()) == {
        "1": (([0], [0], [1.0]), None),
        "x_(0)^2": (([0], [0], [-1.0]), None),
    }
    assert relaxation.localising_moment_matrices_equalities == {0: []}
    assert list(relaxation.inequalities) == [0] and str(relaxation.inequalities[0][0]) == "1 - x_(0)^2"


def test_localising_level_and_conjugate_mirror(a):
    p = (2 + 3j) * a + (2 - 3j) * a.adjoint()
    relaxation = get_relaxation([a], 2, (1 + 0j) * a * a.adjoint(), operator_constraints=[p >= 0])
    (matrix,) = relaxation.localising_moment_matrices_inequalities[0]
    # Degree 1 at level 2: local level 1, the identity and the degree-1 monomials.
    assert matrix.size == 3
    exported = text_keys(matrix.as_row_col_data_format())
    # At (0, 0) the constraint itself: A with 2+3i and, through its adjoint, A^† with 2-3i.
    positions, adjoint_positions = exported["A(0)"]
    assert (positions[0][0], positions[1][0], positions[2][0]) == (0, 0, 2 + 3j)
    assert (adjoint_positions[0][0], adjoint_positions[1][0], adjoint_positions[2][0]) == (0, 0, 2 - 3j)


# ---------------------------------------------------------------------------
# Generating sets, normalization and substitutions


def test_level_zero_and_substitutions_that_shrink_the_generating_set(x):
    relaxation = get_relaxation([x], 0, x)
    assert [list(map(str, s)) for s in relaxation.generating_sets.values()] == [["1"]]
    assert relaxation.moment_matrices[0].size == 1
    relaxation = get_relaxation([x], 2, x)
    assert list(map(str, relaxation.generating_sets[0])) == ["1", "x_(0)", "x_(0)^2"]
    relaxation = get_relaxation([x], 2, x, substitutions={x * x: 1})
    assert list(map(str, relaxation.generating_sets[0])) == ["1", "x_(0)"]


def test_non_hermitian_variable_brings_its_adjoint(a):
    relaxation = get_relaxation([a], 1, a * a.adjoint())
    assert list(map(str, relaxation.generating_sets[0])) == ["I_0", "A(0)", "A(0)^\u2020"]


def test_default_normalization_per_moment_matrix():
    x = generate_commutative_variables("x", 1, real=True)
    y = generate_commutative_variables("y", 1, real=True, moment_matrix_id=2)
    relaxation = get_relaxation(x + y, 1, x[0] + y[0])
    assert list(relaxation.moment_matrices) == [0, 2]
    assert list(relaxation.generating_sets) == [0, 2]
    assert relaxation.localising_moment_matrices_equalities == {0: [], 2: []}
    assert [(str(p), v) for p, v in relaxation.moment_equalities] == [("1", 1.0), ("1", 1.0)]
    assert [list(p.by_moment_matrix_id()) for p, _ in relaxation.moment_equalities] == [[0], [2]]
    # A normalization inequality that mentions moment matrix 2 suppresses its default.
    relaxation = get_relaxation(x + y, 1, x[0] + y[0], normalization_constraints=[y[0] >= 0.5])
    assert [(str(p), v) for p, v in relaxation.moment_equalities] == [("1", 1.0)]
    assert [(str(p), v) for p, v in relaxation.moment_inequalities] == [("y_(0)", 0.5)]


def test_substitution_rules_and_rewrite():
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 2, a * b + b * a, substitutions={b * a: a * b})
    assert str(relaxation.rewrite(b * a * b * a)) == "A(0)A(0)A(1)A(1)"
    assert type(relaxation.rewrite(b * a)) is NonCommutativeMonomial
    assert str(relaxation.rewrite(2 * b * a + 1)) == "I + 2 * A(0)A(1)"
    assert str(relaxation.objective) == "2 * A(0)A(1)"
    none = get_relaxation([a, b], 2, a * b + b * a, substitutions={b * a: a * b}, substitution_strategy=NONE)
    assert str(none.rewrite(b * a)) == "A(1)A(0)"
    with pytest.raises(TypeError, match="Couldn't convert to PythonRealCoefficientsNonCommutativePolynomial"):
        relaxation.rewrite("A")


@pytest.mark.parametrize("substitutions, message", [
    ({"x": 1}, "Couldn't convert substitution at index 0 to a monomial."),
    ({1: 1}, "its pattern is the identity"),
])
def test_substitution_errors(x, substitutions, message):
    with pytest.raises(ValueError, match=message):
        get_relaxation([x], 1, x, substitutions=substitutions)


def test_substitution_that_contains_its_pattern_is_refused_only_when_greedy(x):
    with pytest.raises(ValueError, match="still contains its pattern"):
        get_relaxation([x], 1, x, substitutions={x: x * x})
    relaxation = get_relaxation([x], 1, x, substitutions={x: x * x}, substitution_strategy=NONE)
    assert relaxation.moment_matrices[0].size == 2


def test_cycle_of_rules_ends_in_an_error():
    x, y = generate_commutative_variables("x", 2, real=True)
    with pytest.raises(ValueError, match="did not terminate"):
        get_relaxation([x, y], 1, x, substitutions={x: y, y: x})


# ---------------------------------------------------------------------------
# Classification and errors of get_relaxation


def test_classification(x, a):
    assert type(get_relaxation([x], 1, 2.5)) is RealValuedCommutativeSdpRelaxation
    assert type(get_relaxation([x], 1, 1 + 0j)) is ComplexValuedCommutativeSdpRelaxation
    assert type(get_relaxation([a], 1, a * a.adjoint())) is RealValuedNonCommutativeSdpRelaxation
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x == 1j])
    assert type(relaxation) is ComplexValuedCommutativeSdpRelaxation
    assert relaxation.is_real is False
    assert get_relaxation([x], 1, x).is_real is True


@pytest.mark.parametrize("args, kwargs, error, message", [
    (([], 1, 0), {}, ValueError, "Variables must be provided."),
    (("X", 1, 0), {}, ValueError, "Couldn't convert variable at index 1 into a valid operator."),
    (("X", 1, "objective"), {}, ValueError, "Couldn't convert objective to a supported Polynomial"),
    (("X", 1, "objective"), {"assume_real": True}, ValueError,
     "Couldn't convert objective polynomial to PythonRealCoefficientsCommutativePolynomial"),
    (("X", 1, 0), {"normalization_constraints": ["c", "c", "c"]}, ValueError,
     "Couldn't convert the constraint at index 0 of the normalization constraints to a supported constraint"),
    (("X", 1, 0), {"substitution_strategy": None}, TypeError,
     "argument 'substitution_strategy': 'NoneType' object cannot be cast as 'RewritingStrategy'"),
    (("X", 300, 0), {}, OverflowError, "out of range integral type conversion attempted"),
    (("X", 1, 0), {"operator_constraints": ()}, TypeError,
     "argument 'operator_constraints': 'tuple' object cannot be cast as 'list'"),
    (("X", 128, 0), {}, ValueError, "The relaxation level 128 is too high"),
])
def test_get_relaxation_errors(x, args, kwargs, error, message):
    if args[0] == "X":
        args = ([x, 3][: 2 if "variable at index 1" in message else 1],) + args[1:]
    with pytest.raises(error) as info:
        get_relaxation(*args, **kwargs)
    assert str(info.value).startswith(message)


def test_hybrid_variables(x, a):
    with pytest.raises(NotImplementedError, match="^Hybrid polynomials are not handled yet"):
        get_relaxation([x, a], 1, 0)


def test_constraint_conversion_errors(x):
    with pytest.raises(ValueError, match=r"^Couldn't convert moment constraint at index 0 into a "
                                         r"PythonRealCoefficientsCommutativeConstraint\.$"):
        get_relaxation([x], 1, x, moment_constraints=[x == 1j], assume_real=True)
    with pytest.raises(ValueError, match=r"^Can't convert complex number 1\+i2 with non-zero imaginary part"):
        get_relaxation([x], 1, x, moment_constraints=[x >= 1 + 2j])
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x >= 3 + 0j])
    assert relaxation.moment_inequalities[0][1] == 3.0 and type(relaxation.moment_inequalities[0][1]) is float


def test_hermitian_check_and_constraint_placement():
    (v,) = generate_commutative_variables("v", 1)
    with pytest.raises(ValueError, match=r"^The objective polynomial must be hermitian but its difference with its "
                                         r"adjoint is v_\(0\) - v_\(0\)\^\*\.$"):
        get_relaxation([v], 1, v)
    assert get_relaxation([v], 1, v + v.adjoint()).moment_matrices[0].size == 3
    x = generate_commutative_variables("x", 1, real=True)
    y = generate_commutative_variables("y", 1, real=True, moment_matrix_id=1)
    with pytest.raises(ValueError, match=r"^The polynomial at index 0 in the operator equality constraints isn't "
                                         r"defined using a unique moment matrix identifier\.$"):
        get_relaxation(x, 1, x[0], operator_constraints=[x[0] + y[0] == 0])
    with pytest.raises(ValueError, match="is defined using the moment matrix identifier 1 which isn't associated"):
        get_relaxation(x, 1, x[0], operator_constraints=[y[0] >= 0])
    with pytest.raises(ValueError, match="has degree 3, more than twice the relaxation level 1"):
        get_relaxation(x, 1, x[0], operator_constraints=[x[0] ** 3 >= 0])


# ---------------------------------------------------------------------------
# The relaxation classes


def test_properties_are_new_objects(x):
    relaxation = get_relaxation([x], 1, x, operator_constraints=[x >= 0])
    first, second = relaxation.moment_matrices, relaxation.moment_matrices
    assert first is not second and first[0] is not second[0]
    assert first[0].as_row_col_data_format() == second[0].as_row_col_data_format()
    generating = relaxation.generating_sets
    generating[0].clear()
    assert len(relaxation.generating_sets[0]) == 2
    with pytest.raises(AttributeError):
        relaxation.objective = x


def test_relaxation_classes_can_be_subclassed_but_not_called():
    for cls in (RealValuedCommutativeSdpRelaxation, ComplexValuedNonCommutativeSdpRelaxation):
        sub = type("Sub", (cls,), {})
        assert issubclass(sub, cls)
        with pytest.raises(TypeError):
            cls()
    assert RealValuedCommutativeSdpRelaxation.__module__ == "tessarin.relaxations"
    assert RealValuedCommutativeMomentMatrix.__doc__ is None
    import collections.abc  # noqa: F401  (the mapping flag shows in pattern matching)

    matrix = get_relaxation(generate_commutative_variables("x", 1, real=True), 1, 0).moment_matrices[0]
    match matrix:
        case {}:
            matched = True
        case _:
            matched = False
    assert matched


def test_signatures():
    import inspect

    assert str(inspect.signature(get_relaxation)) == (
        "(variables, level, objective, *, substitutions=None, operator_constraints=None, moment_constraints=None, "
        "normalization_constraints=None, substitution_strategy=Ellipsis, assume_real=False)")
    assert RealValuedCommutativeSdpRelaxation.rewrite.__text_signature__ == "($self, mon_or_poly)"
    assert RealValuedCommutativeSdpRelaxation.change_variables.__text_signature__ == "($self, polynomial, mapping)"
    assert RealValuedCommutativeMomentMatrix.as_row_col_data_format.__text_signature__ == "($self)"
    assert RealValuedCommutativeMomentMatrix.get_canonical.__text_signature__ == "($self, monomial)"


# ---------------------------------------------------------------------------
# Moment-level evaluation and splitting


class Value:
    """A stand-in for a solver variable that records the expression built."""

    def __init__(self, text):
        self.text = text

    def __mul__(self, other):
        return Value(f"({self.text} * {other!r})")

    def __add__(self, other):
        return Value(f"({self.text} + {other.text})")

    def conj(self):
        return Value(f"conj({self.text})")


def test_change_variables(x):
    relaxation = get_relaxation([x], 1, x)
    result = relaxation.change_variables(3 * x, {x ** 1: Value("v")})
    assert result.text == "(v * 3.0)"
    mapping = {key: Value(str(key)) for key in relaxation.moment_matrices[0].as_row_col_data_format()}
    assert relaxation.change_variables(2 * x + 1, mapping).text == "((1 * 1.0) + (x_(0) * 2.0))"
    with pytest.raises(ValueError, match=r"^Can't replace the Zero polynomial\.$"):
        relaxation.change_variables(x - x, mapping)
    # The first term in monomial order (the identity) fails first.
    with pytest.raises(ValueError, match=r"^Couldn't find monomial 1 in the provided mapping\.$"):
        relaxation.change_variables(2 * x + 1, {})
    with pytest.raises(ValueError, match="Couldn't find monomial x_\\(0\\)\\^3 or its adjoint"):
        relaxation.change_variables(x ** 3 + 0, mapping)
    with pytest.raises(TypeError, match="^argument 'mapping'"):
        relaxation.change_variables(x + 0, [])
    with pytest.raises(TypeError, match="^argument 'polynomial'"):
        relaxation.change_variables(x, mapping)


def test_change_variables_conjugates_adjoint_terms(a):
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    mapping = {key: Value(str(key)) for key in relaxation.moment_matrices[0].as_row_col_data_format()}
    assert relaxation.change_variables((1 + 0j) * a.adjoint() + 0j, mapping).text == "(conj(A(0)) * (1+0j))"
    del mapping[next(k for k in mapping if str(k) == "A(0)")]
    mapping[next(iter(mapping))] = object()
    with pytest.raises(ValueError, match="Couldn't find monomial A\\(0\\)\\^\u2020 in the provided mapping"):
        relaxation.change_variables((1 + 0j) * a.adjoint() + 0j, mapping)


def test_split_real_relaxation(x):
    relaxation = get_relaxation([x], 1, x)
    real, imaginary = relaxation.split_into_real_and_imaginary_parts(2 * x + 1)
    assert {str(k): v for k, v in real.items()} == {"1": (1.0, None), "x_(0)": (2.0, None)}
    assert imaginary is None
    assert relaxation.split_into_real_and_imaginary_parts(x - x) == ({}, None)


def test_split_complex_moments(a):
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    real, imaginary = relaxation.split_into_real_and_imaginary_parts((2 + 3j) * a)
    assert ({str(k): v for k, v in real.items()}, {str(k): v for k, v in imaginary.items()}) == (
        {"A(0)": (2.0, -3.0)}, {"A(0)": (3.0, 2.0)})
    real, imaginary = relaxation.split_into_real_and_imaginary_parts((2 + 3j) * a.adjoint())
    assert ({str(k): v for k, v in real.items()}, {str(k): v for k, v in imaginary.items()}) == (
        {"A(0)": (2.0, 3.0)}, {"A(0)": (3.0, -2.0)})
    # Terms that cancel leave no entry.
    assert relaxation.split_into_real_and_imaginary_parts((1 + 0j) * (a - a)) == ({}, None)


def test_split_non_real_coefficient_on_real_moment(x):
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x == 1j])
    real, imaginary = relaxation.split_into_real_and_imaginary_parts((2 + 3j) * x)
    assert {str(k): v for k, v in real.items()} == {"x_(0)": (2.0, None)}
    # Im((2+3i) p) = 3 p for a real-valued moment p.
    assert {str(k): v for k, v in imaginary.items()} == {"x_(0)": (3.0, None)}


class Scripted:
    """A mapped value whose operations are logged and may raise on purpose."""

    def __init__(self, name, log, fail=()):
        self.name, self.log, self.fail = name, log, fail

    def _step(self, operation):
        self.log.append(f"{operation} {self.name}")
        if operation in self.fail:
            raise RuntimeError(f"{operation} {self.name}")

    def __mul__(self, other):
        self._step("mul")
        return Scripted(f"{self.name}*", self.log, self.fail)

    def __add__(self, other):
        self._step("add")
        return Scripted(f"{self.name}+{other.name}", self.log, self.fail)

    def conj(self):
        self._step("conj")
        return Scripted(f"conj {self.name}", self.log, self.fail)


@pytest.fixture
def quadratic(x):
    """A level-2 relaxation in x and the polynomial 1 + 2x + 3x^2 (terms in that order)."""
    return get_relaxation([x], 2, x), 1 + 2 * x + 3 * x ** 2


def test_change_variables_computes_every_term_and_reports_the_first_failure(x, quadratic):
    relaxation, polynomial = quadratic
    keys = {str(key): key for key in relaxation.moment_matrices[0].as_row_col_data_format()}

    # First term: its product raises; second: missing; third: fine. The product's error wins,
    # and the third term is still computed.
    log = []
    mapping = {keys["1"]: Scripted("one", log, fail=("mul",)), keys["x_(0)^2"]: Scripted("xx", log)}
    with pytest.raises(RuntimeError, match="^mul one$"):
        relaxation.change_variables(polynomial, mapping)
    assert log == ["mul one", "mul xx"]

    # The same with the missing monomial first: the ValueError wins over the later RuntimeError.
    mapping = {keys["x_(0)"]: Scripted("x", log, fail=("mul",)), keys["x_(0)^2"]: Scripted("xx", log)}
    with pytest.raises(ValueError, match=r"^Couldn't find monomial 1 in the provided mapping\.$"):
        relaxation.change_variables(polynomial, mapping)

    # A failing sum stops the sums, not the products.
    log.clear()
    mapping = {key: Scripted(name, log, fail=("add",)) for name, key in keys.items()}
    with pytest.raises(RuntimeError, match=r"^add 1\*$"):
        relaxation.change_variables(polynomial, mapping)
    assert log == ["mul 1", "mul x_(0)", "add 1*", "mul x_(0)^2"]


def test_change_variables_discards_errors_of_the_mapping_lookup(x):
    relaxation = get_relaxation([x], 1, x)

    class Clash:
        """Hashes like the monomial x but refuses to be compared."""

        def __hash__(self):
            return hash(x ** 1)

        def __eq__(self, other):
            raise RuntimeError("no comparison")

    with pytest.raises(ValueError, match=r"^Couldn't find monomial x_\(0\) in the provided mapping\.$"):
        relaxation.change_variables(x + 0, {Clash(): 1.0})


def test_change_variables_conj_failures(a):
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    canonical = next(k for k in relaxation.moment_matrices[0].as_row_col_data_format() if str(k) == "A(0)")
    adjoint_term = (1 + 0j) * a.adjoint() + 0j
    # A value without conj(): the AttributeError of that call.
    with pytest.raises(AttributeError, match="conj"):
        relaxation.change_variables(adjoint_term, {canonical: 2.0})
    # conj() raising: its own exception, also ahead of a later term's failure.
    log = []
    with pytest.raises(RuntimeError, match="^conj v$"):
        later = (1 + 0j) * a.adjoint() * a.adjoint()  # sorts after the adjoint term; not mapped
        relaxation.change_variables(adjoint_term + later, {canonical: Scripted("v", log, ("conj",))})


def test_change_variables_leaves_real_moments_found_through_the_adjoint_alone():
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation([a, b], 1, (1 + 0j) * a, substitutions={b * a: a * b})
    key = next(k for k in relaxation.moment_matrices[0].as_row_col_data_format() if str(k) == "A(0)A(1)")
    assert relaxation.moment_matrices[0].get_canonical(b * a) == (key, True, True)
    # <BA> is the real moment <AB>: no conj() is asked of the value (a float has none).
    assert relaxation.change_variables((2 + 0j) * b * a, {key: 1.5}) == 3 + 0j


def test_moment_lookup_of_an_unknown_moment_matrix(x):
    relaxation = get_relaxation([x], 1, x)
    (y,) = generate_commutative_variables("y", 1, moment_matrix_id=1)
    message = (r"^Couldn't find the moment matrix identifier 1 associated to the monomial y_\(0\) in the "
               r"moment matrices\.$")
    with pytest.raises(ValueError, match=message):
        relaxation.change_variables(y + 0, {})
    with pytest.raises(ValueError, match=message):
        relaxation.split_into_real_and_imaginary_parts(y + 0)


def test_split_hermitian_polynomials_are_real(a):
    relaxation = get_relaxation([a], 1, (1 + 0j) * (a + a.adjoint()))
    real, imaginary = relaxation.split_into_real_and_imaginary_parts((2 + 3j) * a + (2 - 3j) * a.adjoint() + 5)
    assert {str(k): v for k, v in real.items()} == {"I_0": (5.0, None), "A(0)": (4.0, -6.0)}
    assert imaginary is None


@pytest.mark.parametrize("coefficients, real, imaginary", [
    # Non-real coefficients on a real-valued moment: Im((2+3i) p + (1-3i) p) = 0.
    ([2 + 3j, 1 - 3j], {"x_(0)": (3.0, None)}, None),
    ([2 + 3j, -2 + 1j], None, {"x_(0)": (4.0, None)}),
    # A NaN is not zero; -0.0 is.
    ([complex(math.nan, 0)], "nan", None),
    ([complex(-0.0, -0.0)], {}, None),
])
def test_split_real_valued_moments_with_complex_coefficients(x, coefficients, real, imaginary):
    relaxation = get_relaxation([x], 1, x, moment_constraints=[x == 1j])
    polynomial = (0 + 0j) * x
    for coefficient in coefficients:
        polynomial = polynomial + coefficient * x
    got_real, got_imaginary = relaxation.split_into_real_and_imaginary_parts(polynomial)
    got_real = {str(k): v for k, v in got_real.items()}
    if real == "nan":
        ((value, second),) = got_real.values()
        assert math.isnan(value) and second is None
    else:
        assert got_real == (real or {})
    assert (got_imaginary and {str(k): v for k, v in got_imaginary.items()}) == imaginary


def test_split_refuses_other_argument_types(x):
    relaxation = get_relaxation([x], 1, x)
    with pytest.raises(TypeError, match="^argument 'polynomial'"):
        relaxation.split_into_real_and_imaginary_parts(x ** 1)
    with pytest.raises(TypeError, match="^argument 'polynomial'"):
        relaxation.split_into_real_and_imaginary_parts((1 + 0j) * x)


# ---------------------------------------------------------------------------
# Log records and interruption (each in a fresh interpreter: the log bridge
# caches whether a logger is enabled on first use)

LOG_SCRIPT = """
import json, logging
records = []
class Collect(logging.Handler):
    def emit(self, record):
        records.append([record.name, record.levelno, record.getMessage()])
logging.getLogger("tessarin").setLevel(logging.DEBUG)
logging.getLogger("tessarin").addHandler(Collect())
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.relaxations import get_relaxation
x = generate_commutative_variables("x", 1, real=True)
{body}
print(json.dumps(records))
"""


def log_records(body):
    script = LOG_SCRIPT.format(body=textwrap.dedent(body))
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def test_log_records_of_a_build():
    records = log_records("get_relaxation(x, 1, x[0], operator_constraints=[x[0] >= 0], moment_constraints=[x[0] == 1])")
    target = "tessarin.relaxations.sdp_relaxation"
    assert all(name == target for name, _, _ in records)
    assert [(level, message) for _, level, message in records] == [
        (20, "Checking whether the problem is real-valued."),
        (10, "Converting substitutions."),
        (10, "Setting real-valued relaxation."),
        (10, "Converting operator constraints."),
        (10, "Adding polynomial at index 0 to the inequalities. (x_(0))"),
        (10, "Converting moment constraints."),
        (10, "Adding moment constraints at index 0 to the moment constraints equalities. (x_(0) == 1)"),
        (10, "Converting normalization constraints."),
        (20, "Setting relaxation."),
        (10, "Partitioning operator equalities constraints."),
        (10, "Partitioning operator inequalities constraints."),
        (10, "Setting default normalization constraint for the moment matrix at index 0."),
        (10, "Rewriting objective."),
        (10, "Checking if objective is hermitian."),
        (10, "Generating indexing set for moment matrix identifier 0."),
        (10, "Generating monomials of length 1."),
        (10, "Computing localizing matrices for equality constraints."),
        (10, "Computing localizing matrices for inequality constraints."),
        (20, "Finished setting relaxation."),
    ]


def test_complex_valued_log_record_once_per_list_with_elements():
    records = log_records("""
        c = x[0] == 1
        get_relaxation(x, 1, 1 + 0j, operator_constraints=[c], moment_constraints=[c], normalization_constraints=[c])
        get_relaxation(x, 1, 1 + 0j)
    """)
    messages = [m for _, _, m in records]
    assert messages.count("The problem has been found to be complex-valued.") == 3


def test_ctrl_c_interrupts_a_long_build():
    # A signal arriving during the build (here SIGALRM, whose handler raises
    # KeyboardInterrupt as Ctrl-C would) stops it at the next row.
    script = textwrap.dedent("""
        import signal, time
        from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
        from tessarin.relaxations import get_relaxation
        a = generate_noncommutative_variables("A", 3, hermitian=True)
        def interrupt(signum, frame):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.perf_counter()
        try:
            get_relaxation(a, 8, a[0])  # millions of positions: minutes of work
        except KeyboardInterrupt:
            print("interrupted", time.perf_counter() - start)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.stdout.startswith("interrupted"), result.stderr
    assert float(result.stdout.split()[1]) < 30
