// moment_matrix.hpp: the sparse moment matrix and the layout of its entries.
//
// A moment matrix of a relaxation has rows and columns indexed by a generating
// set g_0 ... g_{n-1} (g_0 the identity of its moment matrix) and, at (i, j),
// the moment of adjoint(g_i) * g_j. It is never stored densely. Every distinct
// moment is stored once, under its canonical monomial, with the list of
// positions where it stands:
//
//   entries:  canonical monomial mu -> { positions, [adjoint positions] }
//
// `positions` lists (row, column, coefficient) where mu itself stands. The
// optional `adjoint positions` exist only when mu and its adjoint are distinct
// moments (a complex relaxation, mu != rewrite(adjoint(mu))); they list where
// the adjoint of mu stands. An entry without them is a real-valued moment: the
// positions of mu and of its adjoint are all in `positions`.
//
// Canonical monomials. A monomial m is recorded under m when m is a key, else
// under rewrite(adjoint(m)) when that is a key, else it becomes a new key. The
// upper triangle is visited row by row, so the canonical monomial of a moment
// is the product met first there, and its mirror (j, i) is the adjoint.
//
// Storage. A built matrix is an immutable value shared by its copies (copying
// one is a reference count). Its entries are columns of flat arrays, in
// ascending monomial order:
//
//   words, word_bounds, ids   the monomials, their packed words end to end
//   bounds                    entry k: positions [bounds[2k], bounds[2k+1]),
//                             adjoint positions [bounds[2k+1], bounds[2k+2])
//   rows, columns             one 32-bit row and column per position
//   coefficients              one per position, or none when all are 1 (every
//                             moment matrix; localising matrices store theirs)
//
// so a cell of the upper triangle costs its two positions (16 bytes) plus its
// share of the keys. Entries are read through views (MomentEntryView) that
// point into the arrays; positions come out as Position values.
//
// Building. The build does n(n+1)/2 products, rewritings and lookups and
// records one entry id per upper-triangle cell (and whether the cell was found
// through the adjoint of its key). It then orders the keys once and places
// every position by a counting sort: the matrix is walked in (row, column)
// order, reading cell (i, j) for j >= i and the mirror of cell (j, i) below
// the diagonal, and each position is appended to its entry's list, so every
// list comes out in (row, column) order with no per-entry sort. A diagonal
// cell that lands twice in one list is kept once (coefficient 1). The
// positions are first dealt into buckets of consecutive lists, then each
// bucket, small enough for the cache, into its lists: no scattered writes over
// the whole matrix.
//
// The same type holds localising matrices (localising.hpp), whose coefficients
// are those of the constraint polynomial; they are collected per entry and
// handed over as MomentEntry values.
//
// Map of the build. build_moment_matrix (moment_matrix_build.hpp) chooses one
// layout per matrix, in this order; each records one key per upper-triangle
// cell and hands the cells to the shared placing of moment_matrix_build/
// cells.hpp (CellRecord, key coding and ordering, place_positions,
// finish_cells, build threads). Every layout is held to the plain one by
// tests/cpp/test_moment_matrix_build.cpp.
//
//   layout (file under moment_matrix_build/)   precondition
//   party_layout.hpp (build_parties,            non-commutative, one moment matrix, greedy
//     build_parties_parallel; party_tables.hpp, rules of commuting parties, alone or with
//     party_rules.hpp, pair_index.hpp)          confluent rules within single parties
//                                               (party_rules.hpp), every word in rewritten
//                                               form, keys in 64 bits; rows split across
//                                               build threads for large matrices
//   sequence_layout.hpp (build_noncommutative)  non-commutative, one moment matrix
//   commutative_layout.hpp                      commutative, packed exponent keys fit
//     (build_commutative_packed)
//   plain_layout.hpp (build_generic)            any: the reference build
//
// The shape of the rules chooses how a cell is held. Monomial rules: a key
// per cell, every coefficient 1 (the layouts above). Rules whose replacement
// is 0 or a scalar times a monomial (Pauli phases, anticommutation signs,
// +-1 and unitary rules, given to relax): a key and a value per cell, a zero
// cell holding nothing, through the same keys, ordering and placing, with the
// coefficients read per position afterwards (scaled_cells.hpp, which states
// the rules of diagonals and adjoints); relax builds its first moment matrix
// so at a level (build_scaled_moment_matrix):
//
//   scaled_party_layout.hpp                     non-commutative, one moment matrix, rules of
//     (build_scaled_parties)                    commuting parties with confluent rules of unit
//                                               coefficients (or 0) within single parties, no
//                                               projector in a party with rules, words in
//                                               normal form, an involutive adjoint; held to
//                                               the plain scaled layout
//   scaled_cells.hpp (build_generic_scaled)     any: a normal form per cell; held, in whole
//                                               relaxations, to the build from normal forms
//
// Both are held by tests/cpp/test_moment_matrix_build.cpp. Polynomial rules
// (several terms in a replacement) place their cells through
// normal_form_relaxation.hpp, the build from normal forms, whose diagonals
// hold the real part of each term and whose adjoint relations become moment
// equalities; the scaled layouts follow the same rules.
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

