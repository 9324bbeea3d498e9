// result.hpp: value-or-error results for the fallible operations of the core.
//
// The core never throws across its boundary. An operation that can fail
// returns Result<T>: either the value or a message that the binding turns
// into a Python exception (usually ValueError) with the text unchanged.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tessarin {

using Error = std::unexpected<std::string>;
template <typename T>
using Result = std::expected<T, std::string>;

// Void-valued result of an operation that only reports success or failure.
using Status = std::expected<void, std::string>;

inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace tessarin

// TESSARIN_TRY(lhs, expr): evaluate expr (a Result), return its error from
// the enclosing function on failure, otherwise move its value into lhs.
#define TESSARIN_CONCAT_(a, b) a##b
#define TESSARIN_CONCAT(a, b) TESSARIN_CONCAT_(a, b)
#define TESSARIN_TRY_IMPL_(tmp, lhs, expr)                       \
    auto tmp = (expr);                                           \
    if (!tmp) return ::tessarin::Error(std::move(tmp).error()); \
    lhs = std::move(*tmp)
#define TESSARIN_TRY(lhs, expr) \
    TESSARIN_TRY_IMPL_(TESSARIN_CONCAT(tessarin_try_, __LINE__), lhs, expr)

// TESSARIN_CHECK(expr): for Status-like results without a value.
#define TESSARIN_CHECK(expr)                                        \
    do {                                                            \
        auto tessarin_check_ = (expr);                              \
        if (!tessarin_check_)                                       \
            return ::tessarin::Error(std::move(tessarin_check_).error()); \
    } while (0)
