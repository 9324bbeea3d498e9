// normal_form_bound.hpp: how many terms the normal form of a polynomial under
// polynomial rules can have at most, known before any rewriting, and the
// refusal of those that cannot fit in memory.
//
// Two bounds, each valid on its own; a normal form is refused only when the
// smaller of them times the memory of a term exceeds the memory available
// (term_bound.hpp):
//
//   - Branching: a weight w(o) >= 1 per operator such that every rule
//     p -> sum_t c_t r_t has w(p) >= sum_t w(r_t), w of a monomial being the
//     product over its operators. Then rewriting m ends in at most w(m)
//     monomials (counted with repetitions): a substitution replaces one
//     monomial by monomials of no larger total weight, and merging projectors
//     only lowers it. The weights are found by raising the weight of the
//     operator of each one-operator pattern (A0 -> A1 + A2 gives w(A0) = 2,
//     so A0^30 ends in at most 2^30 monomials); rules for which no weights
//     exist (a a^† -> 1 + a^† a) leave this bound infinite.
//   - Irreducible monomials: the result is made of monomials that no rule
//     matches, over the operators that rewriting can reach from the
//     polynomial's (the closure: a rule whose pattern's operators are all
//     reachable adds those of its replacement), of degree at most the
//     polynomial's when no reachable rule raises the degree (255 otherwise).
//     Non-commutative: the words of that length avoiding every pattern (and
//     a projector twice in a row), counted through an automaton of the
//     patterns (Aho-Corasick). Commutative: the monomials of that degree,
//     each variable below the smallest power of it that is a pattern.
//
// A bound costs a pass over the rules; the second is computed only when the
// first is too large. Both are saturating doubles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "polynomials/term_bound.hpp"

namespace tessarin {

namespace normal_form_bound_detail {

using term_bound_detail::kHuge;

// The operators of a monomial with their multiplicity (exponent), in order.
template <MonomialType M>
std::vector<std::pair<std::uint64_t, unsigned>> factors(const M& m) {
    std::vector<std::pair<std::uint64_t, unsigned>> out;
    if constexpr (is_commutative_monomial_v<M>) {
        for (auto word : m.entries()) out.emplace_back(word >> 8, static_cast<unsigned>(word & 0xFF));
    } else {
        for (auto word : m.words()) out.emplace_back(word, 1u);
    }
    return out;
}

template <MonomialType M>
double weight_of(const M& m, const std::map<std::uint64_t, double>& weights) {
    double w = 1.0;
    for (auto [op, power] : factors(m)) {
        auto found = weights.find(op);
        if (found != weights.end()) w = std::min(w * std::pow(found->second, power), kHuge);
    }
    return w;
}

// The branching weights, or nothing when the rules admit none.
template <MonomialType M, Coefficient C>
std::optional<std::map<std::uint64_t, double>> branching_weights(const PolynomialRules<M, C>& rules) {
    std::map<std::uint64_t, double> weights;
    for (int pass = 0; pass < 64; ++pass) {
        bool changed = false;
        for (const auto& rule : rules.rules()) {
            double right = 0.0;
            for (const auto& term : rule.replacement.terms())
                right = std::min(right + weight_of(term.monomial, weights), kHuge);
            if (weight_of(rule.pattern, weights) >= right) continue;
            auto pattern = factors(rule.pattern);
            std::set<std::uint64_t> distinct;
            unsigned power = 0;
            for (auto [op, p] : pattern) {
                distinct.insert(op);
                power += p;
            }
            if (distinct.size() != 1 || right >= kHuge) return std::nullopt;
            double w = power == 1 ? right : std::pow(right, 1.0 / power);
            while (std::pow(w, power) < right) w = std::nextafter(w, kHuge);
            weights[*distinct.begin()] = w;
            changed = true;
        }
        if (!changed) return weights;
    }
    return std::nullopt;
}

// The operators rewriting can reach from `start`, and whether a rule among
// those that can apply raises the degree.
template <MonomialType M, Coefficient C>
std::set<std::uint64_t> closure(const PolynomialRules<M, C>& rules, std::set<std::uint64_t> reached,
                                bool& raises_degree) {
    raises_degree = false;
    std::vector<char> used(rules.size(), 0);
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            if (used[r]) continue;
            const auto& rule = rules.rules()[r];
            bool applies = true;
            for (auto [op, power] : factors(rule.pattern)) applies = applies && reached.count(op) != 0;
            if (!applies) continue;
            used[r] = 1;
            grew = true;
            if (rule.replacement.degree() > rule.pattern.degree()) raises_degree = true;
            for (const auto& term : rule.replacement.terms())
                for (auto [op, power] : factors(term.monomial)) reached.insert(op);
        }
    }
    return reached;
}

