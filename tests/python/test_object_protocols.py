"""Pickling, copying, sizes, summary reprs and re-import of the extension's values."""

import copy
import multiprocessing
import pickle
import random
import subprocess
import sys

import pytest

from tessarin.polynomials import RewritingStrategy
from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import get_relaxation


def sample_values():
    """One value of every class: operators, monomials, polynomials, constraints,
    moment matrices and relaxations of both families, real and complex."""
    values = {}
    x = generate_commutative_variables("x", 2, real=True)
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    b = generate_noncommutative_variables("B", 1, projector=True, starting_index=2)
    for name, ops, rules in (
        ("commutative", x, {}),
        ("noncommutative", a + b, {b[0] * a[0]: a[0] * b[0]}),
    ):
        p, q = ops[0], ops[1]
        monomial = p * q * p
        real = 2.5 * monomial - q + 1
        complex_ = (1 - 2j) * monomial + 1j * q.adjoint() * q
        values[f"{name} operator"] = p
        values[f"{name} adjoint operator"] = p.adjoint() if name == "noncommutative" else q
        values[f"{name} monomial"] = monomial
        values[f"{name} real polynomial"] = real
        values[f"{name} complex polynomial"] = complex_
        values[f"{name} real constraint"] = real >= 0
        values[f"{name} complex constraint"] = complex_ == 1j
        relaxation = get_relaxation(
            ops, 2, p * q + q * p, substitutions=rules, operator_constraints=[p >= 0.5],
            moment_constraints=[q * q >= 0.25],
        )
        values[f"{name} real relaxation"] = relaxation
        values[f"{name} real moment matrix"] = relaxation.moment_matrices[0]
        hermitian_objective = p * q + q.adjoint() * p.adjoint() + 0 * (1j * monomial)
        complex_relaxation = get_relaxation(ops, 1, hermitian_objective + 0j * p)
        values[f"{name} complex relaxation"] = complex_relaxation
        values[f"{name} complex moment matrix"] = complex_relaxation.moment_matrices[0]
    values["greedy strategy"] = RewritingStrategy.Greedy
    values["no strategy"] = getattr(RewritingStrategy, "None")
    return values


VALUES = sample_values()


def matrix_view(matrix):
    return {str(key): value for key, value in matrix.as_row_col_data_format().items()}


def relaxation_view(relaxation):
    """What a relaxation exposes, as plain comparable data."""
    def texts(mapping):
        return {k: [str(v) for v in values] for k, values in mapping.items()}

    return (
        type(relaxation), relaxation.is_real, str(relaxation.objective),
        texts(relaxation.generating_sets), texts(relaxation.equalities), texts(relaxation.inequalities),
        [(str(p), v) for p, v in relaxation.moment_equalities],
        [(str(p), v) for p, v in relaxation.moment_inequalities],
        {k: matrix_view(m) for k, m in relaxation.moment_matrices.items()},
        {k: [matrix_view(m) for m in ms] for k, ms in relaxation.localising_moment_matrices_inequalities.items()},
        {k: [matrix_view(m) for m in ms] for k, ms in relaxation.localising_moment_matrices_equalities.items()},
    )


def view(value):
    """A comparable picture of a value: its text, hash or contents."""
    name = type(value).__name__
    if name.endswith("SdpRelaxation"):
        return relaxation_view(value)
    if name.endswith("MomentMatrix"):
        return (type(value), value.size, matrix_view(value))
    if name.endswith("Polynomial"):
        return (type(value), str(value), value.as_dict())
    if name.endswith("Constraint"):
        return (type(value), str(value), value.is_equality)
    if isinstance(value, RewritingStrategy):
        return repr(value)
    return (type(value), str(value), hash(value))


@pytest.mark.parametrize("name", sorted(VALUES))
def test_pickle_round_trips_keep_value_text_and_hash(name):
    value = VALUES[name]
    for protocol in (2, pickle.HIGHEST_PROTOCOL):
        back = pickle.loads(pickle.dumps(value, protocol=protocol))
        assert type(back) is type(value)
        assert view(back) == view(value)
        if isinstance(value, RewritingStrategy):
            assert back is value


def test_unpickled_relaxation_rewrites_like_the_original():
    relaxation = VALUES["noncommutative real relaxation"]
    back = pickle.loads(pickle.dumps(relaxation))
    b0 = generate_noncommutative_variables("B", 1, projector=True, starting_index=2)[0]
    a0 = generate_noncommutative_variables("A", 1, hermitian=True)[0]
    assert str(back.rewrite(b0 * a0)) == str(relaxation.rewrite(b0 * a0)) == "A(0)B(2)"


