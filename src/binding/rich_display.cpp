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

using tessarin::Markup;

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
    std::span<const MethodDef> methods;
    visit_value_type(id, [&]<typename T>() {
        if constexpr (is_relaxation<T>)
            methods = kRelaxationMethods<T>;
        else if constexpr (!is_moment_matrix<T>)
            methods = kFormulaMethods<T>;
    });
    return methods;
}

}  // namespace tessarin::py
