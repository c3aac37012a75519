// The file header of a dBASE table: where each fact lies in it and in a field descriptor,
// named once, and the facts the library reads but does not keep, read once per table.
#pragma once

#include <cstddef>
#include <cstdint>

#include <shapefil.h>

// Offsets in the table's 32-byte file header.
constexpr size_t kVersionByte = 0;
constexpr size_t kRecordCountOffset = 4;    // 32 bits, least significant byte first
constexpr size_t kHeaderLengthOffset = 8;   // 16 bits
constexpr size_t kRecordLengthOffset = 10;  // 16 bits
constexpr size_t kTableFlagsByte = 28;      // Visual FoxPro: 1 index, 2 memo file, 4 database
constexpr size_t kFileHeaderSize = 32;

// Offsets in a field descriptor (XBASE_FLDHDR_SZ bytes each, after the file header).
constexpr size_t kDescriptorFoxProOffset = 12;  // Visual FoxPro: the field's offset, 32 bits
constexpr size_t kDescriptorDecimalsByte = 17;  // or a wide text field's high width byte

// Visual FoxPro's table flags.
constexpr unsigned char kFlagHasMemoFile = 0x02;
constexpr unsigned char kFlagInDatabase = 0x04;

// What the header says, beyond what the library keeps.
struct HeaderFacts {
    unsigned char version = 0;
    std::uint32_t statedRecordCount = 0;  // whole: the library drops the top bit
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
    unsigned char tableFlags = 0;
    bool memoFields = false;  // M, G or P fields
};

// Reads the facts of an open table's header; false when it cannot be read.
bool ReadHeaderFacts(DBFHandle table, HeaderFacts& facts);

// True when the table can deliver every record its header counts, each long enough for the
// fields it declares: the last record is read, so a truncated file or a header that claims
// more than the file holds is refused before anything is written. `header` holds the facts
// of the table's header, read once.
bool SourceIsReadable(DBFHandle table, const HeaderFacts& header);

// True for a version byte of Visual FoxPro (0x30, 0x31 or 0x32).
bool IsVisualFoxProVersion(unsigned char version);

// dBASE and FoxPro set the high bit of the version byte when a memo file belongs to the
// table; Visual FoxPro says so in its table flags.
bool DeclaresMemoFile(const HeaderFacts& facts);

// True for the FoxPro family, whose memo file is an .fpt before a .dbt.
bool PrefersFoxProMemo(const HeaderFacts& facts);

// True when the table has or declares a memo file that should come with it.
inline bool WantsMemoFile(const HeaderFacts& facts) {
    return facts.memoFields || DeclaresMemoFile(facts);
}
