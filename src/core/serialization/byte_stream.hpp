// byte_stream.hpp: the primitive writer and reader of the binary value format.
//
// Integers are written as unsigned LEB128 varints (7 bits a byte, low bits
// first; 300 -> ac 02), bytes as they are, and doubles as the 8 bytes of their
// IEEE representation, little-endian whatever the machine. Every read is
// bounds-checked: a truncated or oversized field makes the reader fail, never
// read past the end. A count read before a run of items is checked against
// the bytes left (each item takes at least one byte), so a forged count can
// not make the caller reserve memory the input could never fill.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/complex.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

namespace tessarin {

class ByteWriter {
   public:
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }

    void varint(std::uint64_t value) {
        while (value >= 0x80) {
            out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
            value >>= 7;
        }
        out_.push_back(static_cast<char>(value));
    }

    void f64(double value) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
        char bytes[8];
        for (char& b : bytes) {
            b = static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
        out_.append(bytes, 8);
    }

    void coefficient(double value) { f64(value); }
    void coefficient(Complex64 value) {
        f64(value.re);
        f64(value.im);
    }

    void raw(std::string_view bytes) { out_.append(bytes); }

    std::size_t size() const { return out_.size(); }
    std::string finish() && { return std::move(out_); }

   private:
    std::string out_;
};

class ByteReader {
   public:
    explicit ByteReader(std::string_view bytes) : data_(bytes) {}

    std::size_t remaining() const { return data_.size() - at_; }
    bool at_end() const { return at_ == data_.size(); }
    std::size_t offset() const { return at_; }

    Result<std::uint8_t> u8() {
        if (at_ >= data_.size()) return truncated();
        return static_cast<std::uint8_t>(data_[at_++]);
    }

    // A varint of at most 64 bits; longer encodings and overflowing bits fail.
    Result<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= data_.size()) return truncated();
            const auto byte = static_cast<std::uint8_t>(data_[at_++]);
            const std::uint64_t bits = byte & 0x7F;
            if (shift == 63 && bits > 1) return malformed("a varint overflows 64 bits");
            value |= bits << shift;
            if ((byte & 0x80) == 0) return value;
        }
        return malformed("a varint is longer than 10 bytes");
    }

    // A varint no larger than `limit`.
    Result<std::uint64_t> bounded(std::uint64_t limit, const char* what) {
        TESSARIN_TRY(auto value, varint());
        if (value > limit) return malformed(str_format("{} {} is out of range (at most {})", what, value, limit));
        return value;
    }

    // The length of a run of items, each at least `min_item_bytes` long.
    Result<std::size_t> count(std::size_t min_item_bytes, const char* what) {
        TESSARIN_TRY(auto value, varint());
        if (min_item_bytes != 0 && value > remaining() / min_item_bytes)
            return malformed(str_format("the {} count {} exceeds the data left", what, value));
        return static_cast<std::size_t>(value);
    }

    Result<double> f64() {
        if (remaining() < 8) return truncated();
        std::uint64_t bits = 0;
        for (int k = 7; k >= 0; --k)
            bits = (bits << 8) | static_cast<std::uint8_t>(data_[at_ + static_cast<std::size_t>(k)]);
        at_ += 8;
        return std::bit_cast<double>(bits);
    }

    Result<std::string_view> raw(std::size_t n) {
        if (remaining() < n) return truncated();
        auto view = data_.substr(at_, n);
        at_ += n;
        return view;
    }

    Error malformed(std::string_view why) const {
        return fail(str_format("Malformed tessarin data at byte {}: {}.", at_, why));
    }

   private:
    Error truncated() const { return fail(str_format("Malformed tessarin data: it ends early, at byte {}.", at_)); }

    std::string_view data_;
    std::size_t at_ = 0;
};

template <typename C>
Result<C> read_coefficient(ByteReader& in);
template <>
inline Result<double> read_coefficient<double>(ByteReader& in) {
    return in.f64();
}
template <>
inline Result<Complex64> read_coefficient<Complex64>(ByteReader& in) {
    TESSARIN_TRY(double re, in.f64());
    TESSARIN_TRY(double im, in.f64());
    return Complex64{re, im};
}

}  // namespace tessarin
