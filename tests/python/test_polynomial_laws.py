"""Algebraic laws that hold exactly, on small random polynomials with
integer-valued coefficients (so that every sum and product is exact)."""

from hypothesis import given, settings
from hypothesis import strategies as st

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

settings.register_profile("tessarin", max_examples=60, deadline=None)
settings.load_profile("tessarin")

COMMUTATIVE = generate_commutative_variables("x", 3, return_identity=True)
NONCOMMUTATIVE = generate_noncommutative_variables("A", 3, return_identity=True)
REAL = generate_commutative_variables("r", 3, real=True, return_identity=True)
PROJECTORS = generate_noncommutative_variables("P", 1, projector=True)


def polynomials(variables, complex_coefficients=False):
    """Sums of up to five terms c * (product of up to three variables, or their adjoints)."""
    operators, identity = variables
    factors = list(operators) + [op.adjoint() for op in operators]
    coefficient = st.integers(-4, 4)
    if complex_coefficients:
        coefficient = st.builds(complex, st.integers(-4, 4), st.integers(-4, 4))
    word = st.lists(st.sampled_from(factors), max_size=3)
    term = st.tuples(coefficient, word)

    def build(terms):
        p = identity * 0  # the zero polynomial of the family
        for c, factors_ in terms:
            monomial = identity
            for f in factors_:
                monomial = monomial * f
            p = p + c * monomial
        return p

    return st.lists(term, max_size=5).map(build)


def canon(p):
    """What equality of two polynomials means here: same class, same terms."""
    return type(p), [(str(m), m.moment_matrix_id, c) for m, c in p.as_dict().items()]


any_commutative = st.one_of(polynomials(COMMUTATIVE), polynomials(COMMUTATIVE, True))
any_noncommutative = st.one_of(polynomials(NONCOMMUTATIVE), polynomials(NONCOMMUTATIVE, True))
any_family = st.sampled_from([any_commutative, any_noncommutative])


def same_family(count):
    return any_family.flatmap(lambda family: st.tuples(*[family] * count))


@given(same_family(1))
def test_difference_with_itself_is_zero(ps):
    (p,) = ps
    assert (p - p).is_zero()
    assert (p + (-1) * p).is_zero()
    assert (p + (-p)).is_zero()


@given(same_family(2))
def test_sums_commute_and_differences_anticommute(ps):
    p, q = ps
    assert canon(p + q) == canon(q + p)
    assert canon(p - q) == canon(-(q - p))


@given(same_family(3))
def test_sums_associate_and_products_distribute(ps):
    p, q, r = ps
    assert canon((p + q) + r) == canon(p + (q + r))
    assert canon(p * (q + r)) == canon(p * q + p * r)
    assert canon((p + q) * r) == canon(p * r + q * r)


@given(same_family(3))
def test_products_associate(ps):
    p, q, r = ps
    assert canon((p * q) * r) == canon(p * (q * r))


@given(polynomials(COMMUTATIVE, True), polynomials(COMMUTATIVE))
def test_commutative_products_commute(p, q):
    assert canon(p * q) == canon(q * p)


@given(same_family(1))
def test_adjoint_is_an_involution(ps):
    (p,) = ps
    assert canon(p.adjoint().adjoint()) == canon(p)


@given(polynomials(NONCOMMUTATIVE, True), polynomials(NONCOMMUTATIVE, True))
def test_adjoint_reverses_products(p, q):
    assert canon((p * q).adjoint()) == canon(q.adjoint() * p.adjoint())


@given(polynomials(COMMUTATIVE, True), polynomials(COMMUTATIVE, True))
def test_commutative_adjoint_is_multiplicative(p, q):
    assert canon((p * q).adjoint()) == canon(p.adjoint() * q.adjoint())


@given(same_family(1), st.integers(0, 4))
def test_powers_are_repeated_products(ps, n):
    (p,) = ps
    expected = p**0
    for _ in range(n):
        expected = expected * p
    if p.is_zero():
        assert (p**n).is_zero()
    else:
        assert canon(p**n) == canon(expected)


@given(same_family(1), st.integers(-3, 3))
def test_scalar_sum_and_difference_cancel(ps, s):
    (p,) = ps
    assert canon((p + s) - s) == canon(p)
    assert canon(s - (s - p)) == canon(p)


@given(same_family(1), st.integers(1, 4))
def test_scalar_product_and_quotient(ps, s):
    (p,) = ps
    assert canon((p * s) / s) == canon(p)
    assert canon(s * p) == canon(p * s)
    assert canon((p * 1j) * -1j) == canon(p + 0j)


def monomial_values(point):
    """Every monomial of degree <= 6 in the real variables, mapped to its value at the point."""
    (r0, r1, r2), _ = REAL
    mapping = {}
    for a in range(7):
        for b in range(7 - a):
            for c in range(7 - a - b):
                mapping[r0**a * r1**b * r2**c] = point[0] ** a * point[1] ** b * point[2] ** c
    return mapping


@given(polynomials(REAL), polynomials(REAL), st.lists(st.integers(-3, 3), min_size=3, max_size=3))
def test_evaluation_is_a_ring_homomorphism(p, q, point):
    mapping = monomial_values(point)

    def evaluate(poly):
        return 0 if poly.is_zero() else poly.change_variables(mapping)

    assert evaluate(p * q) == evaluate(p) * evaluate(q)
    assert evaluate(p + q) == evaluate(p) + evaluate(q)
    assert evaluate(p - 2 * q + 3) == evaluate(p) - 2 * evaluate(q) + 3


@given(st.lists(st.sampled_from(PROJECTORS + list(NONCOMMUTATIVE[0])), min_size=1, max_size=4))
def test_projector_junctions(word):
    m = NONCOMMUTATIVE[1]
    for f in word:
        m = m * f
    p = PROJECTORS[0]
    assert str(p * p * m) == str(p * m)
    assert str(m * p * p) == str(m * p)
