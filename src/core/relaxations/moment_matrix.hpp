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
// positions (32 bits while they fit).
template <typename Offset, typename Storage>
void place_positions(CellRecord& record, const LargeVector<std::uint32_t>& list_of, bool split, std::size_t lists,
                     Storage& s, unsigned threads = 1) {
    const std::uint32_t n = record.size();
    const std::size_t count = split ? lists / 2 : lists;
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
    s.bounds[2 * count] = total;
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
}

// finish_cells on packed keys: the words are sorted (with the key's index
// below the word when both fit in 64 bits) and the codes read back from them
// in order.
template <MonomialType M, typename C>
MomentMatrix<M, C> finish_packed(CellRecord&& record, PackedKeys keys, unsigned threads = 1) {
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
    const std::size_t lists = split ? 2 * std::size_t{count} : count;
    if (n < (1u << 16))
        place_positions<std::uint32_t>(record, list_of, split, lists, s, threads);
    else
        place_positions<std::uint64_t>(record, list_of, split, lists, s, threads);
    return MomentMatrix<M, C>(std::move(s));
}

// Orders the keys and places every position of the recorded cells (see the
// top of this file). Every coefficient is 1.
template <MonomialType M, typename C>
MomentMatrix<M, C> finish_cells(CellRecord&& record, KeyCodes keys, unsigned threads = 1) {
    if (auto packed = packed_keys(keys)) return finish_packed<M, C>(std::move(record), std::move(*packed), threads);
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
    const std::size_t lists = split ? 2 * count : count;
    if (split)
        for (std::uint32_t k = 0; k < count; ++k) rank[k] = 2 * rank[k] + keys.has_adjoint[k];
    keys = {};
    if (n < (1u << 16))
        place_positions<std::uint32_t>(record, rank, split, lists, s, threads);
    else
        place_positions<std::uint64_t>(record, rank, split, lists, s, threads);
    return MomentMatrix<M, C>(std::move(s));
}

// The adjoint of the words of a non-commutative monomial: reversed, each
// operator replaced by its adjoint.
inline void adjoint_words(const std::uint64_t* words, std::size_t size, std::vector<std::uint64_t>& out) {
    out.resize(size);
    for (std::size_t k = 0; k < size; ++k)
        out[size - 1 - k] = NonCommutativeOperator::from_packed(words[k]).adjoint().packed();
}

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
inline constexpr std::uint32_t kPrefetchDistance = 16;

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

// Words of one party (one commutation group), numbered densely as they are
// met.
class PartyWords {
   public:
    std::uint32_t id_of(const std::uint64_t* words, std::size_t size) {
        const auto hash = hash_words(words, static_cast<std::uint32_t>(size), 0);
        const auto found = index_.find(
            hash, [&](std::uint32_t k) { return length(k) == size && std::equal(words, words + size, begin(k)); });
        if (found != FlatIndex::kNone) return found;
        const auto id = static_cast<std::uint32_t>(bounds_.size() - 1);
        pool_.insert(pool_.end(), words, words + size);
        bounds_.push_back(static_cast<std::uint32_t>(pool_.size()));
        index_.insert(hash, id);
        return id;
    }
    std::size_t size() const { return bounds_.size() - 1; }
    const std::uint64_t* begin(std::size_t k) const { return pool_.data() + bounds_[k]; }
    std::size_t length(std::size_t k) const { return bounds_[k + 1] - bounds_[k]; }

   private:
    std::vector<std::uint64_t> pool_;
    std::vector<std::uint32_t> bounds_{0};
    FlatIndex index_{64};
};

// Appends `words` to `out`, dropping an operator that repeats the projector
// just before it (the projector rule, as rewriting applies it within a party).
inline void append_collapsed(std::vector<std::uint64_t>& out, const std::uint64_t* words, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k)
        if (out.empty() || !merges_at_junction(out.back(), words[k])) out.push_back(words[k]);
}

