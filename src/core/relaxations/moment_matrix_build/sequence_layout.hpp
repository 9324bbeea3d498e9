// sequence_layout.hpp: the layout for non-commutative monomials of one moment
// matrix, on word keys (build_noncommutative).
//
// Precondition: every generating monomial belongs to one moment matrix.
// Operators are coded compactly (OperatorCodes) and a cell's rewritten
// product is one packed key in one index (SequenceIndex), found with its
// rewritten adjoint. Held to the plain build by
// tests/cpp/test_moment_matrix_build.cpp.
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

// Compact keys of the operator sequences of one build. Every operator that a
// product or a rewrite can produce (the operators of the generating set, of
// the replacements of the rules, and their adjoints) gets a code 1..a; a
// sequence of at most 64 / bit_width(a) operators packs into one 64-bit word,
// codes from the low bits up, zero beyond its end. The codes are read from a
// direct table on (index, adjoint flag) of the operator word; when two
// operators share that pair, packing is off and every key goes the general
// way. A sequence packs or not by its content alone, so each key lives in
// exactly one of the two indices.
class OperatorCodes {
   public:
    template <typename Words>
    void add(const Words& words) {
        for (std::uint64_t w : words) {
            insert(w);
            insert(NonCommutativeOperator::from_packed(w).adjoint().packed());
        }
    }
    void close() {
        const auto a = static_cast<std::uint32_t>(count_);
        bits_ = static_cast<std::uint32_t>(std::bit_width(a));
        capacity_ = (usable_ && a != 0 && a < 256) ? 64 / bits_ : 0;
    }
    // The packed key of a sequence, or false when it does not pack.
    bool pack(const std::uint64_t* words, std::size_t size, std::uint64_t& key) const {
        if (size > capacity_) return false;
        std::uint64_t packed = 0;
        for (std::size_t k = 0; k < size; ++k) {
            const Slot& s = table_[slot_of(words[k])];
            if (s.word != words[k] || s.code == 0) return false;
            packed |= std::uint64_t{s.code} << (bits_ * k);
        }
        key = packed;
        return true;
    }

   private:
    struct Slot {
        std::uint64_t word = 0;
        std::uint32_t code = 0;
    };
    static std::size_t slot_of(std::uint64_t word) {
        return static_cast<std::size_t>(((word >> 32) & 0xFF) << 1 | ((word >> 10) & 1));
    }
    void insert(std::uint64_t word) {
        Slot& s = table_[slot_of(word)];
        if (s.code != 0) {
            if (s.word != word) usable_ = false;
            return;
        }
        s.word = word;
        s.code = static_cast<std::uint32_t>(++count_);
    }
    Slot table_[512] = {};
    std::size_t count_ = 0;
    std::uint32_t bits_ = 0;
    std::size_t capacity_ = 0;
    bool usable_ = true;
};

// The keys of a non-commutative build: packed keys in one index (found by
// their hash alone), the others by their words.
class SequenceIndex {
   public:
    SequenceIndex(const OperatorCodes& codes, std::size_t expected) : codes_(codes), packed_(expected), general_(16) {}

    struct Probe {
        std::uint64_t hash;
        bool packed;
    };
    Probe probe(const std::uint64_t* words, std::size_t size, MomentMatrixId id, MomentMatrixId build_id) const {
        std::uint64_t key = 0;
        if (id == build_id && codes_.pack(words, size, key)) return {hash_words(&key, 1, 0), true};
        return {hash_words(words, static_cast<std::uint32_t>(size), id), false};
    }
    void prefetch(const Probe& p) const {
        if (p.packed) packed_.prefetch(p.hash);
    }
    std::uint32_t find(const Probe& p, const KeyPool& keys, const std::uint64_t* words, std::size_t size,
                       MomentMatrixId id) const {
        if (p.packed) return packed_.find(p.hash);
        return general_.find(p.hash, [&](std::uint32_t k) { return keys.equals(k, words, size, id); });
    }
    void insert(const Probe& p, std::uint32_t key) { (p.packed ? packed_ : general_).insert(p.hash, key); }

   private:
    const OperatorCodes& codes_;
    FlatIndex packed_;
    FlatIndex general_;
};

// The layout for non-commutative monomials of one moment matrix, on word
// buffers: adjoint(g_i) * g_j is spliced (the projector rule at the join),
// rewritten in place and looked up by its compact key; a row's products are
// formed first, then looked up in order, each lookup prefetching the slot of
// the one kPrefetchDistance ahead.

