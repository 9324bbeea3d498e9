"""Monomials: products, powers, their failures, and the number protocol of
operators and monomials."""

import pytest

from tessarin.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeMonomial,
    generate_noncommutative_variables,
)


class Vars:
    """Variables of both families, in moment matrices 0 and 1."""

    def __init__(self):
        (self.x, self.y), self.I0 = generate_commutative_variables("x", 2, return_identity=True)
        (self.x1, self.y1), self.I1 = generate_commutative_variables(
            "x", 2, moment_matrix_id=1, return_identity=True
        )
        (self.r,) = generate_commutative_variables("r", 1, starting_index=5, real=True)
        (self.p,) = generate_commutative_variables("p", 1, projector=True)
        (self.A, self.B), self.J0 = generate_noncommutative_variables("A", 2, return_identity=True)
        (self.A1, self.B1), self.J1 = generate_noncommutative_variables(
            "A", 2, moment_matrix_id=1, return_identity=True
        )
        (self.H,) = generate_noncommutative_variables("H", 1, hermitian=True)
        self.P, self.Q = generate_noncommutative_variables("P", 2, projector=True)


V = Vars()


def key(m):
    """What Python can see of a monomial (it has no value equality of its own)."""
    return (type(m), str(m), m.moment_matrix_id, hash(m), len(m))


# Each case: an expression over the variables, its display, and its moment matrix.
COMMUTATIVE_PRODUCTS = [
    # exponent maps in operator order, whatever the order of the factors
    ("x*y", "x_(0)x_(1)", 0),
    ("y*x", "x_(0)x_(1)", 0),
    ("x*x", "x_(0)^2", 0),
    ("(x*y)*x", "x_(0)^2x_(1)", 0),
    ("x*(x*y)", "x_(0)^2x_(1)", 0),
    ("(x*y)*(y*x*x)", "x_(0)^3x_(1)^2", 0),
    ("x*x.adjoint()", "x_(0)x_(0)^*", 0),
    ("x.adjoint()*x", "x_(0)x_(0)^*", 0),
    ("r*r", "r_(5)^2", 0),
    ("I0*x", "x_(0)", 0),
    ("(x*y)*I0", "x_(0)x_(1)", 0),
    ("I1*I1", "1", 1),
    ("x1*y1", "x_(0)x_(1)", 1),
    # projectors keep exponent 1
    ("p*p", "p_(0)", 0),
    ("p*(p*y)", "p_(0)x_(1)", 0),
    ("(p*y)*p", "p_(0)x_(1)", 0),
    ("(p*y)*(p*y)", "p_(0)x_(1)^2", 0),
    # powers
    ("x**0", "1", 0),
    ("x1**0", "1", 1),
    ("x**1", "x_(0)", 0),
    ("x**True", "x_(0)", 0),
    ("x**3", "x_(0)^3", 0),
    ("x**255", "x_(0)^255", 0),
    ("p**200", "p_(0)", 0),
    ("(x*y)**2", "x_(0)^2x_(1)^2", 0),
    ("(p*y*y)**3", "p_(0)x_(1)^6", 0),
    ("(x1*y1)**0", "1", 1),
]

NONCOMMUTATIVE_PRODUCTS = [
    # sequences; only the projector junction merges
    ("A*B", "A(0)A(1)", 0),
    ("B*A", "A(1)A(0)", 0),
    ("A*A", "A(0)A(0)", 0),
    ("H*H", "H(0)H(0)", 0),
    ("A*A.adjoint()", "A(0)A(0)^\u2020", 0),
    ("(A*B)*A", "A(0)A(1)A(0)", 0),
    ("A*(B*A)", "A(0)A(1)A(0)", 0),
    ("J0*A", "A(0)", 0),
    ("(A*B)*J0", "A(0)A(1)", 0),
    ("J1*A1", "A(0)", 1),
    ("J1*J1", "I_1", 1),
    ("P*P", "P(0)", 0),
    ("P*(P*Q)", "P(0)P(1)", 0),
    ("(Q*P)*P", "P(1)P(0)", 0),
    ("(P*B)*(B*P)", "P(0)A(1)A(1)P(0)", 0),
    ("(P*Q)*(Q*P)", "P(0)P(1)P(0)", 0),
    ("(P*A)*(P*A)", "P(0)A(0)P(0)A(0)", 0),
    # powers
    ("A**0", "I_0", 0),
    ("(A1*B1)**0", "I_1", 1),
    ("A**3", "A(0)A(0)A(0)", 0),
    ("P**7", "P(0)", 0),
    ("(A*B)**2", "A(0)A(1)A(0)A(1)", 0),
    ("(P*A)**2", "P(0)A(0)P(0)A(0)", 0),
    ("(P*A*P)**3", "P(0)A(0)P(0)A(0)P(0)A(0)P(0)", 0),
    ("J1**5", "I_1", 1),
]


