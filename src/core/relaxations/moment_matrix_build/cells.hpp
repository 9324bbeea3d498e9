// cells.hpp: what every layout of the moment-matrix build shares.
//
// A layout records one key per upper-triangle cell (CellRecord); from there
// every layout ends alike: its keys are coded in an alphabet of their words
// (KeyPool, KeyCodes, PackedKeys), ordered once (radix sort on packed keys,
// order_keys otherwise), and every position is placed in its entry's list by
// the counting sort of place_positions (see moment_matrix.hpp, "Building"),
// in finish_cells. Also here: the number of build threads and run_parts.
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
#include "relaxations/moment_matrix.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// The cells of the upper triangle of an n x n moment matrix, row by row: cell
// (i, j), j >= i, holds 2 * key + through_adjoint.
class CellRecord {
   public:
    explicit CellRecord(std::uint32_t n) : n_(n), cells_(std::size_t{n} * (n + 1) / 2) {}

    std::uint32_t size() const { return n_; }
    std::uint32_t* row(std::uint32_t i) { return cells_.data() + start(i); }
    const std::uint32_t* row(std::uint32_t i) const { return cells_.data() + start(i); }
    std::uint32_t at(std::uint32_t i, std::uint32_t j) const { return cells_[start(i) + (j - i)]; }

   private:
    std::size_t start(std::uint32_t i) const {
        // Rows 0 .. i-1 hold n, n-1, ..., n-i+1 cells.
        return std::size_t{i} * n_ - std::size_t{i} * (std::size_t{i} - 1) / 2;
    }
    std::uint32_t n_;
    LargeVector<std::uint32_t> cells_;
};

// The keys of at most 64 bits: a mask of the low `width` bits.
constexpr std::uint64_t low_bits(unsigned width) {
    return width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
}

// `word` shifted up by `width` bits, with `fill` below (0 from 64 bits on).
constexpr std::uint64_t shifted_in(std::uint64_t word, unsigned width, std::uint64_t fill = 0) {
    return (width >= 64 ? 0 : word << width) | fill;
}

// Sorts `items` by bits [first_bit, end_bit) of their words
// (`word_of(item)`), least significant digit first, 11 bits at a time.
template <typename Items, typename WordOf>
void radix_sort(Items& items, WordOf&& word_of, unsigned first_bit, unsigned end_bit) {
    constexpr unsigned kDigit = 11;
    if (items.empty()) return;
    Items spare(items.size());
    std::vector<std::uint32_t> histogram(std::size_t{1} << kDigit);
    for (unsigned shift = first_bit; shift < end_bit; shift += kDigit) {
        auto digit = [&](const auto& item) { return (word_of(item) >> shift) & ((1u << kDigit) - 1); };
        std::fill(histogram.begin(), histogram.end(), 0u);
        for (const auto& item : items) ++histogram[digit(item)];
        if (histogram[digit(items[0])] == items.size()) continue;
        std::uint32_t sum = 0;
        for (auto& h : histogram) sum += std::exchange(h, sum);
        for (const auto& item : items) spare[histogram[digit(item)]++] = item;
        items.swap(spare);
    }
}

// The keys of `keys` as packed words, when they all belong to one moment
// matrix and the longest fits in 64 bits.
inline std::optional<PackedKeys> packed_keys(KeyCodes& keys) {
    const std::size_t count = keys.size();
    std::size_t longest = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (keys.ids[k] != keys.ids[0]) return std::nullopt;
        longest = std::max(longest, keys.length_of(k));
    }
    const auto bits = static_cast<unsigned>(std::bit_width(keys.alphabet.size()));
    if (count == 0 || longest * bits > 64) return std::nullopt;
    PackedKeys packed;
    packed.bits = bits;
    packed.length = static_cast<unsigned>(longest);
    packed.id = keys.ids[0];
    packed.words.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::uint64_t word = 0;
        for (std::uint32_t t = keys.word_bounds[k]; t < keys.word_bounds[k + 1]; ++t)
            word = shifted_in(word, bits, std::uint64_t{keys.codes[t]} + 1);
        packed.words[k] = shifted_in(word, static_cast<unsigned>(bits * (longest - keys.length_of(k))));
    }
    packed.alphabet = std::move(keys.alphabet);
    packed.has_adjoint = std::move(keys.has_adjoint);
    keys = {};
    return packed;
}

