// test_evaluation.cpp: moments read off a relaxation (lookups, terms, and the
// real/imaginary split), on a matrix small enough to work out by hand.
#include <string>
#include <vector>

#include "check.hpp"
#include "relaxation_support.hpp"
#include "relaxations/evaluation.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

using P = Polynomial<NM, Complex64>;

const NOp A = NOp::make(U'A', 0, 0, false, false, false);  // not hermitian

// One complex moment matrix at level one on {I, A, A^†}: moments I, A (with
// A^† as its adjoint), A A^†, A^† A, A^† A^†.
SdpRelaxation<NM, Complex64> level_one() {
    SdpRelaxation<NM, Complex64> record;
    record.substitution_strategy = RewritingStrategy::Greedy;
    std::vector<NM> generating_set = {NM::identity(0), NM::from_operator(A), NM::from_operator(A.adjoint())};
    record.moment_matrices.emplace(0, *build_moment_matrix<NM, Complex64>(generating_set, RewritingStrategy::Greedy,
                                                                          record.substitutions, never_interrupted));
    return record;
}

std::string show_positions(const PositionMap<Complex64>& positions) {
    std::string out;
    for (const auto& p : positions) out.append(str_format("({},{}) ", p.row, p.column));
    return out;
}

}  // namespace

TEST(evaluation, positions_of_reads_the_adjoint_entry) {
    const auto record = level_one();
    const auto& matrix = record.moment_matrices.at(0);
    auto direct = positions_of(matrix, NM::from_operator(A));
    auto adjoint = positions_of(matrix, NM::from_operator(A.adjoint()));
    CHECK(direct.has_value() && adjoint.has_value());
    if (direct && adjoint) {
        CHECK_EQ(show_positions(*direct), std::string("(0,1) (2,0) "));
        CHECK_EQ(show_positions(*adjoint), std::string("(0,2) (1,0) "));
    }
    const NM cube = *multiply(*multiply(NM::from_operator(A), A), A);
    auto missing = positions_of(matrix, cube);
    CHECK(!missing.has_value());
    if (!missing) {
        CHECK(missing.error().kind == ErrorKind::Key);
        CHECK_EQ(missing.error().message, std::string("Couldn't find monomial A(0)A(0)A(0) in the moment matrix."));
    }
}

TEST(evaluation, moment_of_and_moment_terms) {
    const auto record = level_one();
    auto canonical = moment_of(record, NM::from_operator(A.adjoint()));
    CHECK(canonical && canonical->found_as_adjoint && !canonical->real_valued);

    const NOp other_party = NOp::make(U'B', 0, 1, false, false, false);
    auto elsewhere = moment_of(record, NM::from_operator(other_party));
    CHECK(!elsewhere && elsewhere.error().kind == ErrorKind::Value);

    // 1 + (2+i) A + 3 A^† + B: terms in monomial order, the last one unread.
    P p = P::from_monomial(NM::identity(0), Complex64{1.0, 0.0});
    p = p + P::from_monomial(NM::from_operator(A), Complex64{2.0, 1.0});
    p = p + P::from_monomial(NM::from_operator(A.adjoint()), Complex64{3.0, 0.0});
    auto terms = moment_terms(record, p);
    CHECK_EQ(terms.size(), std::size_t{3});
    if (terms.size() == 3) {
        CHECK(terms[0] && terms[0]->moment.is_identity() && !terms[0]->conjugate);
        CHECK(terms[1] && to_display(terms[1]->moment) == "A(0)" && !terms[1]->conjugate);
        CHECK(terms[2] && to_display(terms[2]->moment) == "A(0)" && terms[2]->conjugate);
        CHECK(terms[1] && terms[1]->coefficient.re == 2.0 && terms[1]->coefficient.im == 1.0);
    }
}

TEST(evaluation, split_into_linear_forms) {
    // With A = p + i q: 1 + (2+i)(p + iq) + 3(p - iq) = (1 + 5p - q) + i(p - q).
    const auto record = level_one();
    P p = P::from_monomial(NM::identity(0), Complex64{1.0, 0.0});
    p = p + P::from_monomial(NM::from_operator(A), Complex64{2.0, 1.0});
    p = p + P::from_monomial(NM::from_operator(A.adjoint()), Complex64{3.0, 0.0});
    auto parts = split_into_real_and_imaginary_parts(record, p);
    CHECK(parts.has_value());
    if (!parts) return;
    CHECK_EQ(parts->real.size(), std::size_t{2});
    CHECK_EQ(parts->imaginary.size(), std::size_t{1});  // the identity's imaginary part vanishes
    const auto& identity = parts->real.at(NM::identity(0));
    CHECK(identity.first == 1.0 && !identity.second);
    const auto& real = parts->real.at(NM::from_operator(A));
    CHECK(real.first == 5.0 && real.second == -1.0);
    const auto& imaginary = parts->imaginary.at(NM::from_operator(A));
    CHECK(imaginary.first == 1.0 && imaginary.second == -1.0);

    // A term on a moment of no matrix fails the whole split.
    const NOp other_party = NOp::make(U'B', 0, 1, false, false, false);
    auto failed = split_into_real_and_imaginary_parts(record, P::from_operator(other_party));
    CHECK(!failed && failed.error().kind == ErrorKind::Value);
}
