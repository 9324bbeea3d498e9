// index_iterator.hpp: the iterator of a read-only view whose elements are
// computed from their index (view[k] returns a value, not a reference).
#pragma once

#include <cstddef>
#include <iterator>

namespace tessarin {

// An input iterator over view[0], view[1], ...: it holds a copy of the view
// (a few pointers) and the index.
template <typename View, typename Value>
class IndexIterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    IndexIterator() = default;
    IndexIterator(const View& view, std::size_t at) : view_(view), at_(at) {}

    Value operator*() const { return view_[at_]; }
    IndexIterator& operator++() {
        ++at_;
        return *this;
    }
    IndexIterator operator++(int) {
        IndexIterator before = *this;
        ++at_;
        return before;
    }
    friend bool operator==(const IndexIterator& a, const IndexIterator& b) { return a.at_ == b.at_; }

   private:
    View view_{};
    std::size_t at_ = 0;
};

}  // namespace tessarin