// The keys in monomial order (their indices), for keys that do not pack
// (packed_keys): a comparison sort on the first two codes, the rest only for
// ties.
inline LargeVector<std::uint32_t> order_keys(const KeyCodes& keys) {
    const auto& codes = keys.codes;
    const auto count = static_cast<std::uint32_t>(keys.size());
    LargeVector<std::uint32_t> order(count);
    struct Sortable {
        std::uint64_t prefix;
        std::uint32_t key;
    };
    std::vector<Sortable> sortable(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t first = keys.word_bounds[k], size = keys.word_bounds[k + 1] - first;
        const std::uint64_t c0 = size > 0 ? std::uint64_t{codes[first]} + 1 : 0;
        const std::uint64_t c1 = size > 1 ? std::uint64_t{codes[first + 1]} + 1 : 0;
        sortable[k] = {c0 << 32 | c1, k};
    }
    std::sort(sortable.begin(), sortable.end(), [&](const Sortable& a, const Sortable& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const std::uint32_t af = keys.word_bounds[a.key], bf = keys.word_bounds[b.key];
        return compare_codes(codes.data() + af, keys.word_bounds[a.key + 1] - af, keys.ids[a.key], codes.data() + bf,
                             keys.word_bounds[b.key + 1] - bf, keys.ids[b.key]) < 0;
    });
    for (std::uint32_t r = 0; r < count; ++r) order[r] = sortable[r].key;
    return order;
}

// The number of threads that build one large moment matrix (rows split across
// them; the result is the same for any number). 1 by default.
inline std::atomic<unsigned>& build_threads_setting() {
    static std::atomic<unsigned> threads{1};
    return threads;
}
inline unsigned build_threads() { return build_threads_setting().load(std::memory_order_relaxed); }
inline void set_build_threads(unsigned threads) {
    build_threads_setting().store(threads == 0 ? 1 : threads, std::memory_order_relaxed);
}

// Below this many cells a matrix is built by one thread whatever the setting.
inline constexpr std::size_t kParallelCells = 1u << 16;

// Runs part(0) .. part(parts - 1) at once: part 0 on the calling thread, the
// others on threads of their own (on the calling thread after part 0 when a
// thread cannot start). The parts must not throw.
template <typename Part>
void run_parts(unsigned parts, Part&& part) {
    std::vector<std::thread> workers;
    std::vector<unsigned> left;
    workers.reserve(parts);
    left.reserve(parts);
    for (unsigned p = 1; p < parts; ++p) {
        try {
            workers.emplace_back([&part, p] { part(p); });
        } catch (...) {
            left.push_back(p);
        }
    }
    part(0);
    for (const unsigned p : left) part(p);
    for (auto& worker : workers) worker.join();
}

