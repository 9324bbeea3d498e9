// values.hpp: the binary form of every value of the algebra and of
// relaxations, for pickling and for shipping values between processes.
//
// A serialized value is a header then a payload:
//
//   'T' 'S' 'R' version  tag  payload
//
// The version is kSerialVersion (readers refuse any other); the tag names the
// value's type (SerialTag). Checked data (serialize_checked, what pickles
// hold) starts 'T' 'S' 'C' instead and ends with 8 bytes more, the checksum
// (payload_checksum, little-endian) of every byte before them: damage to any
// byte, a truncation or bytes appended are refused before the payload is
// read. Data without a checksum ('T' 'S' 'R', pickles of earlier versions)
// is still read, relying on the reader's checks alone. Payloads are built from the primitives of
// byte_stream.hpp, field by field:
//
//   operator        varint packed word (see operator.hpp)
//   monomial        u8 moment matrix, varint n, n varint words
//   polynomial      varint n, n x (monomial, coefficient)
//   coefficient     f64 (real) or f64 re, f64 im (complex)
//   constraint      u8 kind, side, side; side = u8 0 + polynomial | u8 1 + coefficient
//   moment matrix   varint size, varint n, n x entry;
//                   entry = monomial, u8 has_adjoint, positions[, adjoint positions];
//                   positions = varint n, n x (varint row, varint column, coefficient)
//   relaxation      objective, strategy, rules, equalities, inequalities,
//                   moment equalities, moment inequalities, generating sets,
//                   moment matrices, localising matrices (equalities, inequalities)
//                   [, polynomial rules] [, term sparsity steps]
//   polynomial rules  u8 1, varint n >= 1, n x (monomial pattern, polynomial
//                   replacement) in rule order; written only for a relaxation
//                   that has polynomial rules, so the bytes of one without
//                   them (and data written before rules were kept) end with
//                   its localising matrices and read back with no rules
//   term sparsity steps  u8 2, varint steps >= 1, steps x (varint support,
//                   varint matrices, matrices x (varint n, n x varint size));
//                   written only for a relaxation split into blocks, after
//                   its polynomial rules
//   strategy        u8
//
// Maps keyed by moment matrix are a varint count then (u8 id, value) pairs in
// ascending id order. A polynomial with 10^5 short terms takes about 1.5 MB
// (real) instead of the several MB of its text.
//
// Reading validates everything the rest of the core relies on: operator bits
// and code points, monomial order and moment matrices, degrees within 8 bits,
// strictly ascending polynomial terms and matrix entries, positions inside
// their matrix in ascending order, and no byte left over. Malformed input is
// a failed Result naming the byte where it was found, never a crash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "polynomials/polynomial.hpp"
#include "polynomials/polynomial_rules.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/constraint.hpp"
#include "relaxations/moment_matrix.hpp"
#include "relaxations/sdp_relaxation.hpp"
#include "serialization/byte_stream.hpp"

