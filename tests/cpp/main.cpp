// main.cpp: runs the registered core tests.
//
//   core_tests                     every test
//   core_tests test_polynomial     the tests of test_polynomial.cpp (ctest runs one file per entry)
#include <string_view>

#include "check.hpp"

namespace {

// "tests/cpp/test_polynomial.cpp" -> "test_polynomial"
std::string_view file_stem(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    return dot == std::string_view::npos ? path : path.substr(0, dot);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tessarin::testing;
    const std::string_view only = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    std::size_t ran = 0;
    for (const auto& test : registry()) {
        if (!only.empty() && file_stem(test.file) != only) continue;
        const int before = failures();
        test.body();
        ++ran;
        if (failures() != before) std::cerr << "FAILED " << test.suite << "." << test.name << "\n";
    }
    if (ran == 0) {
        std::cerr << "no test matches '" << only << "'\n";
        return 1;
    }
    std::cout << ran << " tests, " << failures() << " failed checks\n";
    return failures() == 0 ? 0 : 1;
}
