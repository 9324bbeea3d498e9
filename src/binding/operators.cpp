// operators.cpp: the classes CommutativeOperator and NonCommutativeOperator and
// the variable generators.
#include <string>

#include "args.hpp"
#include "arithmetic.hpp"
#include "constraints.hpp"
#include "module_tree.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

// operator_methods picks one of the two docstrings by Family<Op>::commutative, so commutative
// operators document a complex conjugate.
constexpr const char* kAdjointConjugateDoc = "adjoint($self)\n--\n\nReturn the complex conjugate of this operator.";
constexpr const char* kAdjointHermitianDoc =
    "adjoint($self)\n--\n\nReturn the adjoint (Hermitian conjugate) of this operator.";

template <typename Op>
PyObject* operator_adjoint(PyObject* self, PyObject* const*) {
    // The adjoint is computed in the core and wrapped as a new Python object.
    return wrap(value_of<Op>(self).adjoint());
}

template <typename Op>
Py_hash_t operator_hash(PyObject* self) {
    // The core's finished hash goes through to_python_hash before the cast, so equal operators
    // give equal Python hashes.
    return static_cast<Py_hash_t>(to_python_hash(value_of<Op>(self).finished_hash()));
}

template <typename Op>
PyObject* operator_moment_matrix_id(PyObject* self, void*) {
    // The moment matrix id is returned as a Python int.
    return PyLong_FromLong(value_of<Op>(self).moment_matrix_id());
}

template <typename Op>
const MethodDef operator_methods[] = {
    {"adjoint", operator_adjoint<Op>, Family<Op>::commutative ? kAdjointConjugateDoc : kAdjointHermitianDoc},
};

template <typename Op>
const PyGetSetDef operator_getsets[] = {
    {"moment_matrix_id", operator_moment_matrix_id<Op>, nullptr,
     "The identifier of the moment matrix (party) this operator belongs to.", nullptr},
};

template <typename Op>
bool add_operator_class(PyObject* module) {
    // Only the hash slot is fixed here; str and repr come with display_slots, followed by the
    // arithmetic and comparison slots.
    ClassSpec spec{
        ClassOf<Op>::id,
        sizeof(Holder<Op>),
        0,
        {
            {Py_tp_hash, reinterpret_cast<void*>(operator_hash<Op>)},
        },
        operator_methods<Op>,
        operator_getsets<Op>,
    };
    for (const auto& slots : {display_slots<Op>(), number_slots<Op>(), comparison_slots<Op>()})
        spec.slots.insert(spec.slots.end(), slots.begin(), slots.end());
    return add_class(module, spec);
}

// ---------------------------------------------------------------------------
// Variable generators

template <typename Op>
PyObject* generate_variables(const char* self_adjoint_name, PyObject* const* values) {
    // These defaults hold for any keyword-only argument not passed, whose slot in values is then
    // null.
    char32_t label = 0;
    std::uint8_t number = 0, moment_matrix_id = 0, starting_index = 0;
    bool self_adjoint = false, projector = false, return_identity = false;
    // label and number are required, so values[0] and values[1] are converted without a null
    // check.
    if (!convert_argument("label", values[0], label, to_label)) return nullptr;
    if (!convert_argument("number", values[1], number, to_u8)) return nullptr;
    if (values[2] && !convert_argument("moment_matrix_id", values[2], moment_matrix_id, to_u8)) return nullptr;
    if (values[3] && !convert_argument("starting_index", values[3], starting_index, to_u8)) return nullptr;
    // self_adjoint_name lets one conversion report the parameter as "real" or "hermitian", as the
    // caller names it.
    if (values[4] && !convert_argument(self_adjoint_name, values[4], self_adjoint, to_bool)) return nullptr;
    if (values[5] && !convert_argument("projector", values[5], projector, to_bool)) return nullptr;
    if (values[6] && !convert_argument("return_identity", values[6], return_identity, to_bool)) return nullptr;

    // Indices are 8-bit: a range that would pass 255 is refused rather than
    // silently cut short.
    if (unsigned{starting_index} + unsigned{number} > 256) {
        // A start of 250 with 7 variables sums to 257 and is refused, naming index 256; 250 with 6
        // sums to 256 and ends at index 255.
        return raise_value_error(
            str_format("Cannot generate {} variables starting at index {}: the indices would run up to {}, "
                       "but an operator index must be in 0..255.",
                       unsigned{number}, unsigned{starting_index}, unsigned{starting_index} + unsigned{number} - 1));
    }

    // The list is made at its full length and filled slot by slot; on an early return it is
    // released with the slots not yet filled still null.
    PyRef list = PyRef::steal(PyList_New(number));
    if (!list) return nullptr;
    for (unsigned i = 0; i < number; ++i) {
        // The fifth argument is true for a projector as well, so projector implies self-adjoint;
        // indices run from starting_index upward.
        auto op = Op::make(label, static_cast<std::uint8_t>(starting_index + i), moment_matrix_id, false,
                           self_adjoint || projector, projector);
        PyObject* item = wrap(op);
        if (item == nullptr) return nullptr;
        // PyList_SET_ITEM takes over the reference from wrap, so item needs no release here.
        PyList_SET_ITEM(list.get(), i, item);
    }
    // Without return_identity the list alone is returned; otherwise a (list, identity) tuple, the
    // identity being the Monomial identity of the same moment matrix id.
    if (!return_identity) return list.release();
    PyRef identity = PyRef::steal(wrap(Family<Op>::Monomial::identity(moment_matrix_id)));
    if (!identity) return nullptr;
    // PyTuple_Pack adds its own references, so list and identity drop theirs on return.
    return PyTuple_Pack(2, list.get(), identity.get());
}