namespace tessarin {

inline constexpr std::uint8_t kSerialVersion = 1;

enum class SerialTag : std::uint8_t {
    kCommutativeOperator = 1,
    kNonCommutativeOperator,
    kCommutativeMonomial,
    kNonCommutativeMonomial,
    kRealCommutativePolynomial,
    kComplexCommutativePolynomial,
    kRealNonCommutativePolynomial,
    kComplexNonCommutativePolynomial,
    kRealCommutativeConstraint,
    kComplexCommutativeConstraint,
    kRealNonCommutativeConstraint,
    kComplexNonCommutativeConstraint,
    kRealCommutativeMomentMatrix,
    kComplexCommutativeMomentMatrix,
    kRealNonCommutativeMomentMatrix,
    kComplexNonCommutativeMomentMatrix,
    kRealCommutativeRelaxation,
    kComplexCommutativeRelaxation,
    kRealNonCommutativeRelaxation,
    kComplexNonCommutativeRelaxation,
    kRewritingStrategy,
    kLast = kRewritingStrategy,
};

// The tag of each serializable type.
template <typename T>
struct SerialTagOf;

namespace serial_detail {

// Index of a (commutative?, complex?) family within a group of four tags.
template <MonomialType M, Coefficient C>
constexpr std::uint8_t family_offset() {
    return static_cast<std::uint8_t>((is_commutative_monomial_v<M> ? 0 : 2) + (std::same_as<C, Complex64> ? 1 : 0));
}
constexpr SerialTag tag_at(SerialTag first, std::uint8_t offset) {
    return static_cast<SerialTag>(static_cast<std::uint8_t>(first) + offset);
}

// The tag of a pair of kinds (commutative first) or of a group of four families.
template <SerialTag First, bool Commutative>
struct KindTag {
    static constexpr SerialTag value = tag_at(First, Commutative ? 0 : 1);
};
template <SerialTag First, MonomialType M, Coefficient C>
struct FamilyTag {
    static constexpr SerialTag value = tag_at(First, family_offset<M, C>());
};

}  // namespace serial_detail

template <typename Kind>
struct SerialTagOf<Operator<Kind>>
    : serial_detail::KindTag<SerialTag::kCommutativeOperator, is_commutative_kind_v<Kind>> {};
template <MonomialType M>
struct SerialTagOf<M> : serial_detail::KindTag<SerialTag::kCommutativeMonomial, is_commutative_monomial_v<M>> {};
template <MonomialType M, Coefficient C>
struct SerialTagOf<Polynomial<M, C>> : serial_detail::FamilyTag<SerialTag::kRealCommutativePolynomial, M, C> {};
template <MonomialType M, Coefficient C>
struct SerialTagOf<Constraint<M, C>> : serial_detail::FamilyTag<SerialTag::kRealCommutativeConstraint, M, C> {};
template <MonomialType M, Coefficient C>
struct SerialTagOf<MomentMatrix<M, C>> : serial_detail::FamilyTag<SerialTag::kRealCommutativeMomentMatrix, M, C> {};
template <MonomialType M, Coefficient C>
struct SerialTagOf<SdpRelaxation<M, C>> : serial_detail::FamilyTag<SerialTag::kRealCommutativeRelaxation, M, C> {};
template <>
struct SerialTagOf<RewritingStrategy> {
    static constexpr SerialTag value = SerialTag::kRewritingStrategy;
};

// ---------------------------------------------------------------------------
// Writing

template <typename Kind>
void write_value(ByteWriter& out, Operator<Kind> op) {
    out.varint(op.packed());
}

template <MonomialType M>
void write_value(ByteWriter& out, const M& m) {
    const auto& words = monomial_words(m);
    out.u8(m.moment_matrix_id());
    out.varint(words.size());
    for (auto word : words) out.varint(word);
}

template <MonomialType M, Coefficient C>
void write_value(ByteWriter& out, const Polynomial<M, C>& p) {
    out.varint(p.size());
    for (const auto& term : p) {
        write_value(out, term.monomial);
        out.coefficient(term.coefficient);
    }
}

template <MonomialType M, Coefficient C>
void write_value(ByteWriter& out, const ConstraintSide<M, C>& side) {
    if (side.is_polynomial()) {
        out.u8(0);
        write_value(out, side.polynomial());
    } else {
        out.u8(1);
        out.coefficient(side.scalar());
    }
}

template <MonomialType M, Coefficient C>
void write_value(ByteWriter& out, const Constraint<M, C>& c) {
    out.u8(static_cast<std::uint8_t>(c.kind));
    write_value(out, c.lhs);
    write_value(out, c.rhs);
}

template <typename C>
void write_positions(ByteWriter& out, const PositionMap<C>& positions) {
    out.varint(positions.size());
    for (const auto& position : positions) {
        out.varint(position.row);
        out.varint(position.column);
        out.coefficient(position.coefficient);
    }
}

template <MonomialType M, Coefficient C>
void write_value(ByteWriter& out, const MomentMatrix<M, C>& matrix) {
    out.varint(matrix.size());
    out.varint(matrix.entries().size());
    for (const auto& entry : matrix.entries()) {
        write_value(out, entry.monomial);
        out.u8(entry.has_adjoint ? 1 : 0);
        write_positions(out, entry.positions);
        if (entry.has_adjoint) write_positions(out, entry.adjoint_positions);
    }
}

inline void write_value(ByteWriter& out, RewritingStrategy strategy) { out.u8(static_cast<std::uint8_t>(strategy)); }

template <MonomialType M>
void write_value(ByteWriter& out, const SubstitutionMap<M>& map) {
    out.varint(map.size());
    for (const auto& rule : map.rules()) {
        write_value(out, rule.pattern);
        write_value(out, rule.replacement);
    }
}

template <typename T>
void write_value(ByteWriter& out, const std::vector<T>& values) {
    out.varint(values.size());
    for (const auto& value : values) write_value(out, value);
}

template <typename T>
void write_value(ByteWriter& out, const std::map<MomentMatrixId, T>& map) {
    out.varint(map.size());
    for (const auto& [id, value] : map) {
        out.u8(id);
        write_value(out, value);
    }
}

template <typename P, typename S>
void write_value(ByteWriter& out, const std::pair<P, S>& pair) {
    write_value(out, pair.first);
    out.coefficient(pair.second);
}

template <MonomialType M, Coefficient C>
void write_value(ByteWriter& out, const SdpRelaxation<M, C>& r) {
    write_value(out, r.objective);
    write_value(out, r.substitution_strategy);
    write_value(out, r.substitutions);
    write_value(out, r.equalities);
    write_value(out, r.inequalities);
    write_value(out, r.moment_equalities);
    write_value(out, r.moment_inequalities);
    write_value(out, r.generating_sets);
    write_value(out, r.moment_matrices);
    write_value(out, r.localising_moment_matrices_equalities);
    write_value(out, r.localising_moment_matrices_inequalities);
    if (r.rules && !r.rules->empty()) {
        out.u8(1);
        out.varint(r.rules->size());
        for (const auto& rule : r.rules->rules()) {
            write_value(out, rule.pattern);
            write_value(out, rule.replacement);
        }
    }
    if (!r.term_sparsity_steps.empty()) {
        out.u8(2);
        out.varint(r.term_sparsity_steps.size());
        for (const auto& step : r.term_sparsity_steps) {
            out.varint(step.support);
            out.varint(step.sizes.size());
            for (const auto& sizes : step.sizes) {
                out.varint(sizes.size());
                for (auto size : sizes) out.varint(size);
            }
        }
    }
}

// The header and payload of `value`.
template <typename T>
std::string serialize(const T& value) {
    ByteWriter out;
    out.raw("TSR");
    out.u8(kSerialVersion);
    out.u8(static_cast<std::uint8_t>(SerialTagOf<T>::value));
    write_value(out, value);
    return std::move(out).finish();
}

// A 64-bit checksum of `bytes`: 8 bytes at a time, each step ((h ^ w) * an
// odd constant) a bijection of the state, so data that differs in one word
// always differs in its checksum; the length is mixed in first and the state
// is scrambled at the end.
inline std::uint64_t payload_checksum(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001B3ULL * 0x9E3779B97F4A7C15ULL | 1;
    std::uint64_t h = 0xCBF29CE484222325ULL ^ (static_cast<std::uint64_t>(bytes.size()) * 0x9E3779B97F4A7C15ULL);
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word = 0;
        for (int k = 7; k >= 0; --k)
            word = (word << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(k)]);
        h = (h ^ word) * kPrime;
    }
    for (; at < bytes.size(); ++at) h = (h ^ static_cast<std::uint8_t>(bytes[at])) * kPrime;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return h;
}