template <typename C, typename Interrupt>
Result<MomentMatrix<NonCommutativeMonomial, C>> build_noncommutative(
    const std::vector<NonCommutativeMonomial>& generating_set, RewritingStrategy strategy,
    const SubstitutionMap<NonCommutativeMonomial>& substitutions, Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const bool rewriting = strategy == RewritingStrategy::Greedy && !substitutions.empty();
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();

    OperatorCodes codes;
    for (const auto& g : generating_set) codes.add(g.words());
    if (rewriting)
        for (const auto& rule : substitutions.rules()) codes.add(rule.replacement.words());
    codes.close();

    CellRecord record(n);
    KeyPool keys;
    SequenceIndex index(codes, std::size_t{n} * (n + 1) / 8 + 16);

    // One row's products: words end to end, with their moment matrix and probe.
    std::vector<std::uint64_t> row_adjoint, product, adjoint, row_words;
    std::vector<std::uint32_t> row_bounds;
    std::vector<MomentMatrixId> row_ids;
    std::vector<SequenceIndex::Probe> row_probes;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const auto& gi = generating_set[i].words();
        adjoint_words(gi.data(), gi.size(), row_adjoint);
        row_words.clear();
        row_bounds.assign(1, 0);
        row_ids.clear();
        row_probes.clear();
        // A failing product or rewrite ends the build after the lookups of
        // the cells before it, as a cell-by-cell build would.
        Status failed;
        std::uint32_t end = n;
        for (std::uint32_t j = i; j < n; ++j) {
            const auto& gj = generating_set[j].words();
            MomentMatrixId product_id = id;
            if (i == 0) {
                product.assign(gj.begin(), gj.end());
            } else {
                product.assign(row_adjoint.begin(), row_adjoint.end());
                std::uint32_t skip = 0;
                if (!product.empty() && gj.size() != 0 && merges_at_junction(product.back(), gj[0])) skip = 1;
                if (product.size() + gj.size() - skip > 255) {
                    // Too long: the product itself reports it.
                    auto refused = multiply(generating_set[i].adjoint(), generating_set[j]);
                    if (!refused) {
                        failed = Error(std::move(refused).error());
                        end = j;
                        break;
                    }
                }
                product.insert(product.end(), gj.begin() + skip, gj.end());
                if (rewriting) {
                    if (auto done = rewrite_words(product, product_id, substitutions); !done) {
                        failed = std::move(done);
                        end = j;
                        break;
                    }
                }
            }
            row_words.insert(row_words.end(), product.begin(), product.end());
            row_bounds.push_back(static_cast<std::uint32_t>(row_words.size()));
            row_ids.push_back(product_id);
            row_probes.push_back(index.probe(product.data(), product.size(), product_id, id));
        }
        std::uint32_t* cells = record.row(i);
        const std::uint32_t formed = end - i;
        for (std::uint32_t k = 0; k < std::min(formed, kPrefetchDistance); ++k) index.prefetch(row_probes[k]);
        for (std::uint32_t j = i; j < end; ++j) {
            const std::uint32_t k = j - i;
            if (k + kPrefetchDistance < formed) index.prefetch(row_probes[k + kPrefetchDistance]);
            const std::uint64_t* words = row_words.data() + row_bounds[k];
            const std::size_t size = row_bounds[k + 1] - row_bounds[k];
            const MomentMatrixId product_id = row_ids[k];
            std::uint32_t at = index.find(row_probes[k], keys, words, size, product_id);
            if (at != FlatIndex::kNone) {
                cells[k] = 2 * at;
                continue;
            }
            adjoint_words(words, size, adjoint);
            MomentMatrixId adjoint_id = product_id;
            if (rewriting) TESSARIN_CHECK(rewrite_words(adjoint, adjoint_id, substitutions));
            const auto adjoint_probe = index.probe(adjoint.data(), adjoint.size(), adjoint_id, id);
            at = index.find(adjoint_probe, keys, adjoint.data(), adjoint.size(), adjoint_id);
            if (at != FlatIndex::kNone) {
                cells[k] = 2 * at + 1;
                continue;
            }
            bool distinct_adjoint = false;
            if constexpr (complex_valued)
                distinct_adjoint = adjoint_id != product_id || adjoint.size() != size ||
                                   !std::equal(adjoint.begin(), adjoint.end(), words);
            at = keys.add(words, size, product_id, distinct_adjoint);
            index.insert(row_probes[k], at);
            cells[k] = 2 * at;
        }
        if (!failed) return Error(std::move(failed).error());
    }
    return finish_cells<NonCommutativeMonomial, C>(std::move(record), coded(std::move(keys)));
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
