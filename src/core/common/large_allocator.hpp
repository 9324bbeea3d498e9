// large_allocator.hpp: an allocator for the large flat arrays of the core.
//
// A moment matrix of a few thousand rows lives in arrays of tens of megabytes
// (positions, cells, keys), filled once right after they are allocated. In
// 4 KiB pages, first touching them costs a page fault every 4 KiB, a fifth of
// a large build. LargeAllocator maps a block of 2 MiB or more on its own,
// aligned to 2 MiB, and asks the kernel for transparent huge pages there, so
// the block faults in 2 MiB at a time. Smaller blocks come from the ordinary
// allocator. Elsewhere than on Linux it is the ordinary allocator. Growing a
// LargeVector leaves new elements of a trivial type uninitialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tessarin {

template <typename T>
class LargeAllocator {
   public:
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
#if defined(__linux__)
        if (n >= kHugePage / sizeof(T)) {
            if (n > (std::size_t{1} << 60) / sizeof(T)) throw std::bad_array_new_length();
            const std::size_t bytes = rounded(n);
            // Map one huge page more than needed and trim to the alignment.
            const std::size_t reserved = bytes + kHugePage;
            void* mapped = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED) throw std::bad_alloc();
            const auto start = reinterpret_cast<std::uintptr_t>(mapped);
            const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
            if (aligned != start) munmap(mapped, aligned - start);
            if (const std::size_t tail = start + reserved - (aligned + bytes); tail != 0)
                munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#if defined(MADV_HUGEPAGE)
            madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
            return reinterpret_cast<T*>(aligned);
        }
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
#if defined(__linux__)
        if (n >= kHugePage / sizeof(T)) {
            munmap(p, rounded(n));
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }

    // resize() and the count constructor leave new elements of a trivial
    // type uninitialised: these arrays are filled right after they grow (and
    // a fresh mapping reads as zeros anyway), so there is no pass that only
    // writes zeros.
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }

   private:
    static std::size_t rounded(std::size_t n) { return (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1); }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace tessarin
