// term_sparsity.hpp: term sparsity and sign symmetries, the blocks that split
// each moment and localising matrix of a relaxation.
//
// A matrix here is a basis b_0 .. b_{n-1} (a generating set, or the part of
// one that indexes a localising matrix) and a polynomial p (the identity for
// a moment matrix, the constraint for a localising matrix); its cell (i, j) is
// the normal form of adjoint(b_i) * p * b_j, a combination of moments. Moments
// are compared up to adjoints: m and the normal form of adjoint(m), when that
// is one monomial, are one moment.
//
// Term sparsity. The support S(0) is the moments of the objective, of every
// constraint and moment constraint, and of the diagonal of every moment
// matrix. At step k (1, 2, ...) each matrix gets the graph on its basis with
// an edge i - j when its cell (i, j) holds a moment of S(k-1), joined with the
// graph of step k-1; the graph is extended to a chordal one and every maximal
// clique of the extension is a block: the principal submatrix on the clique
// must be positive semidefinite (zero, for an equality). Two extensions:
//   - Block: every connected component made complete (the blocks are the
//     components; the largest blocks, the strongest bound of the step);
//   - Chordal: an approximately smallest extension by greedy minimum-degree
//     elimination (relaxations/sparsity.hpp; smaller blocks, a weaker bound).
// S(k) is S(0) and the moments of every cell inside a block of step k. Every
// block of step k - 1 lies inside one of step k (its graph is part of the
// next), so the bounds of the steps never get worse, and each is a relaxation
// of the problem: a principal submatrix of a positive semidefinite matrix is
// positive semidefinite. The iteration stabilises when S stops growing.
//
// Sign symmetries. A sign symmetry flips the sign of some operators, s in
// {0, 1}^operators, and keeps every monomial of the objective and the
// constraints and every rule (pattern and each term of its replacement) of
// the same parity under s. The parity vectors (the operators of odd degree)
// of those monomials, and of pattern + term of the rules, span a space W over
// GF(2); a monomial is invariant under every sign symmetry exactly when its
// parity vector lies in W. Averaging a state over the flips leaves it feasible
// with the same objective and sets every moment outside W to zero: a cell
// (i, j) with b_i and b_j in different classes modulo W holds only such
// moments. So the bases split into their classes modulo W, with no loss:
// alone, sign symmetries give the dense bound in smaller blocks; with term
// sparsity, the graph only has edges inside a class.
#pragma once

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "relaxations/sparsity.hpp"
#include "relaxations/term_sparsity_steps.hpp"

namespace tessarin {

enum class ChordalExtension : std::uint8_t {
    None,     // no term sparsity: one block per matrix (or per sign class)
    Block,    // connected components, made complete
    Chordal,  // approximately smallest: greedy minimum-degree elimination
};

struct TermSparsityOptions {
    ChordalExtension extension = ChordalExtension::None;
    unsigned step = 1;  // the step of the iteration, 1 for the first
    bool sign_symmetries = false;
};

// ---------------------------------------------------------------------------
// Graphs: adjacency as sorted neighbour lists of vertices 0 .. n-1.

using Adjacency = std::vector<std::vector<std::uint32_t>>;

// The connected components, each sorted, in order of their lowest vertex.
inline std::vector<std::vector<std::uint32_t>> connected_blocks(const Adjacency& adjacent) {
    const auto n = static_cast<std::uint32_t>(adjacent.size());
    std::vector<std::uint32_t> component(n, n);
    std::vector<std::vector<std::uint32_t>> blocks;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t start = 0; start < n; ++start) {
        if (component[start] != n) continue;
        const auto label = static_cast<std::uint32_t>(blocks.size());
        blocks.emplace_back();
        component[start] = label;
        stack.push_back(start);
        while (!stack.empty()) {
            const auto v = stack.back();
            stack.pop_back();
            blocks.back().push_back(v);
            for (auto w : adjacent[v]) {
                if (component[w] == n) {
                    component[w] = label;
                    stack.push_back(w);
                }
            }
        }
        std::sort(blocks.back().begin(), blocks.back().end());
    }
    return blocks;
}