@pytest.mark.parametrize(
    "expression, text, moment_matrix_id, cls",
    [case + (CommutativeMonomial,) for case in COMMUTATIVE_PRODUCTS]
    + [case + (NonCommutativeMonomial,) for case in NONCOMMUTATIVE_PRODUCTS],
    ids=[case[0] for case in COMMUTATIVE_PRODUCTS + NONCOMMUTATIVE_PRODUCTS],
)
def test_products_and_powers(expression, text, moment_matrix_id, cls):
    result = eval(expression, {}, vars(V))
    assert type(result) is cls
    assert str(result) == repr(result) == text
    assert result.moment_matrix_id == moment_matrix_id


def test_commutative_products_commute():
    x, y, p = V.x, V.y, V.p
    assert key(x * y) == key(y * x)
    assert key((x * p) * (y * x)) == key(y * (x * x) * p)
    assert key((p * y) ** 2) == key(p * y * y)


def test_noncommutative_order_matters():
    A, B = V.A, V.B
    assert str(A * B) != str(B * A)
    assert hash(A * B) != hash(B * A)


# Each case: an expression that fails, and the ValueError message.
FAILURES = [
    # commutative: the operator message whenever an operator is a factor, naming it first
    ("x*y1", "Cannot multiply operator x_(0) with moment matrix index 0 with monomial x_(1) with moment matrix index 1."),
    ("x1*y", "Cannot multiply operator x_(0) with moment matrix index 1 with monomial x_(1) with moment matrix index 0."),
    ("x*(x1*y1)", "Cannot multiply operator x_(0) with moment matrix index 0 with monomial x_(0)x_(1) with moment matrix index 1."),
    ("(x1*y1)*x", "Cannot multiply operator x_(0) with moment matrix index 0 with monomial x_(0)x_(1) with moment matrix index 1."),
    ("I1*x", "Cannot multiply operator x_(0) with moment matrix index 0 with monomial 1 with moment matrix index 1."),
    ("x*I1", "Cannot multiply operator x_(0) with moment matrix index 0 with monomial 1 with moment matrix index 1."),
    ("(x*x)*(y1*y1)", "Cannot multiply monomial x_(0)^2 with moment matrix index 0 with monomial x_(1)^2 with moment matrix index 1."),
    ("I0*I1", "Cannot multiply monomial 1 with moment matrix index 0 with monomial 1 with moment matrix index 1."),
    ("I1*(x*y)", "Cannot multiply monomial 1 with moment matrix index 1 with monomial x_(0)x_(1) with moment matrix index 0."),
    # non-commutative: three messages, ids of the operators that meet
    ("A*A1", "Cannot multiply operators from different parties: 0 and 1"),
    ("J1*A", "Cannot multiply operators from different parties: 1 and 0"),
    ("A*J1", "Cannot multiply operators from different parties: 0 and 1"),
    ("A1*(A*B)", "Cannot multiply operators from different parties: 1 and 0"),
    ("(A*B)*A1", "Cannot multiply operators from different parties: 0 and 1"),
    ("J0*J1", "Cannot multiply monomials from different moment matrix indices: 0 and 1"),
    ("(A*B)*J1", "Cannot multiply monomials from different moment matrix indices: 0 and 1"),
    ("J1*(A*B)", "Cannot multiply monomials from different moment matrix indices: 1 and 0"),
    ("(A*B)*(A1*B1)", "Cannot multiply monomials from different parties: 0 and 1"),
    ("(A1*B1)*(A*B)", "Cannot multiply monomials from different parties: 1 and 0"),
    # degrees above 255 are refused
    ("x*(x**255)", "Cannot multiply x_(0) with x_(0)^255: the degree of the product would exceed 255."),
    ("(x**255)*x", "Cannot multiply x_(0) with x_(0)^255: the degree of the product would exceed 255."),
    ("(y**255)*x", "Cannot multiply x_(0) with x_(1)^255: the degree of the product would exceed 255."),
    ("(x**200)*(x**100)", "Cannot multiply x_(0)^200 with x_(0)^100: the degree of the product would exceed 255."),
    ("(x**128)*(y**128)", "Cannot multiply x_(0)^128 with x_(1)^128: the degree of the product would exceed 255."),
    ("(x*y)**128", "Cannot raise x_(0)x_(1) to the power 128: the degree of the result would exceed 255."),
    ("(x*p)**255", "Cannot raise p_(0)x_(0) to the power 255: the degree of the result would exceed 255."),
    ("(A*B)**128", "Cannot raise A(0)A(1) to the power 128: the degree of the result would exceed 255."),
    ("(P*A*P)**128", "Cannot raise P(0)A(0)P(0) to the power 128: the degree of the result would exceed 255."),
    ("A*(B**255)", "Cannot multiply A(0) with " + "A(1)" * 255 + ": the degree of the product would exceed 255."),
    ("(B**255)*A", "Cannot multiply " + "A(1)" * 255 + " with A(0): the degree of the product would exceed 255."),
    ("(B**200)*(A**56)", "Cannot multiply " + "A(1)" * 200 + " with " + "A(0)" * 56 + ": the degree of the product would exceed 255."),
]


