"""The number protocol of the eight algebra classes: every cell of the operator
tables in both families, checked against a small reference model, and the
failures and refusals around them."""

import math

import pytest

from tessarin.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    CommutativeOperator,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    NonCommutativeOperator,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)

CLASSES = {
    "commutative": {
        "Op": CommutativeOperator,
        "Mon": CommutativeMonomial,
        "RP": RealCoefficientsCommutativePolynomial,
        "CP": ComplexCoefficientsCommutativePolynomial,
    },
    "noncommutative": {
        "Op": NonCommutativeOperator,
        "Mon": NonCommutativeMonomial,
        "RP": RealCoefficientsNonCommutativePolynomial,
        "CP": ComplexCoefficientsNonCommutativePolynomial,
    },
}


def identity(family, moment_matrix_id=0):
    generate = generate_commutative_variables if family == "commutative" else generate_noncommutative_variables
    return generate("i", 0, moment_matrix_id=moment_matrix_id, return_identity=True)[1]


def operands(family):
    """One sample operand of every kind, polynomials with several terms and a constant."""
    if family == "commutative":
        x, y = generate_commutative_variables("x", 2)
        other = generate_noncommutative_variables("A", 1)[0]
    else:
        x, y = generate_noncommutative_variables("A", 2)
        other = generate_commutative_variables("x", 1)[0]
    return {
        "Op": x,
        "Mon": x * y,
        "RP": 2 * x - 3 * (y * x) + 1,
        "CP": (2 - 1j) * (x * x) + 1j * y - 4,
        "r": 2,
        "c": 1 + 2j,
        "none": None,
        "alien": other,
    }


# ---------------------------------------------------------------------------
# Reference model: a polynomial as {(text, moment matrix): (monomial, coefficient)}
# in ascending order, built from what Python can see (as_dict, monomial products).


def key(m):
    return (str(m), m.moment_matrix_id)


def as_terms(value):
    if isinstance(value, (CommutativeOperator, NonCommutativeOperator)):
        value = value**1
    if isinstance(value, (CommutativeMonomial, NonCommutativeMonomial)):
        return {key(value): (value, 1.0)}
    return {key(m): (m, c) for m, c in value.as_dict().items()}


def ref_merge(p, q, sign):
    out = {}
    for k in list(p) + [k for k in q if k not in p]:
        m = (p.get(k) or q.get(k))[0]
        c = p.get(k, (m, 0.0))[1] + sign * q.get(k, (m, 0.0))[1]
        if c != 0:
            out[k] = (m, c)
    return out


def ref_scalar_add(family, p, s):
    if s == 0:
        return dict(p)
    if not p:
        unit = identity(family)
        return {key(unit): (unit, s)}
    ids = {m.moment_matrix_id for m, _ in p.values()}
    if len(ids) != 1:
        raise ValueError("ambiguous")
    unit = identity(family, ids.pop())
    out = dict(p)
    if key(unit) in out:
        c = out[key(unit)][1] + s
        if c == 0:
            del out[key(unit)]
        else:
            out[key(unit)] = (unit, c)
    else:
        out[key(unit)] = (unit, s)
    return out


def ref_product(p, q):
    out = {}
    for m1, c1 in p.values():
        for m2, c2 in q.values():
            m = m1 * m2
            if key(m) not in out:
                out[key(m)] = (m, c2 * c1)
            else:
                c = out[key(m)][1] + c2 * c1
                if c == 0:
                    del out[key(m)]
                else:
                    out[key(m)] = (m, c)
    return out


def ref_scale(p, s):
    return {} if s == 0 else {k: (m, c * s) for k, (m, c) in p.items()}


def ref_quotient(p, s):
    if isinstance(s, complex):
        e = s.real * s.real + s.imag * s.imag
        reciprocal = complex(s.real / e, 0 - s.imag / e)
    else:
        reciprocal = 1 / s
    return ref_scale(p, reciprocal)


SCALARS = ("r", "c")


def reference(family, op, left, right, lk, rk):
    """The terms of left `op` right, from the model."""
    if op == "+":
        if lk in SCALARS:
            return ref_scalar_add(family, as_terms(right), left)
        if rk in SCALARS:
            return ref_scalar_add(family, as_terms(left), right)
        return ref_merge(as_terms(left), as_terms(right), 1)
    if op == "-":
        if lk in SCALARS:
            return ref_scalar_add(family, ref_scale(as_terms(right), -1), left)
        if rk in SCALARS:
            return ref_scalar_add(family, as_terms(left), -right)
        return ref_merge(as_terms(left), as_terms(right), -1)
    if op == "*":
        if lk in SCALARS:
            return ref_scale(as_terms(right), left)
        if rk in SCALARS:
            return ref_scale(as_terms(left), right)
        return ref_product(as_terms(left), as_terms(right))
    if op == "/":
        return ref_quotient(as_terms(left), right)
    raise AssertionError(op)


