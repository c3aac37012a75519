// A lower bound for strenum's work, for benchmarks only: the same target bytes (but for the
// header's date) made with nothing the format does not need. The source is read in large
// raw reads, each record reaches the target with one memcpy, the chosen field's trimmed
// value is looked up in an open-addressing index (a strong hash, the values packed in one
// array beside their codes), its code is spelled without printf, and the target goes out in
// large raw writes. It keeps no library's limits or checks: plain
// dBASE III tables as bench/make_table writes them.
//
//     floor <source.dbf> <target.dbf> <text field> <new field>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/large_arrays.h"

namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr int kCodeWidth = 10;

// A slot of the index: where the value's entry starts in `Index::bytes` + 1 (0: free),
// beside its hash, so that a search rejects other values without leaving the index.
struct Slot {
    uint32_t entry;
    uint32_t hash;
};

// A multiply-and-shift hash over 8 bytes at a time: every byte reaches every bit of the
// result, so that values differing in their last digits spread over the whole index.
uint64_t Hash(std::string_view text) {
    uint64_t hash = 0x9E3779B97F4A7C15u ^ text.size();
    size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9u;
        hash ^= hash >> 29;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, text.data() + at, text.size() - at);
    hash = (hash ^ tail) * 0x94D049BB133111EBu;
    return hash ^ (hash >> 31);
}

// The distinct values, each once in `bytes` as its code, its length and its text, so that a
// lookup reads the index's slot and then one place in `bytes`.
struct Index {
    // On huge pages, as strenum's index (platform/large_arrays.h).
    std::vector<Slot, LargeArrayAllocator<Slot>> slots =
        std::vector<Slot, LargeArrayAllocator<Slot>>(64);
    std::vector<char, LargeArrayAllocator<char>> bytes;
    uint32_t count = 0;

    static constexpr size_t kHead = sizeof(uint32_t) + sizeof(uint16_t);

    uint32_t CodeAt(uint32_t entry) const {
        uint32_t code = 0;
        std::memcpy(&code, bytes.data() + entry, sizeof code);
        return code;
    }

    bool Holds(uint32_t entry, std::string_view value) const {
        uint16_t length = 0;
        std::memcpy(&length, bytes.data() + entry + sizeof(uint32_t), sizeof length);
        return length == value.size() &&
               std::memcmp(bytes.data() + entry + kHead, value.data(), value.size()) == 0;
    }

    void Grow() {
        decltype(slots) wider(slots.size() * 2);
        const size_t mask = wider.size() - 1;
        for (const Slot& slot : slots) {
            if (slot.entry == 0) continue;
            size_t at = slot.hash & mask;
            while (wider[at].entry != 0) at = (at + 1) & mask;
            wider[at] = slot;
        }
        slots.swap(wider);
    }

    uint32_t CodeOf(std::string_view value) {
        if ((count + 1) * size_t{2} > slots.size()) Grow();
        const auto hash = static_cast<uint32_t>(Hash(value));
        const size_t mask = slots.size() - 1;
        size_t at = hash & mask;
        for (; slots[at].entry != 0; at = (at + 1) & mask) {
            if (slots[at].hash == hash && Holds(slots[at].entry - 1, value)) {
                return CodeAt(slots[at].entry - 1);
            }
        }
        const auto entry = static_cast<uint32_t>(bytes.size());
        const uint32_t code = ++count;
        const auto length = static_cast<uint16_t>(value.size());
        bytes.resize(bytes.size() + kHead + value.size());
        std::memcpy(bytes.data() + entry, &code, sizeof code);
        std::memcpy(bytes.data() + entry + sizeof code, &length, sizeof length);
        std::memcpy(bytes.data() + entry + kHead, value.data(), value.size());
        slots[at] = {entry + 1, hash};
        return code;
    }
};

bool ReadAll(int fd, char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t got = read(fd, data, bytes);
        if (got <= 0) return false;
        data += got;
        bytes -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t put = write(fd, data, bytes);
        if (put <= 0) return false;
        data += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

unsigned Little(const unsigned char* bytes, int count) {
    unsigned value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

void PutLittle(unsigned char* bytes, int count, unsigned value) {
    for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string_view Trimmed(const char* text, size_t width) {
    size_t first = 0;
    while (first < width && text[first] == ' ') ++first;
    while (width > first && text[width - 1] == ' ') --width;
    return {text + first, width - first};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "use: floor <source.dbf> <target.dbf> <text field> <new field>\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) return 1;
    unsigned char head[32];
    if (!ReadAll(in, reinterpret_cast<char*>(head), sizeof head)) return 1;
    const unsigned records = Little(head + 4, 4);
    const unsigned headerLength = Little(head + 8, 2);
    const unsigned recordLength = Little(head + 10, 2);
    std::vector<unsigned char> header(headerLength);
    std::memcpy(header.data(), head, sizeof head);
    if (!ReadAll(in, reinterpret_cast<char*>(header.data()) + 32, headerLength - 32)) return 1;

    size_t offset = 1;
    size_t fieldOffset = 0;
    size_t fieldWidth = 0;
    size_t descriptors = 32;
    for (; descriptors + 32 <= headerLength && header[descriptors] != '\r'; descriptors += 32) {
        const size_t width = header[descriptors + 16];
        if (std::strncmp(reinterpret_cast<const char*>(&header[descriptors]), argv[3], 11) == 0) {
            fieldOffset = offset;
            fieldWidth = width;
        }
        offset += width;
    }
    if (fieldWidth == 0) return 1;

    // The target's header: the source's descriptors, the code field's, the terminator.
    std::vector<unsigned char> target(header.begin(), header.begin() + descriptors);
    unsigned char code[32] = {};
    std::strncpy(reinterpret_cast<char*>(code), argv[4], 10);
    code[11] = 'N';
    code[16] = kCodeWidth;
    target.insert(target.end(), code, code + 32);
    target.push_back('\r');
    const size_t targetLength = recordLength + kCodeWidth;
    PutLittle(target.data() + 8, 2, static_cast<unsigned>(target.size()));
    PutLittle(target.data() + 10, 2, static_cast<unsigned>(targetLength));
    if (!WriteAll(out, reinterpret_cast<const char*>(target.data()), target.size())) return 1;

    const size_t perChunk = std::max<size_t>(1, kChunk / recordLength);
    std::vector<char> source(perChunk * recordLength);
    std::vector<char> written(perChunk * targetLength);
    Index index;
    // Room for every value at once (address space only until used), so that `bytes` never
    // moves while the table is read.
    index.bytes.reserve(size_t{records} * (Index::kHead + fieldWidth));
    for (unsigned done = 0; done < records;) {
        const size_t count = std::min<size_t>(perChunk, records - done);
        if (!ReadAll(in, source.data(), count * recordLength)) return 1;
        for (size_t i = 0; i < count; ++i) {
            const char* record = source.data() + i * recordLength;
            char* copy = written.data() + i * targetLength;
            std::memcpy(copy, record, recordLength);
            uint32_t value = index.CodeOf(Trimmed(record + fieldOffset, fieldWidth));
            char* digit = copy + targetLength;
            for (int place = 0; place < kCodeWidth; ++place) {
                *--digit = value == 0 && place > 0 ? ' ' : static_cast<char>('0' + value % 10);
                value /= 10;
            }
        }
        if (!WriteAll(out, written.data(), count * targetLength)) return 1;
        done += static_cast<unsigned>(count);
    }
    const char end = 0x1A;
    return WriteAll(out, &end, 1) && close(out) == 0 ? 0 : 1;
}