// The tables of build_parties. Per party: the key of the product of every
// left word with every right word and the key of its rewritten adjoint, and
// how a key reads back as operator words. A party's key is its word packed
// (operator codes 1..a from the low bits up, `bits` each) when every product
// fits, else the word's number in the party's dictionary. A cell's key holds
// its parties' keys side by side, party p at bit shift[p].
struct PartyTables {
    struct Party {
        std::vector<std::uint32_t> left_rank, right_rank;  // per generating word
        std::uint32_t right_count = 0;
        std::vector<std::uint64_t> product, adjoint;  // [left rank * right_count + right rank]
        unsigned shift = 0, width = 0;
        bool packed = false;
        unsigned bits = 0;
        std::vector<std::uint64_t> operators;     // packed: code - 1 -> operator word
        std::vector<std::uint32_t> adjoint_code;  // packed: code -> the code of its adjoint (0 -> 0)
        std::vector<std::uint8_t> projector;      // packed: code -> whether its operator is a projector
        std::vector<std::uint32_t> adjoint_of;    // dictionary: number -> number of the rewritten adjoint
        PartyWords dictionary;
    };
    std::vector<Party> parties;

    // The key of cell (i, j) and of its rewritten adjoint.
    std::pair<std::uint64_t, std::uint64_t> keys(std::uint32_t i, std::uint32_t j) const {
        std::uint64_t key = 0, adjoint_key = 0;
        for (const Party& p : parties) {
            if (p.width == 0) continue;
            const std::size_t at = std::size_t{p.left_rank[i]} * p.right_count + p.right_rank[j];
            key |= p.product[at] << p.shift;
            adjoint_key |= p.adjoint[at] << p.shift;
        }
        return {key, adjoint_key};
    }
    // The keys and adjoint keys of cells (i, j), j from i to n - 1, at [j].
    void row_keys(std::uint32_t i, std::uint32_t n, std::uint64_t* keys, std::uint64_t* adjoints) const {
        std::fill(keys + i, keys + n, std::uint64_t{0});
        std::fill(adjoints + i, adjoints + n, std::uint64_t{0});
        for (const Party& p : parties) {
            if (p.width == 0) continue;
            const std::size_t row = std::size_t{p.left_rank[i]} * p.right_count;
            const std::uint64_t* product = p.product.data() + row;
            const std::uint64_t* adjoint = p.adjoint.data() + row;
            const std::uint32_t* right = p.right_rank.data();
            const unsigned shift = p.shift;
            for (std::uint32_t j = i; j < n; ++j) {
                keys[j] |= product[right[j]] << shift;
                adjoints[j] |= adjoint[right[j]] << shift;
            }
        }
    }
    // The operator words of a key.
    void words_of(std::uint64_t key, std::vector<std::uint64_t>& out) const {
        out.clear();
        for (const Party& p : parties) {
            if (p.width == 0) continue;
            std::uint64_t part = (key >> p.shift) & low_bits(p.width);
            if (p.packed) {
                for (; part != 0; part >>= p.bits) out.push_back(p.operators[(part & low_bits(p.bits)) - 1]);
            } else {
                const auto d = static_cast<std::uint32_t>(part);
                out.insert(out.end(), p.dictionary.begin(d), p.dictionary.begin(d) + p.dictionary.length(d));
            }
        }
    }
    // Whether the rewritten adjoint pairs keys (the adjoint of the adjoint of
    // every product is the product).
    bool involution() const {
        for (const Party& p : parties) {
            for (std::size_t e = 0; e < p.product.size(); ++e) {
                if (p.packed) {
                    if (adjoint_packed(p, p.adjoint[e]) != p.product[e]) return false;
                } else if (p.adjoint_of[p.adjoint[e]] != p.product[e]) {
                    return false;
                }
            }
        }
        return true;
    }

    // The rewritten adjoint of a packed word: the codes reversed, each
    // operator replaced by its adjoint, a projector met twice in a row kept
    // once.
    static std::uint64_t adjoint_packed(const Party& p, std::uint64_t word) {
        std::uint64_t reversed = 0;
        std::uint32_t last = 0;
        unsigned at = 0;
        const auto width = static_cast<unsigned>(std::bit_width(word));
        const unsigned length = p.bits == 0 ? 0 : (width + p.bits - 1) / p.bits;
        for (unsigned k = length; k-- > 0;) {
            const auto code = static_cast<std::uint32_t>((word >> (k * p.bits)) & low_bits(p.bits));
            const std::uint32_t adjoint = p.adjoint_code[code];
            // Codes number distinct operators: the projector rule on codes.
            if (adjoint == last && p.projector[adjoint] != 0) continue;
            reversed |= std::uint64_t{adjoint} << at;
            at += p.bits;
            last = adjoint;
        }
        return reversed;
    }
};

