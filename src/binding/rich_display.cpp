// rich_display.cpp: the notebook display methods of the value classes.
//
// IPython and Jupyter call _repr_latex_ and _repr_html_ when they show a value:
// operators, monomials, polynomials and constraints get both (a formula);
// relaxations get an HTML table that sums them up. The forms are written by
// the core (polynomials/markup.hpp, relaxations/markup.hpp); str() and repr()
// are unchanged. build_class() installs the methods of a class from here.
#include <string>

#include "relaxation_values.hpp"
#include "relaxations/markup.hpp"
#include "type_builder.hpp"
#include "values.hpp"

namespace tessarin::py {

namespace {

using tessarin::CommutativeMonomial;
using tessarin::Complex64;
using tessarin::Markup;
using tessarin::NonCommutativeMonomial;

constexpr const char* kReprLatexDoc =
    "_repr_latex_($self)\n--\n\n"
    "The LaTeX form of this value between dollar signs, as IPython and Jupyter\n"
    "show it. An operator of a moment matrix other than 0 carries that moment\n"
    "matrix as a bracketed superscript (A(0) of moment matrix 1 is\n"
    "``A_{0}^{[1]}``); a polynomial of more than 200 terms is cut with the count\n"
    "of the rest.";
constexpr const char* kReprHtmlDoc =
    "_repr_html_($self)\n--\n\n"
    "The HTML form of this value, as Jupyter shows it: the formula of\n"
    ":meth:`_repr_latex_` in HTML markup, its labels escaped.";
constexpr const char* kRelaxationHtmlDoc =
    "_repr_html_($self)\n--\n\n"
    "An HTML table that sums up the relaxation, as Jupyter shows it: its\n"
    "objective, the size and number of moments of each moment matrix, its\n"
    "localising matrices, moment constraints, substitution rules and positive\n"
    "semidefinite blocks.";

template <typename T>
PyObject* repr_latex(PyObject* self, PyObject* const*) {
    std::string out = "$";
    tessarin::markup_to(out, value_of<T>(self), Markup::Latex);
    out.push_back('$');
    return make_str(out);
}

template <typename T>
PyObject* repr_html(PyObject* self, PyObject* const*) {
    std::string out = "<span class=\"tessarin-value\">";
    tessarin::markup_to(out, value_of<T>(self), Markup::Html);
    out.append("</span>");
    return make_str(out);
}

template <typename T>
PyObject* relaxation_html(PyObject* self, PyObject* const*) {
    return make_str(tessarin::relaxation_summary_html(value_of<T>(self), class_name(ClassOf<T>::id)));
}

template <typename T>
const MethodDef kFormulaMethods[] = {
    {"_repr_latex_", repr_latex<T>, kReprLatexDoc},
    {"_repr_html_", repr_html<T>, kReprHtmlDoc},
};

template <typename T>
const MethodDef kRelaxationMethods[] = {
    {"_repr_html_", relaxation_html<T>, kRelaxationHtmlDoc},
};

}  // namespace

std::span<const MethodDef> display_methods(ClassId id) {
    using CM = CommutativeMonomial;
    using NM = NonCommutativeMonomial;
    switch (id) {
        case ClassId::CommutativeOperator: return kFormulaMethods<tessarin::CommutativeOperator>;
        case ClassId::NonCommutativeOperator: return kFormulaMethods<tessarin::NonCommutativeOperator>;
        case ClassId::CommutativeMonomial: return kFormulaMethods<CM>;
        case ClassId::NonCommutativeMonomial: return kFormulaMethods<NM>;
        case ClassId::RealCoefficientsCommutativePolynomial: return kFormulaMethods<tessarin::Polynomial<CM, double>>;
        case ClassId::ComplexCoefficientsCommutativePolynomial:
            return kFormulaMethods<tessarin::Polynomial<CM, Complex64>>;
        case ClassId::RealCoefficientsNonCommutativePolynomial:
            return kFormulaMethods<tessarin::Polynomial<NM, double>>;
        case ClassId::ComplexCoefficientsNonCommutativePolynomial:
            return kFormulaMethods<tessarin::Polynomial<NM, Complex64>>;
        case ClassId::RealCoefficientsCommutativeConstraint: return kFormulaMethods<tessarin::Constraint<CM, double>>;
        case ClassId::ComplexCoefficientsCommutativeConstraint:
            return kFormulaMethods<tessarin::Constraint<CM, Complex64>>;
        case ClassId::RealCoefficientsNonCommutativeConstraint:
            return kFormulaMethods<tessarin::Constraint<NM, double>>;
        case ClassId::ComplexCoefficientsNonCommutativeConstraint:
            return kFormulaMethods<tessarin::Constraint<NM, Complex64>>;
        case ClassId::RealValuedCommutativeSdpRelaxation:
            return kRelaxationMethods<tessarin::SdpRelaxation<CM, double>>;
        case ClassId::ComplexValuedCommutativeSdpRelaxation:
            return kRelaxationMethods<tessarin::SdpRelaxation<CM, Complex64>>;
        case ClassId::RealValuedNonCommutativeSdpRelaxation:
            return kRelaxationMethods<tessarin::SdpRelaxation<NM, double>>;
        case ClassId::ComplexValuedNonCommutativeSdpRelaxation:
            return kRelaxationMethods<tessarin::SdpRelaxation<NM, Complex64>>;
        default: return {};
    }
}

}  // namespace tessarin::py