// The header, payload and checksum of `value` (what pickles hold).
template <typename T>
std::string serialize_checked(const T& value) {
    std::string bytes = serialize(value);
    bytes[2] = 'C';
    std::uint64_t sum = payload_checksum(bytes);
    for (int k = 0; k < 8; ++k) {
        bytes.push_back(static_cast<char>(sum & 0xFF));
        sum >>= 8;
    }
    return bytes;
}

// ---------------------------------------------------------------------------
// Reading

namespace serial_detail {

inline constexpr std::uint64_t kOperatorBits = (std::uint64_t{1} << 40) - 1;

// An operator word as the algebra makes them: no bit above the index, a code
// point for a label, and the flag combinations operators can carry (an adjoint
// is never hermitian; a projector is hermitian).
template <typename Kind>
Result<Operator<Kind>> check_operator(ByteReader& in, std::uint64_t bits) {
    using Op = Operator<Kind>;
    if ((bits & ~kOperatorBits) != 0) return in.malformed("an operator has bits set above its index");
    const Op op = Op::from_packed(bits);
    const char32_t label = op.label();
    if (label > 0x10FFFF) return in.malformed("an operator label is not a code point");
    if (op.is_adjoint() && op.is_hermitian()) return in.malformed("an operator is both adjoint and hermitian");
    if (op.is_projector() && !op.is_hermitian()) return in.malformed("a projector is not hermitian");
    return op;
}

}  // namespace serial_detail