namespace tessarin {

template <typename C>
constexpr C one() {
    if constexpr (std::is_same_v<C, Complex64>)
        return Complex64{1.0, 0.0};
    else
        return 1.0;
}

template <typename C>
struct Position {
    std::uint32_t row;
    std::uint32_t column;
    C coefficient;
};

// Where a position stands, without its coefficient.
struct Place {
    std::uint32_t row;
    std::uint32_t column;
};

// The positions of one moment, in ascending (row, column) order, each at most
// once: a read-only view into a matrix, yielding Position values.
template <typename C>
class PositionMap {
   public:
    PositionMap() = default;
    PositionMap(const Place* places, const C* coefficients, std::size_t size)
        : places_(places), coefficients_(coefficients), size_(size) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Position<C> operator[](std::size_t k) const {
        return {places_[k].row, places_[k].column, coefficients_ != nullptr ? coefficients_[k] : one<C>()};
    }
    // The arrays themselves; coefficients() is null when every coefficient is 1.
    const Place* places() const { return places_; }
    const C* coefficients() const { return coefficients_; }

    using iterator = IndexIterator<PositionMap, Position<C>>;
    iterator begin() const { return {*this, 0}; }
    iterator end() const { return {*this, size_}; }

   private:
    const Place* places_ = nullptr;
    const C* coefficients_ = nullptr;
    std::size_t size_ = 0;
};

// An entry handed to a matrix: its canonical monomial and its position lists,
// each in ascending (row, column) order with every position at most once.
template <MonomialType M, typename C>
struct MomentEntry {
    M monomial;
    std::vector<Position<C>> positions;
    std::vector<Position<C>> adjoint_positions;
    bool has_adjoint = false;  // adjoint_positions is meaningful

    bool real_valued() const { return !has_adjoint; }
};

// An entry of a built matrix, read in place.
template <MonomialType M, typename C>
struct MomentEntryView {
    M monomial;
    PositionMap<C> positions;
    PositionMap<C> adjoint_positions;
    bool has_adjoint = false;

    bool real_valued() const { return !has_adjoint; }
};

// The result of a lookup: an entry view or nothing; reads like a pointer
// (`if (found)`, `found->positions`, `found != nullptr`).
template <typename View>
class FoundEntry {
   public:
    FoundEntry() = default;
    explicit FoundEntry(View view) : view_(std::move(view)), found_(true) {}
    explicit operator bool() const { return found_; }
    const View* operator->() const { return &view_; }
    const View& operator*() const { return view_; }
    friend bool operator==(const FoundEntry& a, std::nullptr_t) { return !a.found_; }

