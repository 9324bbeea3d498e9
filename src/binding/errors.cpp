// errors.cpp: exception helpers of the binding.
#include "errors.hpp"

namespace tessarin::py {

PyObject* make_str(std::string_view text) {
    // "surrogatepass" decodes lone surrogates encoded in the UTF-8 text instead of failing on
    // them.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
}

PyObject* raise(PyObject* type, std::string_view message) {
    PyRef text = PyRef::steal(make_str(message));
    // If the message str cannot be made, that error (e.g. MemoryError) is what stays pending.
    if (text) PyErr_SetObject(type, text.get());
    return nullptr;
}

PyObject* internal_error_type() {
    // Cached for the process; if creation fails it stays nullptr with the error set, and the next
    // call tries again.
    static PyObject* type = nullptr;
    if (type == nullptr) {
        type =
            PyErr_NewExceptionWithDoc("tessarin.InternalError",
                                      "A broken internal invariant of tessarin. It derives from BaseException so that "
                                      "handlers for Exception do not hide it; please report it.",
                                      PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* raise_internal_error(std::string_view message) {
    PyObject* type = internal_error_type();
    // When the type cannot be made, the error of its creation is pending instead.
    if (type != nullptr) raise(type, message);
    return nullptr;
}

PyObject* raise_error(const tessarin::Failure& failure) {
    switch (failure.kind) {
        case tessarin::ErrorKind::Value: return raise(PyExc_ValueError, failure.message);
        case tessarin::ErrorKind::Key: return raise(PyExc_KeyError, failure.message);
        case tessarin::ErrorKind::Type: return raise(PyExc_TypeError, failure.message);
        // Pending means a callback already set the exception, which is kept as it is.
        case tessarin::ErrorKind::Pending:
            if (PyErr_Occurred()) return nullptr;
            return raise_internal_error("an operation was stopped for an exception that is not set");
        case tessarin::ErrorKind::Internal: return raise_internal_error(failure.message);
    }
    // A kind the switch does not cover becomes the internal error.
    return raise_internal_error(failure.message);
}

std::string type_name_of(PyObject* value) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
    // If the name lookup or its UTF-8 encoding fails, the error is cleared and the type's tp_name
    // is used.
    if (!name) {
        PyErr_Clear();
        return Py_TYPE(value)->tp_name;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return Py_TYPE(value)->tp_name;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

// E.g. a float passed for class X gives "'float' object cannot be cast as 'X'".
PyObject* raise_cast_error(PyObject* value, std::string_view class_name) {
    std::string message = "'";
    message += type_name_of(value);
    message += "' object cannot be cast as '";
    message += class_name;
    message += "'";
    return raise_type_error(message);
}

namespace {

// Takes the pending exception (normalised), leaving none set.
PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    // The triple is normalised and the traceback attached to the value, so the value alone carries
    // everything restore_error needs.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

}  // namespace

PyObject* fetch_error() { return take_raised(); }

void restore_error(PyObject* error) {
    if (error == nullptr) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    // The type is rebuilt from the value; PyErr_Restore steals all three references, and
    // PyException_GetTraceback hands over a new one.
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(error)));
    PyErr_Restore(type, error, PyException_GetTraceback(error));
#endif
}

std::string take_error_message() {
    PyRef error = PyRef::steal(take_raised());
    // With nothing pending, or when str() or its encoding fails, "unknown error" is returned and
    // no error is left set.
    if (!error) return "unknown error";
    PyRef text = PyRef::steal(PyObject_Str(error.get()));
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "unknown error";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

void rewrap_argument_error(const char* name) {
    // Only a TypeError is rewrapped; any other pending exception stays as it is.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject* original = take_raised();
    PyRef cause = PyRef::steal(original);
    PyRef text = PyRef::steal(PyObject_Str(cause.get()));
    // Each early return leaves the error of the failing step pending, and the original TypeError
    // is dropped.
    if (!text) return;  // the error of str() is pending instead
    PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
    if (!message) return;
    // The instance is built first so that its __cause__ can be set before it is raised.
    PyRef replacement = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!replacement) return;
    PyException_SetCause(replacement.get(), cause.release());  // steals the cause
    PyErr_SetObject(PyExc_TypeError, replacement.get());
}

}  // namespace tessarin::py
