// polynomial_rules.hpp: rewriting rules whose replacement is a polynomial, and
// the normal forms they give.
//
// A rule is pattern -> replacement with a monomial pattern and a polynomial
// replacement: 0 (the empty polynomial), a scalar multiple of a monomial
// (X*Y -> iZ, c_j*c_i -> -c_i*c_j) or any polynomial (a*a^† -> 1 + a^†*a).
// Rules are kept in rule order, as for monomial rules: ascending weight
// (degree of the replacement minus degree of the pattern), ties in pattern
// order.
//
// Normal form of a monomial m: take the first rule in rule order that matches
// m (a non-commutative pattern at its leftmost contiguous occurrence, m =
// prefix * pattern * suffix; a commutative pattern when it divides m, m =
// quotient * pattern); m becomes sum_t c_t * prefix * r_t * suffix over the
// terms c_t r_t of the replacement, and each of these monomials is brought to
// its normal form in turn. A monomial that no rule matches is its own normal
// form. The normal form of a polynomial is the sum of the normal forms of its
// terms, with exact-zero sums dropped.
//
// NormalForms computes them (streaming the leaves of the rewriting into one
// accumulator, keeping the forms of monomials met more than once). The first
// matching rule is found through an
// index of the non-commutative rules by the first word of their pattern.
// Termination: a rule whose pattern is the identity or occurs in its own
// replacement is refused when the rules are built; a monomial met again while
// its own normal form is being computed (a cycle such as x -> y, y -> x), a
// chain of more than kMaxRewriteDepth nested substitutions, or more than
// kMaxRuleSubstitutions substitutions for one monomial, end the rewriting with
// an error instead of running forever.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/flat_index.hpp"
#include "common/hasher.hpp"
#include "common/interrupt.hpp"
#include "common/result.hpp"
#include "common/text.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/term_bound.hpp"
#include "polynomials/utils/manage_entry.hpp"

namespace tessarin {

inline constexpr std::uint32_t kMaxRewriteDepth = 1000;
inline constexpr std::uint32_t kMaxRuleSubstitutions = 1u << 22;

namespace polynomial_rules_detail {

// Where `pattern` occurs in `m`: for non-commutative monomials the leftmost
// contiguous run, giving prefix and suffix; for commutative ones divisibility,
// giving the quotient (in `prefix`; `suffix` is left as the identity).
inline bool match(const NonCommutativeMonomial& m, const NonCommutativeMonomial& pattern,
                  NonCommutativeMonomial& prefix, NonCommutativeMonomial& suffix) {
    const auto& w = m.words();
    const auto& p = pattern.words();
    if (p.size() > w.size() || p.size() == 0) return false;
    const std::uint32_t last = w.size() - p.size();
    for (std::uint32_t at = 0; at <= last; ++at) {
        if (w[at] != p[0] || !std::equal(p.begin() + 1, p.end(), w.begin() + at + 1)) continue;
        prefix = NonCommutativeMonomial::identity(m.moment_matrix_id());
        prefix.words().append(w.data(), w.data() + at);
        suffix = NonCommutativeMonomial::identity(m.moment_matrix_id());
        suffix.words().append(w.data() + at + p.size(), w.data() + w.size());
        return true;
    }
    return false;
}

inline bool match(const CommutativeMonomial& m, const CommutativeMonomial& pattern, CommutativeMonomial& quotient,
                  CommutativeMonomial& unit) {
    const auto& c = m.entries();
    const auto& p = pattern.entries();
    if (p.size() > c.size() || p.size() == 0) return false;
    quotient = CommutativeMonomial::identity(m.moment_matrix_id());
    auto& q = quotient.entries();
    std::uint32_t i = 0, j = 0;
    while (j < p.size()) {
        if (i == c.size()) return false;
        const auto cop = c[i] >> 8, pop = p[j] >> 8;
        if (cop < pop) {
            q.push_back(c[i++]);
        } else if (cop == pop) {
            const auto ce = c[i] & 0xFF, pe = p[j] & 0xFF;
            if (ce < pe) return false;
            if (ce != pe) q.push_back((cop << 8) | (ce - pe));
            ++i;
            ++j;
        } else {
            return false;
        }
    }
    for (; i < c.size(); ++i) q.push_back(c[i]);
    unit = CommutativeMonomial::identity(m.moment_matrix_id());
    return true;
}

template <MonomialType M>
Result<M> splice(const M& prefix, const M& middle, const M& suffix) {
    if constexpr (is_commutative_monomial_v<M>) {
        (void)suffix;
        return multiply(prefix, middle);
    } else {
        TESSARIN_TRY(auto left, multiply(prefix, middle));
        return multiply(left, suffix);
    }
}

// One bit per operator of a monomial (a 64-bit signature): a pattern can
// occur in a monomial only when its bits are among the monomial's.
inline std::uint64_t word_bit(std::uint64_t key) { return std::uint64_t{1} << ((key * 0x9E3779B97F4A7C15ULL) >> 58); }
inline std::uint64_t word_bits(const NonCommutativeMonomial& m) {
    std::uint64_t bits = 0;
    for (auto word : m.words()) bits |= word_bit(word);
    return bits;
}
inline std::uint64_t word_bits(const CommutativeMonomial& m) {
    std::uint64_t bits = 0;
    for (auto word : m.entries()) bits |= word_bit(word >> 8);
    return bits;
}

// The hash of the core's hash indexes (hash_words), over the packed words.
struct MonomialHash {
    std::size_t operator()(const NonCommutativeMonomial& m) const {
        const auto& w = m.words();
        return static_cast<std::size_t>(hash_words(w.data(), w.size(), m.moment_matrix_id()));
    }
    std::size_t operator()(const CommutativeMonomial& m) const {
        const auto& w = m.entries();
        return static_cast<std::size_t>(hash_words(w.data(), w.size(), m.moment_matrix_id()));
    }
};

}  // namespace polynomial_rules_detail

template <MonomialType M, Coefficient C>
class PolynomialRules {
   public:
    using Poly = Polynomial<M, C>;
    struct Rule {
        M pattern;
        Poly replacement;
        std::uint64_t bits = 0;  // word_bits of the pattern
    };

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }
    // In rule order.
    const std::vector<Rule>& rules() const { return rules_; }