// Places the positions of the recorded cells (see the top of this file).
// `list_of[key]` is the key's list, or in a split layout (`split`: some key
// has adjoint positions) twice the key's rank plus 1 when the key has adjoint
// positions: its lists are then 2 * rank for its own positions and 2 * rank + 1
// for its adjoint ones. A position reaches its list in three passes, each
// with local memory access:
//  1. every cell becomes the list of its position (i, j) and the positions of
//     each list are counted (the mirror (j, i) goes to the same list, or to
//     the key's other list when it has adjoint positions);
//  2. the matrix is walked in (row, column) order and its positions are dealt
//     into buckets of consecutive lists, each bucket written where its lists
//     will lie: every bucket fills sequentially, and in the walk's order;
//  3. each bucket, small enough for the cache, is copied out and its
//     positions placed in their lists, which so come out in (row, column)
//     order.
// The walk reads the strict lower part of a block of rows from the upper
// triangle into a tile first. A dealt position is one word in the place of a
// position: its list within the bucket, then row and column. `Offset` counts
// positions (32 bits while they fit). With `zero_list`, the last list is
// that of the cells that hold nothing (a scaled build's zero cells, see
// scaled_cells.hpp): its positions are dealt like the others and dropped at
// the end, and it is no entry's list.
template <typename Offset, typename Storage>
void place_positions(CellRecord& record, const LargeVector<std::uint32_t>& list_of, bool split, std::size_t lists,
                     Storage& s, unsigned threads = 1, bool zero_list = false) {
    const std::uint32_t n = record.size();
    const std::size_t count = split ? lists / 2 : lists - (zero_list ? 1 : 0);
    s.bounds.resize(2 * count + 1);
    if (n == 0) return;
    if (std::size_t{n} * (n + 1) / 2 < kParallelCells) threads = 1;
    threads = std::min(threads, n);

    // Buckets of 2^shift lists, about kBucket of the matrix's n^2 positions
    // each (n more at most, on the diagonal).
    constexpr std::uint64_t kBucket = 1u << 14;
    const auto width = static_cast<unsigned>(std::bit_width(n - 1));  // of a row or column
    const std::uint64_t lists_per_bucket = std::max<std::uint64_t>(1, lists * kBucket / (std::uint64_t{n} * n));
    const unsigned shift = std::min({static_cast<unsigned>(std::bit_width(lists_per_bucket)) - 1, 31u, 64 - 2 * width});
    const std::size_t buckets = ((lists - 1) >> shift) + 1;

    // Part t counts the upper rows [upper[t], upper[t + 1]) (about equal
    // cells) and deals the rows [whole[t], whole[t + 1]) of the matrix.
    std::vector<std::uint32_t> upper(threads + 1, n), whole(threads + 1, n), part_of_row(n);
    upper[0] = whole[0] = 0;
    {
        const std::size_t cells = std::size_t{n} * (n + 1) / 2;
        std::size_t seen = 0;
        unsigned part = 1;
        for (std::uint32_t i = 0; i < n && part < threads; ++i) {
            seen += n - i;
            if (seen * threads >= cells * part) upper[part++] = i + 1;
        }
        for (unsigned t = 1; t < threads; ++t) whole[t] = static_cast<std::uint32_t>(std::uint64_t{n} * t / threads);
        for (unsigned t = 0; t < threads; ++t)
            for (std::uint32_t r = whole[t]; r < whole[t + 1]; ++r) part_of_row[r] = t;
    }

    // 1. Lists and counts: per part, of the positions of each list and of
    // the positions each part will deal into each bucket.
    LargeVector<Offset> start(lists + 1, 0);
    std::vector<LargeVector<Offset>> own_counts(threads - 1, LargeVector<Offset>(lists + 1, 0));
    std::vector<std::vector<Offset>> dealt_counts(threads, std::vector<Offset>(std::size_t{threads} * buckets, 0));
    run_parts(threads, [&](unsigned t) {
        Offset* counts = t == 0 ? start.data() : own_counts[t - 1].data();
        Offset* into = dealt_counts[t].data();
        for (std::uint32_t i = upper[t]; i < upper[t + 1]; ++i) {
            std::uint32_t* row = record.row(i);
            Offset* forward_into = into + std::size_t{part_of_row[i]} * buckets;
            for (std::uint32_t j = 0; j < n - i; ++j) {
                const std::uint32_t cell = row[j], list = list_of[cell >> 1];
                // Split: the own list for a cell met as itself, the adjoint
                // one for a cell met through its adjoint, when the key has both.
                const std::uint32_t forward = split ? (list & ~1u) | (list & cell & 1u) : list;
                const std::uint32_t mirrored = split ? forward ^ (list & 1u) : forward;
                row[j] = forward;
                ++counts[forward + 1];
                ++forward_into[forward >> shift];
                if (j != 0 || mirrored != forward) {
                    ++counts[mirrored + 1];
                    ++into[std::size_t{part_of_row[i + j]} * buckets + (mirrored >> shift)];
                }
            }
        }
    });
    for (const auto& counts : own_counts)
        for (std::size_t k = 1; k <= lists; ++k) start[k] += counts[k];
    own_counts = {};
    for (std::size_t k = 1; k <= lists; ++k) start[k] += start[k - 1];
    for (std::size_t k = 0; k < count; ++k) {
        s.bounds[2 * k] = split ? start[2 * k] : start[k];
        s.bounds[2 * k + 1] = split ? start[2 * k + 1] : start[k + 1];
    }
    const std::uint64_t total = start[lists];
    s.bounds[2 * count] = zero_list ? start[lists - 1] : total;
    s.places.resize(total);

    // 2. Dealt: part t writes its positions of bucket b after those of the
    // parts before it (rows before its own).
    std::vector<Offset> bucket_start(buckets + 1);
    for (std::size_t b = 0; b < buckets; ++b) bucket_start[b] = start[b << shift];
    bucket_start[buckets] = static_cast<Offset>(total);
    std::vector<std::vector<Offset>> fill(threads, std::vector<Offset>(buckets));
    for (std::size_t b = 0; b < buckets; ++b) {
        Offset at = bucket_start[b];
        for (unsigned t = 0; t < threads; ++t) {
            fill[t][b] = at;
            for (unsigned source = 0; source < threads; ++source)
                at += dealt_counts[source][std::size_t{t} * buckets + b];
        }
    }
    dealt_counts = {};
    Place* places = s.places.data();
    const std::uint64_t low_list = low_bits(shift);
    const std::uint8_t* has_adjoint = s.has_adjoint.data();
    auto mirror = [&](std::uint32_t forward) { return split ? forward ^ has_adjoint[forward >> 1] : forward; };
    constexpr std::uint32_t kBlock = 32;
    std::vector<std::vector<std::uint32_t>> tiles(threads, std::vector<std::uint32_t>(std::size_t{n} * kBlock));
    run_parts(threads, [&](unsigned t) {
        Offset* bucket_fill = fill[t].data();
        auto deal = [&](std::uint32_t list, std::uint32_t r, std::uint32_t c) {
            const std::uint64_t item = (std::uint64_t{list} & low_list) << (2 * width) | std::uint64_t{r} << width | c;
            places[bucket_fill[list >> shift]++] =
                Place{static_cast<std::uint32_t>(item), static_cast<std::uint32_t>(item >> 32)};
        };
        std::uint32_t* tile = tiles[t].data();
        for (std::uint32_t first = whole[t]; first < whole[t + 1]; first += kBlock) {
            const std::uint32_t end = std::min(whole[t + 1], first + kBlock);
            for (std::uint32_t c = 0; c + 1 < end; ++c) {
                const std::uint32_t* row = record.row(c);
                std::uint32_t* into = tile + std::size_t{c} * kBlock - first;
                for (std::uint32_t r = std::max(first, c + 1); r < end; ++r) into[r] = row[r - c];
            }
            for (std::uint32_t r = first; r < end; ++r) {
                const std::uint32_t* column = tile + (r - first);
                for (std::uint32_t c = 0; c < r; ++c) deal(mirror(column[std::size_t{c} * kBlock]), r, c);
                const std::uint32_t* row = record.row(r);
                deal(row[0], r, r);
                if (mirror(row[0]) != row[0]) deal(mirror(row[0]), r, r);
                for (std::uint32_t j = 1; j < n - r; ++j) deal(row[j], r, r + j);
            }
        }
    });
    tiles = {};

    // 3. Each bucket into its lists; part t takes the buckets
    // [first_bucket[t], first_bucket[t + 1]), about equal positions.
    std::vector<std::size_t> first_bucket(threads + 1, buckets);
    first_bucket[0] = 0;
    std::uint64_t largest = 0;
    {
        unsigned part = 1;
        for (std::size_t b = 0; b < buckets; ++b) {
            largest = std::max<std::uint64_t>(largest, bucket_start[b + 1] - bucket_start[b]);
            if (part < threads && std::uint64_t{bucket_start[b + 1]} * threads >= total * part)
                first_bucket[part++] = b + 1;
        }
    }
    std::vector<std::vector<Place>> dealt(threads, std::vector<Place>(largest));
    const std::uint64_t low_place = low_bits(width);
    run_parts(threads, [&](unsigned t) {
        Place* scratch = dealt[t].data();
        for (std::size_t b = first_bucket[t]; b < first_bucket[t + 1]; ++b) {
            const std::size_t first_list = b << shift;
            const Offset first = bucket_start[b], end = bucket_start[b + 1];
            std::copy(places + first, places + end, scratch);
            // start[] of the bucket's lists is their cursor from here on.
            for (std::size_t k = 0; k < static_cast<std::size_t>(end - first); ++k) {
                const std::uint64_t item = std::uint64_t{scratch[k].column} << 32 | scratch[k].row;
                const std::size_t list = first_list + static_cast<std::size_t>(item >> (2 * width));
                places[start[list]++] = Place{static_cast<std::uint32_t>((item >> width) & low_place),
                                              static_cast<std::uint32_t>(item & low_place)};
            }
        }
    });
    if (zero_list) s.places.resize(s.bounds[2 * count]);
}