@pytest.mark.parametrize("expression, message", FAILURES, ids=[case[0] for case in FAILURES])
def test_failures(expression, message):
    with pytest.raises(ValueError) as info:
        eval(expression, {}, vars(V))
    assert str(info.value) == message


def test_degree_limit_boundaries():
    x, y, p, A, B, P = V.x, V.y, V.p, V.A, V.B, V.P
    assert len((x**128) * (y**127)) == 255
    assert len((x * y) ** 127) == 254
    assert len((x * p) ** 254) == 255
    assert len((B**254) * A) == 255
    assert len((P * A * P) ** 127) == 255
    # A projector junction adds nothing, so it stays allowed at the limit.
    full = P * (A**253) * P
    assert len(full) == 255
    assert key(full * P) == key(P * full) == key(full)


def test_failure_leaves_operands_unchanged():
    m, m1 = V.x * V.y, V.x1 * V.y1
    before = key(m), key(m1)
    with pytest.raises(ValueError):
        m * m1
    assert (key(m), key(m1)) == before


def test_results_are_new_objects():
    m = V.P * V.Q
    assert V.P * m is not m
    assert m ** 1 is not m
    assert key(V.P * m) == key(m)


def test_augmented_assignment_falls_back_to_the_binary_slot():
    m = V.x
    m *= V.y
    m **= 2
    assert str(m) == "x_(0)^2x_(1)^2"


def test_len():
    x, y, A, B = V.x, V.y, V.A, V.B
    assert len(x * x * y) == 3
    assert len(V.I0) == len(V.J1) == len(x**0) == 0
    assert len(A * B * A) == 3
    assert len(V.P * V.P) == 1
    assert len(x**255) == 255


def test_hash():
    x, y, A = V.x, V.y, V.A
    # A monomial of one operator (exponent 1) hashes like the operator.
    assert hash(x**1) == hash(x)
    assert hash(x * V.I0) == hash(x)
    assert hash(A**1) == hash(A) == hash(V.J0 * A)
    assert len({hash(x), hash(x * x), hash(x * x * x)}) == 3
    assert hash(A * A) != hash(A)
    # Identities of different moment matrices differ.
    assert hash(V.I0) != hash(V.I1)
    assert hash(V.J0) != hash(V.J1)
    assert hash((x * y) * x) == hash(x * (y * x)) == hash(y * x * x)


def test_adjoint():
    x, y, r, A, B, P = V.x, V.y, V.r, V.A, V.B, V.P
    assert str((x * y * y).adjoint()) == "x_(0)^*x_(1)^*^2"
    assert str((r * r).adjoint()) == "r_(5)^2"
    assert key((x * x.adjoint()).adjoint()) == key(x * x.adjoint())
    assert str((A * B.adjoint()).adjoint()) == "A(1)A(0)^\u2020"
    assert str((A * B).adjoint().adjoint()) == "A(0)A(1)"
    assert str((P * B * V.H).adjoint()) == "H(0)A(1)^\u2020P(0)"
    assert str(V.J1.adjoint()) == "I_1"
    assert str(V.I1.adjoint()) == "1" and V.I1.adjoint().moment_matrix_id == 1


class FloatRaises:
    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error

    __index__ = __float__


# Operands that no slot takes: Python raises its TypeError.
UNSUPPORTED = [
    "x*A",
    "A*x",
    "(x*y)*(A*B)",
    "(A*B)*x",
    "x*'a'",
    "'a'*(x*y)",
    "None*A",
    "[1]*(A*B)",
    "x*object()",
    "x*FloatRaises(ValueError())",
    "x/y",
    "x//y",
    "x%y",
    "x**256",
    "x**-1",
    "x**2.0",
    "x**'2'",
    "x**(10**30)",
    "x**y",
    "2**x",
    "(A*B)**A",
    "pow(x, 2, 5)",
    "pow(A*B, 2, 0)",
    "x**FloatRaises(ValueError())",
]


@pytest.mark.parametrize("expression", UNSUPPORTED)
def test_unsupported_operands(expression):
    with pytest.raises(TypeError, match="unsupported operand|can't multiply sequence"):
        eval(expression, {"FloatRaises": FloatRaises}, vars(V))


def test_pow_with_none_modulus():
    assert str(pow(V.x, 2, None)) == "x_(0)^2"
    assert str(pow(V.A * V.B, 2, None)) == "A(0)A(1)A(0)A(1)"


def test_interrupts_in_operand_conversion_are_not_swallowed():
    # A failing conversion only means "not that kind of operand", unless the
    # failure is not an ordinary exception.
    with pytest.raises(KeyboardInterrupt):
        V.x * FloatRaises(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        V.A ** FloatRaises(KeyboardInterrupt())
