#include "platform/large_arrays.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr size_t kHugePage = size_t{2} << 20;

bool OnHugePages(size_t bytes) { return bytes >= kHugePage; }

size_t WholeHugePages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
#endif

}  // namespace

void* AllocateLarge(size_t bytes) {
#ifdef __linux__
    if (OnHugePages(bytes)) {
        if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
        const size_t size = WholeHugePages(bytes);
        void* block = std::aligned_alloc(kHugePage, size);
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
        std::free(block);  // NOLINT(cppcoreguidelines-no-malloc): aligned_alloc's memory
        return;
    }
#else
    (void)bytes;  // every size is allocated alike there
#endif
    ::operator delete(block);
}
