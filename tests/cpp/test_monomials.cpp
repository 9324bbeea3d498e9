// test_monomials.cpp: products and powers of monomials, checked on the values
// themselves (flags, exact equality, order) where the Python side only sees texts.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "polynomials/monomial.hpp"

using namespace tessarin;

namespace {

using COp = CommutativeOperator;
using NOp = NonCommutativeOperator;
using CMon = CommutativeMonomial;
using NMon = NonCommutativeMonomial;

// Tests multiply and power on commutative and non-commutative monomials by comparing results
// directly with ==, by reading degree, size and sorted entries, and by matching exact error texts.
// Small helpers build the inputs: cvar and nvar make operators on a chosen moment matrix, must
// unwraps a Result and records a failed check on error, and product_of folds a list of operators
// onto the identity. Randomized tests with fixed seeds compare power against repeated
// multiplication. A final test checks that adjoint is an involution that reverses non-commutative
// products and distributes over commutative ones.
COp cvar(std::uint8_t index, MomentMatrixId id = 0, bool projector = false) {
    return COp::make(U'x', index, id, false, projector, projector);
}
// The fifth argument is the same flag that the hermitian parameter sets, and it is also raised
// whenever projector is true, so every projector made here carries that flag as well.
NOp nvar(std::uint8_t index, MomentMatrixId id = 0, bool projector = false, bool hermitian = false) {
    return NOp::make(U'A', index, id, false, hermitian || projector, projector);
}

// On an error the CHECK fails and a default-constructed M is returned, so the test goes on and
// reports the failure instead of dereferencing an empty Result.
template <typename M>
M must(const Result<M>& result) {
    CHECK(result.has_value());
    return result.has_value() ? *result : M{};
}

// On success this returns a fixed marker text, so comparing it with an expected message fails
// visibly instead of calling error() on a value.
template <typename M>
std::string error_of(const Result<M>& result) {
    return result.has_value() ? std::string("<no error>") : result.error().message;
}

template <typename M>
std::string text(const M& m) {
    return to_display(m);
}

// Multiplies onto the identity of the given moment matrix from the right in list order, so for
// non-commutative monomials {p, b, p} becomes the word p b p.
template <typename M, typename Op>
M product_of(std::initializer_list<Op> ops, MomentMatrixId id = 0) {
    auto m = M::identity(id);
    for (auto op : ops) m = must(multiply(m, op));
    return m;
}

}  // namespace

TEST(commutative_products, merge_keeps_sorted_exponent_map) {
    auto x = cvar(0), y = cvar(1), z = cvar(2);
    // z times x still displays x first: the entries are kept sorted whatever the argument order.
    auto xz = must(multiply(z, x));
    CHECK_EQ(text(xz), std::string("x_(0)x_(2)"));
    // Merging interleaves, adds exponents on collisions and keeps the words sorted.
    auto m = must(multiply(xz, must(multiply(y, z))));
    // Trace: xz holds x^1 z^1 and yz holds y^1 z^1; the merge gives x^1 y^1 z^2, whose total
    // degree is 1 + 1 + 2 = 4.
    CHECK_EQ(text(m), std::string("x_(0)x_(1)x_(2)^2"));
    CHECK_EQ(m.degree(), 4);
    CHECK(std::is_sorted(m.entries().begin(), m.entries().end()));
    // Products commute exactly, not just in display.
    CHECK(must(multiply(x, y)) == must(multiply(y, x)));
    CHECK(must(multiply(m, x)) == must(multiply(x, m)));
    CHECK(must(multiply(xz, m)) == must(multiply(m, xz)));
    // The result carries the moment matrix of the factors.
    auto x5 = cvar(0, 5), y5 = cvar(1, 5);
    CHECK_EQ(must(multiply(x5, y5)).moment_matrix_id(), 5);
    // The identity of moment matrix 5 is neutral for an operator of that same matrix.
    CHECK(must(multiply(CMon::identity(5), x5)) == CMon::from_operator(x5));
}