    // Adds a rule (a pattern already present gets the new replacement) and
    // refuses one that can never end once it matches.
    Status insert(M pattern, Poly replacement) {
        if (pattern.is_identity()) {
            return fail(str_format(
                "The rule {} -> {} can never be applied to the end: its pattern is the identity, which every "
                "monomial contains, so rewriting would never terminate.",
                pattern, replacement));
        }
        for (const auto& term : replacement.terms()) {
            M prefix, suffix;
            M candidate = term.monomial;
            if constexpr (is_commutative_monomial_v<M>) candidate.set_moment_matrix_id(pattern.moment_matrix_id());
            if (polynomial_rules_detail::match(candidate, pattern, prefix, suffix)) {
                return fail(
                    str_format("The rule {} -> {} can never be applied to the end: its replacement still contains its "
                               "pattern, so rewriting would never terminate.",
                               pattern, replacement));
            }
        }
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            if (it->pattern == pattern) {
                rules_.erase(it);
                break;
            }
        }
        const std::uint64_t bits = polynomial_rules_detail::word_bits(pattern);
        Rule rule{std::move(pattern), std::move(replacement), bits};
        rules_.insert(std::upper_bound(rules_.begin(), rules_.end(), rule, before), std::move(rule));
        index();
        return {};
    }

    // The first rule in rule order that occurs in m: its position in rules(),
    // with `prefix` and `suffix` set as by match() at its leftmost occurrence,
    // or size() when no rule occurs in m.
    std::size_t first_match(const M& m, M& prefix, M& suffix) const {
        if constexpr (is_commutative_monomial_v<M>) {
            const std::uint64_t bits = polynomial_rules_detail::word_bits(m);
            for (std::size_t r = 0; r < rules_.size(); ++r) {
                if ((rules_[r].bits & ~bits) != 0) continue;  // a variable of the pattern is missing
                if (polynomial_rules_detail::match(m, rules_[r].pattern, prefix, suffix)) return r;
            }
            return rules_.size();
        } else {
            // Left to right through m, the rules whose pattern starts with the
            // word there (in rule order); a rule found at `at` is the first in
            // rule order among those occurring at or before `at`, so later
            // positions need only earlier rules.
            const auto& w = m.words();
            const auto length = static_cast<std::uint32_t>(w.size());
            std::size_t best = rules_.size();
            std::uint32_t best_at = 0;
            for (std::uint32_t at = 0; at < length; ++at) {
                auto found = by_first_word_.find(w[at]);
                if (found == by_first_word_.end()) continue;
                for (const std::uint32_t r : found->second) {
                    if (r >= best) break;
                    const auto& p = rules_[r].pattern.words();
                    if (p.size() > length - at || !std::equal(p.begin() + 1, p.end(), w.begin() + at + 1)) continue;
                    best = r;
                    best_at = at;
                    break;
                }
            }
            if (best == rules_.size()) return best;
            const auto size = rules_[best].pattern.words().size();
            prefix = NonCommutativeMonomial::identity(m.moment_matrix_id());
            prefix.words().append(w.data(), w.data() + best_at);
            suffix = NonCommutativeMonomial::identity(m.moment_matrix_id());
            suffix.words().append(w.data() + best_at + size, w.data() + length);
            return best;
        }
    }

   private:
    static int weight(const Rule& rule) { return int{rule.replacement.degree()} - int{rule.pattern.degree()}; }
    static bool before(const Rule& a, const Rule& b) {
        const int wa = weight(a), wb = weight(b);
        return wa != wb ? wa < wb : a.pattern < b.pattern;
    }
    // Rule positions by the first word of their pattern, in rule order.
    void index() {
        if constexpr (!is_commutative_monomial_v<M>) {
            by_first_word_.clear();
            for (std::size_t r = 0; r < rules_.size(); ++r)
                by_first_word_[rules_[r].pattern.words()[0]].push_back(static_cast<std::uint32_t>(r));
        }
    }
    std::vector<Rule> rules_;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_first_word_;
};

