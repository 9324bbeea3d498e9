// hasher.hpp: the multiplicative 64-bit hasher behind the Python hashes of
// operators and monomials.
//
//   feed(v):  h = (h + v) * 0xf1357aea2e62a9c5   (mod 2^64)
//   finish(): rotate h left by 26 bits
// The Python hash is the finished value read as signed, with -1 mapped to -2.
#pragma once

#include <bit>
#include <cstdint>

namespace tessarin {

class MultiplicativeHasher {
   public:
    constexpr void feed(std::uint64_t value) { state_ = (state_ + value) * 0xf1357aea2e62a9c5ULL; }
    constexpr std::uint64_t finish() const { return std::rotl(state_, 26); }

   private:
    std::uint64_t state_ = 0;
};

constexpr std::int64_t to_python_hash(std::uint64_t finished) {
    auto value = static_cast<std::int64_t>(finished);
    return value == -1 ? -2 : value;
}

}  // namespace tessarin