TEST(commutative_products, projectors_keep_exponent_one) {
    auto p = cvar(0, 0, true), y = cvar(1);
    auto py = must(multiply(p, y));
    // Because p is a projector, p·p gives back p, and multiplying p into py from either side
    // leaves its exponent at one.
    CHECK(must(multiply(p, p)) == CMon::from_operator(p));
    CHECK(must(multiply(p, py)) == py);
    CHECK(must(multiply(py, p)) == py);
    // y is not a projector, so py·py doubles only y: x_(0) stays at exponent 1 while x_(1) reaches
    // 2.
    CHECK_EQ(text(must(multiply(py, py))), std::string("x_(0)x_(1)^2"));
    CHECK(must(power(p, 200)) == CMon::from_operator(p));
    CHECK_EQ(text(must(power(py, 254))), std::string("x_(0)x_(1)^254"));
    // py^254 has degree 1 + 254 = 255, which is the limit; at the power 255 the degree would be
    // 256, so the Result is empty.
    CHECK(!power(py, 255).has_value());
}

TEST(commutative_products, degree_limit_is_255) {
    auto x = cvar(0), y = cvar(1);
    auto x255 = must(power(x, 255));
    CHECK_EQ(x255.degree(), 255);
    // The raised exponent would spill into the operator bits: refused instead.
    auto raised = multiply(x, x255);
    CHECK(!raised.has_value());
    CHECK_EQ(error_of(raised), std::string("Cannot multiply x_(0) with x_(0)^255: the degree of the product would "
                                           "exceed 255."));
    // The limit counts the total degree, so multiplying x^255 by a different variable y is refused
    // too.
    CHECK(!multiply(x255, y).has_value());
    auto a = must(power(x, 200)), b = must(power(x, 100));
    // 200 + 100 would wrap to 44 in 8 bits.
    CHECK_EQ(error_of(multiply(a, b)), std::string("Cannot multiply x_(0)^200 with x_(0)^100: the degree of the "
                                                   "product would exceed 255."));
    // 128 + 127 = 255 spread over two variables is allowed, and any further factor then passes the
    // limit.
    auto ab = must(multiply(must(power(x, 128)), must(power(y, 127))));
    CHECK_EQ(ab.degree(), 255);
    CHECK(!multiply(ab, must(power(cvar(2), 1))).has_value());
    // (xy)^128 would have degree 2·128 = 256, while (xy)^127 has degree 254.
    CHECK_EQ(error_of(power(must(multiply(x, y)), 128)),
             std::string("Cannot raise x_(0)x_(1) to the power 128: the degree of the result would exceed 255."));
    CHECK_EQ(must(power(must(multiply(x, y)), 127)).degree(), 254);
}

TEST(commutative_products, power_is_repeated_product) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; ++trial) {
        auto m = CMon::identity(0);
        int factors = 1 + static_cast<int>(rng() % 4);
        // About one operator in three is a projector (rng() % 3 == 0), so the comparison also
        // covers the projector exponent rule.
        for (int i = 0; i < factors; ++i) m = must(multiply(m, cvar(rng() % 4, 0, rng() % 3 == 0)));
        auto n = static_cast<std::uint8_t>(rng() % 60);
        // Skips cases whose repeated product would pass 255, where multiply would refuse and must
        // would fail; the product is computed in unsigned so it cannot wrap.
        if (unsigned{m.degree()} * n > 255) continue;
        auto expected = CMon::identity(0);
        // n = 0 leaves expected at the identity, so power(m, 0) must equal the identity.
        for (int i = 0; i < n; ++i) expected = must(multiply(expected, m));
        CHECK(must(power(m, n)) == expected);
    }
}