// The party tables of a generating set in rewritten form whose operators all
// lie in the parties (with their adjoints); nothing when the keys would pass
// 64 bits or the tables would be larger than the matrix. Parties pack their
// words where they fit unless `may_pack` is false; when the packed parties
// together pass 64 bits, every party numbers its words instead.
inline std::optional<PartyTables> make_party_tables(const std::vector<NonCommutativeMonomial>& generating_set,
                                                    const CommutationGroups& groups, std::uint32_t parties,
                                                    bool may_pack = true) {
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    PartyTables tables;
    tables.parties.resize(parties);
    std::vector<std::vector<std::uint32_t>> right(parties, std::vector<std::uint32_t>(n)),
        left(parties, std::vector<std::uint32_t>(n));
    std::vector<std::uint64_t> part, adjoint;
    auto part_of = [&](const std::uint64_t* w, std::size_t size, std::uint32_t party) {
        part.clear();
        for (std::size_t k = 0; k < size; ++k)
            if (groups.find(w[k]) == party) part.push_back(w[k]);
        return tables.parties[party].dictionary.id_of(part.data(), part.size());
    };
    for (std::uint32_t j = 0; j < n; ++j) {
        const auto& w = generating_set[j].words();
        adjoint_words(w.data(), w.size(), adjoint);
        for (std::uint32_t p = 0; p < parties; ++p) {
            right[p][j] = part_of(w.data(), w.size(), p);
            left[p][j] = part_of(adjoint.data(), adjoint.size(), p);
        }
    }
    std::size_t table_cells = 0;
    unsigned shift = 0;
    for (std::uint32_t p = 0; p < parties; ++p) {
        PartyTables::Party& party = tables.parties[p];
        PartyWords& dictionary = party.dictionary;
        // Dense ranks of the left and right words that occur.
        auto rank = [&](const std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& ranks,
                        std::vector<std::uint32_t>& distinct) {
            std::vector<std::uint32_t> of(dictionary.size(), FlatIndex::kNone);
            ranks.resize(n);
            for (std::uint32_t j = 0; j < n; ++j) {
                if (of[ids[j]] == FlatIndex::kNone) {
                    of[ids[j]] = static_cast<std::uint32_t>(distinct.size());
                    distinct.push_back(ids[j]);
                }
                ranks[j] = of[ids[j]];
            }
        };
        std::vector<std::uint32_t> left_words, right_words;
        rank(left[p], party.left_rank, left_words);
        rank(right[p], party.right_rank, right_words);
        table_cells += left_words.size() * right_words.size();
        if (table_cells > std::size_t{n} * (n + 1) / 2 + 4096) return std::nullopt;
        party.right_count = static_cast<std::uint32_t>(right_words.size());
        const std::size_t entries = left_words.size() * right_words.size();

        // The party's operators with their adjoints, numbered 1..a.
        std::size_t longest_left = 0, longest_right = 0;
        for (std::size_t d = 0; d < dictionary.size(); ++d) {
            for (std::size_t k = 0; k < dictionary.length(d); ++k) {
                for (const std::uint64_t w :
                     {dictionary.begin(d)[k],
                      NonCommutativeOperator::from_packed(dictionary.begin(d)[k]).adjoint().packed()}) {
                    if (std::find(party.operators.begin(), party.operators.end(), w) == party.operators.end())
                        party.operators.push_back(w);
                }
            }
        }
        for (const auto l : left_words) longest_left = std::max(longest_left, dictionary.length(l));
        for (const auto r : right_words) longest_right = std::max(longest_right, dictionary.length(r));
        party.bits = static_cast<unsigned>(std::bit_width(party.operators.size()));
        party.packed = may_pack && party.operators.size() < 256 && (longest_left + longest_right) * party.bits <= 64;
        party.product.resize(entries);
        party.adjoint.resize(entries);
        if (party.packed) {
            auto code_of = [&](std::uint64_t w) {
                return static_cast<std::uint32_t>(std::find(party.operators.begin(), party.operators.end(), w) -
                                                  party.operators.begin()) +
                       1;
            };
            party.adjoint_code.assign(party.operators.size() + 1, 0);
            for (std::size_t c = 0; c < party.operators.size(); ++c)
                party.adjoint_code[c + 1] =
                    code_of(NonCommutativeOperator::from_packed(party.operators[c]).adjoint().packed());
            party.projector.assign(party.operators.size() + 1, 0);
            for (std::size_t c = 0; c < party.operators.size(); ++c)
                party.projector[c + 1] = NonCommutativeOperator::from_packed(party.operators[c]).is_projector() ? 1 : 0;
            struct Packed {
                std::uint64_t word;
                unsigned length;
            };
            auto pack = [&](std::uint32_t d) {
                Packed packed{0, 0};
                for (std::size_t k = 0; k < dictionary.length(d); ++k, ++packed.length)
                    packed.word |= std::uint64_t{code_of(dictionary.begin(d)[k])} << (packed.length * party.bits);
                return packed;
            };
            std::vector<Packed> lefts, rights;
            for (const auto l : left_words) lefts.push_back(pack(l));
            for (const auto r : right_words) rights.push_back(pack(r));
            unsigned longest = 0;
            for (std::size_t l = 0; l < lefts.size(); ++l) {
                const Packed& a = lefts[l];
                const std::uint32_t last =
                    a.length == 0 ? 0 : static_cast<std::uint32_t>(a.word >> ((a.length - 1) * party.bits));
                for (std::size_t r = 0; r < rights.size(); ++r) {
                    Packed b = rights[r];
                    const auto first = static_cast<std::uint32_t>(b.word & low_bits(party.bits));
                    if (last != 0 && first != 0 &&
                        merges_at_junction(party.operators[last - 1], party.operators[first - 1])) {
                        b.word >>= party.bits;
                        --b.length;
                    }
                    const std::uint64_t word = b.length == 0 ? a.word : a.word | b.word << (a.length * party.bits);
                    longest = std::max(longest, a.length + b.length);
                    party.product[l * rights.size() + r] = word;
                    party.adjoint[l * rights.size() + r] = PartyTables::adjoint_packed(party, word);
                }
            }
            party.width = longest * party.bits;
        } else {
            for (std::size_t l = 0; l < left_words.size(); ++l) {
                for (std::size_t r = 0; r < right_words.size(); ++r) {
                    part.assign(dictionary.begin(left_words[l]),
                                dictionary.begin(left_words[l]) + dictionary.length(left_words[l]));
                    append_collapsed(part, dictionary.begin(right_words[r]), dictionary.length(right_words[r]));
                    party.product[l * right_words.size() + r] = dictionary.id_of(part.data(), part.size());
                }
            }
            // The rewritten adjoint of every word (new words join the
            // dictionary and get theirs in turn).
            for (std::size_t d = 0; d < dictionary.size(); ++d) {
                adjoint_words(dictionary.begin(d), dictionary.length(d), adjoint);
                part.clear();
                append_collapsed(part, adjoint.data(), adjoint.size());
                party.adjoint_of.push_back(dictionary.id_of(part.data(), part.size()));
            }
            for (std::size_t e = 0; e < entries; ++e) party.adjoint[e] = party.adjoint_of[party.product[e]];
            party.width = static_cast<unsigned>(std::bit_width(dictionary.size()));
        }
        party.shift = shift;
        shift += party.width;
        // Packed words too wide side by side: numbered words may fit.
        if (shift > 64) return may_pack ? make_party_tables(generating_set, groups, parties, false) : std::nullopt;
    }
    return tables;
}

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
template <typename RowKeys, typename Add, typename Interrupt>
Status record_pair_rows(CellRecord& record, std::uint32_t first, std::uint32_t end, PairIndex& index,
                        RowKeys&& row_keys, Add&& add, Interrupt&& interrupted) {
    const std::uint32_t n = record.size();
    std::vector<std::uint64_t> keys(n), adjoints(n), hashes(n);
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
    return record_pair_rows(record, 0, n, index, row_keys, add, interrupted);
}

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
    };
    std::vector<Local> locals(threads);
    std::atomic<bool> stop{false};
    auto number_block = [&](unsigned block, bool polls) -> Status {
        Local& local = locals[block];
        // Sized as a whole build's index: the later blocks meet most of the
        // moments, and the first one takes in every moment at the merge. The
        // key lists are reserved for every cell (untouched pages cost nothing).
        local.index.emplace(total / 4 + 16);
        const std::size_t cells = std::size_t{n - first_row[block]} * (n - first_row[block] + 1) / 2 -
                                  std::size_t{n - first_row[block + 1]} * (n - first_row[block + 1] + 1) / 2;
        local.first_key.reserve(cells);
        local.first_adjoint.reserve(cells);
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
        return record_pair_rows(record, first_row[block], first_row[block + 1], *local.index, row_keys, add, poll);
    };
    // A worker's failure (out of memory) stops the others and ends the build.
    std::atomic<bool> worker_failed{false};
    std::vector<std::thread> workers;
    Status own;
    {
        for (unsigned block = 1; block < threads; ++block)
            workers.emplace_back([&, block] {
                try {
                    (void)number_block(block, false);
                } catch (...) {
                    worker_failed = true;
                    stop = true;
                }
            });
        try {
            own = number_block(0, true);
        } catch (...) {
            stop = true;
            for (auto& worker : workers) worker.join();
            throw;
        }
        for (auto& worker : workers) worker.join();
    }
    if (!own) return Error(std::move(own).error());
    if (worker_failed) return fail("Out of memory while building a moment matrix.");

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
    const auto& groups = substitutions.commutation_groups();
    if (strategy != RewritingStrategy::Greedy || groups.empty()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();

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
            parties = std::max(parties, party + 1);
        }
        words.assign(g.words().begin(), g.words().end());
        MomentMatrixId rewritten_id = id;
        if (!rewrite_words(words, rewritten_id, substitutions) || rewritten_id != id ||
            !std::equal(words.begin(), words.end(), g.words().begin(), g.words().end()))
            return std::nullopt;
    }
    if (parties < 2) return std::nullopt;
    std::optional<PartyTables> made = make_party_tables(generating_set, groups, parties);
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

