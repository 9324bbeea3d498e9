"""A first look at tessarin: families of variables, their adjoints and identities.

Run with: python examples/variables.py
"""

from tessarin.polynomials.commutative_polynomials import generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables


def main() -> None:
    x = generate_commutative_variables("x", 3)
    print("commutative variables:", x)
    print("their conjugates:     ", [v.adjoint() for v in x])

    a, identity = generate_noncommutative_variables("A", 2, projector=True, return_identity=True)
    b = generate_noncommutative_variables("B", 2, starting_index=2, hermitian=True, moment_matrix_id=1)
    print("projectors of party 0:", a, "identity:", identity)
    print("hermitian operators of party 1:", b, "self-adjoint:", [str(v.adjoint()) for v in b])


if __name__ == "__main__":
    main()