// Normal forms under one rule set.
//
// The rewriting of a monomial is a tree: chains of single-term substitutions
// (commutations, phases) are followed in a loop, and a replacement of several
// terms branches into one monomial per term. Every leaf (a monomial no rule
// matches) goes straight into one accumulator of the result, scaled by the
// product of the coefficients on its way, so a result of n terms takes the
// memory of n terms and an index, whatever the depth of the tree. The normal
// form of a branch monomial is kept (in `cache_`) only when the monomial is
// met a second time: a monomial met once is never stored (A0^19 under
// A0 -> A1 + A2 meets 2^20 distinct monomials, each once), while monomials
// that many branches share (normal ordering a a^† -> 1 + a^† a, the cells of
// a relaxation) are rewritten about twice at most. The monomials met are
// remembered by their 64-bit hash only (a collision merely keeps a form).
//
// The stop callback is polled every kNormalFormPollInterval substitutions and
// during the final sort; a result that grows beyond the memory available is
// refused as soon as its size is known (the bound in normal_form_bound.hpp
// refuses most such results before any work).
template <MonomialType M, Coefficient C>
class NormalForms {
   public:
    using Poly = Polynomial<M, C>;
    static constexpr std::uint32_t kNormalFormPollInterval = 1024;

    // `max_substitutions`: the most substitutions one monomial may take.
    explicit NormalForms(const PolynomialRules<M, C>& rules, std::uint64_t max_substitutions = kMaxRuleSubstitutions,
                         InterruptRef interrupted = {})
        : rules_(&rules), max_substitutions_(max_substitutions), interrupted_(interrupted) {}

    void set_interrupt(InterruptRef interrupted) { interrupted_ = interrupted; }

    // The normal form of a monomial; the reference stays valid while this
    // object lives.
    Result<const Poly*> of(const M& monomial) {
        if (auto found = cache_.find(monomial); found != cache_.end()) return &found->second;
        begin();
        TESSARIN_TRY(auto form, compute(monomial));
        auto [it, inserted] = cache_.try_emplace(monomial, std::move(form));
        return &it->second;
    }

    // Keeps `form` as the normal form of `monomial`, known by other means
    // (the tables of a scaled moment-matrix build); a monomial whose form is
    // already kept keeps it.
    void remember(const M& monomial, Poly form) { cache_.try_emplace(monomial, std::move(form)); }

    // The normal form of a monomial met once (a cell's product): computed
    // without keeping it.
    Result<Poly> of_uncached(const M& monomial) {
        begin();
        return compute(monomial);
    }

    Result<Poly> of(const Poly& polynomial) {
        TermAccumulator<M, C> out(polynomial.size());
        for (const auto& term : polynomial.terms()) {
            if (auto found = cache_.find(term.monomial); found != cache_.end()) {
                add_scaled(found->second, term.coefficient, out);
                continue;
            }
            begin();
            TESSARIN_CHECK(expand(term.monomial, term.coefficient, out));
        }
        TESSARIN_TRY(auto terms, std::move(out).finish(interrupted_));
        return Poly::from_sorted_terms(std::move(terms));
    }

   private:
    struct Active {
        const M* monomial;
        std::uint64_t hash;
    };

    static Error cycle(const M& monomial) {
        return fail(str_format(
            "Rewriting {} did not terminate: the rules lead from this monomial back to itself, so they form a "
            "cycle (such as x -> y and y -> x). Orient the rules so that every chain of substitutions ends.",
            monomial));
    }

    void begin() {
        depth_ = 0;
        substitutions_ = 0;
    }

    bool is_active(const M& word, std::uint64_t hash) const {
        for (const auto& pending : active_)
            if (pending.hash == hash && *pending.monomial == word) return true;
        return false;
    }

    void add_scaled(const Poly& form, const C& scale, TermAccumulator<M, C>& out) {
        for (const auto& t : form.terms()) out.manage_entry(t.monomial, scale * t.coefficient);
    }

    // The normal form of a monomial in an accumulator of its own.
    Result<Poly> compute(const M& monomial) {
        TermAccumulator<M, C> out;
        TESSARIN_CHECK(expand(monomial, to_coefficient<C>(1.0), out));
        TESSARIN_TRY(auto terms, std::move(out).finish(interrupted_));
        return Poly::from_sorted_terms(std::move(terms));
    }

