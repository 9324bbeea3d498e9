// inline_vector.hpp: a vector of trivially copyable values that keeps up to N
// of them inside the object and moves to the heap only when it grows beyond.
//
// Monomials of typical degree (up to 6 operators) therefore live without a
// heap allocation, and copying, comparing or hashing them touches one cache
// line. Comparison is lexicographic, then by length (a proper prefix first).
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>

namespace tessarin {

template <typename T, std::uint32_t N>
class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(N > 0);

   public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVector() noexcept {}
    InlineVector(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    InlineVector(const T* first, const T* last) { assign(first, last); }

    InlineVector(const InlineVector& other) { copy_from(other); }
    InlineVector(InlineVector&& other) noexcept { steal(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) {
            size_ = 0;
            copy_from(other);
        }
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this != &other) {
            release();
            steal(other);
        }
        return *this;
    }
    ~InlineVector() { release(); }

    std::uint32_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return is_inline() ? inline_ : heap_; }
    const T* data() const noexcept { return is_inline() ? inline_ : heap_; }
    T* begin() noexcept { return data(); }
    T* end() noexcept { return data() + size_; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size_; }
    T& operator[](std::uint32_t i) noexcept { return data()[i]; }
    const T& operator[](std::uint32_t i) const noexcept { return data()[i]; }
    T& front() noexcept { return data()[0]; }
    const T& front() const noexcept { return data()[0]; }
    T& back() noexcept { return data()[size_ - 1]; }
    const T& back() const noexcept { return data()[size_ - 1]; }

    void clear() noexcept { size_ = 0; }

    // The bytes held on the heap: none while the values fit inline.
    std::size_t heap_bytes() const noexcept { return is_inline() ? 0 : sizeof(T) * capacity_; }

    void reserve(std::uint32_t wanted) {
        if (wanted <= capacity_) return;
        auto* fresh = static_cast<T*>(std::malloc(sizeof(T) * wanted));
        if (fresh == nullptr) throw std::bad_alloc();
        if (size_ != 0) std::memcpy(fresh, data(), sizeof(T) * size_);
        if (!is_inline()) std::free(heap_);
        heap_ = fresh;
        capacity_ = wanted;
    }

    void push_back(T value) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        data()[size_++] = value;
    }
    void pop_back() noexcept { --size_; }

    void append(const T* first, const T* last) {
        auto count = static_cast<std::uint32_t>(last - first);
        if (count == 0) return;
        reserve(size_ + count);
        copy_n(data() + size_, first, count);
        size_ += count;
    }

    void insert(std::uint32_t at, T value) {
        if (size_ == capacity_) reserve(capacity_ * 2);
        T* d = data();
        std::memmove(d + at + 1, d + at, sizeof(T) * (size_ - at));
        d[at] = value;
        ++size_;
    }
    void erase(std::uint32_t at) noexcept {
        T* d = data();
        std::memmove(d + at, d + at + 1, sizeof(T) * (size_ - at - 1));
        --size_;
    }

    friend bool operator==(const InlineVector& a, const InlineVector& b) noexcept {
        return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
    }
    friend std::strong_ordering operator<=>(const InlineVector& a, const InlineVector& b) noexcept {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

   private:
    bool is_inline() const noexcept { return capacity_ == N; }

    // Copies of a few words: a plain loop. A memcpy of variable length is
    // expanded inline as `rep movs` by some compilers, whose start-up cost
    // dominates copies of this size.
    static void copy_n(T* to, const T* from, std::uint32_t count) noexcept {
        for (std::uint32_t i = 0; i < count; ++i) to[i] = from[i];
    }

    // Another vector's storage always holds at least N values, so when the
    // values fit inline the whole inline buffer is copied: a copy of fixed
    // size, a few vector moves (unset slots are copied as they are, unread).
    void copy_from(const InlineVector& other) {
        if (other.size_ <= N && is_inline()) {
            std::memcpy(inline_, other.data(), sizeof(inline_));
            size_ = other.size_;
            return;
        }
        assign(other.begin(), other.end());
    }

    void assign(const T* first, const T* last) {
        auto count = static_cast<std::uint32_t>(last - first);
        reserve(count);
        copy_n(data(), first, count);
        size_ = count;
    }
    void release() noexcept {
        if (!is_inline()) std::free(heap_);
        capacity_ = N;
        size_ = 0;
    }
    void steal(InlineVector& other) noexcept {
        if (other.is_inline()) {
            std::memcpy(inline_, other.inline_, sizeof(inline_));
            capacity_ = N;
        } else {
            heap_ = other.heap_;
            capacity_ = other.capacity_;
            other.capacity_ = N;
        }
        size_ = other.size_;
        other.size_ = 0;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
    union {
        T inline_[N] = {};
        T* heap_;
    };
};

}  // namespace tessarin
