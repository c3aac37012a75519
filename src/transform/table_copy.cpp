#include "transform/table_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/table_header.h"
#include "dbf/table_io.h"
#include "transform/number_text.h"
#include "transform/results.h"

namespace {

// How the values of one field reach the target. Every record travels whole, as it stands
// (deletion mark included), with the fields the library normalises rewritten.
enum class Transfer {
    kAsItStands,  // dates, logicals, memo pointers, binary values, any other type
    kText,        // character fields: the library's read trims them, its write pads them
    kNumber,      // numeric fields: written by the library unless that would change them
};

struct Field {
    Transfer transfer;
    DBFFieldType type;
    size_t offset;  // in the record, after the deletion mark
    size_t width;
    int decimals;
    NumberLayout number;  // for numbers
};

// A value the library writes into the target's record once the record holds the rest.
struct LibraryWrite {
    int field;
    Transfer transfer;
    double number;  // for numbers
};

// Only character fields are trimmed and padded: the library reports memo pointers, binary
// values, Visual FoxPro's variable-length text and unknown letters as strings too, and
// trimming or stopping at a zero byte would damage them.
Transfer TransferOf(DBFFieldType type, char nativeType) {
    if (type == FTInteger || type == FTDouble) return Transfer::kNumber;
    if (nativeType == 'C') return Transfer::kText;
    return Transfer::kAsItStands;
}

char* Descriptor(DBFHandle table, int field) {
    return table->pszHeader + static_cast<size_t>(field) * XBASE_FLDHDR_SZ;
}

// The library writes at most 10 characters of a name; the descriptor holds 11, and some
// tables use all of them. The descriptors are written with the first record, so a name
// mended here reaches the file.
void KeepWholeFieldName(DBFHandle target, int field, const char* name) {
    const size_t length = std::strlen(name);
    if (length <= XBASE_FLDNAME_LEN_WRITE || length > XBASE_FLDNAME_LEN_READ) return;
    // An 11-character name fills its field in the descriptor; it has no terminating zero.
    std::memcpy(Descriptor(target, field), name,
                length);  // NOLINT(bugprone-not-null-terminated-result)
}

// The descriptor bytes the library does not carry: the decimals byte of types other than
// N and F (which the library reads as 0), and for Visual FoxPro the field's offset in the
// record, its flags (nullable, binary, autoincrement) and the autoincrement's next value
// and step. The width byte stays the library's.
void KeepDescriptorBytes(DBFHandle source, DBFHandle target, int field, bool visualFoxPro) {
    constexpr size_t kDecimalsByte = kDescriptorDecimalsByte;
    constexpr size_t kFirstFoxProByte = kDescriptorFoxProOffset;
    char* kept = Descriptor(target, field);
    const char* original = Descriptor(source, field);
    kept[kDecimalsByte] = original[kDecimalsByte];
    if (!visualFoxPro) return;
    std::memcpy(kept + kFirstFoxProByte, original + kFirstFoxProByte, 4);
    std::memcpy(kept + kDecimalsByte + 1, original + kDecimalsByte + 1,
                XBASE_FLDHDR_SZ - kDecimalsByte - 1);
}

// Some writers store the high byte of a character field's width (wider than 255) in the
// decimals byte; the library reads only the low byte. When the fields then do not fill
// the record, such a field would be cut: the table is refused instead.
bool HoldsAWideTextField(DBFHandle source, size_t fieldBytes) {
    if (fieldBytes == static_cast<size_t>(source->nRecordLength)) return false;
    for (int field = 0; field < DBFGetFieldCount(source); ++field) {
        if (DBFGetNativeFieldType(source, field) == 'C' &&
            Descriptor(source, field)[kDescriptorDecimalsByte] != 0) {
            return true;
        }
    }
    return false;
}

// Adds the source's field definitions to the target in order, each with its own type
// letter, width, decimals and whole name, and notes how each field's values travel.
bool AddSourceFields(DBFHandle source, DBFHandle target, bool visualFoxPro,
                     std::vector<Field>& fields) {
    const int fieldCount = DBFGetFieldCount(source);
    size_t offset = 1;  // the deletion mark comes first
    for (int field = 0; field < fieldCount; ++field) {
        char name[XBASE_FLDNAME_LEN_READ + 1] = {};
        int width = 0;
        int decimals = 0;
        const DBFFieldType type = DBFGetFieldInfo(source, field, name, &width, &decimals);
        const char nativeType = DBFGetNativeFieldType(source, field);
        if (DBFAddNativeFieldType(target, name, nativeType, width, decimals) < 0) return false;
        KeepWholeFieldName(target, field, name);
        KeepDescriptorBytes(source, target, field, visualFoxPro);
        const Transfer transfer = TransferOf(type, nativeType);
        fields.push_back({transfer, type, offset, static_cast<size_t>(width), decimals,
                          transfer == Transfer::kNumber
                              ? LayOutNumber(static_cast<size_t>(width), decimals)
                              : NumberLayout{}});
        offset += static_cast<size_t>(width);
    }
    return !HoldsAWideTextField(source, offset);
}

// Visual FoxPro keeps the field's offset in the record in its descriptor.
void SetFoxProOffset(DBFHandle target, int field) {
    const auto offset = static_cast<uint32_t>(target->panFieldOffset[field]);
    for (size_t byte = 0; byte < 4; ++byte) {
        Descriptor(target, field)[kDescriptorFoxProOffset + byte] =
            static_cast<char>((offset >> (8 * byte)) & 0xFF);
    }
}

// The bytes some headers hold after the field list's terminator (Visual FoxPro's 263-byte
// database link, or a writer's padding), or an empty view.
std::string_view HeaderTail(DBFHandle source) {
    const size_t listBytes = static_cast<size_t>(DBFGetFieldCount(source)) * XBASE_FLDHDR_SZ;
    const size_t headerBytes = static_cast<size_t>(source->nHeaderLength) - XBASE_FLDHDR_SZ;
    if (headerBytes <= listBytes + 1 || source->pszHeader[listBytes] != '\r') return {};
    return {source->pszHeader + listBytes + 1, headerBytes - listBytes - 1};
}

// Makes room for `tail` after the target's field list and writes it there, followed by the
// end-of-file mark that a table without records ends with (records overwrite it). The
// library places records after its header length and writes the header itself only once,
// so the header goes out now and the tail after it.
bool WriteHeaderTail(DBFHandle target, std::string_view tail) {
    if (tail.empty()) return true;
    // The header's length is 16 bits: a tail that would not fit cannot be kept.
    constexpr size_t kLongestHeader = 0xFFFF;
    if (static_cast<size_t>(target->nHeaderLength) + tail.size() > kLongestHeader) return false;
    target->nHeaderLength += static_cast<int>(tail.size());
    DBFUpdateHeader(target);
    std::string tailAndMark(tail);
    tailAndMark += '\x1a';
    const auto tailOffset = static_cast<SAOffset>(target->nHeaderLength) - tail.size();
    // Shapelib before 1.6 takes a non-const buffer; it does not write to it.
    return target->sHooks.FSeek(target->fp, tailOffset, SEEK_SET) == 0 &&
           target->sHooks.FWrite(tailAndMark.data(), tailAndMark.size(), 1, target->fp) == 1;
}

// Whether the text field at `value` reads and pads back to its own bytes: text without a
// leading blank or a zero byte, and a field of blanks only (the empty text, padded).
// `mayHoldZero` is false when the whole record holds no zero byte.
bool TextStaysAsItIs(const char* value, size_t width, bool mayHoldZero) {
    if (width == 0) return true;
    if (*value == ' ') return IsAllBlank({value, width});
    return !mayHoldZero || std::memchr(value, '\0', width) == nullptr;
}

// Decides how a field's value reaches the target and prepares `value`, the field's bytes in
// the target's record: own text goes in directly, byte for byte; a value the library
// rewrites is blanked first, since the library writes a 255-wide number in 254 characters
// and would leave the last one from the source.
// `mayHoldZero` is false when the whole record holds no zero byte.
void PlanValue(const Field& layout, int field, char* value, bool mayHoldZero,
               std::vector<LibraryWrite>& writes) {
    const std::string_view stored(value, layout.width);
    if (layout.transfer == Transfer::kText) {
        if (TextStaysAsItIs(value, layout.width, mayHoldZero)) return;
        writes.push_back({field, Transfer::kText, 0.0});
    } else if (layout.transfer == Transfer::kNumber) {
        // The common case, decided here; the buffer reads ahead past the record's end.
        if (IsLibraryFormAt(value, layout.number)) return;
        double number = 0.0;
        switch (ChooseNumberCopy(stored, layout.decimals, &number)) {
            case NumberCopy::kAsItStands:
                return;
            case NumberCopy::kOwnText: {
                const std::string aligned = RightAligned(TrimBlanks(stored), layout.width);
                std::memcpy(value, aligned.data(), layout.width);
                return;
            }
            case NumberCopy::kLibraryWrites:
                writes.push_back({field, Transfer::kNumber, number});
                break;
        }
    } else {
        return;
    }
    std::memset(value, ' ', layout.width);
}

bool ApplyLibraryWrite(DBFHandle source, DBFHandle target, int record, const Field& layout,
                       const LibraryWrite& write) {
    if (write.transfer == Transfer::kText) {
        const char* text = DBFReadStringAttribute(source, record, write.field);
        return text != nullptr && DBFWriteStringAttribute(target, record, write.field, text) != 0;
    }
    // An integer field goes through the library's int, as it reads and writes them.
    if (layout.type == FTInteger) {
        return DBFWriteIntegerAttribute(target, record, write.field,
                                        static_cast<int>(write.number)) != 0;
    }
    return DBFWriteDoubleAttribute(target, record, write.field, write.number) != 0;
}

// The fields of a table whose values the library may rewrite, worked out once per table:
// `numbers` for the quick check of a whole record, `planned` (numbers and text) for the
// record that fails it.
struct RecordPlan {
    std::vector<Field> fields;
    std::vector<int> planned;
    NumberFields numbers;
    std::vector<Field> texts;
    size_t sourceBytes = 1;  // the deletion mark and the source's fields
    bool lent = false;       // the library reads the source's records into the copy's buffer
};

// Whether the library writes back every value of `record` unchanged, so that the record can
// go to the target as it was read.
bool RecordStaysAsItIs(const RecordPlan& plan, const char* record) {
    if (!AllStayAsTheyStand(record, plan.numbers)) return false;
    // One search of the whole record spares one per text field in nearly every record.
    const bool mayHoldZero = HoldsZeroByte({record, plan.sourceBytes});
    for (const Field& text : plan.texts) {
        if (!TextStaysAsItIs(record + text.offset, text.width, mayHoldZero)) return false;
    }
    return true;
}

// Copies one record. Where the source's records fill exactly the fields (`plan.lent`), the
// library reads them into `stored`, which has room for the target's record after them: a
// record whose values the library writes back unchanged (nearly all) goes to the target
// from there, its code field blank or filled by `beside`. Any other record is copied into
// `edited`, with own text in place and the values the library normalises blanked, and the
// library's writes follow. `beside` sees the record once it is read and once it is written.
// Both buffers hold kFieldReadAhead bytes after the target's record, which the number check
// may read. Returns 0 or the first failure.
int CopyRecord(DBFHandle source, DBFHandle target, int record, const RecordPlan& plan, char* stored,
               std::vector<char>& edited, std::vector<LibraryWrite>& writes,
               const RecordVisitor& beside) {
    const char* read = DBFReadTuple(source, record);
    if (read == nullptr || (plan.lent && read != stored)) return kValueNotCopied;
    if (beside.read != nullptr) {
        const int result = beside.read(beside.context, source, record, read);
        if (result < 0) return result;
    }
    char* written = stored;
    if (!plan.lent) {
        written = edited.data();
        std::memcpy(written, read, plan.sourceBytes);
    }
    writes.clear();
    if (!RecordStaysAsItIs(plan, written)) {
        if (written != edited.data()) {
            written = edited.data();
            std::memcpy(written, read, plan.sourceBytes);
        }
        const bool mayHoldZero = HoldsZeroByte({written, plan.sourceBytes});
        for (const int field : plan.planned) {
            const Field& layout = plan.fields[static_cast<size_t>(field)];
            PlanValue(layout, field, written + layout.offset, mayHoldZero, writes);
        }
    }
    if (beside.complete != nullptr) {
        const int result = beside.complete(beside.context, target, written);
        if (result < 0) return result;
    }
    if (DBFWriteTuple(target, record, written) == 0) return kValueNotCopied;
    for (const LibraryWrite& write : writes) {
        if (!ApplyLibraryWrite(source, target, record,
                               plan.fields[static_cast<size_t>(write.field)], write)) {
            return kValueNotCopied;
        }
    }
    return beside.written == nullptr ? 0 : beside.written(beside.context, target, record);
}

// Lends the library a record buffer of ours for the source while the copy runs, and gives
// it back, with the record it holds, when the copy ends: the library reads each record into
// it as into its own, and keeps track of which record that is.
class LentRecordBuffer {
  public:
    LentRecordBuffer(DBFHandle source, char* lent)
        : source_(source), own_(source->pszCurrentRecord) {
        std::memcpy(lent, own_, static_cast<size_t>(source->nRecordLength));
        source_->pszCurrentRecord = lent;
    }
    ~LentRecordBuffer() {
        std::memcpy(own_, source_->pszCurrentRecord, static_cast<size_t>(source_->nRecordLength));
        source_->pszCurrentRecord = own_;
    }
    LentRecordBuffer(const LentRecordBuffer&) = delete;
    LentRecordBuffer& operator=(const LentRecordBuffer&) = delete;