template <typename T>
struct ValueReader;

template <typename Kind>
struct ValueReader<Operator<Kind>> {
    static Result<Operator<Kind>> read(ByteReader& in) {
        TESSARIN_TRY(auto bits, in.varint());
        return serial_detail::check_operator<Kind>(in, bits);
    }
};

template <>
struct ValueReader<CommutativeMonomial> {
    static Result<CommutativeMonomial> read(ByteReader& in) {
        TESSARIN_TRY(auto id, in.u8());
        TESSARIN_TRY(auto n, in.count(1, "monomial word"));
        if (n > 255) return in.malformed("a monomial has more than 255 variables");
        auto m = CommutativeMonomial::identity(id);
        m.entries().reserve(static_cast<std::uint32_t>(n));
        unsigned degree = 0;
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto word, in.varint());
            const auto exponent = CommutativeMonomial::exponent_of(word);
            TESSARIN_TRY(auto op, serial_detail::check_operator<CommutativeOperator::kind_type>(in, word >> 8));
            if (exponent == 0) return in.malformed("a monomial has a zero exponent");
            if (op.is_projector() && exponent != 1) return in.malformed("a projector has an exponent above 1");
            if (op.moment_matrix_id() != id) return in.malformed("a monomial mixes moment matrices");
            if (!m.entries().empty() && (m.entries().back() >> 8) >= (word >> 8))
                return in.malformed("the variables of a monomial are not in ascending order");
            degree += exponent;
            m.entries().push_back(word);
        }
        if (degree > 255) return in.malformed("a monomial has a degree above 255");
        return m;
    }
};

template <>
struct ValueReader<NonCommutativeMonomial> {
    static Result<NonCommutativeMonomial> read(ByteReader& in) {
        TESSARIN_TRY(auto id, in.u8());
        TESSARIN_TRY(auto n, in.count(1, "monomial word"));
        if (n > 255) return in.malformed("a monomial has a degree above 255");
        auto m = NonCommutativeMonomial::identity(id);
        m.words().reserve(static_cast<std::uint32_t>(n));
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto word, in.varint());
            TESSARIN_TRY(auto op, serial_detail::check_operator<NonCommutativeOperator::kind_type>(in, word));
            if (op.moment_matrix_id() != id) return in.malformed("a monomial mixes moment matrices");
            m.words().push_back(word);
        }
        return m;
    }
};

