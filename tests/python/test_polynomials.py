"""The polynomial classes: text form, inspection, change_variables, class
properties and the log records of the scalar sum."""

import gc
import inspect
import math
import subprocess
import sys
import textwrap
import weakref

import pytest
import support
from support import Value

from tessarin.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsCommutativePolynomial,
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial,
    NonCommutativeMonomial,
    RealCoefficientsNonCommutativePolynomial,
    generate_noncommutative_variables,
)

POLYNOMIAL_CLASSES = [
    RealCoefficientsCommutativePolynomial,
    ComplexCoefficientsCommutativePolynomial,
    RealCoefficientsNonCommutativePolynomial,
    ComplexCoefficientsNonCommutativePolynomial,
]

(x, y), I0 = generate_commutative_variables("x", 2, return_identity=True)
(y1,), I1 = generate_commutative_variables("y", 1, moment_matrix_id=1, return_identity=True)
(r,) = generate_commutative_variables("r", 1, real=True)
(A, B), J0 = generate_noncommutative_variables("A", 2, return_identity=True)
(H,) = generate_noncommutative_variables("H", 1, hermitian=True)


def sample(cls):
    """A non-zero polynomial of the class."""
    commutative = cls in (RealCoefficientsCommutativePolynomial, ComplexCoefficientsCommutativePolynomial)
    p = (2 * x - y + 1) if commutative else (2 * A - B * A + 1)
    return p * 1j if cls in (ComplexCoefficientsCommutativePolynomial, ComplexCoefficientsNonCommutativePolynomial) else p


# ---------------------------------------------------------------------------
# Text form


@pytest.mark.parametrize("value, text", [
    (x - x, "0"),
    (1 + 2 * x - y, "1 + 2 * x_(0) - x_(1)"),
    (-(x**1), "-x_(0)"),
    (-1j * x, "-1i * x_(0)"),
    ((1 - 2j) * x, "(1-2i) * x_(0)"),
    ((-1 - 2j) * x, "(-1-2i) * x_(0)"),
    (x * -2j + y * 3j, "-2i * x_(0) + 3i * x_(1)"),
    (y * -2j - 1j, "-1i - 2i * x_(1)"),
    (x + 2j + 1, "1+2i + x_(0)"),
    (x - 2j, "-2i + x_(0)"),
    (x - 3 + 0j, "-3 + x_(0)"),
    (0.5 * x + 1e-10 * y, "0.5 * x_(0) + 0.0000000001 * x_(1)"),
    (x * math.nan + y, "NaN * x_(0) + x_(1)"),
    (y * math.nan - x, "-x_(0) + NaN * x_(1)"),
    (x * -math.inf, "-inf * x_(0)"),
    (x * x * y - y, "x_(0)^2x_(1) - x_(1)"),
    (3 * J0 + 0 * A, "3 * I"),
    (J0 + A, "I + A(0)"),
    (A - 1, "-I + A(0)"),
    (A * 1j - 1j, "-1i * I + 1i * A(0)"),
    ((1 + 1j) * (A * B) - B, "(1+1i) * A(0)A(1) - A(1)"),
    (A.adjoint() * 2 + A, "A(0) + 2 * A(0)^\u2020"),
])
def test_text_form(value, text):
    assert str(value) == repr(value) == text


def test_complex_with_zero_imaginary_parts_prints_like_real():
    for real in (1 + 2 * x - y, x * -0.5 + 3, A - B * 2 + 1, 2 * J0):
        assert str(real + 0j) == str(real * (1 + 0j)) == str(real)


# ---------------------------------------------------------------------------
# Inspection


def test_chop_real():
    p = x * 1e-10 + y * 1.0000000001e-10 + x * y * -1e-10 + x * x * math.nan + 1
    assert str(p.chop()) == "1 + 0.00000000010000000001 * x_(1)"
    assert str(p.chop(delta=1)) == "0"
    assert str(p.chop(0.5)) == "1"
    assert p.chop(math.nan).is_zero()
    assert type(p.chop()) is RealCoefficientsCommutativePolynomial


