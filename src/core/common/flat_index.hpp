// flat_index.hpp: the open-addressing hash index of the core.
//
// The index maps 64-bit hashes to positions into a vector the caller owns
// (the vector holds the keys themselves, in insertion order). A slot keeps
// the whole hash beside the position, so a probe compares hashes in the slot
// and touches the caller's key only when they are equal; growing needs no
// call back into the keys. When the hash is a bijection of the key (a key of
// one 64-bit word through hash_words, which mixes bijectively), equal hashes
// mean equal keys and find(hash) needs no key at all.
//
// It is the lookup structure of the moment-matrix builds (n^2/2 lookups of
// monomials per matrix, each a probe or two instead of a tree walk), of the
// generating sets, of the term accumulator of polynomial products and of the
// commutation groups of a substitution map. Hashes come from hash_words
// (hasher.hpp). Linear probing, load at most 3/4, capacity a power of two.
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

    // The stored position whose key equals `key` (checked by `equals(pos)`
    // once the hashes are equal), or kNone.
    template <typename Equals>
    std::uint32_t find(std::uint64_t hash, Equals&& equals) const {
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.position == kNone) return kNone;
            if (s.hash == hash && equals(s.position)) return s.position;
        }
    }

    // The position stored under exactly `hash`, or kNone: for hashes that are
    // bijections of their keys.
    std::uint32_t find(std::uint64_t hash) const {
        for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.position == kNone || s.hash == hash) return s.position;
        }
    }

    // Starts loading the home slot of `hash` into the cache, for a find soon
    // after (a batch of lookups prefetches all its slots first).
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

    // Records `position` under `hash`; the caller has checked it is absent.
    void insert(std::uint64_t hash, std::uint32_t position) {
        if ((count_ + 1) * 4 > slots_.size() * 3) {
            std::vector<Slot> old = std::move(slots_);
            rehash(old.size() * 2);
            for (const auto& s : old)
                if (s.position != kNone) place(s.hash, s.position);
        }
        place(hash, position);
        ++count_;
    }

   private:
    struct Slot {
        std::uint64_t hash = 0;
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
        slots_[slot] = Slot{hash, position};
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tessarin
