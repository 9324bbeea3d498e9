// py_ref.hpp: an owning reference to a Python object, and the per-object
// critical section guard.
//
// PyRef owns exactly one reference. Ownership is always spelled out at the
// point where a raw pointer enters: PyRef::steal(p) takes over a new reference,
// PyRef::borrow(p) adds one. There are no implicit conversions; get() lends the
// pointer, release() hands the reference back to the caller.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tessarin::py {

class PyRef {
   public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }

    PyRef(const PyRef& other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    PyRef(PyRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    PyRef& operator=(const PyRef& other) noexcept {
        PyRef tmp(other);  // through a temporary, so self-assignment is safe
        std::swap(ptr_, tmp.ptr_);
        return *this;
    }
    PyRef& operator=(PyRef&& other) noexcept {
        PyRef tmp(std::move(other));
        std::swap(ptr_, tmp.ptr_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(ptr_); }

    PyObject* get() const noexcept { return ptr_; }
    PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

   private:
    explicit PyRef(PyObject* p) noexcept : ptr_(p) {}
    PyObject* ptr_ = nullptr;
};

// Holds the interpreter's per-object lock of a received list or dict while
// it is read. On interpreters before 3.13 there is no such lock (the global
// interpreter lock serialises everything) and the guard does nothing; the
// same holds on builds with the global lock, where the section is empty.
// No Python code may run, and no exception may be raised, inside the section:
// collect into C++ values inside, convert outside.
class CriticalSection {
   public:
#ifdef Py_GIL_DISABLED
    explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
    explicit CriticalSection(PyObject*) noexcept {}
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

   private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

// Runs the enclosing scope without the global interpreter lock: long pure C++
// work (a relaxation build) that touches no Python object, so other threads
// run meanwhile. Code called from inside that needs Python takes the lock
// back for its own scope with HeldGil.
class ReleasedGil {
   public:
    ReleasedGil() noexcept : state_(PyEval_SaveThread()) {}
    ~ReleasedGil() { PyEval_RestoreThread(state_); }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

   private:
    PyThreadState* state_;
};

// Holds the global interpreter lock for the enclosing scope, whether or not
// the thread held it before (it may run inside a ReleasedGil scope).
class HeldGil {
   public:
    HeldGil() noexcept : state_(PyGILState_Ensure()) {}
    ~HeldGil() { PyGILState_Release(state_); }
    HeldGil(const HeldGil&) = delete;
    HeldGil& operator=(const HeldGil&) = delete;

   private:
    PyGILState_STATE state_;
};

}  // namespace tessarin::py
