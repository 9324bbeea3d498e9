// pair_index.hpp: the cells of a build whose keys pair with their adjoints
// (record_pairs), shared by the party and the commutative layouts: one probe
// of PairIndex answers for a key and its adjoint.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/flat_index.hpp"
#include "common/index_iterator.hpp"
#include "common/large_allocator.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/moment_matrix_build/cells.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// An open-addressing index of the cells' moments when the rewritten adjoint
// pairs keys: a moment is its pair {key, adjoint key}, homed by the hash of
// the smaller one, and its slot holds the key it was first met with (its
// entry's key). One probe answers for both the key and its adjoint.
class PairIndex {
   public:
    explicit PairIndex(std::size_t expected) { rehash(std::max<std::size_t>(16, std::bit_ceil(expected * 4 / 3 + 1))); }

    static std::uint64_t hash(std::uint64_t key, std::uint64_t adjoint_key) {
        const std::uint64_t pair = std::min(key, adjoint_key);
        return hash_words(&pair, 1, 0);  // a bijection of the pair
    }
    void prefetch(std::uint64_t hash) const { __builtin_prefetch(&slots_[hash >> shift_]); }

    // 2 * entry when `key` is an entry's key, 2 * entry + 1 when its adjoint
    // is, else kNone.
    std::uint32_t find(std::uint64_t hash, std::uint64_t key, std::uint64_t adjoint_key) const {
        for (std::size_t slot = hash >> shift_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.entry == FlatIndex::kNone) return FlatIndex::kNone;
            if (s.key == key) return 2 * s.entry;
            if (s.key == adjoint_key) return 2 * s.entry + 1;
        }
    }
    void insert(std::uint64_t hash, std::uint64_t key, std::uint32_t entry) {
        if ((count_ + 1) * 4 > slots_.size() * 3) {
            LargeVector<Slot> old = std::move(slots_);
            rehash(old.size() * 2);
            for (const auto& s : old)
                if (s.entry != FlatIndex::kNone) place(s);
        }
        place(Slot{key, static_cast<std::uint32_t>(hash >> 32), entry});
        ++count_;
    }

   private:
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t hash_high = 0;  // the top 32 bits of the pair's hash
        std::uint32_t entry = FlatIndex::kNone;
    };
    void rehash(std::size_t capacity) {
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    }
    void place(const Slot& slot) {
        std::size_t at = (std::uint64_t{slot.hash_high} << 32) >> shift_;
        while (slots_[at].entry != FlatIndex::kNone) at = (at + 1) & mask_;
        slots_[at] = slot;
    }
    LargeVector<Slot> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t count_ = 0;
};

// Records the cells of a build whose keys pair with their adjoints, row by
// row: `row_keys(i, keys, adjoints)` writes the key and the adjoint key of
// cell (i, j) at [j] for j from i to n - 1. A cell's slot is found by one
// probe; the row's probes are hashed first, each lookup prefetching the slot
// of the one kPrefetchDistance ahead. A new entry records the key it was met
// with and, in a complex build, whether that differs from its adjoint.
// `interrupted` is polled once per row.
// record_pairs over the rows [first, end) into `index`: `add(key,
// adjoint_key)` numbers a moment met for the first time.
// The row buffers of record_pair_rows, made before the rows are walked.
struct PairRowScratch {
    explicit PairRowScratch(std::uint32_t n) : keys(n), adjoints(n), hashes(n) {}
    std::vector<std::uint64_t> keys, adjoints, hashes;
};

template <typename RowKeys, typename Add, typename Interrupt>
Status record_pair_rows(CellRecord& record, std::uint32_t first, std::uint32_t end, PairIndex& index,
                        RowKeys&& row_keys, Add&& add, Interrupt&& interrupted, PairRowScratch& scratch) {
    const std::uint32_t n = record.size();
    auto& keys = scratch.keys;
    auto& adjoints = scratch.adjoints;
    auto& hashes = scratch.hashes;
    for (std::uint32_t i = first; i < end; ++i) {
        if (auto stop = interrupted(); !stop) return stop;
        row_keys(i, keys.data(), adjoints.data());
        for (std::uint32_t j = i; j < n; ++j) hashes[j] = PairIndex::hash(keys[j], adjoints[j]);
        for (std::uint32_t j = i; j < std::min(n, i + kPrefetchDistance); ++j) index.prefetch(hashes[j]);
        std::uint32_t* cells = record.row(i);
        for (std::uint32_t j = i; j < n; ++j) {
            if (j + kPrefetchDistance < n) index.prefetch(hashes[j + kPrefetchDistance]);
            std::uint32_t at = index.find(hashes[j], keys[j], adjoints[j]);
            if (at == FlatIndex::kNone) {
                const std::uint32_t entry = add(keys[j], adjoints[j]);
                index.insert(hashes[j], keys[j], entry);
                at = 2 * entry;
            }
            cells[j - i] = at;
        }
    }
    return {};
}

template <typename RowKeys, typename Interrupt>
Status record_pairs(CellRecord& record, bool complex_valued, RowKeys&& row_keys, LargeVector<std::uint64_t>& first_keys,
                    LargeVector<std::uint8_t>& has_adjoint, Interrupt&& interrupted) {
    const std::uint32_t n = record.size();
    PairIndex index(std::size_t{n} * (n + 1) / 8 + 16);
    auto add = [&](std::uint64_t key, std::uint64_t adjoint_key) {
        const auto entry = static_cast<std::uint32_t>(first_keys.size());
        first_keys.push_back(key);
        has_adjoint.push_back(complex_valued && adjoint_key != key ? 1 : 0);
        return entry;
    };
    PairRowScratch scratch(n);
    return record_pair_rows(record, 0, n, index, row_keys, add, interrupted, scratch);
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
