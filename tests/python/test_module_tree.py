"""The module tree of tessarin._accelerate and the properties all its classes share."""

import ctypes
import importlib
import subprocess
import sys
import textwrap

import pytest

import tessarin
import tessarin._accelerate as accelerate
from tessarin import polynomials, relaxations
from tessarin.polynomials import commutative_polynomials as cpublic
from tessarin.polynomials import noncommutative_polynomials as ncpublic

ACC = "tessarin._accelerate"
TREE = [
    # (attribute path from _accelerate, sys.modules key)
    ("polynomials", f"{ACC}.polynomials"),
    ("polynomials.commutative_polynomials", f"{ACC}.polynomials.commutative_polynomials"),
    ("polynomials.noncommutative_polynomials", f"{ACC}.polynomials.noncommutative_polynomials"),
    ("polynomials.commutative_polynomials._commutative_operators",
     f"{ACC}.polynomials.commutative_polynomials._operators"),
    ("polynomials.commutative_polynomials._commutative_monomials",
     f"{ACC}.polynomials.commutative_polynomials._monomials"),
    ("polynomials.commutative_polynomials._commutative_polynomials",
     f"{ACC}.polynomials.commutative_polynomials._polynomials"),
    ("polynomials.noncommutative_polynomials._noncommutative_operators",
     f"{ACC}.polynomials.noncommutative_polynomials._operators"),
    ("polynomials.noncommutative_polynomials._noncommutative_monomials",
     f"{ACC}.polynomials.noncommutative_polynomials._monomials"),
    ("polynomials.noncommutative_polynomials._noncommutative_polynomials",
     f"{ACC}.polynomials.noncommutative_polynomials._polynomials"),
    ("relaxations", f"{ACC}.relaxations"),
]


def _resolve(path):
    module = accelerate
    for part in path.split("."):
        module = getattr(module, part)
    return module


@pytest.mark.parametrize("path, key", TREE)
def test_each_submodule_has_its_bare_name_and_sys_modules_key(path, key):
    module = _resolve(path)
    assert module.__name__ == path.rsplit(".", 1)[-1]
    assert sys.modules[key] is module
    assert importlib.import_module(key) is module
    assert module.__doc__ == ""


def test_top_module():
    assert accelerate.__name__ == ACC
    assert accelerate.__all__ == ["polynomials", "relaxations"]
    assert accelerate.__doc__ and "compiled extension" in accelerate.__doc__
    assert accelerate.polynomials.__all__[-2:] == ["commutative_polynomials", "noncommutative_polynomials"]


def test_leaf_contents_in_registration_order():
    c = accelerate.polynomials.commutative_polynomials
    n = accelerate.polynomials.noncommutative_polynomials
    assert c.__all__ == ["_commutative_operators", "_commutative_monomials", "_commutative_polynomials"]
    assert n.__all__ == ["_noncommutative_operators", "_noncommutative_monomials", "_noncommutative_polynomials"]
    assert c._commutative_operators.__all__[:2] == ["CommutativeOperator", "generate_commutative_variables"]
    assert n._noncommutative_operators.__all__[:2] == ["NonCommutativeOperator", "generate_noncommutative_variables"]
    assert c._commutative_monomials.__all__[0] == "CommutativeMonomial"
    assert n._noncommutative_monomials.__all__[0] == "NonCommutativeMonomial"


def test_nested_import_without_further_loading():
    code = textwrap.dedent("""
        import importlib, sys
        import tessarin._accelerate as acc
        before = set(sys.modules)
        leaf = importlib.import_module("tessarin._accelerate.polynomials.noncommutative_polynomials._monomials")
        assert leaf is acc.polynomials.noncommutative_polynomials._noncommutative_monomials
        assert set(sys.modules) == before
    """)
    subprocess.run([sys.executable, "-c", code], check=True)


def test_reimport_after_removal_returns_the_same_module():
    code = textwrap.dedent("""
        import importlib, sys
        import tessarin._accelerate as first
        del sys.modules["tessarin._accelerate"]
        second = importlib.import_module("tessarin._accelerate")
        assert second is first
    """)
    subprocess.run([sys.executable, "-c", code], check=True)


def test_every_module_has_an_entry_point():
    library = ctypes.PyDLL(accelerate.__file__)
    for name in ["_accelerate", "polynomials", "commutative_polynomials", "noncommutative_polynomials",
                 "_commutative_operators", "_commutative_monomials", "_commutative_polynomials",
                 "_noncommutative_operators", "_noncommutative_monomials", "_noncommutative_polynomials",
                 "relaxations"]:
        entry = getattr(library, f"PyInit_{name}")
        entry.restype = ctypes.py_object
        expected = accelerate if name == "_accelerate" else sys.modules[
            next(key for path, key in TREE if path.rsplit(".", 1)[-1] == name)]
        assert entry() is expected


