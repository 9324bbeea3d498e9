// party_layout.hpp: the layout under the rules of commuting parties
// (build_parties), one thread or rows split across threads
// (build_parties_parallel).
//
// Precondition: greedy rewriting with commutation groups (the rules of
// commuting parties, or those plus confluent rules within single parties:
// party_rules.hpp), every operator in
// a party whose adjoint is in the same party, every generating word in
// rewritten form, at least two parties, keys within 64 bits and tables
// smaller than the matrix; otherwise build_parties returns nothing and the
// sequence layout builds the matrix. Held to the plain build (one thread and
// split) by tests/cpp/test_moment_matrix_build.cpp.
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
#include "relaxations/moment_matrix_build/pair_index.hpp"
#include "relaxations/moment_matrix_build/party_tables.hpp"

namespace tessarin {
namespace moment_matrix_detail {

// The alphabet of a party build's keys, sorted: every operator of a packed
// party, every word of a dictionary.
inline std::vector<std::uint64_t> party_alphabet(const PartyTables& tables) {
    std::vector<std::uint64_t> alphabet;
    for (const auto& p : tables.parties) {
        alphabet.insert(alphabet.end(), p.operators.begin(), p.operators.end());
        if (!p.packed)
            for (std::size_t d = 0; d < p.dictionary.size(); ++d)
                alphabet.insert(alphabet.end(), p.dictionary.begin(d), p.dictionary.begin(d) + p.dictionary.length(d));
    }
    std::sort(alphabet.begin(), alphabet.end());
    alphabet.erase(std::unique(alphabet.begin(), alphabet.end()), alphabet.end());
    return alphabet;
}

// The entries of a party build from their keys, in codes of the alphabet of
// the parties' operators.
inline KeyCodes keys_of(const PartyTables& tables, const LargeVector<std::uint64_t>& first_keys,
                        const LargeVector<std::uint8_t>& has_adjoint, MomentMatrixId id) {
    KeyCodes keys;
    keys.alphabet = party_alphabet(tables);
    auto code_of = [&](std::uint64_t word) {
        return static_cast<std::uint32_t>(std::lower_bound(keys.alphabet.begin(), keys.alphabet.end(), word) -
                                          keys.alphabet.begin());
    };
    std::vector<std::vector<std::uint32_t>> packed_code(tables.parties.size());
    for (std::size_t p = 0; p < tables.parties.size(); ++p) {
        packed_code[p].push_back(0);
        for (const std::uint64_t w : tables.parties[p].operators) packed_code[p].push_back(code_of(w));
    }
    keys.ids.assign(first_keys.size(), id);
    keys.has_adjoint = has_adjoint;
    keys.word_bounds.reserve(first_keys.size() + 1);
    std::size_t total = 0;
    for (const std::uint64_t key : first_keys) {
        for (const auto& p : tables.parties) {
            if (p.width == 0) continue;
            const std::uint64_t part = (key >> p.shift) & low_bits(p.width);
            total += p.packed ? (static_cast<std::size_t>(std::bit_width(part)) + p.bits - 1) / std::max(p.bits, 1u)
                              : p.dictionary.length(static_cast<std::uint32_t>(part));
        }
    }
    keys.codes.resize(total);
    std::uint32_t* out = keys.codes.data();
    for (const std::uint64_t key : first_keys) {
        for (std::size_t q = 0; q < tables.parties.size(); ++q) {
            const auto& p = tables.parties[q];
            if (p.width == 0) continue;
            std::uint64_t part = (key >> p.shift) & low_bits(p.width);
            if (p.packed) {
                for (; part != 0; part >>= p.bits) *out++ = packed_code[q][part & low_bits(p.bits)];
            } else {
                const auto d = static_cast<std::uint32_t>(part);
                for (std::size_t k = 0; k < p.dictionary.length(d); ++k) *out++ = code_of(p.dictionary.begin(d)[k]);
            }
        }
        keys.word_bounds.push_back(static_cast<std::uint32_t>(out - keys.codes.data()));
    }
    return keys;
}

// The keys of a party build as packed words (PackedKeys), in codes of the
// alphabet of keys_of; nothing when the longest does not fit in 64 bits.
inline std::optional<PackedKeys> packed_party_keys(const PartyTables& tables,
                                                   const LargeVector<std::uint64_t>& first_keys,
                                                   const LargeVector<std::uint8_t>& has_adjoint, MomentMatrixId id) {
    PackedKeys keys;
    keys.alphabet = party_alphabet(tables);
    const auto bits = static_cast<unsigned>(std::bit_width(keys.alphabet.size()));
    auto digit_of = [&](std::uint64_t word) {
        return static_cast<std::uint64_t>(std::lower_bound(keys.alphabet.begin(), keys.alphabet.end(), word) -
                                          keys.alphabet.begin()) +
               1;
    };
    // Per party: the digit of every packed code; the digits of every
    // dictionary word side by side, with its length.
    struct Digits {
        std::vector<std::uint64_t> of_code;
        std::vector<std::uint64_t> of_word;
        std::vector<unsigned> length;
    };
    std::vector<Digits> digits(tables.parties.size());
    for (std::size_t q = 0; q < tables.parties.size(); ++q) {
        const auto& p = tables.parties[q];
        if (p.packed) {
            digits[q].of_code.push_back(0);
            for (const std::uint64_t w : p.operators) digits[q].of_code.push_back(digit_of(w));
        } else {
            for (std::size_t d = 0; d < p.dictionary.size(); ++d) {
                if (p.dictionary.length(d) * bits > 64) return std::nullopt;
                std::uint64_t word = 0;
                for (std::size_t k = 0; k < p.dictionary.length(d); ++k)
                    word = shifted_in(word, bits, digit_of(p.dictionary.begin(d)[k]));
                digits[q].of_word.push_back(word);
                digits[q].length.push_back(static_cast<unsigned>(p.dictionary.length(d)));
            }
        }
    }
    auto length_of = [&](std::uint64_t key) {
        std::size_t length = 0;
        for (const auto& p : tables.parties) {
            if (p.width == 0) continue;
            const std::uint64_t part = (key >> p.shift) & low_bits(p.width);
            length += p.packed ? (static_cast<std::size_t>(std::bit_width(part)) + p.bits - 1) / std::max(p.bits, 1u)
                               : p.dictionary.length(static_cast<std::uint32_t>(part));
        }
        return length;
    };
    std::size_t longest = 0;
    for (const std::uint64_t key : first_keys) longest = std::max(longest, length_of(key));
    if (longest * bits > 64) return std::nullopt;
    keys.bits = bits;
    keys.length = static_cast<unsigned>(longest);
    keys.id = id;
    keys.words.resize(first_keys.size());
    for (std::size_t k = 0; k < first_keys.size(); ++k) {
        const std::uint64_t key = first_keys[k];
        std::uint64_t word = 0;
        unsigned length = 0;
        for (std::size_t q = 0; q < tables.parties.size(); ++q) {
            const auto& p = tables.parties[q];
            if (p.width == 0) continue;
            std::uint64_t part = (key >> p.shift) & low_bits(p.width);
            if (p.packed) {
                for (; part != 0; part >>= p.bits, ++length)
                    word = word << bits | digits[q].of_code[part & low_bits(p.bits)];
            } else {
                const unsigned size = digits[q].length[part];
                word = shifted_in(word, size * bits, digits[q].of_word[part]);
                length += size;
            }
        }
        keys.words[k] = shifted_in(word, (keys.length - length) * bits);
    }
    keys.has_adjoint = has_adjoint;
    return keys;
}

// Finishes a party build from its keys.
template <typename C>
MomentMatrix<NonCommutativeMonomial, C> finish_parties(CellRecord&& record, const PartyTables& tables,
                                                       const LargeVector<std::uint64_t>& first_keys,
                                                       const LargeVector<std::uint8_t>& has_adjoint, MomentMatrixId id,
                                                       unsigned threads = 1) {
    if (auto packed = packed_party_keys(tables, first_keys, has_adjoint, id))
        return finish_packed<NonCommutativeMonomial, C>(std::move(record), std::move(*packed), threads);
    return finish_cells<NonCommutativeMonomial, C>(std::move(record), keys_of(tables, first_keys, has_adjoint, id),
                                                   threads);
}

// build_parties with the rows split across threads. When the rewritten
// adjoint pairs keys (adjoint of adjoint = itself), a cell's moment is its
// pair {key, adjoint key}; the entry of a pair is created at its first cell
// in row order, under that cell's key, and a later cell stands there through
// the adjoint exactly when its key differs: the sequential result. So each
// thread numbers the pairs of its block of rows locally (remembering the key
// each was first met with), the blocks are then merged in row order into the
// global entries, and each thread rewrites its cells to global ids. Only the
// calling thread polls `interrupted`; the others stop at its signal.
template <typename C, typename Interrupt>
Result<MomentMatrix<NonCommutativeMonomial, C>> build_parties_parallel(const PartyTables& tables, std::uint32_t n,
                                                                       MomentMatrixId id, unsigned threads,
                                                                       Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    CellRecord record(n);
    // Blocks of rows holding about equal numbers of cells.
    const std::size_t total = std::size_t{n} * (n + 1) / 2;
    std::vector<std::uint32_t> first_row(threads + 1, n);
    first_row[0] = 0;
    {
        std::size_t seen = 0;
        unsigned block = 1;
        for (std::uint32_t i = 0; i < n && block < threads; ++i) {
            seen += n - i;
            if (seen * threads >= total * block) first_row[block++] = i + 1;
        }
    }
    struct Local {
        std::optional<PairIndex> index;
        LargeVector<std::uint64_t> first_key;  // per local id: the key it was first met with
        LargeVector<std::uint64_t> first_adjoint;
        std::optional<PairRowScratch> scratch;
    };
    // Every block's memory is taken here, on the calling thread, before any
    // worker starts: out of memory is then a bad_alloc of the caller, and a
    // worker allocates nothing (an exception in a thread that just started
    // may need thread-local storage the process has no room left for). The
    // indexes are sized as a whole build's: the later blocks meet most of
    // the moments, and the first one takes in every moment at the merge. The
    // key lists are reserved for every cell (untouched pages cost nothing).
    std::vector<Local> locals(threads);
    for (unsigned block = 0; block < threads; ++block) {
        Local& local = locals[block];
        local.index.emplace(total / 4 + 16);
        const std::size_t cells = std::size_t{n - first_row[block]} * (n - first_row[block] + 1) / 2 -
                                  std::size_t{n - first_row[block + 1]} * (n - first_row[block + 1] + 1) / 2;
        local.first_key.reserve(cells);
        local.first_adjoint.reserve(cells);
        local.scratch.emplace(n);
    }
    std::atomic<bool> stop{false};
    auto number_block = [&](unsigned block, bool polls) -> Status {
        Local& local = locals[block];
        auto row_keys = [&](std::uint32_t i, std::uint64_t* keys, std::uint64_t* adjoints) {
            tables.row_keys(i, n, keys, adjoints);
        };
        auto add = [&](std::uint64_t key, std::uint64_t adjoint_key) {
            const auto entry = static_cast<std::uint32_t>(local.first_key.size());
            local.first_key.push_back(key);
            local.first_adjoint.push_back(adjoint_key);
            return entry;
        };
        auto poll = [&]() -> Status {
            if (polls) {
                auto status = interrupted();
                if (!status) stop = true;
                return status;
            }
            if (stop.load(std::memory_order_relaxed)) return fail("stopped");
            return {};
        };
        return record_pair_rows(record, first_row[block], first_row[block + 1], *local.index, row_keys, add, poll,
                                *local.scratch);
    };
    // A worker's failure (out of memory) stops the others and ends the build.
    // A block whose thread cannot start (no room for its stack, a thread
    // limit) is numbered on the calling thread after block 0: the result is
    // the same, and no thread is left unjoined when anything throws.
    std::atomic<bool> worker_failed{false};
    std::vector<std::thread> workers;
    std::vector<unsigned> left;
    workers.reserve(threads);
    left.reserve(threads);
    Status own;
    {
        for (unsigned block = 1; block < threads; ++block) {
            try {
                workers.emplace_back([&, block] {
                    try {
                        (void)number_block(block, false);
                    } catch (...) {
                        worker_failed = true;
                        stop = true;
                    }
                });
            } catch (...) {
                left.push_back(block);
            }
        }
        try {
            own = number_block(0, true);
            for (const unsigned block : left) {
                if (!own) break;
                own = number_block(block, true);
            }
        } catch (...) {
            stop = true;
            for (auto& worker : workers) worker.join();
            throw;
        }
        for (auto& worker : workers) worker.join();
    }
    if (!own) return Error(std::move(own).error());
    // Out of memory in a worker: the same failure as on the calling thread.
    if (worker_failed) throw std::bad_alloc();

    // The first block's numbering is the global one (its moments come first
    // in row order); the other blocks are merged into it in row order, each
    // local id mapped to a global one, with whether the local first key is
    // the global key's adjoint.
    PairIndex& index = *locals[0].index;
    LargeVector<std::uint64_t> first_keys = std::move(locals[0].first_key);
    LargeVector<std::uint8_t> has_adjoint(first_keys.size());
    for (std::size_t k = 0; k < first_keys.size(); ++k)
        has_adjoint[k] = complex_valued && locals[0].first_adjoint[k] != first_keys[k] ? 1 : 0;
    locals[0].first_adjoint = {};
    std::vector<std::vector<std::uint32_t>> renumber(threads);
    for (unsigned block = 1; block < threads; ++block) {
        Local& local = locals[block];
        local.index.reset();
        const std::size_t size = local.first_key.size();
        renumber[block].resize(size);
        std::vector<std::uint64_t> hashes(size);
        for (std::size_t k = 0; k < size; ++k) hashes[k] = PairIndex::hash(local.first_key[k], local.first_adjoint[k]);
        for (std::size_t k = 0; k < size; ++k) {
            if (k + kPrefetchDistance < size) index.prefetch(hashes[k + kPrefetchDistance]);
            const std::uint64_t key = local.first_key[k], adjoint_key = local.first_adjoint[k];
            const std::uint64_t hash = hashes[k];
            std::uint32_t at = index.find(hash, key, adjoint_key);
            if (at == FlatIndex::kNone) {
                const auto entry = static_cast<std::uint32_t>(first_keys.size());
                index.insert(hash, key, entry);
                first_keys.push_back(key);
                has_adjoint.push_back(complex_valued && adjoint_key != key ? 1 : 0);
                at = 2 * entry;
            }
            renumber[block][k] = at;
        }
        local = Local{};
    }
    locals[0].index.reset();
    // The cells of the later blocks to global ids, their rows split across
    // the threads by cells.
    if (threads > 1) {
        const std::size_t rest = n - first_row[1], later = rest * (rest + 1) / 2;
        std::vector<std::uint32_t> part_row(threads + 1, n);
        part_row[0] = first_row[1];
        std::size_t seen = 0;
        unsigned part = 1;
        for (std::uint32_t i = first_row[1]; i < n && part < threads; ++i) {
            seen += n - i;
            if (seen * threads >= later * part) part_row[part++] = i + 1;
        }
        run_parts(threads, [&](unsigned t) {
            unsigned block = 1;
            for (std::uint32_t i = part_row[t]; i < part_row[t + 1]; ++i) {
                while (i >= first_row[block + 1]) ++block;
                const std::uint32_t* map = renumber[block].data();
                std::uint32_t* cells = record.row(i);
                for (std::uint32_t j = 0; j < n - i; ++j) cells[j] = map[cells[j] >> 1] ^ (cells[j] & 1);
            }
        });
    }
    return finish_parties<C>(std::move(record), tables, first_keys, has_adjoint, id, threads);
}

// The layout under the rules of commuting parties (commutation_groups.hpp),
// through per-party product tables. There, the rewritten product
// adjoint(g_i) * g_j is, party by party in group order, the party's operators
// of adjoint(g_i) followed by those of g_j with the projector rule where they
// meet, exactly what rewriting gives. A table per party holds the key of the
// product of every left word (a party part of some adjoint(g_i)) with every
// right word (a party part of some g_j), and of its rewritten adjoint
// (PartyTables). A cell's moment is then the tuple of its parties' keys, one
// 64-bit key, and so is its rewritten adjoint: no product is formed and
// nothing is rewritten per cell. Returns nothing when the problem is not of
// this form (an operator outside the parties, or whose adjoint is in another
// party; a generating word not in rewritten form; keys too wide for 64 bits;
// tables larger than the matrix), and the caller takes the general layout.
template <typename C, typename Interrupt>
std::optional<Result<MomentMatrix<NonCommutativeMonomial, C>>> build_parties(
    const std::vector<NonCommutativeMonomial>& generating_set, RewritingStrategy strategy,
    const SubstitutionMap<NonCommutativeMonomial>& substitutions, Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    if (strategy != RewritingStrategy::Greedy || substitutions.empty()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();
    // Commuting parties, or commuting parties with rules within them.
    const CommutationGroups* found_groups = &substitutions.commutation_groups();
    std::optional<PartyRuleSplit> split;
    PartyNormalForm normal_form = [&](std::vector<std::uint64_t>& words, std::uint32_t&) {
        MomentMatrixId at = id;
        return static_cast<bool>(rewrite_words(words, at, substitutions)) && at == id;
    };
    if (found_groups->empty()) {
        std::vector<WordRule> rules;
        rules.reserve(substitutions.size());
        for (const auto& rule : substitutions.rules()) {
            const auto& p = rule.pattern.words();
            const auto& r = rule.replacement.words();
            rules.push_back(WordRule{{p.begin(), p.end()},
                                     {r.begin(), r.end()},
                                     rule.pattern.moment_matrix_id(),
                                     rule.replacement.moment_matrix_id(),
                                     0});
        }
        split = split_party_rules(rules, normal_form);
        if (!split) return std::nullopt;
        found_groups = &split->groups;
    }
    const CommutationGroups& groups = *found_groups;

    // The party of every operator, checked; every word in rewritten form.
    std::uint32_t parties = 0;
    std::vector<std::uint64_t> words;
    for (const auto& g : generating_set) {
        if (g.size() > 127) return std::nullopt;
        for (std::uint64_t w : g.words()) {
            const auto party = groups.find(w);
            if (party == CommutationGroups::kNoGroup ||
                groups.find(NonCommutativeOperator::from_packed(w).adjoint().packed()) != party)
                return std::nullopt;
            if (split && split->ruled[party] != 0 && NonCommutativeOperator::from_packed(w).is_projector())
                return std::nullopt;
            parties = std::max(parties, party + 1);
        }
        words.assign(g.words().begin(), g.words().end());
        MomentMatrixId rewritten_id = id;
        if (!rewrite_words(words, rewritten_id, substitutions) || rewritten_id != id ||
            !std::equal(words.begin(), words.end(), g.words().begin(), g.words().end()))
            return std::nullopt;
    }
    if (parties < 2) return std::nullopt;
    std::optional<PartyTables> made = make_party_tables(
        generating_set, groups, parties, true, split ? &split->ruled : nullptr, split ? &normal_form : nullptr);
    if (!made) return std::nullopt;
    const PartyTables& tables = *made;
    const bool involution = tables.involution();

    const unsigned threads = build_threads();
    if (involution && threads > 1 && std::size_t{n} * (n + 1) / 2 >= kParallelCells)
        return build_parties_parallel<C>(tables, n, id, threads, interrupted);

    CellRecord record(n);
    LargeVector<std::uint64_t> first_keys;
    LargeVector<std::uint8_t> has_adjoint;
    if (involution) {
        auto row_keys = [&](std::uint32_t i, std::uint64_t* keys, std::uint64_t* adjoints) {
            tables.row_keys(i, n, keys, adjoints);
        };
        if (auto status = record_pairs(record, complex_valued, row_keys, first_keys, has_adjoint, interrupted); !status)
            return Result<MomentMatrix<NonCommutativeMonomial, C>>(Error(std::move(status).error()));
    } else {
        // Keys and adjoints found apart, each by its own hash.
        FlatIndex index(std::size_t{n} * (n + 1) / 8 + 16);
        std::vector<std::uint64_t> row_keys(n), row_adjoints(n), row_hashes(n), row_adjoint_hashes(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (auto stop = interrupted(); !stop)
                return Result<MomentMatrix<NonCommutativeMonomial, C>>(Error(std::move(stop).error()));
            tables.row_keys(i, n, row_keys.data(), row_adjoints.data());
            for (std::uint32_t j = i; j < n; ++j) {
                row_hashes[j] = hash_words(&row_keys[j], 1, 0);
                row_adjoint_hashes[j] = hash_words(&row_adjoints[j], 1, 0);
            }
            std::uint32_t* cells = record.row(i);
            for (std::uint32_t j = i; j < n; ++j) {
                if (j + kPrefetchDistance < n) {
                    index.prefetch(row_hashes[j + kPrefetchDistance]);
                    index.prefetch(row_adjoint_hashes[j + kPrefetchDistance]);
                }
                std::uint32_t at = index.find(row_hashes[j]);
                if (at != FlatIndex::kNone) {
                    cells[j - i] = 2 * at;
                    continue;
                }
                at = index.find(row_adjoint_hashes[j]);
                if (at != FlatIndex::kNone) {
                    cells[j - i] = 2 * at + 1;
                    continue;
                }
                at = static_cast<std::uint32_t>(first_keys.size());
                first_keys.push_back(row_keys[j]);
                has_adjoint.push_back(complex_valued && row_adjoints[j] != row_keys[j] ? 1 : 0);
                index.insert(row_hashes[j], at);
                cells[j - i] = 2 * at;
            }
        }
    }
    return Result<MomentMatrix<NonCommutativeMonomial, C>>(
        finish_parties<C>(std::move(record), tables, first_keys, has_adjoint, id));
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
