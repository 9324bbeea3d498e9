// block_view.hpp: a positive semidefinite block of a relaxation read in place
// from the core's storage (relaxations/flat_export.hpp, SvecSource). The
// export of a relaxation's SDP makes them (flat_export.cpp); _stack_columns
// writes their terms into a solver's matrix (stack_columns.cpp).
#pragma once

#include "py_ref.hpp"
#include "relaxations/flat_export.hpp"

namespace tessarin::py {

// A new _BlockView that takes over `source`, or nullptr with an error set.
PyObject* block_view_of(tessarin::SvecSource&& source);

}  // namespace tessarin::py
