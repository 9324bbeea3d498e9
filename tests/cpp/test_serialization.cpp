// test_serialization.cpp: the binary value format, round trips of every
// value kind and the reader's refusal of damaged input.
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "check.hpp"
#include "polynomial_support.hpp"
#include "relaxation_support.hpp"
#include "relaxations/heap_size.hpp"
#include "serialization/values.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {
template <typename T>
bool round_trips(const T& value) {
    // A value round trips only if the read succeeds and the result compares equal with ==, so this
    // cannot be used for values holding NaN.
    auto back = deserialize<T>(serialize(value));
    return back && *back == value;
}

// A small relaxation with every part filled: substitutions, operator and
// moment constraints, complex or real.
template <typename M, typename C>
SdpRelaxation<M, C> sample_relaxation() {
    using P = Polynomial<M, C>;
    using Op = typename M::operator_type;
    const bool commutative = is_commutative_monomial_v<M>;
    // The last flag of a follows the family, so a and b differ in it only for non-commutative
    // monomials and match for commutative ones.
    const Op a = Op::make(U'A', 0, 0, false, true, !commutative);
    const Op b = Op::make(U'A', 1, 0, false, true, false);
    RelaxationInput<M, C> input;
    input.level = 2;
    input.variables = {a, b};
    input.objective = add(P::from_operator(a), P::from_operator(b));
    // b + 1 as an operator inequality is what later fills the first list of localising matrices
    // for inequalities.
    input.operator_inequalities.push_back(*scalar_add(P::from_operator(b), 1.0));
    input.moment_inequalities.push_back({P::from_operator(a), 0.25});
    SubstitutionMap<M> rules;
    // The rule b b -> 1 makes the substitutions of the record non-empty, so the round trip covers
    // them too.
    rules.insert_or_assign(*multiply(b, b), M::identity(0));
    SdpRelaxation<M, C> record;
    // A failed build is only reported through CHECK, and the record is still returned.
    auto status = set_relaxation(record, std::move(input), std::move(rules), never_interrupted);
    CHECK(status.has_value());
    return record;
}

template <typename M, typename C>
bool same_relaxation(const SdpRelaxation<M, C>& a, const SdpRelaxation<M, C>& b) {
    // Keys and sizes are compared first, and matrices then by their serialized bytes, so this
    // equality is exactly as strict as the format.
    auto matrices_equal = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        // Both iterators advance together, and the size check above keeps j inside y.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || i->second.size() != j->second.size()) return false;
            if (serialize(i->second) != serialize(j->second)) return false;
        }
        return true;
    };
    // Same as above, but each value is a sequence of matrices compared one by one in order.
    auto matrix_lists_equal = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || i->second.size() != j->second.size()) return false;
            for (std::size_t k = 0; k < i->second.size(); ++k)
                if (serialize(i->second[k]) != serialize(j->second[k])) return false;
        }
        return true;
    };
    // Every listed field must agree, so a field the reader loses or reorders makes the whole
    // comparison fail.
    return a.objective == b.objective && a.substitutions == b.substitutions &&
           a.substitution_strategy == b.substitution_strategy && a.equalities == b.equalities &&
           a.inequalities == b.inequalities && a.moment_equalities == b.moment_equalities &&
           a.moment_inequalities == b.moment_inequalities && a.generating_sets == b.generating_sets &&
           matrices_equal(a.moment_matrices, b.moment_matrices) &&
           matrix_lists_equal(a.localising_moment_matrices_equalities, b.localising_moment_matrices_equalities) &&
           matrix_lists_equal(a.localising_moment_matrices_inequalities, b.localising_moment_matrices_inequalities);
}

}  // namespace