   private:
    View view_{};
    bool found_ = false;
};

namespace moment_matrix_detail {

// The words of a monomial, writable (exponent words or operator words).
template <MonomialType M>
auto& writable_words(M& monomial) {
    if constexpr (requires { monomial.entries(); })
        return monomial.entries();
    else
        return monomial.words();
}

// The order of monomials (words, then moment matrix) on runs of codes of an
// ascending alphabet, which compare as the words do.
inline std::strong_ordering compare_codes(const std::uint32_t* a, std::size_t a_size, MomentMatrixId a_id,
                                          const std::uint32_t* b, std::size_t b_size, MomentMatrixId b_id) {
    if (auto c = std::lexicographical_compare_three_way(a, a + a_size, b, b + b_size); c != 0) return c;
    return a_id <=> b_id;
}

// The distinct words of a matrix's keys, ascending, each with its code (its
// rank): keys are stored as 32-bit codes. Words are numbered as they are met
// (add), then ranked (close); a small direct-mapped cache in front of the
// index serves the few words that make up most keys.
class Alphabet {
   public:
    // The number of `word` in order of arrival.
    std::uint32_t add(std::uint64_t word) {
        Cached& cached = cache_[(word * 0x9E3779B97F4A7C15ULL) >> (64 - kCacheBits)];
        if (cached.number != FlatIndex::kNone && cached.word == word) return cached.number;
        const auto hash = hash_words(&word, 1, 0);  // a bijection of the word
        std::uint32_t number = index_.find(hash);
        if (number == FlatIndex::kNone) {
            number = static_cast<std::uint32_t>(words_.size());
            index_.insert(hash, number);
            words_.push_back(word);
        }
        cached = {word, number};
        return number;
    }
    // Orders the words; codes are ranks from then on.
    void close() {
        std::vector<std::uint32_t> order(words_.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return words_[a] < words_[b]; });
        code_.resize(words_.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) code_[order[r]] = r;
        std::sort(words_.begin(), words_.end());
    }
    std::size_t size() const { return words_.size(); }
    // The code of the word numbered `number` by add.
    std::uint32_t rank(std::uint32_t number) const { return code_[number]; }
    std::uint32_t code(std::uint64_t word) const { return code_[index_.find(hash_words(&word, 1, 0))]; }
    std::vector<std::uint64_t> words() && { return std::move(words_); }

   private:
    static constexpr unsigned kCacheBits = 10;
    struct Cached {
        std::uint64_t word = 0;
        std::uint32_t number = FlatIndex::kNone;
    };
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> code_;
    FlatIndex index_{64};
    std::vector<Cached> cache_ = std::vector<Cached>(std::size_t{1} << kCacheBits);
};

// Keys in the order they were met: packed words end to end.
struct KeyPool {
    LargeVector<std::uint64_t> words;
    LargeVector<std::uint32_t> word_bounds{0};
    LargeVector<MomentMatrixId> ids;
    LargeVector<std::uint8_t> has_adjoint;

    std::size_t size() const { return ids.size(); }
    const std::uint64_t* words_of(std::size_t k) const { return words.data() + word_bounds[k]; }
    std::size_t length_of(std::size_t k) const { return word_bounds[k + 1] - word_bounds[k]; }
    std::uint32_t add(const std::uint64_t* first, std::size_t count, MomentMatrixId id, bool adjoint) {
        words.insert(words.end(), first, first + count);
        word_bounds.push_back(static_cast<std::uint32_t>(words.size()));
        ids.push_back(id);
        has_adjoint.push_back(adjoint ? 1 : 0);
        return static_cast<std::uint32_t>(ids.size() - 1);
    }
    bool equals(std::size_t k, const std::uint64_t* first, std::size_t count, MomentMatrixId id) const {
        return ids[k] == id && length_of(k) == count && std::equal(first, first + count, words_of(k));
    }
};

// Keys as codes of an ascending alphabet of words, in the order they were
// met.
struct KeyCodes {
    std::vector<std::uint64_t> alphabet;
    LargeVector<std::uint32_t> codes;
    LargeVector<std::uint32_t> word_bounds{0};
    LargeVector<MomentMatrixId> ids;
    LargeVector<std::uint8_t> has_adjoint;

    std::size_t size() const { return ids.size(); }
    std::size_t length_of(std::size_t k) const { return word_bounds[k + 1] - word_bounds[k]; }
};

// The keys of one moment matrix as words that order as the keys do: key k's
// codes plus one, first code highest, in the low length * bits bits of
// words[k], zero past its end (so a prefix comes first).
struct PackedKeys {
    std::vector<std::uint64_t> alphabet;
    LargeVector<std::uint64_t> words;
    unsigned bits = 0;    // of a code plus one
    unsigned length = 0;  // the codes of the longest key; length * bits <= 64
    MomentMatrixId id = 0;
    LargeVector<std::uint8_t> has_adjoint;
};

// The keys of a pool in codes of the alphabet of their words.
inline KeyCodes coded(KeyPool&& keys) {
    KeyCodes coded;
    Alphabet alphabet;
    coded.codes.resize(keys.words.size());
    for (std::size_t k = 0; k < coded.codes.size(); ++k) coded.codes[k] = alphabet.add(keys.words[k]);
    alphabet.close();
    for (auto& code : coded.codes) code = alphabet.rank(code);
    keys.words = {};
    coded.alphabet = std::move(alphabet).words();
    coded.word_bounds = std::move(keys.word_bounds);
    coded.ids = std::move(keys.ids);
    coded.has_adjoint = std::move(keys.has_adjoint);
    return coded;
}

}  // namespace moment_matrix_detail