// The maximal cliques of a chordal extension of the graph: components made
// complete (Block) or minimum-degree elimination (Chordal). Every vertex is
// in at least one clique.
inline std::vector<std::vector<std::uint32_t>> extension_cliques(const Adjacency& adjacent,
                                                                 ChordalExtension extension) {
    const auto n = static_cast<std::uint32_t>(adjacent.size());
    if (extension == ChordalExtension::None) {
        std::vector<std::uint32_t> all(n);
        std::iota(all.begin(), all.end(), 0u);
        return {all};
    }
    if (extension == ChordalExtension::Block) return connected_blocks(adjacent);
    // Minimum-degree elimination, component by component (its cost grows
    // with the square of the vertex count).
    std::vector<std::vector<std::uint32_t>> cliques;
    for (const auto& component : connected_blocks(adjacent)) {
        if (component.size() <= 2) {
            cliques.push_back(component);
            continue;
        }
        std::unordered_map<std::uint32_t, std::uint32_t> local;
        for (std::uint32_t k = 0; k < component.size(); ++k) local.emplace(component[k], k);
        std::vector<std::vector<std::uint32_t>> edges;
        for (std::uint32_t k = 0; k < component.size(); ++k)
            for (auto w : adjacent[component[k]])
                if (component[k] < w) edges.push_back({k, local.at(w)});
        for (const auto& clique : chordal_cliques(static_cast<std::uint32_t>(component.size()), edges)) {
            std::vector<std::uint32_t> global;
            for (auto k : clique) global.push_back(component[k]);
            std::sort(global.begin(), global.end());
            cliques.push_back(std::move(global));
        }
    }
    std::sort(cliques.begin(), cliques.end());  // the clique of vertex 0 first
    return cliques;
}

// ---------------------------------------------------------------------------
// Parity vectors over GF(2), as bit words, and the span of a set of them.

using Parity = std::vector<std::uint64_t>;

class ParitySpan {
   public:
    // Adds a vector to the span.
    void add(Parity v) {
        v = reduce(std::move(v));
        const auto lead = leading_bit(v);
        if (lead < 0) return;
        basis_.push_back({lead, std::move(v)});
    }
    // The representative of v modulo the span: two vectors are equal modulo
    // the span exactly when their representatives are equal.
    Parity reduce(Parity v) const {
        for (const auto& [bit, row] : basis_) {
            const auto word = static_cast<std::size_t>(bit) / 64;
            if (word < v.size() && (v[word] >> (bit % 64) & 1u) != 0) {
                if (v.size() < row.size()) v.resize(row.size(), 0);
                for (std::size_t k = 0; k < row.size(); ++k) v[k] ^= row[k];
            }
        }
        while (!v.empty() && v.back() == 0) v.pop_back();
        return v;
    }

   private:
    static std::int64_t leading_bit(const Parity& v) {
        for (std::size_t k = v.size(); k-- > 0;)
            if (v[k] != 0)
                return static_cast<std::int64_t>(k * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(v[k])));
        return -1;
    }
    // Rows with distinct leading bits, each row clear at the leading bits of
    // the rows added before it: reducing in insertion order is exact.
    std::vector<std::pair<std::int64_t, Parity>> basis_;
};

// ---------------------------------------------------------------------------
// The planner.

template <MonomialType M, Coefficient C>
struct TermSparseMatrix {
    std::vector<M> basis;
    Polynomial<M, C> polynomial;  // the identity for a moment matrix
    bool moment_matrix = true;
};

namespace term_sparsity_detail {

using polynomial_rules_detail::MonomialHash;

// Operators as bits of parity vectors; an operator and its adjoint share one.
template <MonomialType M>
class OperatorBits {
   public:
    Parity parity(const M& m) {
        Parity v;
        auto flip = [&](std::uint64_t op_bits, unsigned times) {
            if (times % 2 == 0) return;
            using Op = typename M::operator_type;
            const Op op = Op::from_packed(op_bits);
            const std::uint64_t key = op.is_adjoint() ? op.adjoint().packed() : op.packed();
            auto [at, created] = bits_.try_emplace(key, static_cast<std::uint32_t>(bits_.size()));
            const std::uint32_t bit = at->second;
            if (v.size() <= bit / 64) v.resize(bit / 64 + 1, 0);
            v[bit / 64] ^= std::uint64_t{1} << (bit % 64);
        };
        if constexpr (is_commutative_monomial_v<M>) {
            for (auto word : m.entries()) flip(word >> 8, static_cast<unsigned>(word & 0xFF));
        } else {
            for (auto word : m.words()) flip(word, 1);
        }
        while (!v.empty() && v.back() == 0) v.pop_back();
        return v;
    }