// Non-commutative words of length <= degree over `alphabet` in which no
// pattern occurs; kHuge when the automaton would be too large to count with.
template <Coefficient C>
double irreducible_words(const PolynomialRules<NonCommutativeMonomial, C>& rules,
                         const std::set<std::uint64_t>& alphabet, unsigned degree) {
    std::vector<std::uint64_t> letters(alphabet.begin(), alphabet.end());
    const std::size_t k = letters.size();
    auto letter = [&](std::uint64_t word) {
        return static_cast<std::size_t>(std::lower_bound(letters.begin(), letters.end(), word) - letters.begin());
    };
    std::vector<std::vector<std::size_t>> patterns;
    for (const auto& rule : rules.rules()) {
        std::vector<std::size_t> p;
        bool inside = true;
        for (auto word : rule.pattern.words()) {
            inside = inside && alphabet.count(word) != 0;
            if (inside) p.push_back(letter(word));
        }
        if (inside) patterns.push_back(std::move(p));
    }
    for (std::size_t c = 0; c < k; ++c)
        if (NonCommutativeOperator::from_packed(letters[c]).is_projector()) patterns.push_back({c, c});
    std::size_t total_length = 1;
    for (const auto& p : patterns) total_length += p.size();
    if (k == 0) return 1.0;
    if (total_length * k > (std::size_t{1} << 22)) return kHuge;

    // The trie, then its failure links breadth first into a full transition table.
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    std::vector<std::uint32_t> next(k, kNone);
    std::vector<char> terminal(1, 0);
    for (const auto& p : patterns) {
        std::uint32_t state = 0;
        for (auto c : p) {
            if (next[state * k + c] == kNone) {
                next[state * k + c] = static_cast<std::uint32_t>(terminal.size());
                terminal.push_back(0);
                next.resize(terminal.size() * k, kNone);
            }
            state = next[state * k + c];
        }
        terminal[state] = 1;
    }
    std::vector<std::uint32_t> fail(terminal.size(), 0), queue;
    for (std::size_t c = 0; c < k; ++c) {
        if (next[c] == kNone) {
            next[c] = 0;
        } else {
            queue.push_back(next[c]);
        }
    }
    for (std::size_t at = 0; at < queue.size(); ++at) {
        const std::uint32_t s = queue[at];
        terminal[s] = terminal[s] || terminal[fail[s]];
        for (std::size_t c = 0; c < k; ++c) {
            std::uint32_t& t = next[s * k + c];
            if (t == kNone) {
                t = next[fail[s] * k + c];
            } else {
                fail[t] = next[fail[s] * k + c];
                queue.push_back(t);
            }
        }
    }
    std::vector<double> count(terminal.size(), 0.0), following(terminal.size());
    count[0] = 1.0;
    double total = 0.0;
    for (unsigned length = 0; length <= degree; ++length) {
        for (double c : count) total = std::min(total + c, kHuge);
        if (length == degree || total >= kHuge) break;
        std::fill(following.begin(), following.end(), 0.0);
        for (std::size_t s = 0; s < count.size(); ++s) {
            if (count[s] == 0.0) continue;
            for (std::size_t c = 0; c < k; ++c) {
                const auto t = next[s * k + c];
                if (!terminal[t]) following[t] = std::min(following[t] + count[s], kHuge);
            }
        }
        std::swap(count, following);
    }
    return total;
}

// Commutative monomials of degree <= degree over `alphabet`, each variable
// below its smallest power that is a pattern (a projector at most once).
template <Coefficient C>
double irreducible_words(const PolynomialRules<CommutativeMonomial, C>& rules, const std::set<std::uint64_t>& alphabet,
                         unsigned degree) {
    std::map<std::uint64_t, unsigned> cap;
    for (auto op : alphabet) cap[op] = CommutativeOperator::from_packed(op).is_projector() ? 1 : degree;
    for (const auto& rule : rules.rules()) {
        const auto& entries = rule.pattern.entries();
        if (entries.size() != 1) continue;
        auto found = cap.find(entries[0] >> 8);
        if (found != cap.end()) found->second = std::min(found->second, unsigned(entries[0] & 0xFF) - 1);
    }
    std::vector<double> ways(degree + 1, 0.0);
    ways[0] = 1.0;
    for (auto [op, limit] : cap) {
        std::vector<double> with(degree + 1, 0.0);
        for (unsigned d = 0; d <= degree; ++d) {
            if (ways[d] == 0.0) continue;
            for (unsigned e = 0; e <= limit && d + e <= degree; ++e)
                with[d + e] = std::min(with[d + e] + ways[d], kHuge);
        }
        ways = std::move(with);
    }
    double total = 0.0;
    for (double w : ways) total = std::min(total + w, kHuge);
    return total;
}

}  // namespace normal_form_bound_detail

// Refuses the normal form of `p` under `rules` when its bound cannot fit in
// memory.
template <MonomialType M, Coefficient C>
Status check_normal_form_fits(const Polynomial<M, C>& p, const PolynomialRules<M, C>& rules) {
    using namespace normal_form_bound_detail;
    if (rules.empty() || p.empty()) return {};
    auto weights = branching_weights(rules);
    double branching = kHuge;
    if (weights) {
        branching = 0.0;
        for (const auto& term : p) branching = std::min(branching + weight_of(term.monomial, *weights), kHuge);
    }
    std::set<std::uint64_t> start;
    for (const auto& term : p)
        for (auto [op, power] : factors(term.monomial)) start.insert(op);
    bool raises_degree = false;
    const auto reached = closure(rules, std::move(start), raises_degree);
    const unsigned degree = raises_degree ? 255u : std::min(unsigned{p.degree()}, 255u);
    return term_bound_detail::check_fits<M, C>("normal form", branching, degree,
                                               [&] { return irreducible_words(rules, reached, degree); });
}

}  // namespace tessarin
