// term_bound.cpp: the memory available to the process.
#include "polynomials/term_bound.hpp"

#if __has_include(<unistd.h>) && __has_include(<sys/resource.h>)
#include <sys/resource.h>
#include <unistd.h>
#define TESSARIN_HAVE_POSIX_MEMORY 1
#endif

namespace tessarin {

namespace {
std::uint64_t find_memory_limit() {
    // Starts at the largest 64-bit value, which stays the answer when neither system query gives a
    // usable figure.
    std::uint64_t limit = ~std::uint64_t{0};
#ifdef TESSARIN_HAVE_POSIX_MEMORY
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    rlimit address_space{};
    // A finite address-space limit on the process lowers the bound below physical memory; an
    // unlimited one leaves it unchanged.
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::uint64_t>(limit, address_space.rlim_cur);
#endif
    return limit;
}
}  // namespace

std::uint64_t memory_limit_bytes() {
    // Found once, on the first call; later calls reuse the stored value.
    static const std::uint64_t limit = find_memory_limit();
    return limit;
}

}  // namespace tessarin