def observed(value):
    return {k: c for k, (_, c) in as_terms(value).items()}


def expected_of(terms):
    return {k: c for k, (_, c) in terms.items()}


# ---------------------------------------------------------------------------
# The tables: result class per (left, right); "-" is no algebra operand,
# "T" is Python's TypeError (both slots answered NotImplemented).

COLUMNS = ["Op", "Mon", "RP", "CP", "r", "c", "none", "alien"]

SUM_TABLE = """
       Op   Mon  RP   CP   r    c    none alien
Op     RP   RP   RP   CP   RP   CP   T    T
Mon    RP   RP   RP   CP   RP   CP   T    T
RP     RP   RP   RP   CP   RP   CP   T    T
CP     CP   CP   CP   CP   CP   CP   T    T
r      RP   RP   RP   CP   -    -    -    -
c      CP   CP   CP   CP   -    -    -    -
none   T    T    T    T    -    -    -    -
alien  T    T    T    T    -    -    -    -
"""

DIFFERENCE_TABLE = SUM_TABLE

PRODUCT_TABLE = """
       Op   Mon  RP   CP   r    c    none alien
Op     Mon  Mon  RP   CP   RP   CP   T    T
Mon    Mon  Mon  RP   CP   RP   CP   T    T
RP     RP   RP   RP   CP   RP   CP   T    T
CP     CP   CP   CP   CP   CP   CP   T    T
r      RP   RP   RP   CP   -    -    -    -
c      CP   CP   CP   CP   -    -    -    -
none   T    T    T    T    -    -    -    -
alien  T    T    T    T    -    -    -    -
"""

QUOTIENT_TABLE = """
       Op   Mon  RP   CP   r    c    none alien
Op     T    T    T    T    RP   CP   T    T
Mon    T    T    T    T    RP   CP   T    T
RP     T    T    T    T    RP   CP   T    T
CP     T    T    T    T    CP   CP   T    T
r      T    T    T    T    -    -    -    -
c      T    T    T    T    -    -    -    -
none   T    T    T    T    -    -    -    -
alien  T    T    T    T    -    -    -    -
"""


def cells(table):
    lines = table.strip().splitlines()
    header = lines[0].split()
    assert header == COLUMNS
    out = []
    for line in lines[1:]:
        left, *results = line.split()
        out += [(left, right, result) for right, result in zip(header, results) if result != "-"]
    return out


CASES = [
    pytest.param(family, symbol, function, left, right, result, id=f"{family}:{left}{symbol}{right}")
    for symbol, function, table in [
        ("+", lambda a, b: a + b, SUM_TABLE),
        ("-", lambda a, b: a - b, DIFFERENCE_TABLE),
        ("*", lambda a, b: a * b, PRODUCT_TABLE),
        ("/", lambda a, b: a / b, QUOTIENT_TABLE),
    ]
    for family in CLASSES
    for left, right, result in cells(table)
]


@pytest.mark.parametrize("family, symbol, function, lk, rk, result", CASES)
def test_operator_tables(family, symbol, function, lk, rk, result):
    values = operands(family)
    left, right = values[lk], values[rk]
    if result == "T":
        with pytest.raises(TypeError, match="unsupported operand"):
            function(left, right)
        return
    value = function(left, right)
    assert type(value) is CLASSES[family][result]
    if result == "Mon":
        return  # monomial products have their own tests
    assert observed(value) == expected_of(reference(family, symbol, left, right, lk, rk))
    coefficient_type = float if result == "RP" else complex
    assert all(type(c) is coefficient_type for c in value.as_dict().values())


@pytest.mark.parametrize("family", CLASSES)
@pytest.mark.parametrize("kind", ["Op", "Mon", "RP", "CP"])
def test_negation(family, kind):
    value = operands(family)[kind]
    negated = -value
    assert type(negated) is CLASSES[family]["CP" if kind == "CP" else "RP"]
    assert observed(negated) == expected_of(ref_scale(as_terms(value), -1))


POWER_EXPONENTS = [0, 1, 2, 3, True]