def test_nan_and_signed_zero_coefficients_survive():
    x = generate_noncommutative_variables("A", 1)[0]
    p = float("nan") * x - 0.0 * x.adjoint() * x + 1
    back = pickle.loads(pickle.dumps(p))
    assert str(back) == str(p)


@pytest.mark.parametrize("name", sorted(VALUES))
def test_copies_of_immutable_values_are_the_values(name):
    value = VALUES[name]
    assert copy.copy(value) is value
    assert copy.deepcopy(value) is value
    assert copy.deepcopy([value, value]) == [value, value]


def test_sizeof_counts_owned_memory():
    x = generate_commutative_variables("x", 8)
    small = x[0] + 1
    large = sum(x[1:], x[0] + 1) ** 4
    assert sys.getsizeof(large) > sys.getsizeof(small) + 40 * len(large.as_dict())
    relaxation = VALUES["noncommutative real relaxation"]
    matrix = relaxation.moment_matrices[0]
    # Every cell of the matrix is a 32-bit row and column at least.
    assert sys.getsizeof(matrix) >= 8 * matrix.size**2
    assert sys.getsizeof(relaxation) > sys.getsizeof(matrix)
    assert sys.getsizeof(x[0]) == type(x[0]).__basicsize__


def test_summary_reprs_of_matrices_and_relaxations():
    a = generate_noncommutative_variables("A", 2, hermitian=True)
    relaxation = get_relaxation(a, 1, a[0] + a[1], operator_constraints=[a[0] >= 0, a[1] == 0])
    # {I, A0, A1, A0A0, A0A1, A1A1}: A1A0 is the adjoint of A0A1.
    assert repr(relaxation.moment_matrices[0]) == "<RealValuedNonCommutativeMomentMatrix: size 3, 6 moments>"
    assert repr(relaxation) == (
        "<RealValuedNonCommutativeSdpRelaxation: moment matrix sizes {0: 3}, 6 moments, 1 operator equality, "
        "1 operator inequality, 1 moment equality, 0 moment inequalities>"
    )


DAMAGED_DATA = [b"", b"TSR", b"not tessarin", b"TSR\x09\x05", b"TSR\x01\xff", b"TSR\x01\x05\xff\xff\xff\xff\x0f"]


@pytest.mark.parametrize("data", DAMAGED_DATA)
def test_malformed_data_is_a_value_error(data):
    cls = type(VALUES["noncommutative real polynomial"])
    with pytest.raises(ValueError):
        cls._from_bytes(data)


def test_data_of_another_class_is_refused():
    data = pickle.dumps(VALUES["commutative monomial"])
    with pytest.raises(ValueError, match="The data holds a CommutativeMonomial, not a NonCommutativeMonomial"):
        type(VALUES["noncommutative monomial"])._from_bytes(VALUES["commutative monomial"].__reduce__()[1][0])
    assert pickle.loads(data) == VALUES["commutative monomial"]
    with pytest.raises(TypeError):
        type(VALUES["commutative monomial"])._from_bytes("text")


def test_fuzzed_pickles_fail_cleanly():
    rng = random.Random(2024)
    for name in ("noncommutative complex relaxation", "commutative real relaxation", "noncommutative real polynomial"):
        value = VALUES[name]
        restore, (data,) = value.__reduce__()
        for _ in range(300):
            damaged = bytearray(data)
            for _ in range(rng.randint(1, 4)):
                damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            if rng.random() < 0.3:
                del damaged[rng.randrange(len(damaged)):]
            try:
                back = restore(bytes(damaged))
            except ValueError:
                continue
            assert type(back) is type(value)
            repr(back)


def describe_remotely(value):
    return view(value)


def test_values_cross_process_boundaries_with_spawn():
    names = ["noncommutative real relaxation", "commutative complex relaxation", "noncommutative complex polynomial",
             "commutative real constraint", "noncommutative operator", "greedy strategy"]
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        remote = pool.map(describe_remotely, [VALUES[name] for name in names])
    for name, seen in zip(names, remote):
        assert seen == view(VALUES[name])


def test_import_after_clearing_sys_modules():
    code = (
        "import sys, tessarin, tessarin.relaxations\n"
        "from tessarin.polynomials.commutative_polynomials import generate_commutative_variables as g1\n"
        "for name in [n for n in sys.modules if n == 'tessarin' or n.startswith('tessarin.')]:\n"
        "    del sys.modules[name]\n"
        "import tessarin\n"
        "from tessarin.relaxations import get_relaxation\n"
        "from tessarin.polynomials.commutative_polynomials import generate_commutative_variables as g2\n"
        "assert g1 is g2\n"
        "x = g2('x', 1, real=True)\n"
        "print(get_relaxation(x, 1, x[0]).moment_matrices[0].size)\n"
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "2"
