// check.hpp: a minimal test harness for the core (no dependency).
//
//   TEST(number_format, shortest_digits) { CHECK_EQ(format_real(0.5), "0.5"); }
//
// Every TEST registers itself; core_tests runs them all and exits non-zero
// when a check failed. A failing check prints the file, line and both values
// and lets the test go on.
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tessarin::testing {

struct TestCase {
    const char* suite;
    const char* name;
    std::function<void()> body;
    const char* file;  // the source file, as __FILE__ gives it
};

inline std::vector<TestCase>& registry() {
    static std::vector<TestCase> tests;
    return tests;
}

inline int& failures() {
    static int count = 0;
    return count;
}

struct Registrar {
    Registrar(const char* suite, const char* name, std::function<void()> body, const char* file = "") {
        registry().push_back({suite, name, std::move(body), file});
    }
};

template <typename T>
std::string show(const T& value) {
    std::ostringstream out;
    if constexpr (requires { out << value; })
        out << value;
    else
        out << "<value>";
    return out.str();
}

template <typename A, typename B>
void check_eq(const A& a, const B& b, const char* a_text, const char* b_text, const char* file, int line) {
    if (a == b) return;
    ++failures();
    std::cerr << file << ":" << line << ": CHECK_EQ(" << a_text << ", " << b_text << ") failed\n"
              << "    left:  " << show(a) << "\n    right: " << show(b) << "\n";
}

inline void check(bool ok, const char* text, const char* file, int line) {
    if (ok) return;
    ++failures();
    std::cerr << file << ":" << line << ": CHECK(" << text << ") failed\n";
}

}  // namespace tessarin::testing

#define TESSARIN_TEST_NAME_(suite, name) test_##suite##_##name
#define TEST(suite, name)                                                                                             \
    static void TESSARIN_TEST_NAME_(suite, name)();                                                                   \
    static ::tessarin::testing::Registrar registrar_##suite##_##name(#suite, #name, TESSARIN_TEST_NAME_(suite, name), \
                                                                     __FILE__);                                       \
    static void TESSARIN_TEST_NAME_(suite, name)()
#define CHECK_EQ(a, b) ::tessarin::testing::check_eq((a), (b), #a, #b, __FILE__, __LINE__)
#define CHECK(expr) ::tessarin::testing::check(static_cast<bool>(expr), #expr, __FILE__, __LINE__)