template <MonomialType M, Coefficient C>
struct ValueReader<Polynomial<M, C>> {
    static Result<Polynomial<M, C>> read(ByteReader& in) {
        // A term takes at least 2 bytes of monomial and 8 of coefficient.
        TESSARIN_TRY(auto n, in.count(10, "polynomial term"));
        typename Polynomial<M, C>::Terms terms;
        terms.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto monomial, ValueReader<M>::read(in));
            TESSARIN_TRY(auto coefficient, read_coefficient<C>(in));
            if (!terms.empty() && !(terms.back().monomial < monomial))
                return in.malformed("the terms of a polynomial are not in ascending order");
            terms.push_back({std::move(monomial), coefficient});
        }
        return Polynomial<M, C>::from_sorted_terms(std::move(terms));
    }
};

template <MonomialType M, Coefficient C>
struct ValueReader<ConstraintSide<M, C>> {
    static Result<ConstraintSide<M, C>> read(ByteReader& in) {
        TESSARIN_TRY(auto which, in.u8());
        if (which == 0) {
            TESSARIN_TRY(auto p, (ValueReader<Polynomial<M, C>>::read(in)));
            return ConstraintSide<M, C>(std::move(p));
        }
        if (which != 1) return in.malformed("a constraint side is neither a polynomial nor a scalar");
        TESSARIN_TRY(auto scalar, read_coefficient<C>(in));
        return ConstraintSide<M, C>(scalar);
    }
};

template <MonomialType M, Coefficient C>
struct ValueReader<Constraint<M, C>> {
    static Result<Constraint<M, C>> read(ByteReader& in) {
        TESSARIN_TRY(auto kind, in.u8());
        if (kind > 1) return in.malformed("unknown constraint kind");
        TESSARIN_TRY(auto lhs, (ValueReader<ConstraintSide<M, C>>::read(in)));
        TESSARIN_TRY(auto rhs, (ValueReader<ConstraintSide<M, C>>::read(in)));
        return Constraint<M, C>{std::move(lhs), std::move(rhs), static_cast<ConstraintKind>(kind)};
    }
};

namespace serial_detail {

template <typename C>
Result<std::vector<Position<C>>> read_positions(ByteReader& in, std::size_t size) {
    TESSARIN_TRY(auto n, in.count(2 + sizeof(C), "position"));
    std::vector<Position<C>> positions;
    positions.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        TESSARIN_TRY(auto row, in.varint());
        TESSARIN_TRY(auto column, in.varint());
        TESSARIN_TRY(auto coefficient, read_coefficient<C>(in));
        if (row >= size || column >= size) return in.malformed("a position lies outside its matrix");
        const Position<C> position{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), coefficient};
        if (!positions.empty()) {
            const auto& last = positions.back();
            if (last.row > position.row || (last.row == position.row && last.column >= position.column))
                return in.malformed("the positions of a moment are not in ascending order");
        }
        positions.push_back(position);
    }
    return positions;
}

}  // namespace serial_detail

template <MonomialType M, Coefficient C>
struct ValueReader<MomentMatrix<M, C>> {
    static Result<MomentMatrix<M, C>> read(ByteReader& in) {
        TESSARIN_TRY(auto size, in.bounded(0xFFFFFFFFu, "the matrix size"));
        TESSARIN_TRY(auto n, in.count(4, "matrix entry"));
        std::vector<MomentEntry<M, C>> entries;
        entries.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            MomentEntry<M, C> entry;
            TESSARIN_TRY(entry.monomial, ValueReader<M>::read(in));
            if (!entries.empty() && !(entries.back().monomial < entry.monomial))
                return in.malformed("the moments of a matrix are not in ascending order");
            TESSARIN_TRY(auto has_adjoint, in.u8());
            if (has_adjoint > 1) return in.malformed("a moment's adjoint flag is neither 0 nor 1");
            entry.has_adjoint = has_adjoint == 1;
            TESSARIN_TRY(entry.positions, serial_detail::read_positions<C>(in, size));
            if (entry.has_adjoint) {
                TESSARIN_TRY(entry.adjoint_positions, serial_detail::read_positions<C>(in, size));
            }
            entries.push_back(std::move(entry));
        }
        return MomentMatrix<M, C>(static_cast<std::size_t>(size), entries);
    }
};

