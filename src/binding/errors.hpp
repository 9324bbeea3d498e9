// errors.hpp: turning core failures and C++ exceptions into Python exceptions.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "py_ref.hpp"

namespace tessarin::py {

// A new str from UTF-8 text; lone surrogates in operator labels round-trip.
PyObject* make_str(std::string_view text);

// Raise `type` with the message; always returns nullptr for tail calls.
PyObject* raise(PyObject* type, std::string_view message);
inline PyObject* raise_value_error(std::string_view message) { return raise(PyExc_ValueError, message); }
inline PyObject* raise_type_error(std::string_view message) { return raise(PyExc_TypeError, message); }

// The exception type of broken internal invariants. It derives directly from
// BaseException, so `except Exception` handlers do not swallow it. Created on
// first use; returns a borrowed reference, or nullptr with an error set.
PyObject* internal_error_type();
PyObject* raise_internal_error(std::string_view message);

// Raise the exception of a core failure's kind with its message: ValueError,
// KeyError, TypeError, the internal error; a Pending failure leaves the
// exception its callback set (or, if none is set, raises the internal error).
// Always returns nullptr for tail calls.
PyObject* raise_error(const tessarin::Failure& failure);

// "'{}' object cannot be cast as '{}'" for a value of the wrong class.
PyObject* raise_cast_error(PyObject* value, std::string_view class_name);

// The short name of an object's type, as Python messages show it.
std::string type_name_of(PyObject* value);

// Takes the pending exception (normalised) as a new reference, leaving none
// set; nullptr when there is none. restore_error() raises it again (steals).
PyObject* fetch_error();
void restore_error(PyObject* error);

// Clears the pending error and returns its str().
std::string take_error_message();

// If the pending error is a TypeError, replace it by a TypeError reading
// "argument '{name}': {original message}" whose __cause__ is the original.
// Any other pending exception is left as it is.
void rewrap_argument_error(const char* name);

// Run `body` (returning PyObject* or another pointer/int status) so that no
// C++ exception escapes into the interpreter: memory exhaustion becomes
// MemoryError, anything else the internal error.
template <typename R, typename F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_error(e.what());
    } catch (...) {
        raise_internal_error("unknown C++ exception");
    }
    return failure;
}

template <typename F>
PyObject* guarded(F&& body) noexcept {
    return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

}  // namespace tessarin::py
