"""RewritingStrategy and the rewriting of monomials and polynomials."""

import pytest

import tessarin._accelerate as accelerate
from tessarin.polynomials import RewritingStrategy


def test_rewriting_strategy_has_two_shared_instances():
    none, greedy = getattr(RewritingStrategy, "None"), RewritingStrategy.Greedy
    assert type(none) is type(greedy) is RewritingStrategy
    assert getattr(RewritingStrategy, "None") is none and RewritingStrategy.Greedy is greedy
    assert (repr(none), repr(greedy)) == ("RewritingStrategy.None", "RewritingStrategy.Greedy")
    assert str(greedy) == repr(greedy)
    assert (int(none), int(greedy)) == (0, 1)
    # Identity equality and hash only.
    assert none == none and none != greedy
    assert hash(greedy) == object.__hash__(greedy)


def test_rewriting_strategy_placement_and_type_properties():
    assert RewritingStrategy.__module__ == "tessarin.polynomials"
    assert accelerate.polynomials.__all__ == ["RewritingStrategy", "commutative_polynomials",
                                              "noncommutative_polynomials"]
    assert RewritingStrategy.__doc__
    with pytest.raises(TypeError):
        RewritingStrategy()
    with pytest.raises(TypeError):
        type("Derived", (RewritingStrategy,), {})
    with pytest.raises(TypeError):
        RewritingStrategy.Greedy = 3
