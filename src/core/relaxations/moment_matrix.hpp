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
// Building. The build does n(n+1)/2 products, rewritings and lookups. Lookups
// go through a hash index over the entries in insertion order; positions are
// appended unsorted. At the end the entries are put in monomial order and each
// position list is sorted by (row, column) and merged: for a moment matrix a
// position visited twice keeps coefficient 1 (the diagonal of a moment that
// is found through its adjoint), for a localising matrix the coefficients of
// one position are summed in the order they were added.
//
// The same type holds localising matrices (localising.hpp), whose coefficients
// are those of the constraint polynomial.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "common/complex.hpp"
#include "common/flat_index.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/rewriting.hpp"

namespace tessarin {

template <typename C>
struct Position {
    std::uint32_t row;
    std::uint32_t column;
    C coefficient;
};

// Positions in ascending (row, column) order, each at most once.
template <typename C>
using PositionMap = std::vector<Position<C>>;

template <MonomialType M, typename C>
struct MomentEntry {
    M monomial;
    PositionMap<C> positions;
    PositionMap<C> adjoint_positions;
    bool has_adjoint = false;  // adjoint_positions is meaningful

    bool real_valued() const { return !has_adjoint; }
};

template <MonomialType M, typename C>
class MomentMatrix {
   public:
    using Entry = MomentEntry<M, C>;

    MomentMatrix() = default;
    MomentMatrix(std::size_t size, std::vector<Entry> entries) : size_(size), entries_(std::move(entries)) {}

    std::size_t size() const { return size_; }
    // In ascending monomial order.
    const std::vector<Entry>& entries() const { return entries_; }

    const Entry* find(const M& monomial) const {
        auto at = std::lower_bound(entries_.begin(), entries_.end(), monomial,
                                   [](const Entry& e, const M& key) { return e.monomial < key; });
        return at != entries_.end() && at->monomial == monomial ? &*at : nullptr;
    }

   private:
    std::size_t size_ = 0;
    std::vector<Entry> entries_;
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
    if (const auto* entry = matrix.find(monomial)) return Canonical<M>{monomial, false, entry->real_valued()};
    TESSARIN_TRY(auto adjoint, rewrite(monomial.adjoint(), strategy, substitutions));
    if (const auto* entry = matrix.find(adjoint)) return Canonical<M>{std::move(adjoint), true, entry->real_valued()};
    return fail(str_format("Couldn't find monomial {} or its adjoint in the moment matrix.", monomial));
}

namespace moment_matrix_detail {

// Sorts positions by (row, column), stable, and merges repeats: `merge(kept,
// next)` combines the coefficient of a repeated position into the kept one.
template <typename C, typename Merge>
void normalise(PositionMap<C>& positions, Merge&& merge) {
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

// A moment or localising matrix under construction: entries in insertion
// order with a hash index, positions unsorted.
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
        return index_.find(index_hash(monomial),
                           [&](std::uint32_t at) { return entries_[at].monomial == monomial; });
    }

    // The entry of the non-commutative monomial with these words, or kNone.
    std::uint32_t find_words(const std::vector<std::uint64_t>& words, MomentMatrixId id) const
        requires std::is_same_v<M, NonCommutativeMonomial>
    {
        const auto size = static_cast<std::uint32_t>(words.size());
        return index_.find(hash_words(words.data(), size, id), [&](std::uint32_t at) {
            const auto& m = entries_[at].monomial;
            return m.moment_matrix_id() == id && m.words().size() == size &&
                   std::equal(words.begin(), words.end(), m.words().begin());
        });
    }

    std::uint32_t add(M monomial, bool has_adjoint) {
        auto hash = index_hash(monomial);
        auto at = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{std::move(monomial), {}, {}, has_adjoint});
        index_.insert(hash, at, [&](std::uint32_t position) { return index_hash(entries_[position].monomial); });
        return at;
    }