@pytest.mark.parametrize("family", CLASSES)
@pytest.mark.parametrize("kind", ["Op", "Mon", "RP", "CP"])
def test_power(family, kind):
    value = operands(family)[kind]
    for n in POWER_EXPONENTS:
        power = value**n
        if kind in ("Op", "Mon"):
            assert type(power) is CLASSES[family]["Mon"]
            continue
        assert type(power) is CLASSES[family][kind]
        expected = as_terms(identity(family))
        for _ in range(int(n)):
            expected = ref_product(expected, as_terms(value))
        assert observed(power) == expected_of(expected)
    assert observed(pow(value, 2, None)) == observed(value**2)


@pytest.mark.parametrize("family", CLASSES)
@pytest.mark.parametrize("kind", ["Op", "Mon", "RP", "CP"])
@pytest.mark.parametrize("expression", [
    "v ** 256", "v ** -1", "v ** 2.0", "v ** '2'", "v ** v", "2 ** v", "pow(v, 2, 5)", "v // 2", "v % 2",
    "2 / v", "+v", "abs(v)",
])
def test_refused_operations(family, kind, expression):
    v = operands(family)[kind]
    with pytest.raises(TypeError):
        eval(expression, {}, {"v": v})


# ---------------------------------------------------------------------------
# Cases the tables do not show


@pytest.fixture(params=sorted(CLASSES))
def family(request):
    return request.param


def variables(family, number=2, **kwargs):
    generate = generate_commutative_variables if family == "commutative" else generate_noncommutative_variables
    return generate("x", number, **kwargs)


def test_scalar_sum_lands_on_the_identity_of_the_operator_moment_matrix(family):
    (x,), unit = variables(family, 1, moment_matrix_id=2, return_identity=True)
    for value in (x + 1, 1 + x):
        assert type(value) is CLASSES[family]["RP"]
        assert observed(value) == {key(x**1): 1.0, key(unit): 1.0}
    assert type(x + 1j) is type(1j + x) is CLASSES[family]["CP"]
    assert observed((x + 1) - 1) == {key(x**1): 1.0}


def test_products_with_zero_are_zero_of_the_matching_class(family):
    x, y = variables(family)
    p = x + y
    for value, cls in [(x * 0, "RP"), (0 * x, "RP"), (0.0 * p, "RP"), (p * 0, "RP"), (x * 0j, "CP"),
                       (0j * (x * y), "CP"), (p * 0j, "CP"), (p / math.inf, "RP"), (x / -math.inf, "RP"),
                       (p / complex(1e300, 0), "CP")]:
        assert type(value) is CLASSES[family][cls]
        assert value.is_zero() and str(value) == "0"


def test_differences_and_negation(family):
    x, y = variables(family)
    zero = x - x
    assert type(zero) is CLASSES[family]["RP"] and zero.is_zero()
    assert (-x).as_dict() == {x**1: -1.0}
    assert (-zero).is_zero()
    assert (x + (-1) * x).is_zero()


def test_booleans_and_number_protocol_objects_are_real_scalars(family):
    x, _ = variables(family)

    class Half:
        def __float__(self):
            return 0.5

    class Rotation:
        def __complex__(self):
            return 1j

    assert observed(True + x) == observed(x + 1.0)
    assert observed(x * True) == observed(x)
    assert observed(x * Half()) == observed(x / 2)
    assert type(x * Rotation()) is CLASSES[family]["CP"]
    assert type(Rotation() - x) is CLASSES[family]["CP"]


def test_division(family):
    x, _ = variables(family)
    assert str(x / 2) == "0.5 * " + str(x)
    assert type(x / 2) is CLASSES[family]["RP"]
    infinite = (x + 1) / 0.0
    assert [c for c in infinite.as_dict().values()] == [math.inf, math.inf]
    quotient = (x + 1) / (1 + 1j)
    assert list(quotient.as_dict().values()) == [0.5 - 0.5j, 0.5 - 0.5j]


def test_real_plus_complex_stays_complex_when_imaginary_parts_cancel(family):
    x, y = variables(family)
    value = (x + y) + (1j * x - 1j * x + y)
    assert type(value) is CLASSES[family]["CP"]
    assert str(value) == f"{x} + 2 * {y}"


def test_zero_polynomial_powers(family):
    x, _ = variables(family)
    zero = x - x
    assert (zero**0).is_zero() and (zero**5).is_zero()
    assert type(zero**0) is CLASSES[family]["RP"]
    (p,), unit = variables(family, 1, moment_matrix_id=3, return_identity=True)
    assert observed((p + 1) ** 0) == {key(unit): 1.0}


