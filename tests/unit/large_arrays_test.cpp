#include "platform/large_arrays.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

#ifdef __linux__
// The process's address space in bytes (VmSize), which an address-space limit (ulimit -v)
// holds it to.
size_t AddressSpace() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// The value table keeps its values in blocks of one huge page: each must cost the address
// space of its bytes only, or a run under a limit runs out of memory at half its values.
TEST(LargeArrays, TakeNoMoreAddressSpaceThanTheirBytes) {
    constexpr size_t kBlocks = 24;
    const size_t before = AddressSpace();
    ASSERT_GT(before, 0U);
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) blocks.push_back(AllocateLarge(kHugePage));
    const size_t grown = AddressSpace() - before;
    for (void* block : blocks) FreeLarge(block, kHugePage);
    EXPECT_LE(grown, kBlocks * kHugePage + kHugePage)
        << grown / kBlocks << " bytes of address space per block of " << kHugePage;
}
#endif

// Every size, on huge pages or not, is memory the caller can fill to its last byte, and a
// huge-page one starts on a huge page's boundary, where the system can map it as one.
TEST(LargeArrays, GiveWholeArraysOfEverySize) {
    for (const size_t bytes :
         {size_t{1}, size_t{4096}, kHugePage - 1, kHugePage, kHugePage + 1, 3 * kHugePage + 17}) {
        auto* block = static_cast<unsigned char*>(AllocateLarge(bytes));
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[0], 0xA5) << bytes;
        EXPECT_EQ(block[bytes - 1], 0xA5) << bytes;
#ifdef __linux__
        if (bytes >= kHugePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHugePage, 0U) << bytes;
        }
#endif
        FreeLarge(block, bytes);
    }
}

}  // namespace