PyObject* generate_commutative_variables(PyObject* const* values) {
    return generate_variables<tessarin::CommutativeOperator>("real", values);
}

PyObject* generate_noncommutative_variables(PyObject* const* values) {
    return generate_variables<tessarin::NonCommutativeOperator>("hermitian", values);
}

// The parameters of the generators; the third names the self-adjoint flag.
constexpr Param kGenerateCommutativeParams[] = {
    {"label"},
    {"number"},
    {"moment_matrix_id", ParamKind::KeywordOnly, false},
    {"starting_index", ParamKind::KeywordOnly, false},
    {"real", ParamKind::KeywordOnly, false},
    {"projector", ParamKind::KeywordOnly, false},
    {"return_identity", ParamKind::KeywordOnly, false},
};
// The two tables differ only in the fifth name, which generate_variables reads from values[4].
constexpr Param kGenerateNonCommutativeParams[] = {
    {"label"},
    {"number"},
    {"moment_matrix_id", ParamKind::KeywordOnly, false},
    {"starting_index", ParamKind::KeywordOnly, false},
    {"hermitian", ParamKind::KeywordOnly, false},
    {"projector", ParamKind::KeywordOnly, false},
    {"return_identity", ParamKind::KeywordOnly, false},
};

constexpr FunctionSpec kGenerateCommutative = {
    {"generate_commutative_variables()", kGenerateCommutativeParams},
    generate_commutative_variables,
    "generate_commutative_variables",
    "generate_commutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, real=False, "
    "projector=False, return_identity=False)\n--\n\n"
    "Generate a list of commutative scalar variables.\n\n"
    "Returns ``number`` :class:`CommutativeOperator` instances sharing one label, one\n"
    "moment matrix and one set of properties, in increasing index.\n\n"
    "Args:\n"
    "    label: a one-character string, the name of the variable family (``x``).\n"
    "    number: how many variables to generate (0 to 255).\n"
    "    moment_matrix_id: the moment matrix (party) of every variable, 0 to 255.\n"
    "    starting_index: the index of the first variable, 0 to 255; the last index\n"
    "        may not pass 255.\n"
    "    real: mark the variables as real (self-conjugate).\n"
    "    projector: mark the variables as projectors (x**2 == x); implies ``real=True``.\n"
    "    return_identity: also return the identity monomial of the moment matrix, as\n"
    "        ``(variables, identity)``. The identity is notably useful to specify\n"
    "        normalization constraints when using multiple moment matrices.\n",
};

constexpr FunctionSpec kGenerateNonCommutative = {
    {"generate_noncommutative_variables()", kGenerateNonCommutativeParams},
    generate_noncommutative_variables,
    "generate_noncommutative_variables",
    "generate_noncommutative_variables(label, number, *, moment_matrix_id=0, starting_index=0, hermitian=False, "
    "projector=False, return_identity=False)\n--\n\n"
    "Generate a list of non-commutative operator variables.\n\n"
    "Returns ``number`` :class:`NonCommutativeOperator` instances sharing one label,\n"
    "one moment matrix and one set of properties, in increasing index.\n\n"
    "Args:\n"
    "    label: a one-character string, the name of the operator family (``A``).\n"
    "    number: how many operators to generate (0 to 255).\n"
    "    moment_matrix_id: the moment matrix (party) of every operator, 0 to 255.\n"
    "    starting_index: the index of the first operator, 0 to 255; the last index\n"
    "        may not pass 255.\n"
    "    hermitian: mark the operators as hermitian (self-adjoint).\n"
    "    projector: mark the operators as projectors (P * P == P); implies\n"
    "        ``hermitian=True``.\n"
    "    return_identity: also return the identity monomial of the moment matrix, as\n"
    "        ``(operators, identity)``. The identity is notably useful to specify\n"
    "        normalization constraints when using multiple moment matrices.\n",
};

// One row per generator, each added with its FunctionSpec's name.
constexpr FunctionRow kCommutativeFunctions[] = {function_row<kGenerateCommutative>(Listing::All)};
constexpr FunctionRow kNonCommutativeFunctions[] = {function_row<kGenerateNonCommutative>(Listing::All)};

}  // namespace

bool register_commutative_operators(PyObject* module) {
    // && stops at the first failure, so the generator is added only after the operator class is
    // registered.
    return add_operator_class<tessarin::CommutativeOperator>(module) &&
           add_functions(module, "tessarin.polynomials.commutative_polynomials", kCommutativeFunctions);
}

bool register_noncommutative_operators(PyObject* module) {
    return add_operator_class<tessarin::NonCommutativeOperator>(module) &&
           add_functions(module, "tessarin.polynomials.noncommutative_polynomials", kNonCommutativeFunctions);
}

}  // namespace tessarin::py