  private:
    DBFHandle source_;
    char* own_;
};

}  // namespace

int CopyTable(DBFHandle source, const HeaderFacts& sourceHeader, DBFHandle target,
              const char* newFieldName, DBFFieldType newFieldType, int newFieldWidth,
              int newFieldDecimals, const RecordVisitor& beside) {
    const bool visualFoxPro = IsVisualFoxProVersion(sourceHeader.version);
    RecordPlan plan;
    std::vector<char> stored;
    std::vector<char> edited;
    std::vector<LibraryWrite> writes;
    size_t recordBytes = 0;
    try {
        if (!AddSourceFields(source, target, visualFoxPro, plan.fields)) return kFieldNotAdded;
        for (size_t field = 0; field < plan.fields.size(); ++field) {
            const Field& layout = plan.fields[field];
            plan.sourceBytes += layout.width;
            if (layout.transfer == Transfer::kAsItStands) continue;
            plan.planned.push_back(static_cast<int>(field));
            if (layout.transfer == Transfer::kNumber) {
                plan.numbers.Add({layout.offset, layout.number});
            } else {
                plan.texts.push_back(layout);
            }
        }
        recordBytes = plan.sourceBytes + static_cast<size_t>(newFieldWidth);
        // A record longer than its fields (bytes after the last field, which the copy
        // leaves out) is read into the library's own buffer and copied from there.
        plan.lent = static_cast<size_t>(source->nRecordLength) == plan.sourceBytes;
        stored.assign(recordBytes + kFieldReadAhead, ' ');
        edited.assign(recordBytes + kFieldReadAhead, ' ');
        writes.reserve(plan.fields.size());
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    const int newField =
        DBFAddField(target, newFieldName, newFieldType, newFieldWidth, newFieldDecimals);
    if (newField < 0) return kFieldNotAdded;
    KeepWholeFieldName(target, newField, newFieldName);
    // The library copies a whole target record from the buffer: they must agree.
    if (static_cast<size_t>(target->nRecordLength) != recordBytes) return kFieldNotAdded;
    if (visualFoxPro) SetFoxProOffset(target, newField);
    if (!WriteHeaderTail(target, HeaderTail(source))) return kValueNotCopied;

    // Record by record: the library rewrites a whole record at each change of record, so
    // visiting each record once is the cheapest order. A write to the record after the last
    // one appends it.
    // The library ends the table with its end-of-file mark after each record it appends,
    // where the next record overwrites it: the mark is written once, after the last record.
    DBFSetWriteEndOfFileChar(target, 0);
    const int recordCount = DBFGetRecordCount(source);
    int result = 0;
    {
        std::optional<LentRecordBuffer> lent;
        if (plan.lent) lent.emplace(source, stored.data());
        for (int record = 0; record < recordCount && result >= 0; ++record) {
            result =
                CopyRecord(source, target, record, plan, stored.data(), edited, writes, beside);
        }
    }
    DBFSetWriteEndOfFileChar(target, 1);
    return result < 0 ? result : newField;
}
