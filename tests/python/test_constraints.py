"""Comparisons of the algebra classes and the constraint classes they build."""

import math

import pytest

import tessarin._accelerate as accelerate
from tessarin.polynomials.commutative_polynomials import (
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)
from tessarin.relaxations import (
    ComplexCoefficientsCommutativeConstraint,
    ComplexCoefficientsNonCommutativeConstraint,
    RealCoefficientsCommutativeConstraint,
    RealCoefficientsNonCommutativeConstraint,
)

(x, y), I0 = generate_commutative_variables("x", 2, return_identity=True)
(A, B), J0 = generate_noncommutative_variables("A", 2, return_identity=True)

FAMILIES = {
    "commutative": (x, y, RealCoefficientsCommutativeConstraint, ComplexCoefficientsCommutativeConstraint,
                    RealCoefficientsCommutativePolynomial, ComplexCoefficientsCommutativePolynomial, "commutative"),
    "noncommutative": (A, B, RealCoefficientsNonCommutativeConstraint, ComplexCoefficientsNonCommutativeConstraint,
                       RealCoefficientsNonCommutativePolynomial, ComplexCoefficientsNonCommutativePolynomial,
                       "non-commutative"),
}


@pytest.fixture(params=sorted(FAMILIES))
def fam(request):
    return FAMILIES[request.param]


def side(value):
    """A side as Python sees it: (class name, text)."""
    return (type(value).__name__, str(value))


def test_spec_example():
    c = x >= 0
    assert type(c) is RealCoefficientsCommutativeConstraint
    assert type(c.lhs) is RealCoefficientsCommutativePolynomial and str(c.lhs) == "x_(0)"
    assert type(c.rhs) is float and c.rhs == 0.0
    assert c.is_inequality is True and c.is_equality is False
    assert str(c) == repr(c) == "Constraint(x_(0) >= 0)"


def test_comparison_directions(fam):
    a, b, real, complex_, rp, cp, _ = fam
    le = a <= 1
    assert (le.lhs, side(le.rhs), le.is_inequality) == (1.0, (rp.__name__, str(a)), True)
    ge = 1 <= a  # evaluated as a >= 1
    assert (side(ge.lhs), ge.rhs, ge.is_inequality) == ((rp.__name__, str(a)), 1.0, True)
    eq = 0.5 == a * b  # reflected: (a * b) == 0.5
    assert (side(eq.lhs), eq.rhs, eq.is_equality) == ((rp.__name__, str(a * b)), 0.5, True)
    rev = 0 >= a  # evaluated as a <= 0
    assert (rev.lhs, side(rev.rhs)) == (0.0, (rp.__name__, str(a)))
    between = (a + b) <= (a * b)
    assert (side(between.lhs), side(between.rhs)) == ((rp.__name__, str(a * b)), (rp.__name__, str(a + b)))
    for c in (le, ge, eq, rev, between):
        assert type(c) is real


def test_real_and_complex_constraints(fam):
    a, b, real, complex_, rp, cp, _ = fam
    assert type(a == 1) is real
    c = a == 1j
    assert type(c) is complex_
    assert side(c.lhs) == (cp.__name__, str(a)) and c.rhs == 1j and type(c.rhs) is complex
    c = (a * 1j) >= 2
    assert type(c) is complex_ and type(c.rhs) is complex and c.rhs == 2
    c = (a * 1j + 1) == (b - 1)
    assert type(c) is complex_ and side(c.rhs) == (cp.__name__, str(b - 1))
    # a number is always a scalar side, never the polynomial {I_0 : x}
    assert type((a == 3).rhs) is float
    assert type(J0 == 1).__name__ == "RealCoefficientsNonCommutativeConstraint" and str(J0 == 1) == "Constraint(I == 1)"


@pytest.mark.parametrize("constraint, text", [
    (lambda: x >= 0, "Constraint(x_(0) >= 0)"),
    (lambda: x <= -1.5, "Constraint(-1.5 >= x_(0))"),
    (lambda: x * y == x + 1, "Constraint(x_(0)x_(1) == 1 + x_(0))"),
    (lambda: x == 1j, "Constraint(x_(0) == 0+1i)"),
    (lambda: x * 1j >= math.inf, "Constraint(1i * x_(0) >= inf+0i)"),
    (lambda: A * B - B * A == 0, "Constraint(A(0)A(1) - A(1)A(0) == 0)"),
    (lambda: A >= (1 - 2j), "Constraint(A(0) >= 1-2i)"),
    (lambda: 2 * J0 <= A, "Constraint(A(0) >= 2 * I)"),
    (lambda: (A - A) == 1, "Constraint(0 == 1)"),
])
def test_text_form(constraint, text):
    c = constraint()
    assert str(c) == repr(c) == text


