#include "transform/table_copy.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transform/results.h"
#include "transform/value_coding.h"

namespace {

// The facts of the source's header, read as a run reads them once after opening it.
HeaderFacts FactsOf(DBFHandle table) {
    HeaderFacts facts;
    EXPECT_TRUE(ReadHeaderFacts(table, facts));
    return facts;
}

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A number the library writes back unchanged (its integer digits and the field's decimals
// make at most 15 digits, all a double keeps) in one of the spellings tables hold: the
// library's own form, left-aligned, right-aligned with fewer decimals, a leading zero.
std::string RandomNumberText(std::mt19937& random, int width, int decimals) {
    const auto uniform = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const int integerDigits = uniform(1, std::min(15 - decimals, width - decimals - 2));
    std::string number(1, static_cast<char>('0' + uniform(integerDigits == 1 ? 0 : 1, 9)));
    for (int i = 1; i < integerDigits; ++i) number += static_cast<char>('0' + uniform(0, 9));
    const int fraction = uniform(0, decimals);
    if (fraction > 0) number += '.';
    for (int i = 0; i < fraction; ++i) number += static_cast<char>('0' + uniform(0, 9));
    if (uniform(0, 6) == 0) number.insert(0, "0");
    if (uniform(0, 2) == 0) number.insert(0, "-");

    std::string text = number;
    const auto padding =
        static_cast<size_t>(width) - std::min(text.size(), size_t{static_cast<unsigned>(width)});
    switch (uniform(0, 3)) {
        case 0: {
            char formatted[64];
            std::snprintf(formatted, sizeof formatted, "%*.*f", width, decimals, std::stod(number));
            text = formatted;
            break;
        }
        case 1:
            text.append(padding, ' ');
            break;
        default:
            text.insert(0, padding, ' ');
    }
    return text;
}

class TableCopy : public testing::Test {
  protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() /
                     ("strenum_" +
                      std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(directory_);
        fs::create_directories(directory_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(directory_);
    }

    std::string Path(const char* name) const { return (directory_ / name).string(); }

    // A table with every class the library reports, written through the library itself.
    void WriteSource(int recordCount) const {
        DBFHandle table = DBFCreate(Path("src.dbf").c_str());
        DBFAddField(table, "NAME", FTString, 12, 0);
        DBFAddField(table, "COUNT", FTInteger, 6, 0);
        DBFAddField(table, "AREA", FTDouble, 12, 3);
        DBFAddField(table, "SEEN", FTDate, 8, 0);
        DBFAddField(table, "OK", FTLogical, 1, 0);
        DBFAddNativeFieldType(table, "SMALL", 'N', 6, 0);
        DBFAddNativeFieldType(table, "LONG", 'N', 19, 0);
        DBFAddNativeFieldType(table, "FLOAT", 'F', 19, 11);
        DBFAddNativeFieldType(table, "MONEY", 'N', 12, 2);
        std::mt19937 random(20261216);
        for (int record = 0; record < recordCount; ++record) {
            for (int field = 5; field < 9; ++field) {
                int width = 0;
                int decimals = 0;
                DBFGetFieldInfo(table, field, nullptr, &width, &decimals);
                std::string text = RandomNumberText(random, width, decimals);
                DBFWriteAttributeDirectly(table, record, field, text.data());
            }
            const std::string name = record % 3 == 0 ? "" : "name" + std::to_string(record % 7);
            DBFWriteStringAttribute(table, record, 0, name.c_str());
            DBFWriteIntegerAttribute(table, record, 1, record * 37 - 500);
            DBFWriteDoubleAttribute(table, record, 2, record * 1.125);
            DBFWriteAttributeDirectly(table, record, 3, const_cast<char*>("20240131"));
            DBFWriteAttributeDirectly(table, record, 4, const_cast<char*>(record % 2 ? "T" : "?"));
        }
        DBFClose(table);
    }

    fs::path directory_;
};

// The plainest statement of what the target must hold: the library's typed calls, all
// records of one field, then the next field, each field with its own type letter.
void CopyFieldByField(DBFHandle source, DBFHandle target) {
    const int fieldCount = DBFGetFieldCount(source);
    for (int field = 0; field < fieldCount; ++field) {
        char name[12];
        int width = 0;
        int decimals = 0;
        DBFGetFieldInfo(source, field, name, &width, &decimals);
        DBFAddNativeFieldType(target, name, DBFGetNativeFieldType(source, field), width, decimals);
    }
    DBFAddField(target, "CODE", FTInteger, 10, 0);
    for (int field = 0; field < fieldCount; ++field) {
        const DBFFieldType type = DBFGetFieldInfo(source, field, nullptr, nullptr, nullptr);
        for (int record = 0; record < DBFGetRecordCount(source); ++record) {
            if (type == FTInteger) {
                DBFWriteIntegerAttribute(target, record, field,
                                         DBFReadIntegerAttribute(source, record, field));
            } else if (type == FTDouble) {
                DBFWriteDoubleAttribute(target, record, field,
                                        DBFReadDoubleAttribute(source, record, field));
            } else if (type == FTString) {
                DBFWriteStringAttribute(target, record, field,
                                        DBFReadStringAttribute(source, record, field));
            } else {
                std::string text = DBFReadStringAttribute(source, record, field);
                DBFWriteAttributeDirectly(target, record, field, text.data());
            }
        }
    }
}

// Numbers already in the library's form are carried as they stand, the others are written
// by the library: the target must be exactly what the library's typed calls write.
TEST_F(TableCopy, WritesTheSameBytesAsAFieldByFieldCopy) {
    WriteSource(2000);
    DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
    DBFHandle ours = DBFCreate(Path("ours.dbf").c_str());
    DBFHandle reference = DBFCreate(Path("reference.dbf").c_str());
    EXPECT_EQ(CopyTable(source, FactsOf(source), ours, "CODE", FTInteger, 10, 0), 9);
    CopyFieldByField(source, reference);
    DBFClose(ours);
    DBFClose(reference);
    DBFClose(source);
    const std::string written = ReadFile(Path("ours.dbf"));
    EXPECT_GT(written.size(), 2000u * 90u);
    EXPECT_TRUE(written == ReadFile(Path("reference.dbf")));
}

// The codes as the library writes integers, found by the plainest search: the order of
// first appearance, read off a list of the values met so far.
void CodeFieldByLinearSearch(DBFHandle source, DBFHandle target, int stringField) {
    std::vector<std::string> seen;
    const int codeField = DBFGetFieldCount(target) - 1;
    for (int record = 0; record < DBFGetRecordCount(source); ++record) {
        const std::string value = DBFReadStringAttribute(source, record, stringField);
        auto found = std::find(seen.begin(), seen.end(), value);
        if (found == seen.end()) found = seen.insert(seen.end(), value);
        DBFWriteIntegerAttribute(target, record, codeField,
                                 static_cast<int>(found - seen.begin()) + 1);
    }
}

TEST_F(TableCopy, CodesTheSameAsTheLibrarysIntegerWrites) {
    WriteSource(2000);
    DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
    DBFHandle ours = DBFCreate(Path("ours.dbf").c_str());
    DBFHandle reference = DBFCreate(Path("reference.dbf").c_str());
    ASSERT_EQ(CopyTable(source, FactsOf(source), ours, "CODE", FTInteger, 10, 0), 9);
    constexpr int kCountField = 1;  // numbers -500, -463, ...: about 2000 distinct values
    EXPECT_EQ(CodeStringField(source, ours, kCountField), 0);
    CopyFieldByField(source, reference);
    CodeFieldByLinearSearch(source, reference, kCountField);
    DBFClose(ours);
    DBFClose(reference);
    DBFClose(source);
    EXPECT_TRUE(ReadFile(Path("ours.dbf")) == ReadFile(Path("reference.dbf")));
}

// The coding run beside the copy, one record at a time, as the tool runs them. `failAt`
// makes the coding fail at that record.
struct CodingBeside {
    FieldCoding coding;
    std::vector<int> visited;  // the records the coding saw, in order
    int failAt = -1;
};

int ReadBeside(void* context, DBFHandle source, int record, const char* sourceRecord) {
    auto& beside = *static_cast<CodingBeside*>(context);
    beside.visited.push_back(record);
    return ReadRecordValue(beside.coding, source, sourceRecord);
}

int CodeBeside(void* context, DBFHandle target, int record) {
    auto& beside = *static_cast<CodingBeside*>(context);
    if (record == beside.failAt) return kOutOfMemory;
    return CodeRecord(beside.coding, target, record);
}

// The code placed in the record's bytes before the library writes the record, as the tool
// codes: the record is then written once.
int CodeIntoBeside(void* context, DBFHandle target, char* targetRecord) {
    auto& beside = *static_cast<CodingBeside*>(context);
    return CodeIntoRecord(beside.coding, target, targetRecord);
}

// Both ways of coding beside the copy: into the record's bytes before the library writes
// them, and through the library's write once the record is written.
TEST_F(TableCopy, CodesInTheCopysOwnPassAsInTwoPasses) {
    WriteSource(2000);
    for (const bool intoTheBytes : {true, false}) {
        DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
        DBFHandle ours = DBFCreate(Path("ours.dbf").c_str());
        DBFHandle reference = DBFCreate(Path("reference.dbf").c_str());
        constexpr int kNameField = 0;  // blank in every third record, seven names otherwise
        CodingBeside beside;
        StartCoding(beside.coding, kNameField);
        const RecordVisitor visitor =
            intoTheBytes ? RecordVisitor{&beside, ReadBeside, nullptr, CodeIntoBeside}
                         : RecordVisitor{&beside, ReadBeside, CodeBeside};
        EXPECT_EQ(CopyTable(source, FactsOf(source), ours, "CODE", FTInteger, 10, 0, visitor), 9);
        CopyFieldByField(source, reference);
        CodeFieldByLinearSearch(source, reference, kNameField);
        DBFClose(ours);
        DBFClose(reference);
        DBFClose(source);
        EXPECT_EQ(beside.visited.size(), 2000u);
        EXPECT_TRUE(std::is_sorted(beside.visited.begin(), beside.visited.end()));
        EXPECT_TRUE(ReadFile(Path("ours.dbf")) == ReadFile(Path("reference.dbf")))
            << (intoTheBytes ? "into the bytes" : "through the library");
    }
}

// Records with bytes after their last field (a writer's padding, which the copy leaves out)
// and records that fill exactly their fields take different roads through the copy: both
// must give what the library's typed calls give, and leave the source's current record
// readable through the library afterwards.
TEST_F(TableCopy, CodesRecordsLongerThanTheirFieldsAsTheOthers) {
    WriteSource(500);
    const std::string plain = ReadFile(Path("src.dbf"));
    const size_t headerLength = static_cast<unsigned char>(plain[8]) +
                                256 * static_cast<size_t>(static_cast<unsigned char>(plain[9]));
    const size_t recordLength = static_cast<unsigned char>(plain[10]) +
                                256 * static_cast<size_t>(static_cast<unsigned char>(plain[11]));
    std::string padded = plain.substr(0, headerLength);
    padded[10] = static_cast<char>((recordLength + 5) & 0xFF);
    padded[11] = static_cast<char>((recordLength + 5) >> 8);
    for (size_t record = 0; record < 500; ++record) {
        padded += plain.substr(headerLength + record * recordLength, recordLength) + "p\x01Z9-";
    }
    padded += "\x1a";
    std::ofstream(Path("padded.dbf"), std::ios::binary) << padded;

    for (const char* name : {"src.dbf", "padded.dbf"}) {
        DBFHandle source = DBFOpen(Path(name).c_str(), "rb");
        ASSERT_NE(source, nullptr) << name;
        DBFHandle ours = DBFCreate(Path("ours.dbf").c_str());
        DBFHandle reference = DBFCreate(Path("reference.dbf").c_str());
        constexpr int kNameField = 0;
        CodingBeside beside;
        StartCoding(beside.coding, kNameField);
        EXPECT_EQ(CopyTable(source, FactsOf(source), ours, "CODE", FTInteger, 10, 0,
                            {&beside, ReadBeside, nullptr, CodeIntoBeside}),
                  9)
            << name;
        EXPECT_EQ(std::string(DBFReadStringAttribute(source, 499, kNameField)), "name2") << name;
        EXPECT_EQ(std::string(DBFReadStringAttribute(source, 3, kNameField)), "") << name;
        CopyFieldByField(source, reference);
        CodeFieldByLinearSearch(source, reference, kNameField);
        DBFClose(ours);
        DBFClose(reference);
        DBFClose(source);
        EXPECT_TRUE(ReadFile(Path("ours.dbf")) == ReadFile(Path("reference.dbf"))) << name;
    }
}

// A failure beside the copy stops it at that record, with the failure's own result.
TEST_F(TableCopy, StopsAtAFailureBesideIt) {
    WriteSource(20);
    DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
    DBFHandle target = DBFCreate(Path("out.dbf").c_str());
    CodingBeside beside;
    StartCoding(beside.coding, 0);
    beside.failAt = 7;
    EXPECT_EQ(CopyTable(source, FactsOf(source), target, "CODE", FTInteger, 10, 0,
                        {&beside, ReadBeside, CodeBeside}),
              kOutOfMemory);
    EXPECT_EQ(DBFGetRecordCount(target), 8);  // the record it stopped at was copied
    EXPECT_EQ(beside.visited.size(), 8u);
    DBFClose(target);
    DBFClose(source);
}

TEST_F(TableCopy, ReportsASourceCutShortInsteadOfReadingPastIt) {
    WriteSource(10);
    fs::resize_file(Path("src.dbf"), fs::file_size(Path("src.dbf")) - 30);
    DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
    ASSERT_NE(source, nullptr);
    DBFHandle target = DBFCreate(Path("out.dbf").c_str());
    EXPECT_EQ(CopyTable(source, FactsOf(source), target, "CODE", FTInteger, 10, 0),
              kValueNotCopied);

    DBFHandle coded = DBFCreate(Path("coded.dbf").c_str());
    DBFAddField(coded, "CODE", FTInteger, 10, 0);
    for (int record = 0; record < 10; ++record) DBFWriteIntegerAttribute(coded, record, 0, 0);
    EXPECT_EQ(CodeStringField(source, coded, 0), kValueNotCopied);
    DBFClose(coded);
    DBFClose(target);
    DBFClose(source);
}

// A width the library refuses (0) or cuts (300 becomes 255): the copy stops before any
// record is written, instead of copying records whose code field has no room.
TEST_F(TableCopy, RefusesAFieldTheLibraryCannotWrite) {
    WriteSource(3);
    for (const int width : {0, 300}) {
        DBFHandle source = DBFOpen(Path("src.dbf").c_str(), "rb");
        DBFHandle target = DBFCreate(Path("out.dbf").c_str());
        EXPECT_EQ(CopyTable(source, FactsOf(source), target, "CODE", FTInteger, width, 0),
                  kFieldNotAdded)
            << "width " << width;
        EXPECT_EQ(DBFGetRecordCount(target), 0) << "width " << width;
        DBFClose(target);
        DBFClose(source);
    }
}

}  // namespace
