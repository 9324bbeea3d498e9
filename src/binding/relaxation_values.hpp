// relaxation_values.hpp: the Python classes of moment matrices and relaxations.
#pragma once

#include "relaxations/sdp_relaxation.hpp"
#include "values.hpp"

namespace tessarin::py {

using tessarin::CommutativeMonomial;
using tessarin::Complex64;
using tessarin::NonCommutativeMonomial;

template <typename M, typename C>
struct ClassOf<tessarin::MomentMatrix<M, C>> : FamilyClass<ClassId::RealValuedCommutativeMomentMatrix, M, C> {};
template <typename M, typename C>
struct ClassOf<tessarin::SdpRelaxation<M, C>> : FamilyClass<ClassId::RealValuedCommutativeSdpRelaxation, M, C> {};

// Calls `action` with the relaxation record behind `relaxation`, whichever of
// the four families it is; a TypeError naming the class otherwise.
template <typename Action>
PyObject* with_relaxation(PyObject* relaxation, Action&& action) {
    if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, double>>(relaxation)) return action(*r);
    if (const auto* r = unwrap<tessarin::SdpRelaxation<CommutativeMonomial, Complex64>>(relaxation)) return action(*r);
    if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, double>>(relaxation)) return action(*r);
    if (const auto* r = unwrap<tessarin::SdpRelaxation<NonCommutativeMonomial, Complex64>>(relaxation))
        return action(*r);
    return raise_cast_error(relaxation, "SdpRelaxation");
}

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