    Entry& entry(std::uint32_t at) { return entries_[at]; }

    // Where `monomial` is written: the entry found as itself or through its
    // rewritten adjoint, and whether the found entry's maps are swapped (the
    // monomial stands for the adjoint of the canonical one). Mirrors get_mut:
    // the first map records the monomial itself, the second (if any) its
    // adjoint.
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
    std::pair<PositionMap<C>*, PositionMap<C>*> maps(Slot slot) {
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
        return MomentMatrix<M, C>(size_, std::move(sorted));
    }

   private:
    std::size_t size_;
    std::vector<Entry> entries_;
    FlatIndex index_;
};

template <typename C>
constexpr C one();

namespace moment_matrix_detail {

// The adjoint of the words of a non-commutative monomial: reversed, each
// operator replaced by its adjoint.
inline void adjoint_words(const std::vector<std::uint64_t>& words, std::vector<std::uint64_t>& out) {
    out.resize(words.size());
    for (std::size_t k = 0; k < words.size(); ++k)
        out[words.size() - 1 - k] = NonCommutativeOperator::from_packed(words[k]).adjoint().packed();
}

// The layout for non-commutative monomials of one moment matrix, on word
// buffers: adjoint(g_i) * g_j is spliced (the projector rule at the join),
// rewritten in place and looked up by its words; a monomial is built only for
// a new key. Same results as the generic layout.
template <typename C, typename Interrupt>
Result<MomentMatrix<NonCommutativeMonomial, C>> build_noncommutative(
    const std::vector<NonCommutativeMonomial>& generating_set, RewritingStrategy strategy,
    const SubstitutionMap<NonCommutativeMonomial>& substitutions, Interrupt&& interrupted,
    MomentMatrixBuilder<NonCommutativeMonomial, C> builder) {
    using M = NonCommutativeMonomial;
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const bool rewriting = strategy == RewritingStrategy::Greedy && !substitutions.empty();
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const MomentMatrixId id = generating_set[0].moment_matrix_id();
    const C unit = one<C>();
    std::vector<std::uint64_t> row_adjoint, product, adjoint;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const auto& gi = generating_set[i].words();
        adjoint_words(std::vector<std::uint64_t>(gi.begin(), gi.end()), row_adjoint);
        for (std::uint32_t j = i; j < n; ++j) {
            const auto& gj = generating_set[j].words();
            MomentMatrixId product_id = id;
            if (i == 0) {
                product.assign(gj.begin(), gj.end());
            } else {
                product.assign(row_adjoint.begin(), row_adjoint.end());
                std::uint32_t skip = 0;
                if (!product.empty() && gj.size() != 0 && product.back() == gj[0] &&
                    NonCommutativeOperator::from_packed(gj[0]).is_projector())
                    skip = 1;
                if (product.size() + gj.size() - skip > 255) {
                    // Too long: the product itself reports it.
                    auto refused = multiply(generating_set[i].adjoint(), generating_set[j]);
                    if (!refused) return Error(std::move(refused).error());
                }
                product.insert(product.end(), gj.begin() + skip, gj.end());
                if (rewriting) TESSARIN_CHECK(rewrite_words(product, product_id, substitutions));
            }
            std::uint32_t at = builder.find_words(product, product_id);
            bool through_adjoint = false;
            if (at == FlatIndex::kNone) {
                adjoint_words(product, adjoint);
                MomentMatrixId adjoint_id = product_id;
                if (rewriting) TESSARIN_CHECK(rewrite_words(adjoint, adjoint_id, substitutions));
                at = builder.find_words(adjoint, adjoint_id);
                through_adjoint = true;
                if (at == FlatIndex::kNone) {
                    bool distinct_adjoint = false;
                    if constexpr (complex_valued) distinct_adjoint = adjoint_id != product_id || adjoint != product;
                    auto monomial = M::identity(product_id);
                    monomial.words().append(product.data(), product.data() + product.size());
                    at = builder.add(std::move(monomial), distinct_adjoint);
                    auto& entry = builder.entry(at);
                    entry.positions.push_back({i, j, unit});
                    (distinct_adjoint ? entry.adjoint_positions : entry.positions).push_back({j, i, unit});
                    continue;
                }
            }
            typename MomentMatrixBuilder<M, C>::Slot slot{at, through_adjoint, {}};
            auto [first, second] = builder.maps(slot);
            first->push_back({i, j, unit});
            (second != nullptr ? second : first)->push_back({j, i, unit});
        }
    }
    return std::move(builder).finish([](C&, const C&) {});
}

}  // namespace moment_matrix_detail