// The layout for commutative monomials of one moment matrix when nothing is
// rewritten, on packed exponent keys. Every operator of the generating set
// and of its adjoints gets a field of a 64-bit key, fields in operator order
// from the low bits up, each wide enough for the largest exponent a product
// can give it (one bit for a projector). The product adjoint(g_i) * g_j is
// then the sum of the two keys (an or on projector fields: p * p = p), and its
// adjoint adjoint(g_j) * g_i, found the same way. Returns nothing when rules
// apply, the fields pass 64 bits, a product could pass the degree limit, or
// the adjoint does not pair operators (projector with projector); the caller
// then takes the general layout.
template <typename C, typename Interrupt>
std::optional<Result<MomentMatrix<CommutativeMonomial, C>>> build_commutative_packed(
    const std::vector<CommutativeMonomial>& generating_set, RewritingStrategy strategy,
    const SubstitutionMap<CommutativeMonomial>& substitutions, Interrupt&& interrupted) {
    using Result_ = Result<MomentMatrix<CommutativeMonomial, C>>;
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    if (strategy != RewritingStrategy::None && !substitutions.empty()) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();
    unsigned max_degree = 0;
    std::vector<CommutativeMonomial> adjoints;
    adjoints.reserve(n);
    std::vector<std::uint64_t> operators;  // packed operators
    for (const auto& g : generating_set) {
        if (g.moment_matrix_id() != id) return std::nullopt;
        max_degree = std::max<unsigned>(max_degree, g.degree());
        adjoints.push_back(g.adjoint());
        for (const std::uint64_t w : g.entries()) operators.push_back(w >> 8);
        for (const std::uint64_t w : adjoints.back().entries()) operators.push_back(w >> 8);
    }
    if (2 * max_degree > commutative_detail::kMaxDegree) return std::nullopt;
    std::sort(operators.begin(), operators.end());
    operators.erase(std::unique(operators.begin(), operators.end()), operators.end());
    for (const std::uint64_t op : operators) {
        const CommutativeOperator o = CommutativeOperator::from_packed(op), a = o.adjoint();
        if (a.adjoint() != o || a.is_projector() != o.is_projector()) return std::nullopt;
    }
    auto field_of = [&](std::uint64_t word) {
        return static_cast<std::size_t>(std::lower_bound(operators.begin(), operators.end(), word >> 8) -
                                        operators.begin());
    };
    // The largest exponent of every operator on each side of a product.
    std::vector<unsigned> left(operators.size(), 0), right(operators.size(), 0);
    for (std::uint32_t j = 0; j < n; ++j) {
        for (const std::uint64_t w : generating_set[j].entries())
            right[field_of(w)] = std::max(right[field_of(w)], commutative_detail::exponent_of(w));
        for (const std::uint64_t w : adjoints[j].entries())
            left[field_of(w)] = std::max(left[field_of(w)], commutative_detail::exponent_of(w));
    }
    std::vector<unsigned> shift(operators.size() + 1, 0), largest(operators.size());
    std::uint64_t projectors = 0;
    for (std::size_t f = 0; f < operators.size(); ++f) {
        const bool projector = CommutativeOperator::from_packed(operators[f]).is_projector();
        largest[f] = projector ? 1 : left[f] + right[f];
        const auto width = static_cast<unsigned>(std::bit_width(largest[f]));
        shift[f + 1] = shift[f] + width;
        if (shift[f + 1] > 64) return std::nullopt;
        if (projector) projectors |= low_bits(width) << shift[f];
    }
    auto pack = [&](const CommutativeMonomial& m) {
        std::uint64_t key = 0;
        for (const std::uint64_t w : m.entries())
            key |= std::uint64_t{commutative_detail::exponent_of(w)} << shift[field_of(w)];
        return key;
    };
    std::vector<std::uint64_t> right_key(n), left_key(n);
    for (std::uint32_t j = 0; j < n; ++j) {
        right_key[j] = pack(generating_set[j]);
        left_key[j] = pack(adjoints[j]);
    }
    adjoints = {};
    const std::uint64_t others = ~projectors;
    auto product = [&](std::uint64_t a, std::uint64_t b) {
        return ((a & others) + (b & others)) | ((a | b) & projectors);
    };
    // Row 0 takes g_j as it stands.
    auto row_keys = [&](std::uint32_t i, std::uint64_t* keys, std::uint64_t* adjoint_keys) {
        if (i == 0) {
            for (std::uint32_t j = 0; j < n; ++j) {
                keys[j] = right_key[j];
                adjoint_keys[j] = left_key[j];
            }
            return;
        }
        const std::uint64_t row_left = left_key[i], row_right = right_key[i];
        for (std::uint32_t j = i; j < n; ++j) {
            keys[j] = product(row_left, right_key[j]);
            adjoint_keys[j] = product(left_key[j], row_right);
        }
    };
    CellRecord record(n);
    LargeVector<std::uint64_t> first_keys;
    LargeVector<std::uint8_t> has_adjoint;
    if (auto status = record_pairs(record, complex_valued, row_keys, first_keys, has_adjoint, interrupted); !status)
        return Result_(Error(std::move(status).error()));

    // The keys in codes: the alphabet is every word (operator, exponent) a
    // field can hold, ascending as the fields are; a key's codes are those of
    // its fields from the low bits up.
    std::vector<std::uint64_t> alphabet;
    std::vector<std::uint32_t> first_code(operators.size());
    for (std::size_t f = 0; f < operators.size(); ++f) {
        first_code[f] = static_cast<std::uint32_t>(alphabet.size());
        for (unsigned e = 1; e <= largest[f]; ++e) alphabet.push_back(operators[f] << 8 | e);
    }
    std::vector<std::uint8_t> field_at(64, 0);
    for (std::size_t f = 0; f < operators.size(); ++f)
        for (unsigned b = shift[f]; b < shift[f + 1]; ++b) field_at[b] = static_cast<std::uint8_t>(f);
    auto for_codes = [&](std::uint64_t key, auto&& take) {
        for (std::uint64_t rest = key; rest != 0;) {
            const std::size_t f = field_at[static_cast<unsigned>(std::countr_zero(rest))];
            const unsigned width = shift[f + 1] - shift[f];
            const auto exponent = static_cast<std::uint32_t>((rest >> shift[f]) & low_bits(width));
            take(first_code[f] + exponent - 1);
            rest &= ~(low_bits(width) << shift[f]);
        }
    };
    const auto bits = static_cast<unsigned>(std::bit_width(alphabet.size()));
    unsigned longest = 0;
    for (const std::uint64_t key : first_keys) {
        unsigned length = 0;
        for_codes(key, [&](std::uint32_t) { ++length; });
        longest = std::max(longest, length);
    }
    if (longest * bits <= 64) {
        PackedKeys keys;
        keys.bits = bits;
        keys.length = longest;
        keys.id = id;
        keys.words.resize(first_keys.size());
        for (std::size_t k = 0; k < first_keys.size(); ++k) {
            std::uint64_t word = 0;
            unsigned length = 0;
            for_codes(first_keys[k], [&](std::uint32_t code) {
                word = shifted_in(word, bits, std::uint64_t{code} + 1);
                ++length;
            });
            keys.words[k] = shifted_in(word, (longest - length) * bits);
        }
        keys.alphabet = std::move(alphabet);
        keys.has_adjoint = std::move(has_adjoint);
        return Result_(finish_packed<CommutativeMonomial, C>(std::move(record), std::move(keys)));
    }
    KeyCodes keys;
    keys.alphabet = std::move(alphabet);
    keys.ids.assign(first_keys.size(), id);
    keys.has_adjoint = std::move(has_adjoint);
    keys.word_bounds.reserve(first_keys.size() + 1);
    for (const std::uint64_t key : first_keys) {
        for_codes(key, [&](std::uint32_t code) { keys.codes.push_back(code); });
        keys.word_bounds.push_back(static_cast<std::uint32_t>(keys.codes.size()));
    }
    return Result_(finish_cells<CommutativeMonomial, C>(std::move(record), std::move(keys)));
}

