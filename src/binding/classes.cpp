// classes.cpp: the class registry, one row per class id.
#include "classes.hpp"

#include <string>

namespace tessarin::py {

namespace {

// Each row's module is one of these strings or a literal; qualified_class_name joins it with the
// class name, so the text here becomes the type's public dotted path.
constexpr const char* kCommutative = "tessarin.polynomials.commutative_polynomials";
constexpr const char* kNonCommutative = "tessarin.polynomials.noncommutative_polynomials";
constexpr const char* kRelaxations = "tessarin.relaxations";

// kRows is indexed by the numeric value of ClassId, so row k must describe the id with value k:
// the order runs operators, monomials, then the four-class families in real/commutative,
// complex/commutative, real/non-commutative, complex/non-commutative order, and RewritingStrategy
// last. A null doc, as in the constraint and moment matrix rows, means the class has no docstring.
constexpr ClassRow kRows[] = {
    {kCommutative, "CommutativeOperator",
     "A commutative operator: a single scalar variable that commutes with every other\n"
     "(``x * y == y * x``).\n\n"
     "It is the building block of :class:`CommutativeMonomial` and of the commutative\n"
     "polynomials. Operators are normally created in bulk with\n"
     ":func:`generate_commutative_variables`."},
    {kNonCommutative, "NonCommutativeOperator",
     "A non-commutative operator: in general ``A * B != B * A``.\n\n"
     "It is the building block of :class:`NonCommutativeMonomial` and of the\n"
     "non-commutative polynomials with real or complex coefficients. Operators are\n"
     "normally created in bulk with :func:`generate_noncommutative_variables`."},
    {kCommutative, "CommutativeMonomial",
     "A monomial of commutative scalar variables.\n\n"
     "It represents a product of :class:`CommutativeOperator` instances raised to\n"
     "non-negative integer powers, such as ``x_(0)^2 * x_(1)``; the order of the\n"
     "factors does not matter."},
    {kNonCommutative, "NonCommutativeMonomial",
     "A monomial of non-commutative operators.\n\n"
     "It represents an ordered product of :class:`NonCommutativeOperator` instances,\n"
     "such as ``A(0) * A(1) * A(0)``."},
    {kCommutative, "RealCoefficientsCommutativePolynomial",
     "A polynomial with real coefficients in commutative variables.\n\n"
     "Instances are obtained from arithmetic on :class:`CommutativeOperator` and\n"
     ":class:`CommutativeMonomial` objects (``x * y + 2 * x - 1``); the class has no\n"
     "constructor. Mixed arithmetic with a complex scalar or a\n"
     ":class:`ComplexCoefficientsCommutativePolynomial` promotes the result to\n"
     ":class:`ComplexCoefficientsCommutativePolynomial`. Comparisons (``==``, ``<=``,\n"
     "``>=``) build constraints."},
    {kCommutative, "ComplexCoefficientsCommutativePolynomial",
     "A polynomial with complex coefficients in commutative variables.\n\n"
     "Instances are obtained from arithmetic on :class:`CommutativeOperator`,\n"
     ":class:`CommutativeMonomial` and real-coefficient polynomials with complex\n"
     "numbers (``x + 1j``); the class has no constructor. Comparisons (``==``, ``<=``,\n"
     "``>=``) build constraints."},
    {kNonCommutative, "RealCoefficientsNonCommutativePolynomial",
     "A polynomial with real coefficients in non-commutative operators.\n\n"
     "Instances are obtained from arithmetic on :class:`NonCommutativeOperator` and\n"
     ":class:`NonCommutativeMonomial` objects (``A * B + B * A - 1``); the class has no\n"
     "constructor. Mixed arithmetic with a complex scalar or a\n"
     ":class:`ComplexCoefficientsNonCommutativePolynomial` promotes the result to\n"
     ":class:`ComplexCoefficientsNonCommutativePolynomial`. Comparisons (``==``,\n"
     "``<=``, ``>=``) build constraints."},
    {kNonCommutative, "ComplexCoefficientsNonCommutativePolynomial",
     "A polynomial with complex coefficients in non-commutative operators.\n\n"
     "Instances are obtained from arithmetic on :class:`NonCommutativeOperator`,\n"
     ":class:`NonCommutativeMonomial` and real-coefficient polynomials with complex\n"
     "numbers (``A * B + 1j * B * A``); the class has no constructor. Comparisons\n"
     "(``==``, ``<=``, ``>=``) build constraints."},
    {kRelaxations, "RealCoefficientsCommutativeConstraint", nullptr},
    {kRelaxations, "ComplexCoefficientsCommutativeConstraint", nullptr},
    {kRelaxations, "RealCoefficientsNonCommutativeConstraint", nullptr},
    {kRelaxations, "ComplexCoefficientsNonCommutativeConstraint", nullptr},
    {kRelaxations, "RealValuedCommutativeMomentMatrix", nullptr},
    {kRelaxations, "ComplexValuedCommutativeMomentMatrix", nullptr},
    {kRelaxations, "RealValuedNonCommutativeMomentMatrix", nullptr},
    {kRelaxations, "ComplexValuedNonCommutativeMomentMatrix", nullptr},
    {kRelaxations, "RealValuedCommutativeSdpRelaxation",
     "SDP relaxation for a commutative polynomial optimisation problem with real coefficients.\n\n"
     "Instances are created by calling :func:`get_relaxation` with commutative variables, a\n"
     "real-valued objective and real-valued equalities and inequalities. The properties give\n"
     "the generating sets, moment and localising matrices and moment constraints; the\n"
     "``change_variables`` method substitutes the abstract monomials with Python objects."},
    {kRelaxations, "ComplexValuedCommutativeSdpRelaxation",
     "SDP relaxation for a commutative polynomial optimisation problem with complex coefficients.\n\n"
     "The same as :class:`RealValuedCommutativeSdpRelaxation`, except that the objective and all\n"
     "the constraint polynomials may have complex coefficients."},
    {kRelaxations, "RealValuedNonCommutativeSdpRelaxation",
     "SDP relaxation for a non-commutative polynomial optimisation problem with real coefficients.\n\n"
     "Instances are created by calling :func:`get_relaxation` with non-commutative variables, a\n"
     "real-valued objective and real-valued equality and inequality constraints."},
    {kRelaxations, "ComplexValuedNonCommutativeSdpRelaxation",
     "SDP relaxation for a non-commutative polynomial optimisation problem with complex coefficients.\n\n"
     "The same as :class:`RealValuedNonCommutativeSdpRelaxation`, except that the objective and\n"
     "all the constraint polynomials may have complex coefficients."},
    {"tessarin.polynomials", "RewritingStrategy",
     "How substitution rules are applied to monomials.\n\n"
     "``RewritingStrategy.None`` leaves every monomial as it is; ``RewritingStrategy.Greedy``\n"
     "applies the rules repeatedly, the rules that lower the degree most first (ties in\n"
     "ascending pattern order), until none applies. ``None`` is a reserved word of Python:\n"
     "read it as ``getattr(RewritingStrategy, \"None\")``. The two attributes are the only\n"
     "instances; ``int()`` gives 0 and 1."},
};
// ClassId::Count is one past the last real id (21 here: ids 0 to 20), so it sizes both arrays
// below.
constexpr int kCount = static_cast<int>(ClassId::Count);
// Adding an id without a row, or a row without an id, fails to compile here. Rows that are swapped
// still compile, so order must be checked by hand against the enum.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kCount);

// Static storage zero-initialises every entry, which is why class_type answers nullptr for a class
// that start-up has not registered yet. The pointers are borrowed: nothing here changes a
// reference count.
PyTypeObject* g_types[kCount] = {};

}  // namespace

// No range check: id must be a real class id, and ClassId::Count itself would read one past the
// end of kRows.
const ClassRow& class_row(ClassId id) { return kRows[static_cast<int>(id)]; }

// The result points into a static string that is never changed again after it is built, so callers
// may keep it for the life of the process without copying.
const char* qualified_class_name(ClassId id) {
    // Built once per class at start-up (under the import lock) and kept for the process.
    static std::string names[kCount];
    // One cache slot per class id, indexed the same way as kRows.
    std::string& name = names[static_cast<int>(id)];
    // An empty slot marks a name not yet built; a built name always contains at least the dot, so
    // it is built at most once. For CommutativeOperator this gives
    // "tessarin.polynomials.commutative_polynomials.CommutativeOperator".
    if (name.empty()) name = std::string(class_row(id).module) + "." + class_row(id).name;
    return name.c_str();
}

// A borrowed pointer; wrap dereferences it without a check, so wrapping a value before its class
// is registered would use nullptr.
PyTypeObject* class_type(ClassId id) { return g_types[static_cast<int>(id)]; }
// Stores the pointer as given and takes no reference; the caller keeps the type object alive, and
// a later call for the same id silently replaces the earlier entry.
void set_class_type(ClassId id, PyTypeObject* type) { g_types[static_cast<int>(id)] = type; }

}  // namespace tessarin::py