TEST(serialization, primitives_are_little_endian_varints) {
    ByteWriter out;
    out.varint(300);
    out.f64(1.0);
    // 300 is above 127, so it takes two varint bytes, and 1.0 takes eight little-endian bytes, ten
    // bytes in all.
    CHECK_EQ(std::move(out).finish(), std::string("\xac\x02\x00\x00\x00\x00\x00\x00\xf0\x3f", 10));
    ByteReader in(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10));
    // Nine bytes carry 63 bits, so a tenth byte may add only its lowest bit; with that bit set the
    // result is the largest 64-bit value.
    CHECK_EQ(*in.varint(), ~std::uint64_t{0});
    ByteReader overflow(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 10));
    // The same ten bytes with a higher bit in the last byte would need a 65th bit, and the reader
    // refuses them rather than dropping the bit.
    CHECK(!overflow.varint());
    ByteReader short_double(std::string_view("\x00\x00", 2));
    // f64 needs eight bytes, and a read from two must fail rather than run past the end.
    CHECK(!short_double.f64());
}

// The tags are part of the format: each type keeps its number.
TEST(serialization, tags_are_fixed) {
    // A templated lambda takes no deduced argument, so each call names its type through
    // operator()<T>.
    auto tag = []<typename T>() { return static_cast<int>(SerialTagOf<T>::value); };
    CHECK_EQ(tag.operator()<CommutativeOperator>(), 1);
    CHECK_EQ(tag.operator()<NonCommutativeOperator>(), 2);
    CHECK_EQ(tag.operator()<CommutativeMonomial>(), 3);
    CHECK_EQ(tag.operator()<NonCommutativeMonomial>(), 4);
    CHECK_EQ((tag.operator()<Polynomial<CommutativeMonomial, double>>()), 5);
    CHECK_EQ((tag.operator()<Polynomial<NonCommutativeMonomial, Complex64>>()), 8);
    CHECK_EQ((tag.operator()<Constraint<CommutativeMonomial, Complex64>>()), 10);
    CHECK_EQ((tag.operator()<MomentMatrix<NonCommutativeMonomial, double>>()), 15);
    CHECK_EQ((tag.operator()<SdpRelaxation<CommutativeMonomial, double>>()), 17);
    CHECK_EQ((tag.operator()<SdpRelaxation<NonCommutativeMonomial, Complex64>>()), 20);
    CHECK_EQ(tag.operator()<RewritingStrategy>(), 21);
    // Header, tag, moment matrix 7, no word.
    CHECK_EQ(serialize(CommutativeMonomial::identity(7)), std::string("TSR\x01\x03\x07\x00", 7));
    CHECK_EQ(serialize(NonCommutativeMonomial::identity(7)), std::string("TSR\x01\x04\x07\x00", 7));
}

TEST(serialization, algebra_values_round_trip) {
    for_each_polynomial([]<typename P>() {
        const auto x = var<P>(U'x', 0);
        const auto y = var<P>(U'y', 3, 0, false);
        // A non-ASCII letter and the index 255, the largest value of a byte, cover operators
        // beyond the simplest encodings.
        const auto z = var<P>(U'\u03b1', 255, 0, true, true);
        CHECK(round_trips(x));
        CHECK(round_trips(y.adjoint()));
        CHECK(round_trips(mono<P>({x, y, z})));
        CHECK(round_trips(Mon<P>::identity(7)));
        // -0.0, NaN and a tiny 1e-300 are coefficients that a lossy or text-based write would
        // change.
        const P p = poly<P>({{mono<P>({}), coef<P>(-0.0)},
                             {mono<P>({x, y}), coef<P>(std::numeric_limits<double>::quiet_NaN())},
                             {mono<P>({z}), coef<P>(1e-300)}});
        auto back = deserialize<P>(serialize(p));
        // identical is used instead of round_trips because NaN never equals itself under ==.
        CHECK(back && identical(*back, p));
        // The empty polynomial must round trip as a value of zero terms.
        CHECK(round_trips(P()));
        using Con = Constraint<Mon<P>, Coef<P>>;
        CHECK(round_trips(Con{P::from_operator(x), coef<P>(2.5), ConstraintKind::Inequality}));
        // A constraint whose both sides are constants, with no operator, is also a valid value.
        CHECK(round_trips(Con{coef<P>(1.0), coef<P>(2.0), ConstraintKind::Equality}));
        // A value of another type is refused by its tag.
        CHECK(!deserialize<Mon<P>>(serialize(p)));
    });
    // RewritingStrategy carries its own tag, so enum values go through the same header and tag
    // check.
    CHECK(round_trips(RewritingStrategy::None));
    CHECK(round_trips(RewritingStrategy::Greedy));
}

