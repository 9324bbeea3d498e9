// relaxation_values.hpp: the Python classes of moment matrices and relaxations.
#pragma once

#include "classes.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace tessarin::py {

using tessarin::Complex64;
using tessarin::CommutativeMonomial;
using tessarin::NonCommutativeMonomial;

template <>
struct ClassOf<tessarin::MomentMatrix<CommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealValuedCommutativeMomentMatrix;
};
template <>
struct ClassOf<tessarin::MomentMatrix<CommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexValuedCommutativeMomentMatrix;
};
template <>
struct ClassOf<tessarin::MomentMatrix<NonCommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealValuedNonCommutativeMomentMatrix;
};
template <>
struct ClassOf<tessarin::MomentMatrix<NonCommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexValuedNonCommutativeMomentMatrix;
};
template <>
struct ClassOf<tessarin::SdpRelaxation<CommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealValuedCommutativeSdpRelaxation;
};
template <>
struct ClassOf<tessarin::SdpRelaxation<CommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexValuedCommutativeSdpRelaxation;
};
template <>
struct ClassOf<tessarin::SdpRelaxation<NonCommutativeMonomial, double>> {
    static constexpr ClassId id = ClassId::RealValuedNonCommutativeSdpRelaxation;
};
template <>
struct ClassOf<tessarin::SdpRelaxation<NonCommutativeMonomial, Complex64>> {
    static constexpr ClassId id = ClassId::ComplexValuedNonCommutativeSdpRelaxation;
};

// The row/column/data triple of a position map, and the export dictionary of
// a whole matrix (canonical monomial -> (positions, adjoint positions or None)).
template <typename C>
PyObject* position_triple(const tessarin::PositionMap<C>& positions, std::size_t size);
template <typename M, typename C>
PyObject* export_matrix(const tessarin::MomentMatrix<M, C>& matrix);

// Registers the moment-matrix classes, the relaxation classes and
// get_relaxation (after the constraint classes) in `relaxations`.
bool register_moment_matrix_classes(PyObject* module);
bool register_relaxation_classes(PyObject* module);
bool register_get_relaxation(PyObject* module);
// The private _flat_sdp function of tessarin.solve (flat_export.cpp).
bool register_flat_export(PyObject* module);

}  // namespace tessarin::py
