// operator.hpp: the operator value type, one variable of the algebra.
//
// An operator has six fields: a label (one code point), an 8-bit index, the
// moment matrix (party) it belongs to, and the flags is_adjoint, is_hermitian
// and is_projector. They are packed into one 64-bit word laid out so that the
// integer order of the word is the operator order:
//
//   bits 32..39  index
//   bits 11..31  label (21 bits hold every code point)
//   bit  10      is_adjoint
//   bit   9      is_hermitian
//   bit   8      is_projector
//   bits  0..7   moment_matrix_id
//
// so x_(0) < y_(0) < x_(1) (index first), and the moment matrix is compared
// last. Comparing two operators is one integer comparison.
//
// The kind (commutative scalar or non-commutative operator) is a type tag: it
// decides the display form and the hash, and the monomial type of products.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/hasher.hpp"
#include "common/text.hpp"

namespace tessarin {

using MomentMatrixId = std::uint8_t;

// Kind tags.
struct CommutativeOperatorIdentifierWithMomentMatrixIndex {};
struct NonCommutativeOperatorIdentifier {};

template <typename Kind>
inline constexpr bool is_commutative_kind_v = std::is_same_v<Kind, CommutativeOperatorIdentifierWithMomentMatrixIndex>;

template <typename Kind>
class Operator {
   public:
    using kind_type = Kind;

    static constexpr std::uint64_t kMomentMatrixMask = 0xFFu;
    static constexpr std::uint64_t kProjectorBit = 1u << 8;
    static constexpr std::uint64_t kHermitianBit = 1u << 9;
    static constexpr std::uint64_t kAdjointBit = 1u << 10;
    static constexpr int kLabelShift = 11;
    static constexpr std::uint64_t kLabelMask = 0x1FFFFFu;
    static constexpr int kIndexShift = 32;

    constexpr Operator() = default;

    static constexpr Operator make(char32_t label, std::uint8_t index, MomentMatrixId moment_matrix_id, bool is_adjoint,
                                   bool is_hermitian, bool is_projector) {
        Operator op;
        op.bits_ = (std::uint64_t{index} << kIndexShift) |
                   ((static_cast<std::uint64_t>(label) & kLabelMask) << kLabelShift) | (is_adjoint ? kAdjointBit : 0) |
                   (is_hermitian ? kHermitianBit : 0) | (is_projector ? kProjectorBit : 0) |
                   std::uint64_t{moment_matrix_id};
        return op;
    }
    static constexpr Operator from_packed(std::uint64_t bits) {
        Operator op;
        op.bits_ = bits;
        return op;
    }

    constexpr std::uint64_t packed() const { return bits_; }
    constexpr char32_t label() const { return static_cast<char32_t>((bits_ >> kLabelShift) & kLabelMask); }
    constexpr std::uint8_t index() const { return static_cast<std::uint8_t>(bits_ >> kIndexShift); }
    constexpr MomentMatrixId moment_matrix_id() const { return static_cast<MomentMatrixId>(bits_ & kMomentMatrixMask); }
    constexpr bool is_adjoint() const { return (bits_ & kAdjointBit) != 0; }
    constexpr bool is_hermitian() const { return (bits_ & kHermitianBit) != 0; }
    constexpr bool is_projector() const { return (bits_ & kProjectorBit) != 0; }

    // The adjoint (complex conjugate for commutative variables): a hermitian
    // operator is its own adjoint; any other flips is_adjoint and drops the
    // hermitian and projector flags.
    constexpr Operator adjoint() const {
        if (is_hermitian()) return *this;
        return from_packed((bits_ ^ kAdjointBit) & ~(kHermitianBit | kProjectorBit));
    }

    // The finished hash before the -1 adjustment of Python hashes.
    constexpr std::uint64_t finished_hash() const {
        MultiplicativeHasher h;
        if constexpr (is_commutative_kind_v<Kind>) {
            h.feed(static_cast<std::uint64_t>(label()));
            h.feed(index());
        } else {
            h.feed(index());
            h.feed(static_cast<std::uint64_t>(label()) % 256);
        }
        h.feed(is_adjoint() ? 1 : 0);
        h.feed(moment_matrix_id());
        return h.finish();
    }

    friend constexpr bool operator==(Operator, Operator) = default;
    friend constexpr std::strong_ordering operator<=>(Operator a, Operator b) { return a.bits_ <=> b.bits_; }

    // "x_(0)" / "x_(0)^*" for the commutative kind, "A(3)" / "A(3)^†" otherwise.
    friend void display_to(std::string& out, Operator op) {
        append_utf8(out, op.label());
        if constexpr (is_commutative_kind_v<Kind>) {
            out.append("_(");
            append_integer(out, op.index());
            out.append(op.is_adjoint() ? ")^*" : ")");
        } else {
            out.push_back('(');
            append_integer(out, op.index());
            out.append(op.is_adjoint() ? ")^\u2020" : ")");
        }
    }

   private:
    std::uint64_t bits_ = 0;
};

using CommutativeOperator = Operator<CommutativeOperatorIdentifierWithMomentMatrixIndex>;
using NonCommutativeOperator = Operator<NonCommutativeOperatorIdentifier>;

}  // namespace tessarin