   private:
    std::unordered_map<std::uint64_t, std::uint32_t> bits_;
};

inline Parity parity_sum(Parity a, const Parity& b) {
    if (a.size() < b.size()) a.resize(b.size(), 0);
    for (std::size_t k = 0; k < b.size(); ++k) a[k] ^= b[k];
    while (!a.empty() && a.back() == 0) a.pop_back();
    return a;
}

struct ParityHash {
    std::size_t operator()(const Parity& v) const {
        std::uint64_t h = 1469598103934665603ull;
        for (auto w : v) h = (h ^ w) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// Moments up to adjoints, numbered as met.
template <MonomialType M, Coefficient C>
class MomentIds {
   public:
    explicit MomentIds(NormalForms<M, C>& forms) : forms_(&forms) {}
    Result<std::uint32_t> of(const M& m) {
        if (auto at = ids_.find(m); at != ids_.end()) return at->second;
        TESSARIN_TRY(const auto* adjoint, forms_->of(m.adjoint()));
        std::uint32_t id = count_;
        if (adjoint->size() == 1) {
            const M& k = adjoint->terms()[0].monomial;
            if (auto at = ids_.find(k); at != ids_.end()) {
                id = at->second;
            } else {
                ids_.emplace(k, id);
            }
        }
        if (id == count_) ++count_;
        ids_.emplace(m, id);
        return id;
    }
    std::uint32_t count() const { return count_; }

   private:
    NormalForms<M, C>* forms_;
    std::unordered_map<M, std::uint32_t, MonomialHash> ids_;
    std::uint32_t count_ = 0;
};

}  // namespace term_sparsity_detail

// The blocks of every matrix: per matrix, cliques of basis positions (each
// sorted; together they cover the basis). `support` holds the polynomials
// whose moments start the support (objective, constraints, moment
// constraints); `rules` the rules, for the sign symmetries. `steps`, when
// given, receives the block sizes of every step up to options.step.
template <MonomialType M, Coefficient C, typename Interrupt>
Result<std::vector<std::vector<std::vector<std::uint32_t>>>> term_sparsity_blocks(
    const std::vector<TermSparseMatrix<M, C>>& matrices, const std::vector<Polynomial<M, C>>& support,
    const PolynomialRules<M, C>& rules, NormalForms<M, C>& forms, const TermSparsityOptions& options,
    Interrupt& interrupted, std::vector<TermSparsityStep>* steps = nullptr) {
    using namespace term_sparsity_detail;
    using Poly = Polynomial<M, C>;
    using Blocks = std::vector<std::vector<std::uint32_t>>;

    // Sign classes of the basis elements (all 0 without sign symmetries).
    std::vector<std::vector<std::uint32_t>> classes(matrices.size());
    if (options.sign_symmetries) {
        OperatorBits<M> bits;
        ParitySpan span;
        for (const auto& p : support)
            for (const auto& term : p.terms()) span.add(bits.parity(term.monomial));
        for (const auto& t : matrices)
            for (const auto& term : t.polynomial.terms()) span.add(bits.parity(term.monomial));
        for (const auto& rule : rules.rules()) {
            const Parity pattern = bits.parity(rule.pattern);
            if (rule.replacement.empty()) continue;
            for (const auto& term : rule.replacement.terms()) span.add(parity_sum(pattern, bits.parity(term.monomial)));
        }
        std::unordered_map<Parity, std::uint32_t, ParityHash> class_of;
        for (std::size_t t = 0; t < matrices.size(); ++t) {
            for (const auto& b : matrices[t].basis) {
                auto [at, created] =
                    class_of.try_emplace(span.reduce(bits.parity(b)), static_cast<std::uint32_t>(class_of.size()));
                classes[t].push_back(at->second);
            }
        }
    } else {
        for (std::size_t t = 0; t < matrices.size(); ++t) classes[t].assign(matrices[t].basis.size(), 0);
    }

    // Without term sparsity: the sign classes are the blocks.
    std::vector<Blocks> result(matrices.size());
    if (options.extension == ChordalExtension::None) {
        for (std::size_t t = 0; t < matrices.size(); ++t) {
            std::unordered_map<std::uint32_t, std::uint32_t> block_of;
            for (std::uint32_t i = 0; i < classes[t].size(); ++i) {
                auto [at, created] = block_of.try_emplace(classes[t][i], static_cast<std::uint32_t>(result[t].size()));
                if (created) result[t].emplace_back();
                result[t][at->second].push_back(i);
            }
        }
        if (steps != nullptr) {
            TermSparsityStep step;
            for (const auto& blocks : result) {
                step.sizes.emplace_back();
                for (const auto& b : blocks) step.sizes.back().push_back(static_cast<std::uint32_t>(b.size()));
            }
            steps->push_back(std::move(step));
        }
        return result;
    }

    // The moments of every cell (upper triangle, row by row), once.
    MomentIds<M, C> ids(forms);
    std::vector<std::vector<std::uint64_t>> offsets(matrices.size());
    std::vector<std::vector<std::uint32_t>> cells(matrices.size());
    std::uint64_t counter = 0;
    for (std::size_t t = 0; t < matrices.size(); ++t) {
        const auto& basis = matrices[t].basis;
        const auto& p = matrices[t].polynomial;
        const std::size_t n = basis.size();
        offsets[t].reserve(n * (n + 1) / 2 + 1);
        offsets[t].push_back(0);
        for (std::size_t i = 0; i < n; ++i) {
            if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
            const M row = basis[i].adjoint();
            for (std::size_t j = i; j < n; ++j) {
                if (classes[t][i] == classes[t][j]) {
                    typename Poly::Terms terms;
                    for (const auto& [m, c] : p.terms()) {
                        TESSARIN_TRY(auto left, multiply(row, m));
                        TESSARIN_TRY(auto word, multiply(left, basis[j]));
                        TESSARIN_TRY(const auto* form, forms.of(word));
                        for (const auto& term : form->terms()) terms.push_back({term.monomial, c * term.coefficient});
                    }
                    const Poly cell = Poly::from_terms(std::move(terms));
                    for (const auto& term : cell.terms()) {
                        TESSARIN_TRY(auto id, ids.of(term.monomial));
                        cells[t].push_back(id);
                    }
                }
                offsets[t].push_back(cells[t].size());
                if ((++counter & 65535) == 0) {
                    if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
                }
            }
        }
    }
    auto pair_index = [](std::size_t n, std::size_t i, std::size_t j) { return i * n - i * (i - 1) / 2 + (j - i); };

    // S(0).
    std::vector<char> in_support;
    auto mark = [&](std::uint32_t id) {
        if (in_support.size() <= id) in_support.resize(std::max<std::size_t>(id + 1, 2 * in_support.size()), 0);
        in_support[id] = 1;
    };
    auto marked = [&](std::uint32_t id) { return id < in_support.size() && in_support[id] != 0; };
    for (const auto& p : support) {
        TESSARIN_TRY(auto form, forms.of(p));
        for (const auto& term : form.terms()) {
            TESSARIN_TRY(auto id, ids.of(term.monomial));
            mark(id);
        }
    }
    for (std::size_t t = 0; t < matrices.size(); ++t) {
        if (!matrices[t].moment_matrix) continue;
        const std::size_t n = matrices[t].basis.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto at = pair_index(n, i, i);
            for (auto k = offsets[t][at]; k < offsets[t][at + 1]; ++k) mark(cells[t][k]);
        }
    }
    const std::vector<char> initial = in_support;

