// hasher.hpp: the two hashes of the core.
//
// MultiplicativeHasher is behind the Python hashes of operators and monomials
// (their values are part of the interface):
//   feed(v):  h = (h + v) * 0xf1357aea2e62a9c5   (mod 2^64)
//   finish(): rotate h left by 26 bits
// The Python hash is the finished value read as signed, with -1 mapped to -2.
//
// hash_words is the hash of every hash index in the core (FlatIndex users):
// a fast, well-mixed 64-bit hash of a run of packed words and a seed (the
// moment matrix of a monomial, usually). Its values are never shown.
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

constexpr std::uint64_t hash_words(const std::uint64_t* words, std::uint32_t count, std::uint64_t seed) {
    std::uint64_t h = seed ^ (0x9E3779B97F4A7C15ULL * (count + 1));
    for (std::uint32_t i = 0; i < count; ++i) {
        h ^= words[i];
        h *= 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 29;
    }
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 32;
    return h;
}

}  // namespace tessarin