def test_chop_complex():
    # the modulus is the hypotenuse: NaN with a finite part goes, NaN with an
    # infinite part stays
    p = x * (1e-12 + 5j) + y * (1e-11 + 1e-11j) + x * x * complex(math.nan, 1e-12) - 1j
    p = p + y * y * complex(math.nan, math.inf)
    chopped = p.chop()
    assert type(chopped) is ComplexCoefficientsCommutativePolynomial
    assert str(chopped) == "-1i + 5i * x_(0) + (NaN+infi) * x_(1)^2"
    assert list(chopped.as_dict().values())[:2] == [-1j, 5j]
    assert (A * (1e-11 + 1e-11j)).chop().is_zero()
    assert not (A * (1e-11 + 1e-11j)).chop(1e-12).is_zero()


@pytest.mark.parametrize("cls", POLYNOMIAL_CLASSES)
@pytest.mark.parametrize("method", ["chop", "is_zero"])
def test_delta_must_be_a_real_scalar(cls, method):
    p = sample(cls)
    with pytest.raises(TypeError) as info:
        getattr(p, method)("0.1")
    assert str(info.value) == "argument 'delta': must be real number, not str"
    assert isinstance(info.value.__cause__, TypeError)
    with pytest.raises(TypeError, match="^argument 'delta': "):
        getattr(p, method)(delta=1j)
    with pytest.raises(TypeError, match=rf"^{cls.__name__}\.{method}\(\) got an unexpected keyword argument 'd'$"):
        getattr(p, method)(d=1)
    with pytest.raises(TypeError, match=rf"^{cls.__name__}\.{method}\(\) takes from 0 to 1 positional arguments"):
        getattr(p, method)(1, 2)


def test_is_zero():
    underflow = (x * 1e-200) * 1e-200  # keeps its term with the coefficient 0.0
    assert underflow.as_dict() == {x**1: 0.0}
    assert not underflow.is_zero() and not underflow.is_zero(None)
    assert underflow.is_zero(0.0) and underflow.is_zero(delta=0)
    assert (x - x).is_zero() and (x - x).is_zero(1.0)
    assert not (x + 1).is_zero(0.5) and (x + 1).is_zero(1)
    assert ((x + 1) * 1e-12j).is_zero(1e-10) and not ((x + 1) * 1e-12j).is_zero()


def test_degree():
    assert (x - x).degree() == 0
    assert (x * 0 + 5).degree() == 0
    assert (x * x * y + x).degree() == 3
    assert (A * B * A - 1j).degree() == 3
    assert (x**255 + 1).degree() == 255
    assert type((x + 1).degree()) is int


def test_adjoint():
    real = 2 * r * r - r + 3
    assert str(real.adjoint()) == str(real)
    assert list((x * (1 + 2j)).adjoint().as_dict().values()) == [1 - 2j]
    assert str((x * (1 + 2j)).adjoint()) == "(1-2i) * x_(0)^*"
    p = (1 + 2j) * (A * B.adjoint()) + H * A + 2
    assert str(p.adjoint()) == "2 * I + A(0)^\u2020H(0) + (1-2i) * A(1)A(0)^\u2020"
    assert type(p.adjoint()) is ComplexCoefficientsNonCommutativePolynomial
    assert str(p.adjoint().adjoint()) == str(p)
    assert (x - x).adjoint().is_zero()


def test_as_dict():
    p = 3 * y - x * y + 1.5
    d = p.as_dict()
    assert [str(k) for k in d] == ["1", "x_(0)x_(1)", "x_(1)"]
    assert all(type(k) is CommutativeMonomial for k in d)
    assert list(d.values()) == [1.5, -1.0, 3.0] and all(type(v) is float for v in d.values())
    c = (A * B) * 1j + A
    assert [str(k) for k in c.as_dict()] == ["A(0)", "A(0)A(1)"]
    assert all(type(k) is NonCommutativeMonomial for k in c.as_dict())
    assert list(c.as_dict().values()) == [1 + 0j, 1j] and all(type(v) is complex for v in c.as_dict().values())
    assert (x - x).as_dict() == {}
    assert p.as_dict() is not d