template <>
struct ValueReader<RewritingStrategy> {
    static Result<RewritingStrategy> read(ByteReader& in) {
        TESSARIN_TRY(auto value, in.u8());
        if (value > 1) return in.malformed("unknown rewriting strategy");
        return static_cast<RewritingStrategy>(value);
    }
};

template <MonomialType M>
struct ValueReader<SubstitutionMap<M>> {
    static Result<SubstitutionMap<M>> read(ByteReader& in) {
        TESSARIN_TRY(auto n, in.count(4, "substitution rule"));
        SubstitutionMap<M> map;
        const M* previous = nullptr;
        std::vector<typename SubstitutionMap<M>::Rule> rules;
        rules.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto pattern, ValueReader<M>::read(in));
            TESSARIN_TRY(auto replacement, ValueReader<M>::read(in));
            if (previous != nullptr && !(*previous < pattern))
                return in.malformed("the substitution rules are not in ascending pattern order");
            rules.push_back({std::move(pattern), std::move(replacement)});
            previous = &rules.back().pattern;
        }
        for (auto& rule : rules) map.insert_or_assign(std::move(rule.pattern), std::move(rule.replacement));
        return map;
    }
};

template <typename T>
struct ValueReader<std::vector<T>> {
    static Result<std::vector<T>> read(ByteReader& in) {
        TESSARIN_TRY(auto n, in.count(1, "list item"));
        std::vector<T> values;
        values.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto value, ValueReader<T>::read(in));
            values.push_back(std::move(value));
        }
        return values;
    }
};

template <typename T>
struct ValueReader<std::map<MomentMatrixId, T>> {
    static Result<std::map<MomentMatrixId, T>> read(ByteReader& in) {
        TESSARIN_TRY(auto n, in.count(2, "moment matrix"));
        std::map<MomentMatrixId, T> map;
        for (std::size_t k = 0; k < n; ++k) {
            TESSARIN_TRY(auto id, in.u8());
            if (!map.empty() && map.rbegin()->first >= id)
                return in.malformed("the moment matrix identifiers are not in ascending order");
            TESSARIN_TRY(auto value, ValueReader<T>::read(in));
            map.emplace_hint(map.end(), id, std::move(value));
        }
        return map;
    }
};

template <typename P, typename S>
struct ValueReader<std::pair<P, S>> {
    static Result<std::pair<P, S>> read(ByteReader& in) {
        TESSARIN_TRY(auto first, ValueReader<P>::read(in));
        TESSARIN_TRY(auto second, read_coefficient<S>(in));
        return std::pair<P, S>{std::move(first), second};
    }
};