template <MonomialType M, typename C>
class MomentMatrix {
   public:
    using Entry = MomentEntry<M, C>;
    using EntryView = MomentEntryView<M, C>;

    // The arrays of a built matrix (see the top of this file).
    struct Storage {
        std::size_t size = 0;
        std::vector<std::uint64_t> alphabet;  // the distinct words, ascending
        LargeVector<std::uint32_t> codes;     // the keys' words as indices into alphabet
        LargeVector<std::uint32_t> word_bounds{0};
        LargeVector<MomentMatrixId> ids;
        LargeVector<std::uint8_t> has_adjoint;
        LargeVector<std::uint64_t> bounds{0};
        LargeVector<Place> places;
        LargeVector<C> coefficients;  // empty: every coefficient is 1

        // The bytes held by the arrays.
        std::size_t bytes() const {
            return sizeof(Storage) + alphabet.capacity() * sizeof(std::uint64_t) +
                   (codes.capacity() + word_bounds.capacity()) * sizeof(std::uint32_t) +
                   ids.capacity() * sizeof(MomentMatrixId) + has_adjoint.capacity() +
                   bounds.capacity() * sizeof(std::uint64_t) + places.capacity() * sizeof(Place) +
                   coefficients.capacity() * sizeof(C);
        }
    };

    MomentMatrix() = default;
    // `entries` in ascending monomial order, each list in ascending (row,
    // column) order with every position at most once.
    MomentMatrix(std::size_t size, const std::vector<Entry>& entries) {
        Storage s;
        s.size = size;
        std::size_t total = 0;
        bool all_one = true;
        for (const auto& e : entries) {
            total += e.positions.size() + e.adjoint_positions.size();
            for (const auto* list : {&e.positions, &e.adjoint_positions})
                for (const auto& p : *list) all_one = all_one && is_one(p.coefficient);
        }
        s.places.reserve(total);
        if (!all_one) s.coefficients.reserve(total);
        moment_matrix_detail::Alphabet alphabet;
        for (const auto& e : entries)
            for (std::uint64_t w : monomial_words(e.monomial)) alphabet.add(w);
        alphabet.close();
        for (const auto& e : entries) {
            for (std::uint64_t w : monomial_words(e.monomial)) s.codes.push_back(alphabet.code(w));
            s.word_bounds.push_back(static_cast<std::uint32_t>(s.codes.size()));
            s.ids.push_back(e.monomial.moment_matrix_id());
            s.has_adjoint.push_back(e.has_adjoint ? 1 : 0);
            for (const auto* list : {&e.positions, &e.adjoint_positions}) {
                for (const auto& p : *list) {
                    s.places.push_back({p.row, p.column});
                    if (!all_one) s.coefficients.push_back(p.coefficient);
                }
                s.bounds.push_back(s.places.size());
            }
        }
        s.alphabet = std::move(alphabet).words();
        data_ = std::make_shared<const Storage>(std::move(s));
    }
    explicit MomentMatrix(Storage storage) : data_(std::make_shared<const Storage>(std::move(storage))) {}

    std::size_t size() const { return data_ ? data_->size : 0; }
    std::size_t entry_count() const { return data_ ? data_->ids.size() : 0; }
    // The arrays, for exports that walk them (empty for a default matrix).
    const Storage& storage() const { return data_ ? *data_ : empty_storage(); }
    // The arrays as a shared reference, for views that outlive the matrix
    // (null for a default matrix).
    std::shared_ptr<const Storage> shared_storage() const { return data_; }

