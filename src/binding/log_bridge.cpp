// log_bridge.cpp: the core's log sink, writing to Python's `logging`.
//
// A record of target "tessarin::relaxations::sdp_relaxation" goes to the
// logger logging.getLogger("tessarin.relaxations.sdp_relaxation") at level
// 40/30/20/10 for error/warn/info/debug (trace never leaves the core). The
// logger and its isEnabledFor(level) answer are looked up on first use and
// cached per (target, level) for the life of the process, so a disabled record
// costs one array read and is never formatted. The core may log while a build
// runs without the interpreter lock: a record that Python sees takes the lock
// for its own call (HeldGil), and the cache is read and written atomically.
#include "log_bridge.hpp"

#include <atomic>
#include <string>

#include "common/log.hpp"
#include "errors.hpp"

namespace tessarin::py {

namespace {

using log::Level;
using log::Target;

constexpr int kPythonLevel[log::kLevelCount] = {40, 30, 20, 10, 5};

PyObject* g_get_logger = nullptr;
PyObject* g_loggers[log::kTargetCount] = {};  // owned, live for the process
// -1 not asked yet, 0 no, 1 yes
std::atomic<signed char> g_enabled[log::kTargetCount][log::kLevelCount];

// "tessarin::relaxations::sdp_relaxation" -> "tessarin.relaxations.sdp_relaxation"
std::string logger_name(Target target) {
    std::string_view source = log::target_name(target);
    std::string name;
    name.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == ':' && i + 1 < source.size() && source[i + 1] == ':') {
            name.push_back('.');
            ++i;
        } else {
            name.push_back(source[i]);
        }
    }
    return name;
}

// A pending exception of the caller survives a log call untouched.
class PreservedError {
   public:
#if PY_VERSION_HEX >= 0x030C0000
    PreservedError() : saved_(PyErr_GetRaisedException()) {}
    ~PreservedError() {
        if (saved_ != nullptr) PyErr_SetRaisedException(saved_);
    }

   private:
    PyObject* saved_;
#else
    PreservedError() { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~PreservedError() {
        if (type_ != nullptr) PyErr_Restore(type_, value_, traceback_);
    }

   private:
    PyObject *type_ = nullptr, *value_ = nullptr, *traceback_ = nullptr;
#endif
};

// The target's logger, looked up once; borrowed, or nullptr with an error set.
PyObject* logger_for(Target target) {
    PyObject*& logger = g_loggers[static_cast<int>(target)];
    if (logger == nullptr) {
        PyRef name = PyRef::steal(make_str(logger_name(target)));
        if (name) logger = PyObject_CallOneArg(g_get_logger, name.get());
    }
    return logger;
}

bool bridge_enabled(Target target, Level level) {
    if (level > log::kMaxLevel) return false;
    auto& enabled = g_enabled[static_cast<int>(target)][static_cast<int>(level)];
    if (const signed char known = enabled.load(std::memory_order_relaxed); known >= 0) return known == 1;
    HeldGil held;
    PreservedError preserved;
    PyObject* logger = logger_for(target);
    PyRef answer =
        logger ? PyRef::steal(PyObject_CallMethod(logger, "isEnabledFor", "i", kPythonLevel[static_cast<int>(level)]))
               : PyRef();
    int truth = answer ? PyObject_IsTrue(answer.get()) : -1;
    if (truth < 0) {
        PyErr_WriteUnraisable(logger);
        truth = 0;
    }
    enabled.store(static_cast<signed char>(truth), std::memory_order_relaxed);
    return truth == 1;
}

void bridge_write(Target target, Level level, std::string_view message, const char* file, int line) {
    if (g_enabled[static_cast<int>(target)][static_cast<int>(level)].load(std::memory_order_relaxed) != 1) return;
    HeldGil held;
    PyObject* logger = g_loggers[static_cast<int>(target)];
    if (logger == nullptr) return;
    PreservedError preserved;
    PyRef name = PyRef::steal(make_str(logger_name(target)));
    PyRef text = PyRef::steal(make_str(message));
    if (!name || !text) {
        PyErr_WriteUnraisable(logger);
        return;
    }
    PyRef record = PyRef::steal(PyObject_CallMethod(logger, "makeRecord", "OisiOOO", name.get(),
                                                    kPythonLevel[static_cast<int>(level)], file, line, text.get(),
                                                    Py_None, Py_None));
    if (!record) {
        PyErr_WriteUnraisable(logger);
        return;
    }
    PyRef handled = PyRef::steal(PyObject_CallMethod(logger, "handle", "O", record.get()));
    if (!handled) PyErr_WriteUnraisable(logger);
}

const log::Sink g_sink = {bridge_enabled, bridge_write};

}  // namespace

bool install_log_bridge() {
    PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
    PyRef get_logger = logging ? PyRef::steal(PyObject_GetAttrString(logging.get(), "getLogger")) : PyRef();
    if (!get_logger) {
        PyErr_Clear();
        raise_internal_error("Failed to initialize python logging");
        return false;
    }
    g_get_logger = get_logger.release();
    for (auto& row : g_enabled)
        for (auto& enabled : row) enabled.store(-1, std::memory_order_relaxed);
    log::set_sink(&g_sink);
    return true;
}

}  // namespace tessarin::py
