"""Positions whose coefficients cancel: get_relaxation keeps them with coefficient 0, relax drops
them; one parameter of the normal-form build (keep_zero_coefficients) chooses."""

import pytest

from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables
from tessarin.relaxations import _native, get_relaxation, relax


def exports(matrices):
    return [m.as_row_col_data_format() for m in matrices]


@pytest.mark.parametrize("sparse", [{}, {"term_sparsity": "block"}])
def test_an_equality_whose_terms_cancel_keeps_or_drops_its_position(sparse):
    # A B - B A == 0 with hermitian A, B in a real relaxation: A B and B A are one moment, so the
    # 1 x 1 localising matrix holds 1 - 1 at (0, 0).
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    objective, constraints = a + b, [a * b - b * a == 0]
    kept = get_relaxation([a, b], 1, objective, operator_constraints=constraints)
    assert exports(kept.localising_moment_matrices_equalities[0]) == [{a * b: (([0], [0], [0.0]), None)}]
    # relax through the normal-form build (a moment matrix given as a (variables, level) pair).
    dropped = relax([a, b], 1, objective, operator_constraints=constraints, moment_matrices=[([a, b], 1)],
                    **sparse)
    assert exports(dropped.localising_moment_matrices_equalities[0]) == [{}]
    # The same build with the parameter set gives get_relaxation's matrices.
    matrices = [(0, 0, [[[a, b]]], [a, b])]
    if sparse:
        same, _ = _native._build_sparse_relaxation(False, False, [], matrices, objective, constraints, [], "block", 1,
                                                   False, keep_zero_coefficients=True)
    else:
        same = _native._build_relaxation(False, False, [], matrices, objective, constraints, [],
                                         keep_zero_coefficients=True)
    assert exports(same.localising_moment_matrices_equalities[0]) == exports(
        kept.localising_moment_matrices_equalities[0])


def test_keep_zero_coefficients_is_a_bool():
    a, b = generate_noncommutative_variables("A", 2, hermitian=True)
    with pytest.raises(TypeError, match="keep_zero_coefficients"):
        _native._build_relaxation(False, False, [], [(0, 0, [[[a, b]]], [a, b])], a + b, [], [],
                                  keep_zero_coefficients="yes")
