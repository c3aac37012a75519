#include "platform/large_arrays.h"

#include <cstdint>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr size_t kHugePage = size_t{2} << 20;

bool OnHugePages(size_t bytes) { return bytes >= kHugePage; }

size_t WholeHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

void* MapMemory(size_t bytes) {
    void* mapping =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

// `size` bytes (whole huge pages) from a 2 MiB boundary, and no more address space than
// that: a mapping one huge page larger, its ends cut off. (An aligned allocation from the C
// library keeps the whole larger mapping, twice the bytes of a 2 MiB block of values, so a
// run under an address-space limit, ulimit -v, would run out at half its values.) Where
// even the larger mapping cannot be had, one of `size` bytes serves, on small pages.
void* MapOnHugePageBoundary(size_t size) {
    auto* const mapping = static_cast<char*>(MapMemory(size + kHugePage));
    if (mapping == nullptr) return MapMemory(size);
    const uintptr_t past = reinterpret_cast<uintptr_t>(mapping) % kHugePage;
    const size_t before = past == 0 ? 0 : kHugePage - past;
    char* const aligned = mapping + before;
    if (before > 0) (void)munmap(mapping, before);
    const size_t after = kHugePage - before;
    if (after > 0) (void)munmap(aligned + size, after);
    return aligned;
}
#endif

}  // namespace

void* AllocateLarge(size_t bytes) {
#ifdef __linux__
    if (OnHugePages(bytes)) {
        if (bytes > SIZE_MAX - 2 * kHugePage) throw std::bad_alloc();  // room to align
        const size_t size = WholeHugePages(bytes);
        void* block = MapOnHugePageBoundary(size);
        if (block == nullptr) throw std::bad_alloc();
        // Advice only: without huge pages the memory serves as well, in small pages.
        (void)madvise(block, size, MADV_HUGEPAGE);
        return block;
    }
#endif
    return ::operator new(bytes);
}

void FreeLarge(void* block, size_t bytes) noexcept {
#ifdef __linux__
    if (OnHugePages(bytes)) {
        (void)munmap(block, WholeHugePages(bytes));
        return;
    }
#else
    (void)bytes;  // every size is allocated alike there
#endif
    ::operator delete(block);
}