TEST(serialization, relaxations_round_trip) {
    auto check_family = []<typename M, typename C>() {
        const auto record = sample_relaxation<M, C>();
        // The operator inequality of sample_relaxation must have produced localising matrices, or
        // this test would not cover them.
        CHECK(!record.localising_moment_matrices_inequalities.at(0).empty());
        const std::string bytes = serialize(record);
        auto back = deserialize<SdpRelaxation<M, C>>(bytes);
        CHECK(back.has_value());
        if (back) CHECK(same_relaxation(*back, record));
        // Writing the read value again must give the same bytes, so the format has one encoding
        // per value.
        CHECK_EQ(serialize(*back), bytes);
    };
    check_family.operator()<CommutativeMonomial, double>();
    check_family.operator()<CommutativeMonomial, Complex64>();
    check_family.operator()<NonCommutativeMonomial, double>();
    check_family.operator()<NonCommutativeMonomial, Complex64>();
}

TEST(serialization, header_and_damage_are_refused) {
    const auto p = poly<RealNonCommutativePolynomial>(
        {{mono<RealNonCommutativePolynomial>({var<RealNonCommutativePolynomial>(U'A', 1)}), 2.0}});
    std::string bytes = serialize(p);
    CHECK_EQ(deserialize<RealNonCommutativePolynomial>("").error(),
             std::string("Malformed tessarin data: it does not start with the tessarin header."));
    std::string later = bytes;
    // Byte 3 follows the three header letters and holds the format version, as the message below
    // confirms.
    later[3] = 9;
    CHECK_EQ(deserialize<RealNonCommutativePolynomial>(later).error(),
             std::string("The tessarin data has format version 9, which this version of tessarin cannot read (it "
                         "reads version 1)."));
    // One trailing byte after a complete value is refused: the reader must consume exactly all
    // input.
    CHECK(!deserialize<RealNonCommutativePolynomial>(bytes + "x"));
    // Every proper prefix, from the empty string up to one byte short, must be refused.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut)
        CHECK(!deserialize<RealNonCommutativePolynomial>(bytes.substr(0, cut)));
    // A forged term count cannot reserve memory beyond the data.
    std::string forged = bytes.substr(0, 5) + std::string("\xff\xff\xff\xff\x0f", 5);
    // The first five bytes keep the header and tag, and a five-byte varint count far larger than
    // the bytes that follow must fail before any allocation of that size.
    CHECK(!deserialize<RealNonCommutativePolynomial>(forged));
}

TEST(serialization, invariants_are_checked) {
    using P = RealCommutativePolynomial;
    const auto x = var<P>(U'x', 0);
    const auto y = var<P>(U'x', 1);
    // Terms out of order.
    P unordered = P::from_sorted_terms({{mono<P>({y}), 1.0}, {mono<P>({x}), 1.0}});
    CHECK(!deserialize<P>(serialize(unordered)));
    // An operator of another moment matrix inside a monomial.
    auto mixed = mono<P>({x});
    // The monomial now claims matrix 1 while its operator was made for matrix 0.
    mixed.set_moment_matrix_id(1);
    CHECK(!deserialize<CommutativeMonomial>(serialize(mixed)));
    // A position outside its matrix.
    using Matrix = MomentMatrix<CommutativeMonomial, double>;
    std::vector<MomentEntry<CommutativeMonomial, double>> entries(1);
    // The position has row 0 and column 2, which is outside a matrix of size 2 (indices 0 and 1)
    // but inside one of size 3.
    entries[0].positions.push_back({0, 2, 1.0});
    CHECK(!deserialize<Matrix>(serialize(Matrix(2, entries))));
    CHECK(deserialize<Matrix>(serialize(Matrix(3, entries))).has_value());
}

