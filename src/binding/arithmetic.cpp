// arithmetic.cpp: the number protocol of the algebra classes.
//
// One mechanism serves every class and operator. An operand is classified
// into a small tagged value of its family (Operand<Op>):
//
//   Op, Mon, RP, CP   an object of one of the family's classes (by type)
//   Real              anything the float protocol accepts
//   Complex           anything else the complex protocol accepts
//   Other             everything else, including the other family
//
// and each operator is one table, a function of (left operand, right operand)
// that answers a new object, nullptr with an exception (ValueError for an
// algebraic failure), or NotImplemented for a pair it does not handle.
//
// A binary slot (`+`, `-`, `*`) of class T runs the table twice at most:
//   1. forward: the left operand is a T; classify the right one fully;
//   2. reflected, only if step 1 answered NotImplemented: the right operand
//      is a T; classify the left one as a scalar (Real, then Complex).
// A failure stops at once; the reflected step is never tried after one. When
// both classes answer NotImplemented, Python raises its own TypeError, which
// is what operands of the other family or of unrelated types meet.
// `**` is forward only: an exponent that is not an int in 0..255, or a third
// pow() argument other than None, answers NotImplemented.
//
// A new class or operator is a new Operand kind, a new table cell, and a slot
// entry in number_slots<T>().
#include "arithmetic.hpp"

#include <cstdint>

#include "args.hpp"
#include "conversions.hpp"
#include "polynomials/monomial.hpp"

namespace tessarin::py {

namespace {

// The operator type naming the family of a class's value type.
template <typename T>
struct FamilyOperator {
    using type = typename T::operator_type;
};
template <typename Kind>
struct FamilyOperator<tessarin::Operator<Kind>> {
    using type = tessarin::Operator<Kind>;
};
template <typename T>
using FamilyOperatorOf = typename FamilyOperator<T>::type;

// ---------------------------------------------------------------------------
// Operands

enum class Kind : std::uint8_t { Op, Mon, RP, CP, Real, Complex, Other };

template <typename Op>
struct Operand {
    using Monomial = tessarin::MonomialOf<Op>;

    Kind kind = Kind::Other;
    Op op{};                             // Kind::Op
    const Monomial* monomial = nullptr;  // Kind::Mon (borrowed from the operand object)
    double real = 0.0;                   // Kind::Real
    Complex64 complex{};                 // Kind::Complex
};

template <typename OpKind>
Operand<tessarin::Operator<OpKind>> operand_of(const tessarin::Operator<OpKind>& op) {
    Operand<tessarin::Operator<OpKind>> operand;
    operand.kind = Kind::Op;
    operand.op = op;
    return operand;
}

template <typename M>
Operand<typename M::operator_type> operand_of(const M& monomial) {
    Operand<typename M::operator_type> operand;
    operand.kind = Kind::Mon;
    operand.monomial = &monomial;
    return operand;
}

// A scalar operand: Real, then Complex, else Other. False only with an
// exception that must not be swallowed.
template <typename Op>
bool classify_scalar(PyObject* object, Operand<Op>& out) {
    switch (probe_real(object, out.real)) {
        case Probe::Converted: out.kind = Kind::Real; return true;
        case Probe::Raised: return false;
        case Probe::NotConverted: break;
    }
    switch (probe_complex(object, out.complex)) {
        case Probe::Converted: out.kind = Kind::Complex; return true;
        case Probe::Raised: return false;
        case Probe::NotConverted: break;
    }
    out.kind = Kind::Other;
    return true;
}

// Any operand of the family, in the order Op, Mon, RP, CP, Real, Complex.
template <typename Op>
bool classify(PyObject* object, Operand<Op>& out) {
    using Monomial = tessarin::MonomialOf<Op>;
    if (const Op* op = unwrap<Op>(object)) {
        out = operand_of(*op);
        return true;
    }
    if (const Monomial* monomial = unwrap<Monomial>(object)) {
        out = operand_of(*monomial);
        return true;
    }
    // The polynomial classes (RP, CP) of the family are classified here.
    return classify_scalar(object, out);
}

// ---------------------------------------------------------------------------
// Tables

// A result of the core as a new object, or its message as ValueError.
template <typename T>
PyObject* wrap_result(Result<T>&& result) {
    if (!result) return raise_value_error(result.error());
    return wrap(std::move(*result));
}

constexpr int cell(Kind left, Kind right) { return static_cast<int>(left) * 8 + static_cast<int>(right); }

// left * right. Operators and monomials multiply into monomials.
template <typename Op>
PyObject* product(const Operand<Op>& left, const Operand<Op>& right) {
    switch (cell(left.kind, right.kind)) {
        case cell(Kind::Op, Kind::Op): return wrap_result(multiply(left.op, right.op));
        case cell(Kind::Op, Kind::Mon): return wrap_result(multiply(left.op, *right.monomial));
        case cell(Kind::Mon, Kind::Op): return wrap_result(multiply(*left.monomial, right.op));
        case cell(Kind::Mon, Kind::Mon): return wrap_result(multiply(*left.monomial, *right.monomial));
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// ---------------------------------------------------------------------------
// Slots

template <typename T, PyObject* (*Table)(const Operand<FamilyOperatorOf<T>>&, const Operand<FamilyOperatorOf<T>>&)>
PyObject* binary_slot(PyObject* left, PyObject* right) {
    using Op = FamilyOperatorOf<T>;
    return guarded([&]() -> PyObject* {
        if (is_instance<T>(left)) {
            Operand<Op> other;
            if (!classify(right, other)) return nullptr;
            PyObject* result = Table(operand_of(value_of<T>(left)), other);
            if (result != Py_NotImplemented) return result;
            Py_DECREF(result);
        }
        if (is_instance<T>(right)) {
            Operand<Op> scalar;
            if (!classify_scalar(left, scalar)) return nullptr;
            if (scalar.kind != Kind::Other) return Table(scalar, operand_of(value_of<T>(right)));
        }
        Py_RETURN_NOTIMPLEMENTED;
    });
}

template <typename T>
PyObject* power_slot(PyObject* base, PyObject* exponent, PyObject* modulus) {
    return guarded([&]() -> PyObject* {
        if (!is_instance<T>(base) || modulus != Py_None) Py_RETURN_NOTIMPLEMENTED;
        std::uint8_t n = 0;
        if (!to_u8(exponent, n)) {
            if (!clear_ordinary_error()) return nullptr;
            Py_RETURN_NOTIMPLEMENTED;
        }
        return wrap_result(power(value_of<T>(base), n));
    });
}

template <typename T>
void* slot_function(T* function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

template <typename T>
std::vector<PyType_Slot> number_slots() {
    using Op = FamilyOperatorOf<T>;
    return {
        {Py_nb_multiply, slot_function(binary_slot<T, product<Op>>)},
        {Py_nb_power, slot_function(power_slot<T>)},
    };
}

template std::vector<PyType_Slot> number_slots<tessarin::CommutativeOperator>();
template std::vector<PyType_Slot> number_slots<tessarin::NonCommutativeOperator>();
template std::vector<PyType_Slot> number_slots<tessarin::CommutativeMonomial>();
template std::vector<PyType_Slot> number_slots<tessarin::NonCommutativeMonomial>();

}  // namespace tessarin::py
