// result.hpp: value-or-error results for the fallible operations of the core.
//
// The core never throws across its boundary. An operation that can fail
// returns Result<T>: either the value or a Failure, a message with a kind.
// The kind says what went wrong in terms a caller can act on; the binding
// turns it into the matching Python exception (Value -> ValueError, Key ->
// KeyError, ...) with the message unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tessarin {

enum class ErrorKind : std::uint8_t {
    Value,     // an input with the right type but an invalid value
    Key,       // a lookup that found nothing
    Type,      // an input of the wrong kind
    Pending,   // a caller's callback stopped the work and holds its own error
               // (a Python exception already set); the message is empty
    Internal,  // a broken invariant of this library
};

struct Failure {
    ErrorKind kind = ErrorKind::Value;
    std::string message;

    // Code that only shows the text reads a failure as its message.
    operator std::string_view() const noexcept { return message; }
    const char* c_str() const noexcept { return message.c_str(); }
    friend bool operator==(const Failure& failure, std::string_view text) { return failure.message == text; }
};

using Error = std::unexpected<Failure>;
template <typename T>
using Result = std::expected<T, Failure>;

// Void-valued result of an operation that only reports success or failure.
using Status = std::expected<void, Failure>;

inline Error fail(std::string message, ErrorKind kind = ErrorKind::Value) {
    return Error(Failure{kind, std::move(message)});
}
inline Error fail(Failure failure) { return Error(std::move(failure)); }

// The failure of a callback that stopped the work with an error of its own.
inline Error fail_pending() { return Error(Failure{ErrorKind::Pending, {}}); }

}  // namespace tessarin

// TESSARIN_TRY(lhs, expr): evaluate expr (a Result), return its error from
// the enclosing function on failure, otherwise move its value into lhs.
#define TESSARIN_CONCAT_(a, b) a##b
#define TESSARIN_CONCAT(a, b) TESSARIN_CONCAT_(a, b)
#define TESSARIN_TRY_IMPL_(tmp, lhs, expr)                      \
    auto tmp = (expr);                                          \
    if (!tmp) return ::tessarin::Error(std::move(tmp).error()); \
    lhs = std::move(*tmp)
#define TESSARIN_TRY(lhs, expr) TESSARIN_TRY_IMPL_(TESSARIN_CONCAT(tessarin_try_, __LINE__), lhs, expr)

// TESSARIN_CHECK(expr): for Status-like results without a value.
#define TESSARIN_CHECK(expr)                                                                \
    do {                                                                                    \
        auto tessarin_check_ = (expr);                                                      \
        if (!tessarin_check_) return ::tessarin::Error(std::move(tessarin_check_).error()); \
    } while (0)