TEST(serialization, random_damage_never_crashes) {
    const auto record = sample_relaxation<NonCommutativeMonomial, Complex64>();
    const std::string bytes = serialize(record);
    // A fixed seed makes every round, and any failure, repeatable.
    std::mt19937_64 random(12345);
    std::size_t accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string damaged = bytes;
        // Between one and four bytes are overwritten; a random byte may equal the old one.
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < flips; ++k) damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        // Every third round also truncates to a length from 0 to one byte short.
        if (round % 3 == 0) damaged.resize(random() % damaged.size());
        auto back = deserialize<SdpRelaxation<NonCommutativeMonomial, Complex64>>(damaged);
        // Damage in coefficients may leave a valid value: it must then be
        // whole, and read back from its own bytes.
        if (back) {
            ++accepted;
            using R = SdpRelaxation<NonCommutativeMonomial, Complex64>;
            // An accepted value must serialize and read back again, so the reader never returns a
            // value its own writer cannot reproduce.
            CHECK(deserialize<R>(serialize(*back)).has_value());
        }
    }
    // At least one of the 2000 damaged inputs must be refused, or the reader would not be checking
    // anything.
    CHECK(accepted < 2000);
}

TEST(serialization, polynomial_rules_round_trip_and_are_checked) {
    // Pauli-like rules (X Y -> i Z, X X -> 1) on a relaxation record.
    using M = NonCommutativeMonomial;
    using C = Complex64;
    using P = ComplexNonCommutativePolynomial;
    using R = SdpRelaxation<M, C>;
    const auto x = var<P>(U'X', 0), y = var<P>(U'Y', 0), z = var<P>(U'Z', 0);
    auto record = sample_relaxation<M, C>();
    // The bytes without rules are kept both to check the prefix below and as the base of every
    // damaged section.
    const std::string without = serialize(record);
    auto rules = std::make_shared<PolynomialRules<M, C>>();
    CHECK(rules->insert(mono<P>({x, y}), poly<P>({{mono<P>({z}), C{0.0, 1.0}}})).has_value());
    CHECK(rules->insert(mono<P>({x, x}), poly<P>({{M::identity(0), C{1.0, 0.0}}})).has_value());
    // A rule with the empty polynomial as replacement sends y y x to zero.
    CHECK(rules->insert(mono<P>({y, y, x}), P{}).has_value());
    record.rules = rules;
    const std::string bytes = serialize(record);
    // The bytes of the record without rules are those of the record, then the rules.
    CHECK_EQ(bytes.substr(0, without.size()), without);
    auto back = deserialize<R>(bytes);
    CHECK(back.has_value());
    if (!back) return;
    CHECK(same_relaxation(*back, record));
    CHECK(back->rules != nullptr);
    CHECK_EQ(back->rules->size(), rules->size());
    for (std::size_t k = 0; k < rules->size(); ++k) {
        // Rules are compared index by index, so the reader must also keep their order.
        CHECK(back->rules->rules()[k].pattern == rules->rules()[k].pattern);
        CHECK(back->rules->rules()[k].replacement == rules->rules()[k].replacement);
    }
    // Rewriting must agree between the original and the loaded record on words that use each rule,
    // including y y x inside a longer word.
    for (const auto& m : {mono<P>({x, y}), mono<P>({y, x, y}), mono<P>({x, x, z}), mono<P>({y, y, x, y})}) {
        auto original = rewrite_by_rules(record, m), loaded = rewrite_by_rules(*back, m);
        CHECK(original.has_value() && loaded.has_value());
        if (original && loaded) CHECK(*original == *loaded);
    }
    CHECK_EQ(serialize(*back), bytes);
    // serialize_checked output must be readable as an ordinary record.
    CHECK(deserialize<R>(serialize_checked(record)).has_value());
    // Data without rules still reads, with no rules.
    auto old = deserialize<R>(without);
    CHECK(old.has_value() && old->rules == nullptr);

    // Damaged or inconsistent rule sections are refused.
    auto section = [&](auto write) {
        ByteWriter out;
        write(out);
        // Each case is the rule-free record followed by a hand-written rule section.
        return without + std::move(out).finish();
    };
    const auto one = poly<P>({{M::identity(0), C{1.0, 0.0}}});
    const auto iz = poly<P>({{mono<P>({z}), C{0.0, 1.0}}});
    const std::string cases[] = {
        // An unknown marker.
        section([&](ByteWriter& out) { out.u8(2); }),
        // An empty rule set.
        section([&](ByteWriter& out) {
            // Marker 1 with a count of zero is refused: a present section must hold at least one
            // rule.
            out.u8(1);
            out.varint(0);
        }),
        // Rules out of rule order (weight -1 after weight -2).
        section([&](ByteWriter& out) {
            out.u8(1);
            out.varint(2);
            write_value(out, mono<P>({x, y}));
            write_value(out, iz);
            write_value(out, mono<P>({x, x}));
            write_value(out, one);
        }),
        // One pattern twice.
        section([&](ByteWriter& out) {
            out.u8(1);
            out.varint(2);
            write_value(out, mono<P>({x, x}));
            write_value(out, one);
            write_value(out, mono<P>({x, x}));
            write_value(out, iz);
        }),
        // The identity as a pattern.
        section([&](ByteWriter& out) {
            out.u8(1);
            out.varint(1);
            // The identity of matrix 0 as a pattern is refused.
            write_value(out, M::identity(0));
            write_value(out, iz);
        }),
        // A pattern inside its own replacement.
        section([&](ByteWriter& out) {
            out.u8(1);
            out.varint(1);
            // The pattern x occurs in its replacement x y.
            write_value(out, mono<P>({x}));
            write_value(out, poly<P>({{mono<P>({x, y}), C{1.0, 0.0}}}));
        }),
        // A section cut short.
        bytes.substr(0, bytes.size() - 3),
    };
    // Every case must fail with an error whose message starts with the malformed-data prefix, not
    // the version error.
    for (const auto& damaged : cases) {
        auto refused = deserialize<R>(damaged);
        CHECK(!refused.has_value());
        if (!refused) CHECK(refused.error().message.starts_with("Malformed tessarin data"));
    }
}