// The layout on monomial values, for any monomial kind.
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_generic(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                         const SubstitutionMap<M>& substitutions, Interrupt&& interrupted) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    CellRecord record(n);
    KeyPool keys;
    FlatIndex index(std::size_t{n} * (n + 1) / 8 + 16);
    auto find = [&](const M& m) {
        const auto& w = monomial_words(m);
        return index.find(index_hash(m),
                          [&](std::uint32_t k) { return keys.equals(k, w.data(), w.size(), m.moment_matrix_id()); });
    };

    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const M row_adjoint = i == 0 ? M{} : generating_set[i].adjoint();
        std::uint32_t* cells = record.row(i);
        for (std::uint32_t j = i; j < n; ++j) {
            M m;
            if (i == 0) {
                m = generating_set[j];
            } else {
                TESSARIN_TRY(auto product, multiply(row_adjoint, generating_set[j]));
                TESSARIN_TRY(m, rewrite(product, strategy, substitutions));
            }
            std::uint32_t at = find(m);
            if (at != FlatIndex::kNone) {
                cells[j - i] = 2 * at;
                continue;
            }
            TESSARIN_TRY(auto adjoint, rewrite(m.adjoint(), strategy, substitutions));
            at = find(adjoint);
            if (at != FlatIndex::kNone) {
                cells[j - i] = 2 * at + 1;
                continue;
            }
            // Complex rule: a monomial distinct from its rewritten adjoint
            // records the mirrored position in its adjoint list.
            bool distinct_adjoint = false;
            if constexpr (complex_valued) distinct_adjoint = !(adjoint == m);
            const auto& w = monomial_words(m);
            at = keys.add(w.data(), w.size(), m.moment_matrix_id(), distinct_adjoint);
            index.insert(index_hash(m), at);
            cells[j - i] = 2 * at;
        }
    }
    return finish_cells<M, C>(std::move(record), coded(std::move(keys)));
}

}  // namespace moment_matrix_detail

