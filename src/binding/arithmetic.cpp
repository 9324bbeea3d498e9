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
// `/` and `**` are forward only. `/` takes a scalar divisor; `**` an exponent
// that is an int in 0..255, and a third pow() argument only when it is None;
// anything else answers NotImplemented.
//
// In `+` and `-` an operator or monomial takes part as the polynomial {m : 1},
// so those two tables only see polynomials and scalars. Results follow the
// operands: real coefficients unless a complex polynomial or a complex scalar
// takes part.
//
// A new class or operator is a new Operand kind, a new table cell, and a slot
// entry in number_slots<T>().
#include "arithmetic.hpp"

#include <cstdint>

#include "args.hpp"
#include "conversions.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/products.hpp"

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

constexpr bool is_algebra(Kind kind) { return kind <= Kind::CP; }

template <typename Op>
struct Operand {
    using Monomial = tessarin::MonomialOf<Op>;
    using RealPolynomial = tessarin::Polynomial<Monomial, double>;
    using ComplexPolynomial = tessarin::Polynomial<Monomial, Complex64>;

    // Operands borrow their values from the operand objects, which outlive
    // the slot call.
    Kind kind = Kind::Other;
    Op op{};                                          // Kind::Op
    const Monomial* monomial = nullptr;               // Kind::Mon
    const RealPolynomial* real_poly = nullptr;        // Kind::RP
    const ComplexPolynomial* complex_poly = nullptr;  // Kind::CP
    double real = 0.0;                                // Kind::Real
    Complex64 complex{};                              // Kind::Complex
};

template <typename OpKind>
Operand<tessarin::Operator<OpKind>> operand_of(const tessarin::Operator<OpKind>& op) {
    Operand<tessarin::Operator<OpKind>> operand;
    operand.kind = Kind::Op;
    operand.op = op;
    return operand;
}

template <MonomialType M>
Operand<typename M::operator_type> operand_of(const M& monomial) {
    Operand<typename M::operator_type> operand;
    operand.kind = Kind::Mon;
    operand.monomial = &monomial;
    return operand;
}

template <MonomialType M, tessarin::Coefficient C>
Operand<typename M::operator_type> operand_of(const tessarin::Polynomial<M, C>& polynomial) {
    Operand<typename M::operator_type> operand;
    if constexpr (is_real_coefficient<C>) {
        operand.kind = Kind::RP;
        operand.real_poly = &polynomial;
    } else {
        operand.kind = Kind::CP;
        operand.complex_poly = &polynomial;
    }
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
    using O = Operand<Op>;
    if (const Op* op = unwrap<Op>(object)) {
        out = operand_of(*op);
        return true;
    }
    if (const auto* monomial = unwrap<typename O::Monomial>(object)) {
        out = operand_of(*monomial);
        return true;
    }
    if (const auto* polynomial = unwrap<typename O::RealPolynomial>(object)) {
        out = operand_of(*polynomial);
        return true;
    }
    if (const auto* polynomial = unwrap<typename O::ComplexPolynomial>(object)) {
        out = operand_of(*polynomial);
        return true;
    }
    return classify_scalar(object, out);
}

// Calls f with the polynomial an algebra operand stands for: an operator or a
// monomial as {m : 1}, a polynomial as itself.
template <typename Op, typename F>
PyObject* with_polynomial(const Operand<Op>& operand, F&& f) {
    using RP = typename Operand<Op>::RealPolynomial;
    switch (operand.kind) {
        case Kind::Op: return f(RP::from_operator(operand.op));
        case Kind::Mon: return f(RP::from_monomial(*operand.monomial));
        case Kind::RP: return f(*operand.real_poly);
        case Kind::CP: return f(*operand.complex_poly);
        default: return raise_internal_error("a scalar operand taken as a polynomial");
    }
}

// The monomial of an operator or monomial operand.
template <typename Op>
typename Operand<Op>::Monomial monomial_of(const Operand<Op>& operand) {
    using M = typename Operand<Op>::Monomial;
    return operand.kind == Kind::Op ? M::from_operator(operand.op) : *operand.monomial;
}

// ---------------------------------------------------------------------------
// Tables

// A result of the core as a new object, or its failure raised by kind (a
// pending failure of SignalCheck keeps the exception its signal handler set).
template <typename T>
PyObject* wrap_result(Result<T>&& result) {
    if (!result) return raise_error(result.error());
    return wrap(std::move(*result));
}