def test_families_never_mix():
    (x,) = generate_commutative_variables("x", 1)
    (a,) = generate_noncommutative_variables("A", 1)
    for left, right in [(x, a), (x + 1, a), (x, a * a + 1j), (x * x, a + 1)]:
        for operation in (lambda p, q: p + q, lambda p, q: p - q, lambda p, q: p * q):
            with pytest.raises(TypeError, match="unsupported operand"):
                operation(left, right)
            with pytest.raises(TypeError, match="unsupported operand"):
                operation(right, left)


def test_operands_are_unchanged_and_results_are_new():
    x, y = generate_commutative_variables("x", 2)
    p = x + y
    text = str(p)
    for result in (p + 0, p * 1, p**1, p - 0, p / 1):
        assert result is not p
        assert str(result) == text
    assert str(p) == text


def test_augmented_assignment_uses_the_binary_slots():
    x, y = generate_commutative_variables("x", 2)
    p = x
    p += y
    p *= 2
    p -= 1
    p /= 2
    p **= 2
    assert str(p) == str(((x + y) * 2 - 1) / 2 * (((x + y) * 2 - 1) / 2))


# Failing operations raise ValueError with the operation's message unchanged.
FAILURES = [
    # scalar sums on a polynomial mixing moment matrices
    ("x + y1 + 1", "Adding a scalar to a polynomial with monomials having different moment matrix indices is "
     "ambiguous. \n                Use the dedicated identity operator instead."),
    ("1 - (x + y1)", "Adding a scalar to a polynomial with monomials having different moment matrix indices is "
     "ambiguous. \n                Use the dedicated identity operator instead."),
    ("(x + y1) - 1j", "Adding a scalar to a polynomial with monomials having different moment matrix indices is "
     "ambiguous. \n                Use the dedicated identity operator instead."),
    ("2 - (x + y1) * 1j", "Adding a scalar to a polynomial with monomials having different moment matrix indices "
     "is ambiguous. \n                Use the dedicated identity operator instead."),
    # polynomial products
    ("(x + y1) * (x + 1)", "Can't multiply a polynomial having monomials with different moment matrix indices "
     "with another \n                polynomial."),
    ("(x + 1) * (x + y1)", "Can't multiply a polynomial having monomials with different moment matrix indices "
     "with another \n                polynomial."),
    ("(x + 1) * (y1 - 2)", "Can't multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 with "
     "polynomial -2 + x_(1) with \n                    monomials having moment matrix index 1"),
    ("(x + 1) * (1j * y1)", "Can't multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 with "
     "polynomial 1i * x_(1) with \n                    monomials having moment matrix index 1"),
    # polynomial times a monomial or an operator, and the other way round
    ("(x + y1) * x", "Cannot multiply a polynomial with monomials having different moment matrix indices with an "
     "operator."),
    ("(x + 1) * y1", "Cannot multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 with "
     "operator x_(1) having moment matrix index 1."),
    ("(x + 1) * (y1 * y1)", "Cannot multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 "
     "with operator x_(1)^2 having moment matrix index 1."),
    ("(y1 * y1) * (x + 1)", "Cannot multiply polynomial 1 + x_(0) with monomials having moment matrix index 0 "
     "with operator x_(1)^2 having moment matrix index 1."),
    ("y1 * (x + 1)", "Cannot multiply operator x_(1) with moment matrix index 1 with monomial 1 with moment "
     "matrix index 0."),
    ("(A + 1) * B1", "Cannot multiply polynomial I + A(0) with monomials having moment matrix index 0 with "
     "operator A(1) having moment matrix index 1."),
    ("(A + 1) * (B1 * B1)", "Cannot multiply polynomial I + A(0) with monomials having moment matrix index 0 with "
     "operator A(1)A(1) having moment matrix index 1."),
    ("(B1 * B1) * (A + 1)", "Cannot multiply monomials from different moment matrix indices: 1 and 0"),
    ("(B1 * B1) * (1 + A * A)", "Cannot multiply monomials from different moment matrix indices: 1 and 0"),
    ("(B1 * B1) * (A * A + 2 * A)", "Cannot multiply monomials from different parties: 1 and 0"),
    ("B1 * (A - 1)", "Cannot multiply operators from different parties: 1 and 0"),
    ("(A + B1) * (A * A)", "Cannot multiply a polynomial with monomials having different moment matrix indices "
     "with an operator."),
    ("(A + B1) * (A - 1)", "Can't multiply a polynomial having monomials with different moment matrix indices with "
     "another \n                polynomial."),
    # powers
    ("(x + y1) ** 2", "Can't compute the power of a polynomial having monomials with different moment matrix "
     "indices."),
    ("(A + B1) ** 0", "Can't compute the power of a polynomial having monomials with different moment matrix "
     "indices."),
    ("(x * y + 1) ** 200", "Cannot multiply x_(0)^64x_(1)^64 with x_(0)^64x_(1)^64: the degree of the product "
     "would exceed 255."),
]


