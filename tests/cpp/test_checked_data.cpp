// test_checked_data.cpp: data with a checksum (what pickles hold): round
// trips of every value kind, and random damage at scale always refused.
#include <cstdint>
#include <random>
#include <string>

#include "check.hpp"
#include "relaxation_support.hpp"
#include "relaxations/sdp_relaxation.hpp"
#include "serialization/values.hpp"

using namespace tessarin;
using namespace tessarin::testing;

namespace {

// A relaxation with substitutions, operator and moment constraints.
template <typename M, typename C>
SdpRelaxation<M, C> relaxation() {
    using P = Polynomial<M, C>;
    using Op = typename M::operator_type;
    // The projector flag is set only for the noncommutative families, so A(0) is a projector there
    // and a plain hermitian operator in the commutative ones.
    const Op a = Op::make(U'A', 0, 0, false, true, !is_commutative_monomial_v<M>);
    const Op b = Op::make(U'A', 1, 0, false, true, false);
    RelaxationInput<M, C> input;
    input.level = 2;
    input.variables = {a, b};
    input.objective = add(P::from_operator(a), P::from_operator(b));
    input.operator_inequalities.push_back(*scalar_add(P::from_operator(b), 1.0));
    input.operator_equalities.push_back(*scalar_add(P::from_operator(a), -0.5));
    input.moment_inequalities.push_back({P::from_operator(a), 0.25});
    SubstitutionMap<M> rules;
    // The substitution rule rewrites b·b as the identity of moment matrix 0 before the relaxation
    // is set.
    rules.insert_or_assign(*multiply(b, b), M::identity(0));
    SdpRelaxation<M, C> record;
    // A failed build is counted by CHECK, but the record is still returned, and the checks that
    // follow then run on it.
    CHECK(set_relaxation(record, std::move(input), std::move(rules), never_interrupted).has_value());
    return record;
}

// Damages `bytes` (changed bytes, a cut, bytes appended) `rounds` times; every
// damaged copy must be refused. Returns the number refused.
template <typename T>
int refused_damage(const std::string& bytes, int rounds, std::uint64_t seed) {
    // Seeding from the argument makes each run damage the same bytes, so a failing round can be
    // reproduced.
    std::mt19937_64 random(seed);
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        std::string damaged = bytes;
        // One to four random positions are overwritten. A byte can receive its own value, so some
        // rounds change less than they appear to.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < changes; ++k) damaged[random() % damaged.size()] = static_cast<char>(random() & 0xFF);
        // Every fifth round cuts the data to a random length strictly below its size, which can be
        // zero. Rounds divisible by 35, round 0 among them, are both cut and extended.
        if (round % 5 == 0) damaged.resize(random() % damaged.size());
        if (round % 7 == 0) damaged.append(1 + random() % 9, static_cast<char>(random() & 0xFF));
        // Damage that happens to restore the exact original counts as refused, so a correct reader
        // always yields a total equal to rounds.
        if (damaged == bytes) {
            ++refused;
            continue;
        }
        if (!deserialize<T>(damaged)) ++refused;
    }
    return refused;
}

// The round-trip checks compare re-serialized bytes, so T needs no equality operator of its own.
template <typename T>
void check_value(const T& value, int rounds, std::uint64_t seed) {
    const std::string checked = serialize_checked(value);
    CHECK_EQ(checked.substr(0, 3), std::string("TSC"));
    // The checked form adds 8 bytes to the plain serialization, and its first three bytes read
    // "TSC" instead of the plain "TSR".
    CHECK_EQ(checked.size(), serialize(value).size() + 8);
    auto back = deserialize<T>(checked);
    CHECK(back.has_value());
    if (back) CHECK_EQ(serialize(*back), serialize(value));
    // Single changed bytes are always caught by the checksum itself.
    for (std::size_t at = 0; at < checked.size(); ++at) {
        std::string one = checked;
        // XOR with 0x5A always changes the byte. Every position must therefore be refused,
        // including the header and the checksum itself.
        one[at] = static_cast<char>(one[at] ^ 0x5A);
        CHECK(!deserialize<T>(one).has_value());
    }
    CHECK_EQ(refused_damage<T>(checked, rounds, seed), rounds);
}

}  // namespace

TEST(checked_data, every_kind_round_trips_and_refuses_damage) {
    // Each family takes six consecutive seeds (seed to seed + 5). Starting the families at 1, 11,
    // 21 and 31, and the enum at 41, keeps every seed distinct.
    auto family = [&]<typename M, typename C>(std::uint64_t seed) {
        const auto record = relaxation<M, C>();
        check_value(record, 20000, seed);
        check_value(record.moment_matrices.at(0), 5000, seed + 1);
        check_value(record.objective, 5000, seed + 2);
        check_value(Constraint<M, C>{record.objective, to_coefficient<C>(1.0), ConstraintKind::Inequality}, 5000,
                    seed + 3);
        // The last monomial of the first generating set.
        check_value(record.generating_sets.at(0).back(), 2000, seed + 4);
        check_value(M::operator_type::make(U'A', 1, 0, false, true, false), 2000, seed + 5);
    };
    family.template operator()<CommutativeMonomial, double>(1);
    family.template operator()<CommutativeMonomial, Complex64>(11);
    family.template operator()<NonCommutativeMonomial, double>(21);
    family.template operator()<NonCommutativeMonomial, Complex64>(31);
    check_value(RewritingStrategy::Greedy, 500, 41);
}

TEST(checked_data, data_without_checksum_still_reads) {
    const auto record = relaxation<NonCommutativeMonomial, Complex64>();
    const std::string plain = serialize(record);
    CHECK_EQ(plain.substr(0, 3), std::string("TSR"));
    auto back = deserialize<SdpRelaxation<NonCommutativeMonomial, Complex64>>(plain);
    CHECK(back.has_value());
    if (back) CHECK_EQ(serialize(*back), plain);
    // A checksum of other data is refused with its reason.
    std::string checked = serialize_checked(record);
    // Flipping the lowest bit of the middle byte leaves the length and header intact, so only the
    // checksum comparison can refuse it, and the exact message is checked.
    checked[checked.size() / 2] = static_cast<char>(checked[checked.size() / 2] ^ 1);
    auto refused = deserialize<SdpRelaxation<NonCommutativeMonomial, Complex64>>(checked);
    CHECK(!refused.has_value());
    if (!refused)
        CHECK_EQ(refused.error().message,
                 std::string("Malformed tessarin data: its checksum does not match its contents, so it was damaged "
                             "(changed, cut short or extended) after it was written."));
}
