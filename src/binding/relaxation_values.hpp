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

// Whether a value type is a moment matrix, or a relaxation.
template <typename T>
inline constexpr bool is_moment_matrix = false;
template <typename M, typename C>
inline constexpr bool is_moment_matrix<tessarin::MomentMatrix<M, C>> = true;
template <typename T>
inline constexpr bool is_relaxation = false;
template <typename M, typename C>
inline constexpr bool is_relaxation<tessarin::SdpRelaxation<M, C>> = true;

// Calls body.template operator()<T>() for T the value type held by the class
// `id` (operators, monomials and the four families of polynomials,
// constraints, moment matrices and relaxations); false when no value type of
// these is held by that class (RewritingStrategy).
template <typename Body>
bool visit_value_type(ClassId id, Body&& body) {
    bool found = false;
    auto visit = [&]<typename T>() {
        if (found || ClassOf<T>::id != id) return;
        found = true;
        body.template operator()<T>();
    };
    for_each_family([&]<typename M, typename C>() {
        if constexpr (is_real_coefficient<C>) {
            visit.template operator()<typename M::operator_type>();
            visit.template operator()<M>();
        }
        visit.template operator()<tessarin::Polynomial<M, C>>();
        visit.template operator()<tessarin::Constraint<M, C>>();
        visit.template operator()<tessarin::MomentMatrix<M, C>>();
        visit.template operator()<tessarin::SdpRelaxation<M, C>>();
        return !found;
    });
    return found;
}

// Calls `action` with the relaxation record behind `relaxation`, whichever of
// the four families it is; a TypeError naming the class otherwise.
template <typename Action>
PyObject* with_relaxation(PyObject* relaxation, Action&& action) {
    PyObject* result = nullptr;
    const bool none = for_each_family([&]<typename M, typename C>() {
        const auto* record = unwrap<tessarin::SdpRelaxation<M, C>>(relaxation);
        if (record == nullptr) return true;
        result = action(*record);
        return false;
    });
    return none ? raise_cast_error(relaxation, "SdpRelaxation") : result;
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
// The private export of a relaxation's SDP for tessarin.solve (flat_export.cpp).
bool register_flat_export(PyObject* module);
// _stack_columns (stack_columns.cpp).
bool register_stack_columns(PyObject* module);

}  // namespace tessarin::py