    // Adds scale times the normal form of `monomial` (whose index_hash is
    // `hash`) to `out`.
    Status expand(const M& monomial, C scale, TermAccumulator<M, C>& out) {
        return expand(monomial, index_hash(monomial), scale, out);
    }
    Status expand(const M& monomial, std::uint64_t hash, C scale, TermAccumulator<M, C>& out) {
        active_.push_back({&monomial, hash});
        auto status = expand_active(monomial, scale, out);
        active_.pop_back();
        return status;
    }

    // Every kNormalFormPollInterval substitutions: the stop callback, and the
    // size of the result so far against the memory available.
    Status poll(const TermAccumulator<M, C>& out, const M& monomial) {
        if (++until_poll_ < kNormalFormPollInterval) return {};
        until_poll_ = 0;
        TESSARIN_CHECK(interrupted_());
        // The terms, the sort's second array and the result's own.
        const double per_term = term_bound_detail::bytes_per_term<M, C>(monomial.degree());
        const double bytes = 3.0 * per_term * static_cast<double>(out.size());
        const auto limit = static_cast<double>(memory_limit_bytes());
        if (bytes <= limit) return {};
        return fail(str_format(
            "The normal form of {} has more than {} terms, about {} of memory with the work to order them, more "
            "than the {} available: it is refused.",
            *active_.front().monomial, out.size(), term_bound_detail::bytes_text(bytes),
            term_bound_detail::bytes_text(limit)));
    }

    Status expand_active(const M& monomial, C scale, TermAccumulator<M, C>& out) {
        M current = monomial;
        C factor = scale;
        chain_.clear();
        for (;;) {
            M prefix, suffix;
            const std::size_t position = rules_->first_match(current, prefix, suffix);
            if (position == rules_->size()) {
                if (!is_exact_zero(factor)) out.manage_entry(std::move(current), factor);
                return poll(out, monomial);
            }
            const auto* rule = &rules_->rules()[position];
            if (++substitutions_ > max_substitutions_ || depth_ >= kMaxRewriteDepth) {
                return fail(str_format(
                    "Rewriting {} did not terminate: more than {} substitutions were applied. The rules probably "
                    "keep producing new monomials; orient them so that every chain of substitutions ends.",
                    monomial,
                    substitutions_ > max_substitutions_ ? max_substitutions_ : std::uint64_t{kMaxRewriteDepth}));
            }
            TESSARIN_CHECK(poll(out, monomial));
            if (rule->replacement.size() == 1) {
                const auto& term = rule->replacement.terms()[0];
                TESSARIN_TRY(auto word, polynomial_rules_detail::splice(prefix, term.monomial, suffix));
                factor = factor * term.coefficient;
                for (const auto& pending : active_)
                    if (*pending.monomial == word) return cycle(word);
                if (chain_.size() < 256) {
                    if (std::find(chain_.begin(), chain_.end(), word) != chain_.end()) return cycle(word);
                    chain_.push_back(word);
                }
                current = std::move(word);
                continue;
            }
            for (const auto& term : rule->replacement.terms()) {
                TESSARIN_TRY(auto word, polynomial_rules_detail::splice(prefix, term.monomial, suffix));
                const C part = factor * term.coefficient;
                const std::uint64_t hash = index_hash(word);
                if (is_active(word, hash)) return cycle(word);
                if (auto found = cache_.find(word); found != cache_.end()) {
                    add_scaled(found->second, part, out);
                    continue;
                }
                ++depth_;
                Status status;
                if (seen_.find(hash) == FlatIndex::kNone) {
                    // Met for the first time: straight into the result.
                    seen_.insert(hash, 0);
                    status = expand(word, hash, part, out);
                } else {
                    // Met again: its normal form is worth keeping.
                    auto form = compute(word);
                    if (form) {
                        auto [it, inserted] = cache_.try_emplace(std::move(word), std::move(*form));
                        add_scaled(it->second, part, out);
                    } else {
                        status = Error(std::move(form).error());
                    }
                }
                --depth_;
                TESSARIN_CHECK(std::move(status));
            }
            return {};
        }
    }

    const PolynomialRules<M, C>* rules_;
    std::uint64_t max_substitutions_;
    InterruptRef interrupted_;
    std::unordered_map<M, Poly, polynomial_rules_detail::MonomialHash> cache_;
    FlatIndex seen_{16};          // hashes of the branch monomials met
    std::vector<Active> active_;  // the monomials whose normal form is being computed
    std::vector<M> chain_;        // the monomials of the current chain (its first 256)
    std::uint32_t depth_ = 0;
    std::uint64_t substitutions_ = 0;
    std::uint32_t until_poll_ = 0;
};

}  // namespace tessarin
