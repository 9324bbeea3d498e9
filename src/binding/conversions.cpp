// conversions.cpp: Python values into algebra values.
#include "conversions.hpp"

#include "args.hpp"

namespace tessarin::py {

bool clear_ordinary_error() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
    PyErr_Clear();
    return true;
}

Probe probe_real(PyObject* value, double& out) {
    if (to_f64(value, out)) return Probe::Converted;
    return clear_ordinary_error() ? Probe::NotConverted : Probe::Raised;
}

Probe probe_complex(PyObject* value, Complex64& out) {
    if (to_complex(value, out)) return Probe::Converted;
    return clear_ordinary_error() ? Probe::NotConverted : Probe::Raised;
}

namespace {

template <typename M>
bool convert_monomial(PyObject* value, M& out, const char* failure) {
    using Op = typename M::operator_type;
    if (const M* monomial = unwrap<M>(value)) {
        out = *monomial;
        return true;
    }
    if (const Op* op = unwrap<Op>(value)) {
        out = M::from_operator(*op);
        return true;
    }
    double number = 0.0;
    switch (probe_real(value, number)) {
        case Probe::Converted:
            if (number == 1.0) {
                out = M::identity(0);
                return true;
            }
            break;
        case Probe::NotConverted:
            break;
        case Probe::Raised:
            return false;
    }
    raise_type_error(failure);
    return false;
}

}  // namespace

bool to_monomial(PyObject* value, tessarin::CommutativeMonomial& out) {
    return convert_monomial(value, out, "Couldn't convert to CommutativeMonomial");
}

bool to_monomial(PyObject* value, tessarin::NonCommutativeMonomial& out) {
    return convert_monomial(value, out, "Couldn't convert to NonCommutativeMonomial");
}

}  // namespace tessarin::py