def test_by_moment_matrix_id():
    p = x + 1 + y1
    groups = p.by_moment_matrix_id()
    assert list(groups) == [0, 1]
    assert str(groups[0]) == "1 + x_(0)" and str(groups[1]) == "y_(0)"
    assert all(type(g) is RealCoefficientsCommutativePolynomial for g in groups.values())
    (b3,) = generate_noncommutative_variables("B", 1, moment_matrix_id=3)
    c = (A + b3 * b3) * 1j
    assert {k: str(v) for k, v in c.by_moment_matrix_id().items()} == {0: "1i * A(0)", 3: "1i * B(0)B(0)"}
    assert type(c.by_moment_matrix_id()[3]) is ComplexCoefficientsNonCommutativePolynomial
    assert (x - x).by_moment_matrix_id() == {}


@pytest.mark.parametrize("cls, real", list(zip(POLYNOMIAL_CLASSES, [True, False, True, False])))
def test_is_real(cls, real):
    p = sample(cls)
    assert type(p) is cls
    assert p.is_real is real
    with pytest.raises(AttributeError):
        p.is_real = not real


# ---------------------------------------------------------------------------
# Class properties

SIGNATURES = {
    "chop": "($self, delta=1e-10)",
    "degree": "($self)",
    "adjoint": "($self)",
    "is_zero": "($self, delta=None)",
    "as_dict": "($self)",
    "by_moment_matrix_id": "($self)",
    "change_variables": "($self, mapping)",
}


@pytest.mark.parametrize("cls", POLYNOMIAL_CLASSES)
def test_class_properties(cls):
    family = "noncommutative" if "NonCommutative" in cls.__name__ else "commutative"
    assert cls.__module__ == f"tessarin.polynomials.{family}_polynomials"
    assert cls.__doc__
    assert cls.__hash__ is None
    p = sample(cls)
    with pytest.raises(TypeError, match="unhashable"):
        hash(p)
    with pytest.raises(TypeError):
        {p}
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    assert not hasattr(p, "__dict__")
    with pytest.raises(AttributeError):
        p.anything = 1
    with pytest.raises(TypeError):
        weakref.ref(p)
    for name, signature in SIGNATURES.items():
        method = getattr(cls, name)
        assert method.__text_signature__ == signature
        assert method.__doc__ and not method.__doc__.startswith(name)
        inspect.signature(getattr(p, name))
    with pytest.raises(TypeError, match=rf"^'int' object cannot be cast as '{cls.__name__}'$"):
        cls.degree(5)


def test_docstrings_that_differ_between_classes():
    assert RealCoefficientsCommutativePolynomial.adjoint.__doc__ == "Return the complex conjugate of this polynomial."
    assert ComplexCoefficientsNonCommutativePolynomial.adjoint.__doc__ == (
        "Return the adjoint (Hermitian conjugate) of this polynomial.")
    assert "conj" in RealCoefficientsNonCommutativePolynomial.change_variables.__doc__
    assert "RealCoefficientsCommutativePolynomial" in ComplexCoefficientsCommutativePolynomial.change_variables.__doc__
    assert "complex" in RealCoefficientsCommutativePolynomial.__doc__.lower()


def test_placement_in_leaf_modules():
    import tessarin._accelerate as accelerate

    c = accelerate.polynomials.commutative_polynomials._commutative_polynomials
    n = accelerate.polynomials.noncommutative_polynomials._noncommutative_polynomials
    assert c.__all__ == ["RealCoefficientsCommutativePolynomial", "ComplexCoefficientsCommutativePolynomial"]
    assert n.__all__ == ["RealCoefficientsNonCommutativePolynomial", "ComplexCoefficientsNonCommutativePolynomial"]


# ---------------------------------------------------------------------------
# change_variables


def test_change_variables_order_and_operands():
    a, b = Value("a"), Value("b")
    result = (2 * x + 3).change_variables({x: a, I0: b})
    assert result.text == "(b * 3.0) + (a * 2.0)"
    assert b.log == [("mul", 3.0)] and type(b.log[0][1]) is float
    complex_result = (2 * x + 3 + 0j).change_variables({x: Value("a"), I0: Value("b")})
    assert complex_result.text == "(b * (3+0j)) + (a * (2+0j))"


