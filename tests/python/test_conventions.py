"""Argument conversion, call-shape messages and docstring signatures."""

import inspect

import numpy as np
import pytest

from tessarin.polynomials.commutative_polynomials import CommutativeOperator, generate_commutative_variables
from tessarin.polynomials.noncommutative_polynomials import generate_noncommutative_variables

RANGE = "out of range integral type conversion attempted"


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("kwargs, error, message", [
    ({"number": "3"}, TypeError, "argument 'number': 'str' object cannot be interpreted as an integer"),
    ({"number": 2.0}, TypeError, "argument 'number': 'float' object cannot be interpreted as an integer"),
    ({"number": 300}, OverflowError, RANGE),
    ({"number": 256}, OverflowError, RANGE),
    ({"number": -1}, OverflowError, RANGE),
    ({"number": 1, "moment_matrix_id": 256}, OverflowError, RANGE),
    ({"number": 1, "starting_index": -5}, OverflowError, RANGE),
    ({"number": 10**30}, OverflowError, "Python int too large to convert to C long"),
    ({"number": 1, "label": "xy"}, ValueError, "expected a string of length 1"),
    ({"number": 1, "label": ""}, ValueError, "expected a string of length 1"),
    ({"number": 1, "label": 7}, TypeError, "argument 'label': 'int' object cannot be cast as 'str'"),
    ({"number": 1, "real": 1}, TypeError, "argument 'real': 'int' object cannot be cast as 'bool'"),
    ({"number": 1, "projector": None}, TypeError, "argument 'projector': 'NoneType' object cannot be cast as 'bool'"),
    ({"number": 1, "return_identity": np.int64(1)}, TypeError,
     "argument 'return_identity': 'int64' object cannot be cast as 'bool'"),
])
def test_argument_conversion_errors(kwargs, error, message):
    kwargs.setdefault("label", "x")
    with pytest.raises(error) as info:
        generate_commutative_variables(**kwargs)
    assert str(info.value) == message
    if error is TypeError and message.startswith("argument"):
        assert isinstance(info.value.__cause__, TypeError)
        assert message.endswith(str(info.value.__cause__))
    else:
        assert info.value.__cause__ is None


def test_integer_protocol_and_subclasses_are_accepted():
    class Label(str):
        pass

    x = generate_commutative_variables(Label("x"), Index(2), starting_index=True)
    assert [str(v) for v in x] == ["x_(1)", "x_(2)"]


@pytest.mark.parametrize("flag", [np.bool_(True), np.True_])
def test_numpy_booleans_are_flags(flag):
    (x,) = generate_commutative_variables("x", 1, real=flag)
    assert str(x.adjoint()) == "x_(0)"
    (y,) = generate_commutative_variables("y", 1, real=np.bool_(False))
    assert str(y.adjoint()) == "y_(0)^*"


def test_numpy_lookalike_without_truth_slot_is_refused():
    fake = type("bool_", (), {"__module__": "numpy"})
    with pytest.raises(TypeError) as info:
        generate_commutative_variables("x", 1, real=fake())
    assert str(info.value) == "argument 'real': object of type 'bool_' does not define a '__bool__' conversion"


GENERATE = "generate_commutative_variables()"


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, f"{GENERATE} missing 2 required positional arguments: 'label' and 'number'"),
    (("x",), {}, f"{GENERATE} missing 1 required positional argument: 'number'"),
    (("x", 1, 2), {}, f"{GENERATE} takes 2 positional arguments but 3 were given"),
    (("x", 1), {"colour": 1}, f"{GENERATE} got an unexpected keyword argument 'colour'"),
    (("x", 1), {"hermitian": True}, f"{GENERATE} got an unexpected keyword argument 'hermitian'"),
    (("x",), {"label": "y", "number": 1}, f"{GENERATE} got multiple values for argument 'label'"),
])
def test_call_shape_messages(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        generate_commutative_variables(*args, **kwargs)
    assert str(info.value) == message


def test_method_call_shapes_and_foreign_self():
    (x,) = generate_commutative_variables("x", 1)
    with pytest.raises(TypeError, match=r"^CommutativeOperator\.adjoint\(\) takes 0 positional arguments but 1 was given$"):
        x.adjoint(1)
    with pytest.raises(TypeError, match=r"^CommutativeOperator\.adjoint\(\) got an unexpected keyword argument 'x'$"):
        x.adjoint(x=1)
    with pytest.raises(TypeError, match=r"^'int' object cannot be cast as 'CommutativeOperator'$"):
        CommutativeOperator.adjoint(5)
    (a,) = generate_noncommutative_variables("A", 1)
    with pytest.raises(TypeError, match=r"^'NonCommutativeOperator' object cannot be cast as 'CommutativeOperator'$"):
        CommutativeOperator.adjoint(a)


@pytest.mark.parametrize("function, line", [
    (generate_commutative_variables,
     "generate_commutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, real=False, "
     "projector=False, return_identity=False)"),
    (generate_noncommutative_variables,
     "generate_noncommutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, hermitian=False, "
     "projector=False, return_identity=False)"),
])
def test_function_signatures(function, line):
    name = function.__name__
    assert name + function.__text_signature__ == line.replace("(label", "(label", 1)
    parameters = inspect.signature(function).parameters
    assert [p.kind for p in parameters.values()][:2] == [inspect.Parameter.POSITIONAL_OR_KEYWORD] * 2
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in list(parameters.values())[2:])
    assert not function.__doc__.startswith(name)


def test_method_signature_and_doc():
    assert CommutativeOperator.adjoint.__text_signature__ == "($self)"
    assert CommutativeOperator.adjoint.__doc__ == "Return the complex conjugate of this operator."
    assert str(inspect.signature(CommutativeOperator.adjoint)) == "(self, /)"
    (x,) = generate_commutative_variables("x", 1)
    assert str(inspect.signature(x.adjoint)) == "()"