TEST(noncommutative_products, junction_rule_only) {
    auto a = nvar(0), b = nvar(1);
    auto p = nvar(2, 0, true), q = nvar(3, 0, true);
    CHECK_EQ(text(must(multiply(a, b))), std::string("A(0)A(1)"));
    CHECK(must(multiply(a, b)) != must(multiply(b, a)));
    // Operators that are not projectors never merge: A·A, h·h with the hermitian flag, and A·A^†
    // all keep both factors.
    CHECK_EQ(must(multiply(a, a)).size(), 2u);
    auto h = nvar(4, 0, false, true);
    CHECK_EQ(must(multiply(h, h)).size(), 2u);
    CHECK_EQ(must(multiply(a, a.adjoint())).size(), 2u);

    auto pq = must(multiply(p, q)), qp = must(multiply(q, p));
    // A projector merges with an equal projector only where the two factors meet.
    CHECK(must(multiply(p, p)) == NMon::from_operator(p));
    CHECK(must(multiply(p, pq)) == pq);
    CHECK(must(multiply(qp, p)) == qp);
    // pq·qp meets q against q at the junction, which collapses to one q and leaves p q p.
    CHECK_EQ(text(must(multiply(pq, qp))), std::string("A(2)A(3)A(2)"));
    auto pb = must(multiply(p, b)), bp = must(multiply(b, p));
    // pb·bp meets b against b; b is not a projector, so all four operators remain. In bp·pb, p
    // meets p and merges, leaving b p b.
    CHECK_EQ(text(must(multiply(pb, bp))), std::string("A(2)A(1)A(1)A(2)"));
    CHECK_EQ(text(must(multiply(bp, pb))), std::string("A(1)A(2)A(1)"));
    // Only the junction merges: an inner repeat survives.
    auto ppb = product_of<NMon, NOp>({p, b, p});
    // ppb is the word p b p; squaring it merges only the middle p p pair, which gives p b p b p of
    // length 5.
    CHECK_EQ(text(must(multiply(ppb, ppb))), std::string("A(2)A(1)A(2)A(1)A(2)"));
}

TEST(noncommutative_products, identities_and_parties) {
    auto a0 = nvar(0, 0), a1 = nvar(0, 1);
    auto i0 = NMon::identity(0), i1 = NMon::identity(1);
    CHECK(must(multiply(i0, NMon::from_operator(a0))) == NMon::from_operator(a0));
    CHECK(must(multiply(i1, i1)) == i1);
    // The parties message appears whenever a bare operator is a factor, and its numbers follow
    // argument order.
    CHECK_EQ(error_of(multiply(i1, a0)), std::string("Cannot multiply operators from different parties: 1 and 0"));
    CHECK_EQ(error_of(multiply(a0, i1)), std::string("Cannot multiply operators from different parties: 0 and 1"));
    // Two monomials give the moment matrix message when either one is an identity, and the parties
    // message when both hold operators.
    CHECK_EQ(error_of(multiply(i0, i1)),
             std::string("Cannot multiply monomials from different moment matrix indices: 0 and 1"));
    CHECK_EQ(error_of(multiply(NMon::from_operator(a1), i0)),
             std::string("Cannot multiply monomials from different moment matrix indices: 1 and 0"));
    CHECK_EQ(error_of(multiply(NMon::from_operator(a1), NMon::from_operator(a0))),
             std::string("Cannot multiply monomials from different parties: 1 and 0"));
    CHECK_EQ(error_of(multiply(a0, a1)), std::string("Cannot multiply operators from different parties: 0 and 1"));
    CHECK_EQ(error_of(multiply(NMon::from_operator(a0), a1)),
             std::string("Cannot multiply operators from different parties: 0 and 1"));
    auto m = must(multiply(a1, nvar(1, 1)));
    CHECK_EQ(m.moment_matrix_id(), 1);
    // Power 0 yields the identity of the monomial's own moment matrix, here 1.
    CHECK(must(power(m, 0)) == i1);
}

