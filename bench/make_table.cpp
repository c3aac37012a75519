// Writes a realistic dBASE table for benchmarks: 20 fields of mixed types (text, integers,
// decimals, dates, logicals), some values blank, and a text field CATEGORY with a chosen
// number of distinct values. Written byte by byte, so that making a large table is quick.
//
//     make_table <file.dbf> <records> <distinct categories> [seed [values]]
//
// `values` chooses CATEGORY's values: `classes` ("class N", the default), `sixteen` (a
// distinct 16-character value in every record) or `colliding` (a distinct 16-byte value in
// every record, all of one std::hash under libstdc++ on 64-bit machines: the table that
// would make an index with that fixed hash search through every value for every record).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct FieldDefinition {
    const char* name;
    char type;
    int width;
    int decimals;
};

const std::vector<FieldDefinition> kFields = {
    {"PARCEL_ID", 'N', 10, 0}, {"CATEGORY", 'C', 24, 0}, {"OWNER", 'C', 40, 0},
    {"STREET", 'C', 32, 0},    {"HOUSE_NO", 'N', 6, 0},  {"ZIP", 'C', 5, 0},
    {"AREA_M2", 'N', 14, 2},   {"PERIM_M", 'N', 12, 3},  {"ASSESSED", 'N', 12, 0},
    {"TAX_RATE", 'N', 8, 5},   {"BUILT", 'D', 8, 0},     {"SOLD", 'D', 8, 0},
    {"VACANT", 'L', 1, 0},     {"FLOORS", 'N', 3, 0},    {"ZONING", 'C', 8, 0},
    {"DISTRICT", 'C', 16, 0},  {"LAT", 'N', 12, 7},      {"LON", 'N', 13, 7},
    {"NOTE", 'C', 60, 0},      {"SCORE", 'F', 10, 4},
};

void Put(std::string& record, const std::string& text, int width, bool rightAligned) {
    const std::string cut = text.substr(0, static_cast<size_t>(width));
    const std::string padding(static_cast<size_t>(width) - cut.size(), ' ');
    record += rightAligned ? padding + cut : cut + padding;
}

// libstdc++ hashes a string with a MurmurHash64A variant of fixed seed; its step per 8-byte
// word is a bijection, so any first word has a second word that brings the state to one
// chosen value. Second words with a zero byte or ending in a blank are passed over, since
// the library's read would cut or trim them.
std::string CollidingValue(uint64_t& next) {
    constexpr uint64_t kMultiplier = 0xc6a4a7935bd1e995ULL;
    uint64_t inverse = kMultiplier;
    for (int step = 0; step < 6; ++step) inverse *= 2 - kMultiplier * inverse;
    const auto shiftMix = [](uint64_t word) { return word ^ (word >> 47); };
    for (;;) {
        // Eight letters and digits: a counter in base 36.
        uint64_t count = next++;
        uint64_t firstWord = 0;
        for (int byte = 0; byte < 8; ++byte, count /= 36) {
            const auto digit = static_cast<uint64_t>(count % 36);
            firstWord |= (digit < 10 ? '0' + digit : 'a' + digit - 10) << (8 * byte);
        }
        uint64_t state = 0xc70f6907ULL ^ (16 * kMultiplier);
        state = (state ^ shiftMix(firstWord * kMultiplier) * kMultiplier) * kMultiplier;
        const uint64_t secondWord = shiftMix((state ^ 0x0123456789ABCDEFULL) * inverse) * inverse;
        std::string value(16, '\0');
        std::memcpy(&value[0], &firstWord, 8);
        std::memcpy(&value[8], &secondWord, 8);
        if (value.find('\0') == std::string::npos && value.back() != ' ') return value;
    }
}

