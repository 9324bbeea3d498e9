// classes.cpp: the class registry.
#include "classes.hpp"

namespace tessarin::py {

namespace {
PyTypeObject* g_types[static_cast<int>(ClassId::Count)] = {};

constexpr const char* kNames[] = {
    "CommutativeOperator",
    "NonCommutativeOperator",
    "CommutativeMonomial",
    "NonCommutativeMonomial",
    "RealCoefficientsCommutativePolynomial",
    "ComplexCoefficientsCommutativePolynomial",
    "RealCoefficientsNonCommutativePolynomial",
    "ComplexCoefficientsNonCommutativePolynomial",
    "RealCoefficientsCommutativeConstraint",
    "ComplexCoefficientsCommutativeConstraint",
    "RealCoefficientsNonCommutativeConstraint",
    "ComplexCoefficientsNonCommutativeConstraint",
    "RealValuedCommutativeMomentMatrix",
    "ComplexValuedCommutativeMomentMatrix",
    "RealValuedNonCommutativeMomentMatrix",
    "ComplexValuedNonCommutativeMomentMatrix",
    "RealValuedCommutativeSdpRelaxation",
    "ComplexValuedCommutativeSdpRelaxation",
    "RealValuedNonCommutativeSdpRelaxation",
    "ComplexValuedNonCommutativeSdpRelaxation",
    "RewritingStrategy",
};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<int>(ClassId::Count));
}  // namespace

const char* class_name(ClassId id) { return kNames[static_cast<int>(id)]; }
PyTypeObject* class_type(ClassId id) { return g_types[static_cast<int>(id)]; }
void set_class_type(ClassId id, PyTypeObject* type) { g_types[static_cast<int>(id)] = type; }

}  // namespace tessarin::py