namespace serial_detail {

// The polynomial rules after a relaxation's localising matrices (after their
// marker): patterns
// valid monomials, rules strictly in rule order (ascending weight, ties in
// ascending pattern order, so no pattern twice), each one a rule the
// container accepts (no identity pattern, no pattern in its replacement).
template <MonomialType M, Coefficient C>
Result<std::shared_ptr<const PolynomialRules<M, C>>> read_polynomial_rules(ByteReader& in) {
    TESSARIN_TRY(auto n, in.count(3, "polynomial rule"));
    if (n == 0) return in.malformed("a relaxation has an empty set of polynomial rules");
    auto rules = std::make_shared<PolynomialRules<M, C>>();
    int previous_weight = 0;
    M previous_pattern;
    for (std::size_t k = 0; k < n; ++k) {
        TESSARIN_TRY(auto pattern, ValueReader<M>::read(in));
        TESSARIN_TRY(auto replacement, (ValueReader<Polynomial<M, C>>::read(in)));
        const int weight = int{replacement.degree()} - int{pattern.degree()};
        if (k > 0 && (weight < previous_weight || (weight == previous_weight && !(previous_pattern < pattern))))
            return in.malformed("the polynomial rules are not in rule order");
        previous_weight = weight;
        previous_pattern = pattern;
        if (auto ok = rules->insert(std::move(pattern), std::move(replacement)); !ok) return in.malformed(ok.error());
        if (rules->size() != k + 1) return in.malformed("a pattern has two polynomial rules");
    }
    return std::shared_ptr<const PolynomialRules<M, C>>(std::move(rules));
}

// The block sizes of the steps of term sparsity (after their marker): at
// least one step, every block at least one row.
inline Result<std::vector<TermSparsityStep>> read_term_sparsity_steps(ByteReader& in) {
    TESSARIN_TRY(auto n, in.count(2, "term sparsity step"));
    if (n == 0) return in.malformed("a relaxation has an empty list of term sparsity steps");
    std::vector<TermSparsityStep> steps(n);
    for (auto& step : steps) {
        TESSARIN_TRY(auto support, in.varint());
        step.support = static_cast<std::size_t>(support);
        TESSARIN_TRY(auto matrices, in.count(1, "matrix of a term sparsity step"));
        step.sizes.resize(matrices);
        for (auto& sizes : step.sizes) {
            TESSARIN_TRY(auto blocks, in.count(1, "block of a term sparsity step"));
            sizes.reserve(blocks);
            for (std::size_t k = 0; k < blocks; ++k) {
                TESSARIN_TRY(auto size, in.varint());
                if (size == 0 || size > 0xFFFFFFFFu) return in.malformed("a block of a term sparsity step has no size");
                sizes.push_back(static_cast<std::uint32_t>(size));
            }
        }
    }
    return steps;
}

}  // namespace serial_detail

template <MonomialType M, Coefficient C>
struct ValueReader<SdpRelaxation<M, C>> {
    static Result<SdpRelaxation<M, C>> read(ByteReader& in) {
        SdpRelaxation<M, C> r;
        TESSARIN_TRY(r.objective, (ValueReader<Polynomial<M, C>>::read(in)));
        TESSARIN_TRY(r.substitution_strategy, ValueReader<RewritingStrategy>::read(in));
        TESSARIN_TRY(r.substitutions, ValueReader<SubstitutionMap<M>>::read(in));
        TESSARIN_TRY(r.equalities, ValueReader<decltype(r.equalities)>::read(in));
        TESSARIN_TRY(r.inequalities, ValueReader<decltype(r.inequalities)>::read(in));
        TESSARIN_TRY(r.moment_equalities, ValueReader<decltype(r.moment_equalities)>::read(in));
        TESSARIN_TRY(r.moment_inequalities, ValueReader<decltype(r.moment_inequalities)>::read(in));
        TESSARIN_TRY(r.generating_sets, ValueReader<decltype(r.generating_sets)>::read(in));
        TESSARIN_TRY(r.moment_matrices, ValueReader<decltype(r.moment_matrices)>::read(in));
        TESSARIN_TRY(r.localising_moment_matrices_equalities,
                     ValueReader<decltype(r.localising_moment_matrices_equalities)>::read(in));
        TESSARIN_TRY(r.localising_moment_matrices_inequalities,
                     ValueReader<decltype(r.localising_moment_matrices_inequalities)>::read(in));
        // Polynomial rules, when the relaxation has them (a relaxation is
        // never nested in another value, so its bytes end here otherwise).
        // Then the steps of term sparsity, when it was split into blocks.
        if (!in.at_end()) {
            TESSARIN_TRY(auto marker, in.u8());
            if (marker == 1) {
                TESSARIN_TRY(r.rules, (serial_detail::read_polynomial_rules<M, C>(in)));
                if (!in.at_end()) {
                    TESSARIN_TRY(marker, in.u8());
                }
            }
            if (marker == 2 && r.term_sparsity_steps.empty()) {
                TESSARIN_TRY(r.term_sparsity_steps, serial_detail::read_term_sparsity_steps(in));
            } else if (marker != 1 || !in.at_end()) {
                return in.malformed("unknown section after the localising matrices of a relaxation");
            }
        }
        // The parts must fit together: a generating set for every moment
        // matrix, of its size, and terminating rules for greedy rewriting.
        if (r.generating_sets.size() != r.moment_matrices.size())
            return in.malformed("the generating sets do not match the moment matrices");
        for (const auto& [id, matrix] : r.moment_matrices) {
            auto set = r.generating_sets.find(id);
            if (set == r.generating_sets.end() || set->second.size() != matrix.size())
                return in.malformed("a generating set does not match its moment matrix");
        }
        if (r.substitution_strategy == RewritingStrategy::Greedy) {
            if (auto ok = check_terminating(r.substitutions); !ok) return in.malformed(ok.error());
        }
        return r;
    }
};