    std::vector<Adjacency> graphs(matrices.size());
    for (std::size_t t = 0; t < matrices.size(); ++t) graphs[t].resize(matrices[t].basis.size());
    for (unsigned step = 1; step <= std::max(1u, options.step); ++step) {
        if (auto stop = interrupted(); !stop) return Error(std::move(stop).error());
        for (std::size_t t = 0; t < matrices.size(); ++t) {
            const std::size_t n = matrices[t].basis.size();
            Adjacency& graph = graphs[t];
            for (std::size_t i = 0; i < n; ++i) {
                for (std::size_t j = i + 1; j < n; ++j) {
                    const auto at = pair_index(n, i, j);
                    bool edge = false;
                    for (auto k = offsets[t][at]; k < offsets[t][at + 1] && !edge; ++k) edge = marked(cells[t][k]);
                    if (edge) {
                        graph[i].push_back(static_cast<std::uint32_t>(j));
                        graph[j].push_back(static_cast<std::uint32_t>(i));
                    }
                }
            }
            for (auto& neighbours : graph) {
                std::sort(neighbours.begin(), neighbours.end());
                neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
            }
            result[t] = extension_cliques(graph, options.extension);
        }
        // S(k), and the graphs of the cliques (the next step keeps them).
        in_support = initial;
        for (std::size_t t = 0; t < matrices.size(); ++t) {
            const std::size_t n = matrices[t].basis.size();
            for (auto& neighbours : graphs[t]) neighbours.clear();
            for (const auto& clique : result[t]) {
                for (std::size_t a = 0; a < clique.size(); ++a) {
                    for (std::size_t b = a; b < clique.size(); ++b) {
                        const auto at = pair_index(n, clique[a], clique[b]);
                        for (auto k = offsets[t][at]; k < offsets[t][at + 1]; ++k) mark(cells[t][k]);
                        if (a != b) {
                            graphs[t][clique[a]].push_back(clique[b]);
                            graphs[t][clique[b]].push_back(clique[a]);
                        }
                    }
                }
            }
        }
        if (steps != nullptr) {
            TermSparsityStep report;
            for (const auto& blocks : result) {
                report.sizes.emplace_back();
                for (const auto& b : blocks) report.sizes.back().push_back(static_cast<std::uint32_t>(b.size()));
            }
            report.support = static_cast<std::size_t>(std::count(in_support.begin(), in_support.end(), 1));
            steps->push_back(std::move(report));
        }
    }
    return result;
}

}  // namespace tessarin
