// flat_index.hpp: an open-addressing hash index over a vector of keys.
//
// The index stores positions into a vector the caller owns (the vector holds
// the keys themselves, in insertion order). Lookups compare a 32-bit hash tag
// before the key, so a miss rarely touches the key. It is the lookup structure
// of the moment-matrix builds (n^2/2 lookups of monomials per matrix, each a
// probe or two instead of a tree walk), of the generating sets, of the term
// accumulator of polynomial products and of the commutation groups of a
// substitution map. Hashes come from hash_words (hasher.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "common/hasher.hpp"

namespace tessarin {

class FlatIndex {
   public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    explicit FlatIndex(std::size_t expected = 16) { rehash(capacity_for(expected)); }

    std::size_t size() const { return count_; }

    // The stored position whose key equals `key` (checked by `equals(pos)`),
    // or kNone.
    template <typename Equals>
    std::uint32_t find(std::uint64_t hash, Equals&& equals) const {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.position == kNone) return kNone;
            if (s.tag == tag && equals(s.position)) return s.position;
        }
    }

    // Records `position` under `hash`; the caller has checked it is absent.
    // Slots keep only a 32-bit tag of the hash, so growing asks `hash_of`
    // for the full hash of every stored position.
    template <typename HashOf>
    void insert(std::uint64_t hash, std::uint32_t position, HashOf&& hash_of) {
        if ((count_ + 1) * 4 > slots_.size() * 3) {
            std::vector<Slot> old = std::move(slots_);
            rehash(old.size() * 2);
            for (const auto& s : old)
                if (s.position != kNone) place(hash_of(s.position), s.position);
        }
        place(hash, position);
        ++count_;
    }

   private:
    // Eight bytes a slot, so that large indices stay small in the cache.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t position = kNone;
    };

    static std::size_t capacity_for(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity * 3 < expected * 4) capacity *= 2;
        return capacity;
    }
    void rehash(std::size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
    }
    void place(std::uint64_t hash, std::uint32_t position) {
        std::size_t slot = hash & mask_;
        while (slots_[slot].position != kNone) slot = (slot + 1) & mask_;
        slots_[slot] = Slot{static_cast<std::uint32_t>(hash >> 32), position};
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tessarin