namespace serial_detail {

// The header and payload of `bytes`: checked data without its checksum, once
// the checksum matches; other data as it is.
inline Result<std::string_view> checked_payload(std::string_view bytes) {
    if (bytes.size() < 3 || bytes.substr(0, 3) != "TSC") return bytes;
    if (bytes.size() < 5 + 8) return fail("Malformed tessarin data: it ends early, before its checksum.");
    const auto body = bytes.substr(0, bytes.size() - 8);
    std::uint64_t stored = 0;
    for (int k = 7; k >= 0; --k)
        stored = (stored << 8) | static_cast<std::uint8_t>(bytes[body.size() + static_cast<std::size_t>(k)]);
    if (stored != payload_checksum(body)) {
        return fail(
            "Malformed tessarin data: its checksum does not match its contents, so it was damaged (changed, cut "
            "short or extended) after it was written.");
    }
    return body;
}

}  // namespace serial_detail

// The tag of serialized bytes after checking the header (and the checksum of
// checked data).
inline Result<SerialTag> serial_tag(std::string_view bytes) {
    TESSARIN_TRY(bytes, serial_detail::checked_payload(bytes));
    if (bytes.size() < 5 || (bytes.substr(0, 3) != "TSR" && bytes.substr(0, 3) != "TSC"))
        return fail("Malformed tessarin data: it does not start with the tessarin header.");
    const auto version = static_cast<std::uint8_t>(bytes[3]);
    if (version != kSerialVersion) {
        return fail(str_format(
            "The tessarin data has format version {}, which this version of tessarin cannot read (it reads version "
            "{}).",
            version, kSerialVersion));
    }
    const auto tag = static_cast<std::uint8_t>(bytes[4]);
    if (tag == 0 || tag > static_cast<std::uint8_t>(SerialTag::kLast))
        return fail(str_format("Malformed tessarin data: unknown value type {}.", tag));
    return static_cast<SerialTag>(tag);
}

// The value of type T written by serialize<T> or serialize_checked<T>.
template <typename T>
Result<T> deserialize(std::string_view bytes) {
    TESSARIN_TRY(auto tag, serial_tag(bytes));
    TESSARIN_TRY(bytes, serial_detail::checked_payload(bytes));
    if (tag != SerialTagOf<T>::value) return fail("Malformed tessarin data: it holds a value of another type.");
    ByteReader in(bytes);
    TESSARIN_TRY(auto header, in.raw(5));
    (void)header;
    TESSARIN_TRY(auto value, ValueReader<T>::read(in));
    if (!in.at_end()) return in.malformed("bytes are left after the value");
    return value;
}

}  // namespace tessarin
