// Memory for large arrays read at random places (an index, the values it points to): on
// Linux, an array of 2 MiB or more starts on a 2 MiB boundary and the system is asked for
// huge pages there, so that one page fault and one TLB entry serve 2 MiB instead of 4 KiB
// and a lookup far beyond the cache costs one memory access rather than two. Smaller arrays,
// and every array elsewhere, are allocated as usual.
#pragma once

#include <cstddef>

// `bytes` of memory; throws std::bad_alloc when there is none.
void* AllocateLarge(size_t bytes);
// Frees what AllocateLarge gave for the same `bytes`.
void FreeLarge(void* block, size_t bytes) noexcept;

// For containers of such arrays: std::vector<T, LargeArrayAllocator<T>>.
template <class T>
struct LargeArrayAllocator {
    using value_type = T;
    LargeArrayAllocator() = default;
    template <class U>
    explicit LargeArrayAllocator(const LargeArrayAllocator<U>& /*other*/) noexcept {}
    T* allocate(size_t count) { return static_cast<T*>(AllocateLarge(count * sizeof(T))); }
    void deallocate(T* array, size_t count) noexcept { FreeLarge(array, count * sizeof(T)); }
    friend bool operator==(const LargeArrayAllocator& /*a*/, const LargeArrayAllocator& /*b*/) {
        return true;
    }
    friend bool operator!=(const LargeArrayAllocator& /*a*/, const LargeArrayAllocator& /*b*/) {
        return false;
    }
};