// Builds the moment matrix of a generating set (g_0 the identity) by the
// layout: upper triangle row by row; row 0 takes g_j as it stands, any other
// position the rewritten product adjoint(g_i) * g_j; every coefficient 1.
// `complex_valued` selects the complex rule for new keys (a monomial distinct
// from its rewritten adjoint gets an adjoint position map). `interrupted` is
// polled once per row; when it returns an error the build stops with it.
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_moment_matrix(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                               const SubstitutionMap<M>& substitutions, Interrupt&& interrupted) {
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
        bool one_matrix = true;
        for (const auto& g : generating_set)
            one_matrix = one_matrix && g.moment_matrix_id() == generating_set[0].moment_matrix_id();
        if (one_matrix && n != 0) {
            if (auto built =
                    moment_matrix_detail::build_parties<C>(generating_set, strategy, substitutions, interrupted))
                return std::move(*built);
            return moment_matrix_detail::build_noncommutative<C>(generating_set, strategy, substitutions, interrupted);
        }
    }
    if constexpr (std::is_same_v<M, CommutativeMonomial>) {
        if (n != 0) {
            if (auto built = moment_matrix_detail::build_commutative_packed<C>(generating_set, strategy, substitutions,
                                                                               interrupted))
                return std::move(*built);
        }
    }
    return moment_matrix_detail::build_generic<M, C>(generating_set, strategy, substitutions, interrupted);
}

}  // namespace tessarin