namespace moment_matrix_detail {
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_generic(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                         const SubstitutionMap<M>& substitutions, Interrupt&& interrupted,
                                         MomentMatrixBuilder<M, C> builder);
}  // namespace moment_matrix_detail

template <typename C>
constexpr C one() {
    if constexpr (std::is_same_v<C, Complex64>)
        return Complex64{1.0, 0.0};
    else
        return 1.0;
}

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
    MomentMatrixBuilder<M, C> builder(n, std::size_t{n} * (n + 1) / 16 + 16);
    if constexpr (std::is_same_v<M, NonCommutativeMonomial>) {
        bool one_matrix = true;
        for (const auto& g : generating_set)
            one_matrix = one_matrix && g.moment_matrix_id() == generating_set[0].moment_matrix_id();
        if (one_matrix && n != 0)
            return moment_matrix_detail::build_noncommutative<C>(generating_set, strategy, substitutions, interrupted,
                                                                std::move(builder));
    }
    return moment_matrix_detail::build_generic<M, C>(generating_set, strategy, substitutions, interrupted,
                                                     std::move(builder));
}

namespace moment_matrix_detail {

// The layout on monomial values, for any monomial kind.
template <MonomialType M, typename C, typename Interrupt>
Result<MomentMatrix<M, C>> build_generic(const std::vector<M>& generating_set, RewritingStrategy strategy,
                                         const SubstitutionMap<M>& substitutions, Interrupt&& interrupted,
                                         MomentMatrixBuilder<M, C> builder) {
    constexpr bool complex_valued = std::is_same_v<C, Complex64>;
    const auto n = static_cast<std::uint32_t>(generating_set.size());
    const C unit = one<C>();

    for (std::uint32_t i = 0; i < n; ++i) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        const M row_adjoint = i == 0 ? M{} : generating_set[i].adjoint();
        for (std::uint32_t j = i; j < n; ++j) {
            M m;
            if (i == 0) {
                m = generating_set[j];
            } else {
                TESSARIN_TRY(auto product, multiply(row_adjoint, generating_set[j]));
                TESSARIN_TRY(m, rewrite(product, strategy, substitutions));
            }
            TESSARIN_TRY(auto slot, builder.locate(m, strategy, substitutions));
            if (slot.entry != FlatIndex::kNone) {
                auto [first, second] = builder.maps(slot);
                first->push_back({i, j, unit});
                (second != nullptr ? second : first)->push_back({j, i, unit});
                continue;
            }
            // Complex rule: a monomial distinct from its rewritten adjoint
            // records the mirrored position in its adjoint map.
            bool distinct_adjoint = false;
            if constexpr (complex_valued) distinct_adjoint = !(slot.adjoint == m);
            auto at = builder.add(std::move(m), distinct_adjoint);
            auto& entry = builder.entry(at);
            entry.positions.push_back({i, j, unit});
            (distinct_adjoint ? entry.adjoint_positions : entry.positions).push_back({j, i, unit});
        }
    }
    // Every coefficient is 1: a position recorded twice stays 1.
    return std::move(builder).finish([](C&, const C&) {});
}

}  // namespace moment_matrix_detail

}  // namespace tessarin