    M monomial(std::size_t k) const {
        const Storage& s = *data_;
        M m = M::identity(s.ids[k]);
        auto& words = moment_matrix_detail::writable_words(m);
        words.reserve(s.word_bounds[k + 1] - s.word_bounds[k]);
        for (std::uint32_t at = s.word_bounds[k]; at < s.word_bounds[k + 1]; ++at)
            words.push_back(s.alphabet[s.codes[at]]);
        return m;
    }
    EntryView entry(std::size_t k) const {
        const Storage& s = *data_;
        return EntryView{monomial(k), positions_between(s.bounds[2 * k], s.bounds[2 * k + 1]),
                         positions_between(s.bounds[2 * k + 1], s.bounds[2 * k + 2]), s.has_adjoint[k] != 0};
    }

    // The entries in ascending monomial order: size(), [k], begin()/end().
    class Entries {
       public:
        Entries() = default;
        explicit Entries(const MomentMatrix* matrix) : matrix_(matrix) {}
        std::size_t size() const { return matrix_->entry_count(); }
        bool empty() const { return size() == 0; }
        EntryView operator[](std::size_t k) const { return matrix_->entry(k); }
        using iterator = IndexIterator<Entries, EntryView>;
        iterator begin() const { return {*this, 0}; }
        iterator end() const { return {*this, size()}; }

       private:
        const MomentMatrix* matrix_ = nullptr;
    };
    Entries entries() const { return Entries(this); }

    // The index of the entry recorded under exactly `monomial`, or
    // entry_count().
    std::size_t index_of(const M& monomial) const {
        const std::size_t count = entry_count();
        if (count == 0) return 0;
        const Storage& s = *data_;
        // The key in codes; a word outside the alphabet is in no key.
        thread_local std::vector<std::uint32_t> codes;
        codes.clear();
        for (std::uint64_t w : monomial_words(monomial)) {
            const auto at = std::lower_bound(s.alphabet.begin(), s.alphabet.end(), w);
            if (at == s.alphabet.end() || *at != w) return count;
            codes.push_back(static_cast<std::uint32_t>(at - s.alphabet.begin()));
        }
        std::size_t low = 0, high = count;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const auto order = moment_matrix_detail::compare_codes(
                s.codes.data() + s.word_bounds[mid], s.word_bounds[mid + 1] - s.word_bounds[mid], s.ids[mid],
                codes.data(), codes.size(), monomial.moment_matrix_id());
            if (order < 0)
                low = mid + 1;
            else if (order > 0)
                high = mid;
            else
                return mid;
        }
        return count;
    }

    FoundEntry<EntryView> find(const M& monomial) const {
        const std::size_t at = index_of(monomial);
        if (at == entry_count()) return {};
        return FoundEntry<EntryView>(entry(at));
    }

   private:
    // Bit for bit: a coefficient 1 - 0i is kept as it is.
    static bool is_one(const C& c) {
        const C unit = one<C>();
        return std::memcmp(&c, &unit, sizeof(C)) == 0;
    }
    static const Storage& empty_storage() {
        static const Storage empty;
        return empty;
    }
    PositionMap<C> positions_between(std::uint64_t first, std::uint64_t last) const {
        const Storage& s = *data_;
        return PositionMap<C>(s.places.data() + first, s.coefficients.empty() ? nullptr : s.coefficients.data() + first,
                              last - first);
    }

    std::shared_ptr<const Storage> data_;
};

// (canonical monomial, found_as_adjoint, real_valued)
template <MonomialType M>
struct Canonical {
    M monomial;
    bool found_as_adjoint;
    bool real_valued;
};

// The canonical monomial under which `monomial` is recorded in `matrix`.
template <MonomialType M, typename C>
Result<Canonical<M>> get_canonical(const MomentMatrix<M, C>& matrix, const M& monomial, RewritingStrategy strategy,
                                   const SubstitutionMap<M>& substitutions) {
    if (const auto entry = matrix.find(monomial)) return Canonical<M>{monomial, false, entry->real_valued()};
    TESSARIN_TRY(auto adjoint, rewrite(monomial.adjoint(), strategy, substitutions));
    if (const auto entry = matrix.find(adjoint)) return Canonical<M>{std::move(adjoint), true, entry->real_valued()};
    return fail(str_format("Couldn't find monomial {} or its adjoint in the moment matrix.", monomial));
}