def test_sub_interpreter_import_fails():
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("no sub-interpreter support in this build")
    code = textwrap.dedent("""
        import _testcapi
        import tessarin._accelerate
        print(_testcapi.run_in_subinterp("import tessarin._accelerate"))
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "-1"
    assert "ImportError" in result.stderr


CLASSES = [
    (cpublic, "CommutativeOperator", "tessarin.polynomials.commutative_polynomials"),
    (ncpublic, "NonCommutativeOperator", "tessarin.polynomials.noncommutative_polynomials"),
    (cpublic, "CommutativeMonomial", "tessarin.polynomials.commutative_polynomials"),
    (ncpublic, "NonCommutativeMonomial", "tessarin.polynomials.noncommutative_polynomials"),
]


@pytest.mark.parametrize("public, name, module", CLASSES)
def test_class_placement_and_shared_type_properties(public, name, module):
    cls = getattr(public, name)
    assert cls.__module__ == module
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__doc__
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1


@pytest.mark.parametrize("make", [
    lambda: cpublic.generate_commutative_variables("x", 1)[0],
    lambda: ncpublic.generate_noncommutative_variables("A", 1)[0],
    lambda: cpublic.generate_commutative_variables("x", 0, return_identity=True)[1],
    lambda: ncpublic.generate_noncommutative_variables("A", 0, return_identity=True)[1],
])
def test_instances_are_immutable_without_dict_or_weakref(make):
    import weakref

    value = make()
    assert not hasattr(value, "__dict__")
    with pytest.raises(AttributeError):
        value.moment_matrix_id = 3
    with pytest.raises(AttributeError):
        value.anything = 3
    with pytest.raises(TypeError):
        weakref.ref(value)


def test_public_package_reexports_by_reported_module():
    assert cpublic.generate_commutative_variables.__module__ == "tessarin.polynomials.commutative_polynomials"
    assert ncpublic.generate_noncommutative_variables.__module__ == "tessarin.polynomials.noncommutative_polynomials"
    for public in (cpublic, ncpublic, polynomials, relaxations):
        for name in public.__all__:
            value = getattr(public, name)
            if isinstance(value, type) or callable(value):
                assert value.__module__ == public.__name__
    assert tessarin.polynomials is polynomials


@pytest.mark.parametrize("public, other, make", [
    (cpublic, ncpublic, lambda: cpublic.generate_commutative_variables("x", 1)),
    (ncpublic, cpublic, lambda: ncpublic.generate_noncommutative_variables("A", 1)),
])
def test_expression_type_holds_one_kind_and_no_scalars(public, other, make):
    kind = next(getattr(public, name) for name in public.__all__ if name.endswith("Expression"))
    foreign = next(getattr(other, name) for name in other.__all__ if name.endswith("Expression"))
    operator = make()[0]
    values = [operator, operator * operator, operator - 1, 1j * operator]
    # Operator, monomial, real and complex polynomial: all four classes of the module.
    assert {type(value).__name__ for value in values} == {
        name for name in public.__all__ if isinstance(getattr(public, name), type) and name != kind.__name__}
    assert all(isinstance(value, kind) and not isinstance(value, foreign) for value in values)
    assert not any(isinstance(scalar, kind) for scalar in (1, 1.5, 2j, True, "x", None))
    assert kind.__module__ == public.__name__ and kind.__name__ in public.__all__
    with pytest.raises(TypeError):
        kind()
    # Registered, not inherited: the algebra classes keep their own bases.
    assert all(type(value).__mro__[1:] == (object,) for value in values)


def test_relaxations_all_lists_exactly_the_specified_names():
    families = ["RealCoefficientsCommutative", "ComplexCoefficientsCommutative", "RealCoefficientsNonCommutative",
                "ComplexCoefficientsNonCommutative"]
    valued = [family.replace("Coefficients", "Valued") for family in families]
    assert accelerate.relaxations.__all__ == (
        [f"{family}Constraint" for family in families] + [f"{family}MomentMatrix" for family in valued]
        + [f"{family}SdpRelaxation" for family in valued] + ["get_relaxation"])
    # Further functions are attributes outside __all__, re-exported by the package.
    assert accelerate.relaxations.set_build_threads is relaxations.set_build_threads
    assert accelerate.relaxations.set_build_threads.__module__ == "tessarin.relaxations"