// The stop callback of long products and powers: a pending signal (Ctrl-C)
// runs its handler, whose exception (KeyboardInterrupt) stays set and stops
// the work.
struct SignalCheck {
    tessarin::Status operator()() const {
        if (PyErr_CheckSignals() < 0) return tessarin::fail_pending();
        return {};
    }
};

constexpr int cell(Kind left, Kind right) { return static_cast<int>(left) * 8 + static_cast<int>(right); }

// left + right.
template <typename Op>
PyObject* sum(const Operand<Op>& left, const Operand<Op>& right) {
    if (is_algebra(left.kind) && is_algebra(right.kind)) {
        return with_polynomial(left, [&](const auto& p) {
            return with_polynomial(right, [&](const auto& q) { return wrap(add(p, q)); });
        });
    }
    // A scalar on either side: the scalar sum, which is commutative.
    const Operand<Op>& polynomial = is_algebra(left.kind) ? left : right;
    const Operand<Op>& scalar = is_algebra(left.kind) ? right : left;
    if (!is_algebra(polynomial.kind)) Py_RETURN_NOTIMPLEMENTED;
    switch (scalar.kind) {
        case Kind::Real:
            return with_polynomial(polynomial, [&](const auto& p) { return wrap_result(scalar_add(p, scalar.real)); });
        case Kind::Complex:
            return with_polynomial(polynomial,
                                   [&](const auto& p) { return wrap_result(scalar_add(p, scalar.complex)); });
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// left - right.
template <typename Op>
PyObject* difference(const Operand<Op>& left, const Operand<Op>& right) {
    if (is_algebra(left.kind) && is_algebra(right.kind)) {
        return with_polynomial(left, [&](const auto& p) {
            return with_polynomial(right, [&](const auto& q) { return wrap(sub(p, q)); });
        });
    }
    if (is_algebra(left.kind)) {
        switch (right.kind) {
            case Kind::Real:
                return with_polynomial(left, [&](const auto& p) { return wrap_result(scalar_sub(p, right.real)); });
            case Kind::Complex:
                return with_polynomial(left, [&](const auto& p) { return wrap_result(scalar_sub(p, right.complex)); });
            default: Py_RETURN_NOTIMPLEMENTED;
        }
    }
    if (!is_algebra(right.kind)) Py_RETURN_NOTIMPLEMENTED;
    switch (left.kind) {
        case Kind::Real:
            return with_polynomial(right, [&](const auto& q) { return wrap_result(scalar_rsub(left.real, q)); });
        case Kind::Complex:
            return with_polynomial(right, [&](const auto& q) { return wrap_result(scalar_rsub(left.complex, q)); });
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// The polynomial {m : s} of an operator or monomial m and a scalar s; zero
// when s is exactly zero. Built directly: 1 * s would not keep every s as it
// is (a complex s with an infinite part).
template <typename Op, typename S>
PyObject* scaled_monomial(const Operand<Op>& algebra, S s) {
    using P = tessarin::Polynomial<typename Operand<Op>::Monomial, S>;
    if (is_exact_zero(s)) return wrap(P());
    return wrap(P::from_monomial(monomial_of(algebra), s));
}

// An algebra operand times a scalar, on whichever side.
template <typename Op>
PyObject* scalar_product(const Operand<Op>& algebra, const Operand<Op>& scalar) {
    const bool monomial = algebra.kind == Kind::Op || algebra.kind == Kind::Mon;
    switch (scalar.kind) {
        case Kind::Real:
            if (monomial) return scaled_monomial(algebra, scalar.real);
            return with_polynomial(algebra, [&](const auto& p) { return wrap(scalar_mul(p, scalar.real)); });
        case Kind::Complex:
            if (monomial) return scaled_monomial(algebra, scalar.complex);
            return with_polynomial(algebra, [&](const auto& p) { return wrap(scalar_mul(p, scalar.complex)); });
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// left * right. Operators and monomials multiply into monomials.
template <typename Op>
PyObject* product(const Operand<Op>& left, const Operand<Op>& right) {
    if (!is_algebra(left.kind) || !is_algebra(right.kind)) {
        if (is_algebra(left.kind)) return scalar_product(left, right);
        if (is_algebra(right.kind)) return scalar_product(right, left);
        Py_RETURN_NOTIMPLEMENTED;
    }
    switch (cell(left.kind, right.kind)) {
        case cell(Kind::Op, Kind::Op): return wrap_result(multiply(left.op, right.op));
        case cell(Kind::Op, Kind::Mon): return wrap_result(multiply(left.op, *right.monomial));
        case cell(Kind::Mon, Kind::Op): return wrap_result(multiply(*left.monomial, right.op));
        case cell(Kind::Mon, Kind::Mon): return wrap_result(multiply(*left.monomial, *right.monomial));
        default: break;
    }
    // An operator or a monomial with a polynomial on the right.
    if (left.kind == Kind::Op)
        return with_polynomial(right, [&](const auto& q) { return wrap_result(multiply(left.op, q)); });
    if (left.kind == Kind::Mon)
        return with_polynomial(right, [&](const auto& q) { return wrap_result(monomial_times(*left.monomial, q)); });
    // A polynomial on the left.
    return with_polynomial(left, [&](const auto& p) -> PyObject* {
        switch (right.kind) {
            case Kind::Op: return wrap_result(multiply(p, right.op));
            case Kind::Mon: return wrap_result(multiply(p, *right.monomial));
            default:
                return with_polynomial(right,
                                       [&](const auto& q) { return wrap_result(multiply(p, q, SignalCheck{})); });
        }
    });
}

// left / right: an algebra operand divided by a scalar.
template <typename Op>
PyObject* quotient(const Operand<Op>& left, const Operand<Op>& right) {
    if (!is_algebra(left.kind)) Py_RETURN_NOTIMPLEMENTED;
    switch (right.kind) {
        case Kind::Real: return with_polynomial(left, [&](const auto& p) { return wrap(scalar_div(p, right.real)); });
        case Kind::Complex:
            return with_polynomial(left, [&](const auto& p) { return wrap(scalar_div(p, right.complex)); });
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// -operand: {m : -1} for an operator or a monomial.
template <typename Op>
PyObject* negation(const Operand<Op>& operand) {
    using RP = typename Operand<Op>::RealPolynomial;
    switch (operand.kind) {
        case Kind::Op:
        case Kind::Mon: return wrap(RP::from_monomial(monomial_of(operand), -1.0));
        case Kind::RP: return wrap(-*operand.real_poly);
        case Kind::CP: return wrap(-*operand.complex_poly);
        default: Py_RETURN_NOTIMPLEMENTED;
    }
}

// ---------------------------------------------------------------------------
// Slots

template <typename Op>
using Table = PyObject* (*)(const Operand<Op>&, const Operand<Op>&);

template <typename T, Table<FamilyOperatorOf<T>> table>
PyObject* binary_slot(PyObject* left, PyObject* right) {
    using Op = FamilyOperatorOf<T>;
    return guarded([&]() -> PyObject* {
        if (is_instance<T>(left)) {
            Operand<Op> other;
            if (!classify(right, other)) return nullptr;
            PyObject* result = table(operand_of(value_of<T>(left)), other);
            if (result != Py_NotImplemented) return result;
            Py_DECREF(result);
        }
        if (is_instance<T>(right)) {
            Operand<Op> scalar;
            if (!classify_scalar(left, scalar)) return nullptr;
            if (scalar.kind != Kind::Other) return table(scalar, operand_of(value_of<T>(right)));
        }
        Py_RETURN_NOTIMPLEMENTED;
    });
}

template <typename T, Table<FamilyOperatorOf<T>> table>
PyObject* forward_slot(PyObject* left, PyObject* right) {
    using Op = FamilyOperatorOf<T>;
    return guarded([&]() -> PyObject* {
        if (!is_instance<T>(left)) Py_RETURN_NOTIMPLEMENTED;
        Operand<Op> other;
        if (!classify(right, other)) return nullptr;
        return table(operand_of(value_of<T>(left)), other);
    });
}

template <typename T>
PyObject* negative_slot(PyObject* self) {
    return guarded([&] { return negation(operand_of(value_of<T>(self))); });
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
        if constexpr (requires { value_of<T>(base).terms(); })
            return wrap_result(power(value_of<T>(base), n, SignalCheck{}));
        else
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
        {Py_nb_add, slot_function(binary_slot<T, sum<Op>>)},
        {Py_nb_subtract, slot_function(binary_slot<T, difference<Op>>)},
        {Py_nb_multiply, slot_function(binary_slot<T, product<Op>>)},
        {Py_nb_true_divide, slot_function(forward_slot<T, quotient<Op>>)},
        {Py_nb_power, slot_function(power_slot<T>)},
        {Py_nb_negative, slot_function(negative_slot<T>)},
    };
}

#define TESSARIN_NUMBER_SLOTS(T) template std::vector<PyType_Slot> number_slots<T>();
TESSARIN_FOR_EACH_ALGEBRA_VALUE(TESSARIN_NUMBER_SLOTS)
#undef TESSARIN_NUMBER_SLOTS

}  // namespace tessarin::py