TEST(heap_size, counts_owned_buffers) {
    using P = RealNonCommutativePolynomial;
    const auto a = var<P>(U'A', 0);
    // A word of three operators fits inline and owns no heap memory.
    CHECK_EQ(heap_size(mono<P>({a, a, a})), std::size_t{0});
    // Eleven operators leave the inline words for a heap array.
    const auto long_word = mono<P>({a, a, a, a, a, a, a, a, a, a, a});
    // With eleven operators the word owns a heap array of at least one 64-bit word per operator.
    CHECK(heap_size(long_word) >= 11 * sizeof(std::uint64_t));
    const P p = P::from_monomial(long_word, 2.0);
    // The polynomial owns its term buffer, counted by capacity rather than size, plus the single
    // long word.
    CHECK_EQ(heap_size(p), p.terms().capacity() * sizeof(P::Term) + 11 * sizeof(std::uint64_t));
    CHECK_EQ(heap_size(P()), std::size_t{0});
    const auto record = sample_relaxation<NonCommutativeMonomial, double>();
    const auto& matrix = record.moment_matrices.at(0);
    // Every cell is one position: a 32-bit row and column each.
    CHECK(heap_size(matrix) >= matrix.size() * matrix.size() * 2 * sizeof(std::uint32_t));
    // The record owns more than the first moment matrix and the objective together, so heap_size
    // must add up its other fields.
    CHECK(heap_size(record) > heap_size(matrix) + heap_size(record.objective));
}
