// party_tables.hpp: the per-party product tables of the party layout.
//
// Under the rules of commuting parties, the rewritten product
// adjoint(g_i) * g_j is, party by party, the party's operators of adjoint(g_i)
// followed by those of g_j. PartyTables holds per party the key of every
// left word times every right word and of its rewritten adjoint, so that a
// cell's moment is a tuple of party keys packed in one 64-bit word. A party
// with rules within it (party_rules.hpp) takes its products' normal forms
// from those rules, each with its phase (a unit coefficient, or 0).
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
#include "relaxations/moment_matrix_build/party_rules.hpp"

namespace tessarin {
namespace moment_matrix_detail {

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
        // A party with rules within it: the phase of every product and of
        // its rewritten adjoint (party_rules.hpp); empty otherwise (phase 0).
        std::vector<std::uint32_t> product_phase, adjoint_phase;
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
    // The phases of cells (i, j) and of their rewritten adjoints, j from i
    // to n - 1, at [j]: a sum of the parties' phases (kZeroPhase or more:
    // the product vanishes).
    void row_phases(std::uint32_t i, std::uint32_t n, std::uint32_t* phases, std::uint32_t* adjoints) const {
        std::fill(phases + i, phases + n, 0u);
        std::fill(adjoints + i, adjoints + n, 0u);
        for (const Party& p : parties) {
            if (p.product_phase.empty()) continue;
            const std::size_t row = std::size_t{p.left_rank[i]} * p.right_count;
            const std::uint32_t* product = p.product_phase.data() + row;
            const std::uint32_t* adjoint = p.adjoint_phase.data() + row;
            const std::uint32_t* right = p.right_rank.data();
            for (std::uint32_t j = i; j < n; ++j) {
                phases[j] += product[right[j]];
                adjoints[j] += adjoint[right[j]];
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
// together pass 64 bits, every party numbers its words instead. A party
// marked in `ruled` numbers its words, which are the normal forms of
// `normal_form` with their phases; nothing when a normal form cannot be had,
// or a product's adjoint vanishes while the product does not.
inline std::optional<PartyTables> make_party_tables(const std::vector<NonCommutativeMonomial>& generating_set,
                                                    const CommutationGroups& groups, std::uint32_t parties,
                                                    bool may_pack = true,
                                                    const std::vector<std::uint8_t>* ruled = nullptr,
                                                    const PartyNormalForm* normal_form = nullptr) {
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
        const bool with_rules = ruled != nullptr && p < ruled->size() && (*ruled)[p] != 0;
        party.packed = may_pack && !with_rules && party.operators.size() < 256 &&
                       (longest_left + longest_right) * party.bits <= 64;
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
            // The normal form of `part` under the party's rules, with its
            // phase (a vanishing word becomes the empty one).
            auto normalise = [&](std::uint32_t& phase) {
                phase = 0;
                if (!with_rules) return true;
                if (!(*normal_form)(part, phase)) return false;
                if (phase >= kZeroPhase) {
                    part.clear();
                    phase = kZeroPhase;
                }
                phase = phase >= kZeroPhase ? kZeroPhase : phase & 3u;
                return true;
            };
            if (with_rules) party.product_phase.resize(entries);
            std::uint32_t phase = 0;
            for (std::size_t l = 0; l < left_words.size(); ++l) {
                for (std::size_t r = 0; r < right_words.size(); ++r) {
                    part.assign(dictionary.begin(left_words[l]),
                                dictionary.begin(left_words[l]) + dictionary.length(left_words[l]));
                    append_collapsed(part, dictionary.begin(right_words[r]), dictionary.length(right_words[r]));
                    if (!normalise(phase)) return std::nullopt;
                    party.product[l * right_words.size() + r] = dictionary.id_of(part.data(), part.size());
                    if (with_rules) party.product_phase[l * right_words.size() + r] = phase;
                }
            }
            // The rewritten adjoint of every word (new words join the
            // dictionary and get theirs in turn).
            std::vector<std::uint32_t> adjoint_phase_of;
            for (std::size_t d = 0; d < dictionary.size(); ++d) {
                adjoint_words(dictionary.begin(d), dictionary.length(d), adjoint);
                part.clear();
                append_collapsed(part, adjoint.data(), adjoint.size());
                if (!normalise(phase)) return std::nullopt;
                party.adjoint_of.push_back(dictionary.id_of(part.data(), part.size()));
                adjoint_phase_of.push_back(phase);
            }
            for (std::size_t e = 0; e < entries; ++e) party.adjoint[e] = party.adjoint_of[party.product[e]];
            if (with_rules) {
                party.adjoint_phase.resize(entries);
                for (std::size_t e = 0; e < entries; ++e) {
                    const std::uint32_t own = party.product_phase[e];
                    party.adjoint_phase[e] = own >= kZeroPhase ? kZeroPhase : adjoint_phase_of[party.product[e]];
                    if (own < kZeroPhase && party.adjoint_phase[e] >= kZeroPhase) return std::nullopt;
                }
            }
            party.width = static_cast<unsigned>(std::bit_width(dictionary.size()));
        }
        party.shift = shift;
        shift += party.width;
        // Packed words too wide side by side: numbered words may fit.
        if (shift > 64)
            return may_pack ? make_party_tables(generating_set, groups, parties, false, ruled, normal_form)
                            : std::nullopt;
    }
    return tables;
}

}  // namespace moment_matrix_detail
}  // namespace tessarin
