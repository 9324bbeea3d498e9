// main.cpp: runs every registered core test.
#include "check.hpp"

int main() {
    using namespace tessarin::testing;
    for (const auto& test : registry()) {
        int before = failures();
        test.body();
        if (failures() != before) std::cerr << "FAILED " << test.suite << "." << test.name << "\n";
    }
    std::cout << registry().size() << " tests, " << failures() << " failed checks\n";
    return failures() == 0 ? 0 : 1;
}