@pytest.mark.parametrize("expression, message", FAILURES, ids=[case[0] for case in FAILURES])
def test_failures(expression, message):
    (x,) = generate_commutative_variables("x", 1)
    (y1,) = generate_commutative_variables("x", 1, starting_index=1, moment_matrix_id=1)
    (y,) = generate_commutative_variables("x", 1, starting_index=1)
    (A,) = generate_noncommutative_variables("A", 1)
    (B1,) = generate_noncommutative_variables("A", 1, starting_index=1, moment_matrix_id=1)
    with pytest.raises(ValueError) as info:
        eval(expression, {}, {"x": x, "y": y, "y1": y1, "A": A, "B1": B1})
    assert str(info.value) == message


def test_sums_and_zero_scalars_never_fail_across_moment_matrices(family):
    (x,) = variables(family, 1)
    (y,) = variables(family, 1, starting_index=1, moment_matrix_id=1)
    mixed = x + y
    assert type(mixed) is CLASSES[family]["RP"]
    assert str(mixed + 0) == str(mixed) == str(0 + mixed) == str(mixed - 0.0)
    assert str(0j + mixed) == str(mixed)
    assert str(0 - mixed) == str(-mixed)
    assert type(mixed * 2 - (x - y)) is CLASSES[family]["RP"]


def test_nan_and_infinity_follow_ieee(family):
    x, y = variables(family)
    p = x * math.inf
    difference = p - p
    assert len(difference.as_dict()) == 1 and math.isnan(difference.as_dict()[x**1])
    q = (x + y) * math.nan
    assert all(math.isnan(c) for c in q.as_dict().values())
    assert len((q - q).as_dict()) == 2


def test_interrupts_during_operand_conversion_propagate(family):
    x, _ = variables(family)

    class Interrupting:
        def __float__(self):
            raise KeyboardInterrupt

    for operation in (lambda: (x + 1) + Interrupting(), lambda: Interrupting() - (x + 1),
                      lambda: (x * 1j) / Interrupting(), lambda: Interrupting() * x):
        with pytest.raises(KeyboardInterrupt):
            operation()


def test_slots_leak_nothing():
    """Success, failure and NotImplemented paths of every slot, run many times:
    the number of live Python allocations must not grow with the count. (The
    warning path is checked with the log records, where no handler keeps them.)"""
    import gc
    import sys

    (x,) = generate_commutative_variables("x", 1)
    (y1,) = generate_commutative_variables("x", 1, starting_index=1, moment_matrix_id=1)
    (a,) = generate_noncommutative_variables("A", 1)

    def exercise():
        p = x + 1
        q = p * 1j - x
        results = [p + q, 2 - q, q - 2, p * q, x * p, p**3, -q, p / 2, q / 1j, x * 0j, x == p,
                   p >= 1j, q <= x, p != 2, (x * x) * p]
        for failing in (lambda: (x + y1) + 1, lambda: (x + 1) * y1, lambda: (x + y1) ** 2):
            try:
                failing()
            except ValueError:
                pass
        for refused in (lambda: x + a, lambda: p * "s", lambda: p ** 256, lambda: 2 / p, lambda: p < 1,
                        lambda: p == "s", lambda: q >= a):
            try:
                refused()
            except TypeError:
                pass
        return results

    for _ in range(20):
        exercise()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(500):
        exercise()
    gc.collect()
    assert sys.getallocatedblocks() - before < 50


def test_numpy_scalars(family):
    """numpy's complex scalars also convert to float, dropping the imaginary
    part with a warning; they are complex scalars all the same."""
    np = pytest.importorskip("numpy")
    import warnings

    x, _ = variables(family)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for scalar in (np.complex128(1j), np.complex64(1j), np.clongdouble(1j)):
            for value in (x * scalar, scalar * x, (x + 1) * scalar, x + scalar, x - scalar, scalar - x, x / scalar):
                assert type(value) is CLASSES[family]["CP"]
            assert list((x * scalar).as_dict().values()) == [1j]
        for scalar in (np.float64(0.5), np.float32(0.5), np.int64(2), np.bool_(True), np.longdouble(0.5)):
            for value in (x * scalar, scalar * x, x + scalar, x - scalar, x / scalar):
                assert type(value) is CLASSES[family]["RP"]
        assert str(x ** np.int64(2)) == str(x * x)