namespace moment_matrix_detail {

// Sorts positions by (row, column), stable, and merges repeats: `merge(kept,
// next)` combines the coefficient of a repeated position into the kept one.
template <typename C, typename Merge>
void normalise(std::vector<Position<C>>& positions, Merge&& merge) {
    auto before = [](const Position<C>& a, const Position<C>& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    // Most moments stand at a handful of positions: a stable insertion sort
    // without allocation; stable_sort for the long lists.
    if (positions.size() <= 32) {
        for (std::size_t i = 1; i < positions.size(); ++i) {
            Position<C> moving = positions[i];
            std::size_t j = i;
            for (; j > 0 && before(moving, positions[j - 1]); --j) positions[j] = positions[j - 1];
            positions[j] = moving;
        }
    } else {
        std::stable_sort(positions.begin(), positions.end(), before);
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (out != 0 && positions[out - 1].row == positions[i].row &&
            positions[out - 1].column == positions[i].column) {
            merge(positions[out - 1].coefficient, positions[i].coefficient);
        } else {
            positions[out++] = positions[i];
        }
    }
    positions.resize(out);
}

}  // namespace moment_matrix_detail

// A localising matrix under construction: entries in insertion order with a
// hash index, each with its own position lists, unsorted.
template <MonomialType M, typename C>
class MomentMatrixBuilder {
   public:
    using Entry = MomentEntry<M, C>;

    explicit MomentMatrixBuilder(std::size_t size, std::size_t expected_entries = 16)
        : size_(size), index_(expected_entries) {
        entries_.reserve(expected_entries);
    }

    std::size_t entry_count() const { return entries_.size(); }

    // The entry recorded under exactly `monomial`, or FlatIndex::kNone.
    std::uint32_t find(const M& monomial) const {
        return index_.find(index_hash(monomial), [&](std::uint32_t at) { return entries_[at].monomial == monomial; });
    }

    std::uint32_t add(M monomial, bool has_adjoint) {
        auto hash = index_hash(monomial);
        auto at = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{std::move(monomial), {}, {}, has_adjoint});
        index_.insert(hash, at);
        return at;
    }

    Entry& entry(std::uint32_t at) { return entries_[at]; }

    // Where `monomial` is written: the entry found as itself or through its
    // rewritten adjoint, and whether the found entry's maps are swapped (the
    // monomial stands for the adjoint of the canonical one): the first map
    // records the monomial itself, the second (if any) its adjoint.
    // When the monomial is not a key, `adjoint` holds its rewritten adjoint.
    struct Slot {
        std::uint32_t entry = FlatIndex::kNone;
        bool through_adjoint = false;
        M adjoint;
    };
    Result<Slot> locate(const M& monomial, RewritingStrategy strategy, const SubstitutionMap<M>& substitutions) const {
        auto at = find(monomial);
        if (at != FlatIndex::kNone) return Slot{at, false, {}};
        TESSARIN_TRY(auto adjoint, rewrite(monomial.adjoint(), strategy, substitutions));
        auto found = find(adjoint);
        return Slot{found, true, std::move(adjoint)};
    }

    // The first and second maps of a located slot (the second may be null).
    std::pair<std::vector<Position<C>>*, std::vector<Position<C>>*> maps(const Slot& slot) {
        Entry& e = entries_[slot.entry];
        if (!e.has_adjoint) return {&e.positions, nullptr};
        if (slot.through_adjoint) return {&e.adjoint_positions, &e.positions};
        return {&e.positions, &e.adjoint_positions};
    }

    // Finishes the matrix: entries in monomial order, positions sorted with
    // repeats merged by `merge`.
    template <typename Merge>
    MomentMatrix<M, C> finish(Merge&& merge) && {
        std::vector<std::uint32_t> order(entries_.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return entries_[a].monomial < entries_[b].monomial; });
        std::vector<Entry> sorted;
        sorted.reserve(entries_.size());
        for (auto at : order) {
            Entry& e = entries_[at];
            moment_matrix_detail::normalise(e.positions, merge);
            if (e.has_adjoint) moment_matrix_detail::normalise(e.adjoint_positions, merge);
            sorted.push_back(std::move(e));
        }
        return MomentMatrix<M, C>(size_, sorted);
    }

   private:
    std::size_t size_;
    std::vector<Entry> entries_;
    FlatIndex index_;
};

}  // namespace tessarin