// Places the positions by place_positions, with 32-bit offsets while they
// fit. With `zero_list`, the cells that hold nothing are key `count` (one past
// the last key): their list comes last and is dropped.
template <typename Storage>
void place_all(CellRecord& record, LargeVector<std::uint32_t>& list_of, bool split, std::size_t lists, Storage& s,
               unsigned threads, bool zero_list) {
    if (zero_list) {
        list_of.push_back(static_cast<std::uint32_t>(lists++));
        s.has_adjoint.push_back(0);
    }
    if (record.size() < (1u << 16))
        place_positions<std::uint32_t>(record, list_of, split, lists, s, threads, zero_list);
    else
        place_positions<std::uint64_t>(record, list_of, split, lists, s, threads, zero_list);
    if (zero_list) s.has_adjoint.pop_back();
}

// place_cells on packed keys: the words are sorted (with the key's index
// below the word when both fit in 64 bits) and the codes read back from them
// in order.
template <MonomialType M, typename C>
typename MomentMatrix<M, C>::Storage place_packed(CellRecord& record, PackedKeys keys, unsigned threads = 1,
                                                  bool zero_list = false) {
    const std::uint32_t n = record.size();
    const auto count = static_cast<std::uint32_t>(keys.words.size());
    typename MomentMatrix<M, C>::Storage s;
    s.size = n;
    const unsigned bits = keys.bits, used = keys.length * bits;
    bool split = false;
    std::size_t total = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        split = split || keys.has_adjoint[k] != 0;
        const std::uint64_t word = keys.words[k];
        total += word == 0 ? 0 : keys.length - static_cast<unsigned>(std::countr_zero(word)) / bits;
    }
    s.codes.resize(total);
    s.word_bounds.resize(std::size_t{count} + 1);
    s.ids.assign(count, keys.id);
    s.has_adjoint.resize(count);
    // The key of every list, and the codes of the keys in order.
    LargeVector<std::uint32_t> list_of(count);
    std::uint32_t* codes = s.codes.data();
    const std::uint64_t digit_mask = low_bits(bits);
    auto take = [&](std::uint32_t r, std::uint32_t k, std::uint64_t word) {
        for (unsigned t = keys.length; t-- > 0;) {
            const auto code = static_cast<std::uint32_t>((word >> (t * bits)) & digit_mask);
            if (code == 0) break;
            *codes++ = code - 1;
        }
        s.word_bounds[r + 1] = static_cast<std::uint32_t>(codes - s.codes.data());
        s.has_adjoint[r] = keys.has_adjoint[k];
        list_of[k] = split ? 2 * r + keys.has_adjoint[k] : r;
    };
    const auto index_bits = static_cast<unsigned>(std::bit_width(count));
    if (used + index_bits <= 64) {
        LargeVector<std::uint64_t> items(count);
        for (std::uint32_t k = 0; k < count; ++k) items[k] = keys.words[k] << index_bits | k;
        keys.words = {};
        radix_sort(items, [](std::uint64_t item) { return item; }, index_bits, index_bits + used);
        for (std::uint32_t r = 0; r < count; ++r)
            take(r, static_cast<std::uint32_t>(items[r] & low_bits(index_bits)), items[r] >> index_bits);
    } else {
        struct Item {
            std::uint64_t word;
            std::uint32_t key;
        };
        LargeVector<Item> items(count);
        for (std::uint32_t k = 0; k < count; ++k) items[k] = {keys.words[k], k};
        keys.words = {};
        radix_sort(items, [](const Item& item) { return item.word; }, 0, used);
        for (std::uint32_t r = 0; r < count; ++r) take(r, items[r].key, items[r].word);
    }
    s.alphabet = std::move(keys.alphabet);
    keys.has_adjoint = {};
    std::size_t lists = split ? 2 * std::size_t{count} : count;
    place_all(record, list_of, split, lists, s, threads, zero_list);
    return s;
}

