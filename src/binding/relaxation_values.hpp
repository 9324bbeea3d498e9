// relaxation_values.hpp: the Python classes of moment matrices and relaxations.
#pragma once

#include "values.hpp"
#include "relaxations/sdp_relaxation.hpp"

namespace tessarin::py {

using tessarin::Complex64;
using tessarin::CommutativeMonomial;
using tessarin::NonCommutativeMonomial;

template <typename M, typename C>
struct ClassOf<tessarin::MomentMatrix<M, C>> {
    static constexpr ClassId id = class_id_of(ClassId::RealValuedCommutativeMomentMatrix,
                                              is_commutative_monomial<M>, is_real_coefficient<C>);
};
template <typename M, typename C>
struct ClassOf<tessarin::SdpRelaxation<M, C>> {
    static constexpr ClassId id = class_id_of(ClassId::RealValuedCommutativeSdpRelaxation,
                                              is_commutative_monomial<M>, is_real_coefficient<C>);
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
