"""Operators and the variable generators."""

import pytest

from tessarin.polynomials.commutative_polynomials import (
    CommutativeMonomial,
    CommutativeOperator,
    generate_commutative_variables,
)
from tessarin.polynomials.noncommutative_polynomials import (
    NonCommutativeMonomial,
    NonCommutativeOperator,
    generate_noncommutative_variables,
)

M64 = 2**64
K = 0xF1357AEA2E62A9C5


def reference_hash(values):
    h = 0
    for v in values:
        h = ((h + v) * K) % M64
    h = ((h << 26) | (h >> 38)) % M64
    signed = h - M64 if h >= 2**63 else h
    return -2 if signed == -1 else signed


def test_commutative_generation_and_display():
    x = generate_commutative_variables("x", 3)
    assert isinstance(x, list) and all(type(v) is CommutativeOperator for v in x)
    assert [str(v) for v in x] == ["x_(0)", "x_(1)", "x_(2)"]
    assert [repr(v) for v in x] == [str(v) for v in x]
    assert [v.moment_matrix_id for v in x] == [0, 0, 0]


def test_noncommutative_generation_and_display():
    a = generate_noncommutative_variables("A", 2, starting_index=5, moment_matrix_id=1)
    assert all(type(v) is NonCommutativeOperator for v in a)
    assert [str(v) for v in a] == ["A(5)", "A(6)"]
    assert [v.moment_matrix_id for v in a] == [1, 1]
    assert str(a[0].adjoint()) == "A(5)^\u2020"


def test_adjoint_is_an_involution_with_equal_hash(family):
    generate, _ = family
    (v,) = generate("x", 1)
    twice = v.adjoint().adjoint()
    assert str(twice) == str(v) and hash(twice) == hash(v)
    assert hash(v.adjoint()) != hash(v)
    assert str(generate_commutative_variables("x", 1)[0].adjoint()) == "x_(0)^*"


@pytest.mark.parametrize("flags", [{"projector": True}, "self-adjoint"])
def test_self_adjoint_operators(family, flags):
    generate, self_adjoint = family
    kwargs = flags if isinstance(flags, dict) else {self_adjoint: True}
    (v,) = generate("x", 1, **kwargs)
    assert str(v.adjoint()) == str(v) and hash(v.adjoint()) == hash(v)


def test_hash_values():
    (x,) = generate_commutative_variables("x", 1, starting_index=4, moment_matrix_id=2)
    assert hash(x) == reference_hash([ord("x"), 4, 0, 2])
    assert hash(x.adjoint()) == reference_hash([ord("x"), 4, 1, 2])
    (a,) = generate_noncommutative_variables("A", 1, starting_index=4, moment_matrix_id=2)
    assert hash(a) == reference_hash([4, ord("A"), 0, 2])


def test_noncommutative_labels_hash_modulo_256():
    (a,) = generate_noncommutative_variables("A", 1)
    (b,) = generate_noncommutative_variables(chr(ord("A") + 256), 1)
    assert hash(a) == hash(b)
    assert str(a) != str(b)


def test_flags_other_than_adjoint_are_invisible_in_hash_and_display(family):
    generate, self_adjoint = family
    plain = generate("x", 1)[0]
    for kwargs in ({self_adjoint: True}, {"projector": True}):
        other = generate("x", 1, **kwargs)[0]
        assert str(other) == str(plain) and hash(other) == hash(plain)


def test_non_ascii_labels_round_trip():
    (v,) = generate_noncommutative_variables("\u03b1", 1)
    assert str(v) == "\u03b1(0)"
    (s,) = generate_commutative_variables("\ud800", 1)  # a lone surrogate is still one code point
    assert str(s) == "\ud800_(0)"


@pytest.mark.parametrize("name, monomial_class, text", [
    ("commutative", CommutativeMonomial, "1"),
    ("noncommutative", NonCommutativeMonomial, "I_2"),
])
def test_return_identity(name, monomial_class, text):
    generate = generate_commutative_variables if name == "commutative" else generate_noncommutative_variables
    variables, identity = generate("x", 0, moment_matrix_id=2, return_identity=True)
    assert variables == []
    assert type(identity) is monomial_class
    assert str(identity) == text
    assert identity.moment_matrix_id == 2
    assert len(identity) == 0


def test_number_zero_gives_an_empty_list(family):
    generate, _ = family
    assert generate("x", 0) == []


def test_calls_return_new_objects(family):
    generate, _ = family
    first, second = generate("x", 1), generate("x", 1)
    assert first[0] is not second[0]
    assert hash(first[0]) == hash(second[0])


@pytest.mark.parametrize("starting_index, number, last", [(250, 6, 255), (0, 255, 254), (255, 1, 255)])
def test_index_ranges_up_to_255(family, starting_index, number, last):
    generate, _ = family
    values = generate("x", number, starting_index=starting_index)
    assert len(values) == number
    assert str(values[-1]).startswith(f"x_({last})") or str(values[-1]) == f"x({last})"


@pytest.mark.parametrize("starting_index, number", [(250, 10), (2, 255), (255, 2)])
def test_index_ranges_past_255_are_refused(family, starting_index, number):
    generate, _ = family
    with pytest.raises(ValueError, match=rf"Cannot generate {number} variables starting at index {starting_index}"):
        generate("x", number, starting_index=starting_index)