def test_sides_are_new_objects():
    c = (x + 1) >= y
    assert c.lhs is not c.lhs
    assert str(c.lhs) == "1 + x_(0)"
    with pytest.raises(AttributeError):
        c.lhs = 1
    with pytest.raises(AttributeError):
        c.is_equality = True


def test_not_equal_goes_through_equality(fam):
    a, b, *_ = fam
    assert (a != b) is False
    assert (a != a) is False
    assert ((a + 1) != 2j) is False
    assert bool(a == b) is True
    with pytest.raises(TypeError) as info:
        a != "a"
    assert str(info.value) == (f"Couldn't build a {fam[6]} Constraint from the provided operands. Both sides must "
                               f"be coercible to a {fam[6]} polynomial or scalar.")
    with pytest.raises(TypeError, match="Couldn't build"):
        "a" != a


@pytest.mark.parametrize("other", ["a", None, [1], object()])
@pytest.mark.parametrize("operation", [
    lambda a, o: a == o, lambda a, o: o == a, lambda a, o: a >= o, lambda a, o: a <= o, lambda a, o: o >= a,
])
def test_unconvertible_operands(fam, other, operation):
    a, *_ = fam
    for value in (a, a * a, a + 1, a * 1j):
        with pytest.raises(TypeError) as info:
            operation(value, other)
        assert str(info.value).startswith(f"Couldn't build a {fam[6]} Constraint")


def test_families_never_mix():
    for left, right in [(x, A), (x + 1, A * B), (x * 1j, A), (I0, J0)]:
        with pytest.raises(TypeError, match="^Couldn't build a commutative Constraint"):
            left == right
        with pytest.raises(TypeError, match="^Couldn't build a non-commutative Constraint"):
            right >= left


@pytest.mark.parametrize("expression", ["a < 1", "a > 1", "1 < a", "a < b", "(a + 1) > b", "a * b < a"])
def test_strict_comparisons_are_refused(fam, expression):
    a, b, *_ = fam
    with pytest.raises(TypeError, match="not supported between instances"):
        eval(expression, {}, {"a": a, "b": b})


def test_number_protocol_objects_as_sides():
    class Half:
        def __float__(self):
            return 0.5

    class Rotation:
        def __complex__(self):
            return 1j

    assert (x >= Half()).rhs == 0.5 and type(x >= Half()) is RealCoefficientsCommutativeConstraint
    c = A == Rotation()
    assert type(c) is ComplexCoefficientsNonCommutativeConstraint and c.rhs == 1j

    np = pytest.importorskip("numpy")
    assert type(x >= np.complex128(1j)) is ComplexCoefficientsCommutativeConstraint
    assert type(x >= np.float32(2)) is RealCoefficientsCommutativeConstraint

    class Interrupting:
        def __float__(self):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        x == Interrupting()


@pytest.mark.parametrize("cls", [RealCoefficientsCommutativeConstraint, ComplexCoefficientsCommutativeConstraint,
                                 RealCoefficientsNonCommutativeConstraint,
                                 ComplexCoefficientsNonCommutativeConstraint])
def test_constraint_class_properties(cls):
    assert cls.__module__ == "tessarin.relaxations"
    assert cls.__doc__ is None
    assert cls.__eq__ is object.__eq__ and cls.__hash__ is object.__hash__
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    c = {RealCoefficientsCommutativeConstraint: x >= 0, ComplexCoefficientsCommutativeConstraint: x >= 1j,
         RealCoefficientsNonCommutativeConstraint: A >= 0, ComplexCoefficientsNonCommutativeConstraint: A >= 1j}[cls]
    assert type(c) is cls
    # identity equality and hash
    assert c == c and c != (c.lhs >= c.rhs)
    assert hash(c) == object.__hash__(c)
    assert not hasattr(c, "__dict__")


def test_constraint_classes_are_registered_first_in_relaxations():
    assert accelerate.relaxations.__all__[:4] == [
        "RealCoefficientsCommutativeConstraint",
        "ComplexCoefficientsCommutativeConstraint",
        "RealCoefficientsNonCommutativeConstraint",
        "ComplexCoefficientsNonCommutativeConstraint",
    ]


def test_comparisons_leave_operands_unchanged():
    p = x + 1
    c = p >= y
    assert str(p) == "1 + x_(0)" and c.lhs is not p