std::string Number(double value, int width, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "use: make_table <file.dbf> <records> <distinct categories> [seed "
                     "[classes|sixteen|colliding]]\n");
        return 2;
    }
    const long records = std::atol(argv[2]);
    const long distinct = std::max(1L, std::atol(argv[3]));
    std::mt19937_64 random(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1);
    const std::string values = argc > 5 ? argv[5] : "classes";
    uint64_t nextValue = 0;
    const auto category = [&](long pickedClass) {
        if (values == "colliding") return CollidingValue(nextValue);
        if (values == "sixteen") {
            char text[17];
            std::snprintf(text, sizeof text, "v%015llu",
                          static_cast<unsigned long long>(nextValue++));
            return std::string(text);
        }
        return "class " + std::to_string(pickedClass);
    };
    const auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto pick = [&random](long count) {
        return static_cast<long>(random() % static_cast<uint64_t>(count));
    };

    int recordLength = 1;
    for (const FieldDefinition& field : kFields) recordLength += field.width;
    const int headerLength = 32 + 32 * static_cast<int>(kFields.size()) + 1;

    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned char header[32] = {0x03, 126, 12, 16};
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<unsigned char>(records >> (8 * i));
    header[8] = static_cast<unsigned char>(headerLength & 0xFF);
    header[9] = static_cast<unsigned char>(headerLength >> 8);
    header[10] = static_cast<unsigned char>(recordLength & 0xFF);
    header[11] = static_cast<unsigned char>(recordLength >> 8);
    header[29] = 0x57;
    std::fwrite(header, 1, sizeof header, out);
    for (const FieldDefinition& field : kFields) {
        unsigned char descriptor[32] = {};
        for (int i = 0; field.name[i] != '\0'; ++i)
            descriptor[i] = static_cast<unsigned char>(field.name[i]);
        descriptor[11] = static_cast<unsigned char>(field.type);
        descriptor[16] = static_cast<unsigned char>(field.width);
        descriptor[17] = static_cast<unsigned char>(field.decimals);
        std::fwrite(descriptor, 1, sizeof descriptor, out);
    }
    std::fputc('\r', out);

    const char* streets[] = {"Main St", "Oak Avenue", "Harbour Road", "Mill Lane", "Church St"};
    const char* zones[] = {"R1", "R2", "C1", "I1", "AG", "OS"};
    std::string record;
    for (long index = 0; index < records; ++index) {
        record.assign(1, index % 97 == 0 ? '*' : ' ');
        const bool blanks = pick(20) == 0;  // about one record in twenty has NULLs
        Put(record, std::to_string(100000 + index), 10, true);
        Put(record, blanks ? "" : category(pick(distinct)), 24, false);
        Put(record, "Owner " + std::to_string(pick(50000)), 40, false);
        Put(record, streets[pick(5)], 32, false);
        Put(record, blanks ? "" : std::to_string(1 + pick(999)), 6, true);
        Put(record, std::to_string(10000 + pick(89999)), 5, false);
        Put(record, Number(uniform(50, 50000), 14, 2), 14, true);
        Put(record, Number(uniform(20, 2000), 12, 3), 12, true);
        Put(record, blanks ? "" : std::to_string(20000 + pick(2000000)), 12, true);
        Put(record, Number(uniform(0, 0.05), 8, 5), 8, true);
        Put(record, std::to_string(1900 + pick(124)) + "0" + std::to_string(1 + pick(9)) + "15", 8,
            false);
        Put(record, blanks ? "" : "20" + std::to_string(10 + pick(15)) + "0615", 8, false);
        Put(record, pick(2) ? "T" : (blanks ? "?" : "F"), 1, false);
        Put(record, std::to_string(1 + pick(12)), 3, true);
        Put(record, zones[pick(6)], 8, false);
        Put(record, "District " + std::to_string(pick(40)), 16, false);
        Put(record, Number(uniform(40, 50), 12, 7), 12, true);
        Put(record, Number(uniform(-10, 10), 13, 7), 13, true);
        Put(record, pick(4) ? "" : "inspected, see file " + std::to_string(pick(100000)), 60,
            false);
        Put(record, blanks ? "**********" : Number(uniform(0, 100), 10, 4), 10, true);
        std::fwrite(record.data(), 1, record.size(), out);
    }
    std::fputc(0x1A, out);
    return std::fclose(out) == 0 ? 0 : 1;
}