template <MonomialType M, typename C>
MomentMatrix<M, C> finish_packed(CellRecord&& record, PackedKeys keys, unsigned threads = 1) {
    return MomentMatrix<M, C>(place_packed<M, C>(record, std::move(keys), threads));
}

// Orders the keys and places every position of the recorded cells (see the
// top of this file), every coefficient 1; the record then holds, for every
// cell, the list of its position (i, j). With `zero_list`, a cell 2 * count
// (count the number of keys) holds nothing.
template <MonomialType M, typename C>
typename MomentMatrix<M, C>::Storage place_cells(CellRecord& record, KeyCodes keys, unsigned threads = 1,
                                                 bool zero_list = false) {
    if (auto packed = packed_keys(keys)) return place_packed<M, C>(record, std::move(*packed), threads, zero_list);
    const std::uint32_t n = record.size();
    const std::size_t count = keys.size();
    typename MomentMatrix<M, C>::Storage s;
    s.size = n;

    // The keys in monomial order.
    const LargeVector<std::uint32_t> order = order_keys(keys);
    LargeVector<std::uint32_t> rank(count);
    for (std::uint32_t k = 0; k < count; ++k) rank[order[k]] = k;
    s.ids.reserve(count);
    s.has_adjoint.reserve(count);
    s.word_bounds.reserve(count + 1);
    s.codes.reserve(keys.codes.size());
    for (const std::uint32_t k : order) {
        s.codes.insert(s.codes.end(), keys.codes.begin() + keys.word_bounds[k],
                       keys.codes.begin() + keys.word_bounds[k + 1]);
        s.word_bounds.push_back(static_cast<std::uint32_t>(s.codes.size()));
        s.ids.push_back(keys.ids[k]);
        s.has_adjoint.push_back(keys.has_adjoint[k]);
    }
    s.alphabet = std::move(keys.alphabet);
    keys.codes = {};

    // The list of the position (i, j) of a cell, and of its mirror (j, i).
    // When some key has adjoint positions, key k has two lists, 2k for its
    // own positions and 2k + 1 for its adjoint ones; otherwise one, k.
    bool split = false;
    for (const std::uint8_t h : keys.has_adjoint) split = split || h != 0;
    std::size_t lists = split ? 2 * count : count;
    if (split)
        for (std::uint32_t k = 0; k < count; ++k) rank[k] = 2 * rank[k] + keys.has_adjoint[k];
    keys = {};
    place_all(record, rank, split, lists, s, threads, zero_list);
    return s;
}

template <MonomialType M, typename C>
MomentMatrix<M, C> finish_cells(CellRecord&& record, KeyCodes keys, unsigned threads = 1) {
    return MomentMatrix<M, C>(place_cells<M, C>(record, std::move(keys), threads));
}

// The adjoint of the words of a non-commutative monomial: reversed, each
// operator replaced by its adjoint.
inline void adjoint_words(const std::uint64_t* words, std::size_t size, std::vector<std::uint64_t>& out) {
    out.resize(size);
    for (std::size_t k = 0; k < size; ++k)
        out[size - 1 - k] = NonCommutativeOperator::from_packed(words[k]).adjoint().packed();
}

// Lookups prefetch the slot of the one this far ahead.
inline constexpr std::uint32_t kPrefetchDistance = 16;

}  // namespace moment_matrix_detail
}  // namespace tessarin