def test_change_variables_single_term_and_numbers():
    v = Value("v")
    assert (A * B * 5).change_variables({A * B: v}).text == "(v * 5.0)"
    assert (2 * x * y + 3 * y - 1).change_variables({x * y: 10, y: 100, I0: 1000}) == 20 + 300 - 1000
    assert (A - B * 1j).change_variables({A: 2, B: 3}) == 2 - 3j
    # the identity of the polynomial's own moment matrix is the constant's key
    (z,), unit = generate_commutative_variables("z", 1, moment_matrix_id=4, return_identity=True)
    assert (z + 1).change_variables({z: 1, unit: 5}) == 6.0
    with pytest.raises(ValueError, match=r"^Couldn't find monomial 1 in the provided mapping\.$"):
        (z + 1).change_variables({z: 1, I0: 5})


def test_change_variables_keys_by_hash_and_equality():
    # An operator hashes like its monomial, and == between algebra objects
    # builds a (true) constraint, so operators serve as keys of monomials.
    assert (3 * A).change_variables({A: 2}) == 6.0
    zero_coefficient = (x * 1e-200) * 1e-200
    v = Value("v")
    assert zero_coefficient.change_variables({x: v}).text == "(v * 0.0)"


def test_change_variables_refusals():
    with pytest.raises(TypeError) as info:
        (x + 1).change_variables([(x, 1)])
    assert str(info.value) == "argument 'mapping': 'list' object cannot be cast as 'dict'"
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'mapping'"):
        (x + 1).change_variables()
    with pytest.raises(ValueError, match=r"^Can't replace the Zero polynomial\.$"):
        (x - x).change_variables({})
    with pytest.raises(ValueError, match=r"^Can't replace the Zero polynomial\.$"):
        ((A - A) * 1j).change_variables({A: 1})
    with pytest.raises(ValueError, match=r"^Couldn't find monomial A\(0\)A\(1\) in the provided mapping\.$"):
        (A * B + A).change_variables({A: 1, B * A: 2})


def test_dict_subclass_item_methods_are_not_called():
    class Mapping(dict):
        def __getitem__(self, key):
            raise AssertionError("__getitem__ called")

        def __missing__(self, key):
            raise AssertionError("__missing__ called")

        get = __getitem__

    assert (x + 2 * y).change_variables(Mapping({x: 1, y: 10})) == 21.0
    with pytest.raises(ValueError, match="Couldn't find monomial x_\\(1\\)"):
        (x + 2 * y).change_variables(Mapping({x: 1}))


def test_first_failure_wins_and_every_term_is_still_evaluated():
    # terms in order: 1, x_(0), x_(0)x_(1), x_(1)
    p = 1 + x + 2 * y + x * y
    late = Value("late", fail_mul=RuntimeError("late mul"))
    last = Value("last")
    with pytest.raises(ValueError, match=r"^Couldn't find monomial x_\(0\) in the provided mapping\.$"):
        p.change_variables({I0: Value("one"), y: late, x * y: last})
    assert late.log == [("mul", 2.0)] and last.log == [("mul", 1.0)]

    boom = ZeroDivisionError("mul failed")
    first = Value("first", fail_mul=boom)
    with pytest.raises(ZeroDivisionError) as info:
        p.change_variables({I0: Value("one"), x: first, y: Value("y")})  # x_(0)x_(1) missing later
    assert info.value is boom

    adding = Value("adding", fail_add=LookupError("add failed"))
    after = Value("after")
    with pytest.raises(LookupError, match="^add failed$"):
        p.change_variables({I0: adding, x: Value("x"), y: Value("y", fail_mul=OSError()), x * y: after})
    assert after.log == [("mul", 1.0)]


class Key:
    """A dictionary key that collides with a monomial's hash and raises on demand."""

    def __init__(self, target, fail_eq=False, fail_hash=False):
        self.target, self.fail_eq, self.fail_hash = target, fail_eq, fail_hash

    def __hash__(self):
        if self.fail_hash:
            raise KeyError("hash failed")
        return hash(self.target)

    def __eq__(self, other):
        if self.fail_eq:
            raise ArithmeticError("eq failed")
        return True