TEST(noncommutative_products, degree_limit_is_255) {
    auto a = nvar(0), p = nvar(1, 0, true);
    auto long_a = must(power(a, 255));
    CHECK_EQ(long_a.size(), 255u);
    // One more A on either side, as an operator or as a monomial, would make the size 256.
    CHECK(!multiply(a, long_a).has_value());
    CHECK(!multiply(long_a, a).has_value());
    CHECK(!multiply(long_a, NMon::from_operator(a)).has_value());
    // A projector junction keeps the length: still allowed.
    auto pap = must(multiply(must(multiply(p, must(power(a, 253)))), p));
    CHECK_EQ(pap.size(), 255u);
    // P A^253 P has size 255; another P merges at the junction, so the size stays 255 and the word
    // is unchanged.
    CHECK(must(multiply(pap, p)) == pap);
    CHECK(must(multiply(p, pap)) == pap);
    CHECK(must(multiply(pap, NMon::from_operator(p))) == pap);
    auto pa = must(multiply(p, a));
    auto pap2 = must(multiply(pa, p));  // P A P: each junction of a power drops one operator
    // P A P has size 3; in 127 copies each of the 126 junctions merges P P, giving 381 − 126 =
    // 255, while 128 copies give 384 − 127 = 257.
    CHECK_EQ(must(power(pap2, 127)).size(), 255u);
    CHECK_EQ(error_of(power(pap2, 128)),
             std::string("Cannot raise A(1)A(0)A(1) to the power 128: the degree of the result would exceed 255."));
    CHECK_EQ(
        error_of(multiply(long_a, NMon::from_operator(a))),
        std::string("Cannot multiply " + text(long_a) + " with A(0): the degree of the product would exceed 255."));
    // A single projector collapses to p at any exponent.
    CHECK(must(power(p, 255)) == NMon::from_operator(p));
}

TEST(noncommutative_products, power_is_repeated_product) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        auto m = NMon::identity(0);
        // factors may be 0, so the identity itself is among the monomials that get raised.
        int factors = static_cast<int>(rng() % 4);
        for (int i = 0; i < factors; ++i)
            m = must(multiply(m, nvar(static_cast<std::uint8_t>(rng() % 3), 0, rng() % 2 == 0)));
        auto n = static_cast<std::uint8_t>(rng() % 70);
        // The bound uses the size before any junction merges; merging only shortens a product, so
        // every case that passes stays within 255.
        if (unsigned{m.size()} * n > 255) continue;
        auto expected = NMon::identity(0);
        for (int i = 0; i < n; ++i) expected = must(multiply(expected, m));
        CHECK(must(power(m, n)) == expected);
    }
}

TEST(monomials, adjoint_is_an_involution_and_reverses_products) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        auto n1 = NMon::identity(0), n2 = NMon::identity(0);
        auto c1 = CMon::identity(0), c2 = CMon::identity(0);
        for (int i = 0; i < 3; ++i) {
            n1 = must(multiply(n1, nvar(static_cast<std::uint8_t>(rng() % 3), 0, false, rng() % 2 == 0)));
            n2 = must(multiply(nvar(static_cast<std::uint8_t>(rng() % 3), 0, false, rng() % 2 == 0), n2));
            // COp::make is called directly so that its fourth flag, which cvar always leaves
            // false, varies here.
            auto c = COp::make(U'x', static_cast<std::uint8_t>(rng() % 3), 0, rng() % 2 == 0, false, false);
            c1 = must(multiply(c1, c));
            c2 = must(multiply(c, c2));
        }
        CHECK(n1.adjoint().adjoint() == n1);
        CHECK(c1.adjoint().adjoint() == c1);
        auto conjugate = c1.adjoint();
        // The adjoint of a commutative monomial must keep its entries sorted.
        CHECK(std::is_sorted(conjugate.entries().begin(), conjugate.entries().end()));
        // (m1 m2)^† = m2^† m1^†; for commuting variables the conjugate distributes.
        CHECK(must(multiply(n1, n2)).adjoint() == must(multiply(n2.adjoint(), n1.adjoint())));
        CHECK(must(multiply(c1, c2)).adjoint() == must(multiply(c1.adjoint(), c2.adjoint())));
    }
}