def test_lookup_exceptions_pass_through():
    p = x + 2 * y
    with pytest.raises(ArithmeticError, match="^eq failed$"):
        p.change_variables({Key(x, fail_eq=True): 1, y: 2})
    # A colliding key that answers True is a match.
    assert p.change_variables({Key(x): 5, y: 1}) == 7.0
    # Stored keys are not hashed again by a lookup.
    key = Key(y)
    mapping = {x: 1, key: 3}
    key.fail_hash = True
    assert p.change_variables(mapping) == 7.0
    # An error of a lookup is kept like any other first failure.
    after = Value("after")
    with pytest.raises(ArithmeticError):
        (x + 2 * y).change_variables({Key(x, fail_eq=True): 1, y: after})
    assert after.log == [("mul", 2.0)]


def test_change_variables_leaks_nothing():
    p = 1 + x + 2 * y + x * y
    values = [Value(str(i)) for i in range(4)]
    mapping = {I0: values[0], x: values[1], y: values[2], x * y: values[3]}
    failing = dict(mapping)
    failing[x * y] = Value("f", fail_mul=RuntimeError)  # a fresh exception (and traceback) per raise
    del failing[y]
    for _ in range(3):
        p.change_variables(mapping)
        with pytest.raises(RuntimeError):
            p.change_variables(failing)
    gc.collect()
    before = [sys.getrefcount(v) for v in values] + [sys.getrefcount(failing[x * y]), sys.getrefcount(mapping)]
    for _ in range(50):
        p.change_variables(mapping)
        with pytest.raises(RuntimeError):
            p.change_variables(failing)
    gc.collect()
    after = [sys.getrefcount(v) for v in values] + [sys.getrefcount(failing[x * y]), sys.getrefcount(mapping)]
    assert after == before


# ---------------------------------------------------------------------------
# Log records. The bridge caches the enabled status of a logger per (target,
# level) on first use, so each check runs in a fresh interpreter whose logging
# is configured before the first record.

LOG_SETUP = """
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
(x, y) = generate_commutative_variables("x", 2)
(a,) = generate_noncommutative_variables("A", 1)
"""
LOGGERS = ("tessarin.polynomials.polynomial", "tessarin.polynomials.utils.merge_btreemaps")


def run_logged(code):
    return support.run_logged(code, setup=LOG_SETUP, loggers=LOGGERS)


WARNING = "{} was added to a zero polynomial, its moment matrix index has been set to 0."


@pytest.mark.parametrize("expression, shown", [
    ("(x - x) + 3.5", "3.5"),
    ("3.5 + (x - x)", "3.5"),
    ("(x - x) - 2", "-2"),
    ("2 - (x - x)", "2"),
    ("2 - (x - x) * 1j", "-2+0i"),
    ("2j - (x - x)", "0+2i"),
    ("(x - x) + (1 - 2j)", "1-2i"),
    ("(x - x) * 1j - 2j", "-0-2i"),
    ("(a - a) + 0.1", "0.1"),
])
def test_scalar_sum_on_zero_warns(expression, shown):
    records = run_logged(f"value = {expression}\nassert str(value) != '0'\n")
    assert records == [("tessarin.polynomials.polynomial", 30, WARNING.format(shown))]


def test_trace_records_never_reach_python():
    # Key collisions of the merge are traced, below the bridge's threshold.
    records = run_logged("(x + y) + (x - y); (a + 1) - (a + 2); (x - x) + 0")
    assert records == []


def test_disabled_logger_gets_no_record():
    records = run_logged("""
        logging.getLogger("tessarin.polynomials.polynomial").setLevel(40)
        (x - x) + 1
    """)
    assert records == []


def test_warning_path_leaks_nothing():
    code = textwrap.dedent("""
        import gc, logging, sys
        from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
        seen = []
        class Count(logging.Handler):
            def emit(self, record):
                seen.append(1)
        logger = logging.getLogger("tessarin.polynomials.polynomial")
        logger.addHandler(Count())
        logger.propagate = False
        (x,) = generate_commutative_variables("x", 1)
        zero = x - x
        def run(n):
            for _ in range(n):
                zero + 1
                1j - zero
            seen.clear()
            gc.collect()
        run(20)
        before = sys.getallocatedblocks()
        run(2000)
        print(sys.getallocatedblocks() - before)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    # A leak of one block per operation would show thousands; allocator and
    # logging caches account for a few dozen.
    assert int(result.stdout) < 500
