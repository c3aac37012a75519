#include "apply/run_apply.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <shapefil.h>

#include "apply/legend_file.h"
#include "fileset/file_roles.h"
#include "fileset/names.h"
#include "fileset/replacement.h"
#include "fileset/source_files.h"
#include "legend/legend.h"
#include "platform/ascii_case.h"
#include "platform/system_files.h"
#include "platform/text_encoding.h"
#include "run.h"
#include "transform/results.h"

namespace {

constexpr const char* kProgram = "strenum-apply";
constexpr const char* kUsage =
    "\nuse: strenum-apply <legend> <source file> <target file> <string field> <new num. "
    "field>\n"
    "\n  Remark: length of names should have been less than 12 characters\n\n";
constexpr const char* kVersion = "strenum-apply " STRENUM_VERSION "\n";

enum ExitStatus : int { kExitSuccess = 0, kExitUsage = 2 };

constexpr unsigned kUtf8 = 65001;
constexpr unsigned kLatin1 = 28591;

// One run's legend: read before anything is written, grown by the values of the table while
// it is coded, and written once the target is in place.
struct ApplyRun {
    std::string legendName;
    std::string sourceName;
    std::string targetTable;  // the target's table file, as messages name it
    bool legendExisted = false;
    std::string legendRead;  // the file's bytes as read: another run may replace it meanwhile
    LegendFile legend;
    // From the code page of the source's values, opened once for all of them.
    Utf8ConverterPtr converter;
    // By the run's own code of a value - 1 (its position of first appearance): its entry.
    std::vector<std::size_t> entryOfOwnCode;
    // By legend entry: the run's own code that took it (0: none yet). Two of the table's
    // values that convert to one text would share a code that strenum gives them apart.
    std::vector<int> ownCodeOfEntry;
    std::string refusal;      // why a value was refused
    std::FILE* err = stderr;  // where a wait for the legend folder's lock is told
};

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// The bytes of the file `name` into `content`; `existed` false, and true returned, when
// nothing has that name.
bool ReadLegendBytes(const std::string& name, std::string& content, bool& existed,
                     std::string& problem) {
    content.clear();
    existed = NameExists(name);
    return !existed || ReadWholeFile(name, content, problem);
}

// True when the file `name` holds exactly `expected` (`existed`: whether it existed then),
// compared as it is read, so that a legend is never held twice.
bool StillHolds(const std::string& name, bool existed, const std::string& expected) {
    if (!NameExists(name)) return !existed;
    if (!existed || IsFolder(name)) return false;
    std::FILE* file = OpenNamedFile(name.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[65536];
    size_t at = 0;
    size_t got = 0;
    bool same = true;
    while (same && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        same = got <= expected.size() - at && expected.compare(at, got, buffer, got) == 0;
        at += got;
    }
    same = same && std::ferror(file) == 0 && at == expected.size();
    std::fclose(file);
    return same;
}

bool SameFile(const std::string& a, const std::string& b) {
    FileIdentity identityA{};
    FileIdentity identityB{};
    return IsSameName(a, b) || (IdentityOfNamedFile(a, identityA) &&
                                IdentityOfNamedFile(b, identityB) && identityA == identityB);
}

// The legend is replaced after the target, by a file of its own: it must be none of the
// files the run reads or writes. Empty when it is none, else what it is.
std::string LegendAmongTables(const ApplyRun& run, const SourceView& view) {
    for (const SourceFile& file : view.files) {
        if (SameFile(file.name, run.legendName)) {
            return "the legend " + run.legendName + " is a file of the source " + view.table;
        }
    }
    const std::string base = TableBaseName(run.targetTable);
    for (const TableFileKind& kind : kTableFileKinds) {
        for (const std::string& extension :
             {std::string(kind.extension), AsciiUpperCase(kind.extension)}) {
            if (SameFile(base + extension, run.legendName)) {
                return "the legend " + run.legendName + " is a file of the target " +
                       run.targetTable;
            }
        }
    }
    return {};
}

// The code page of the source's values, by strenum-legend's rule (legend/legend.h,
// ChooseCodePage): the one the table declares when this system converts from it; otherwise
// UTF-8 when every value is well-formed UTF-8, and else ISO-8859-1. That last rule needs
// every value before the first is converted, so the field's values are read once before
// the copy: only for a table without such a declaration, and only up to the first value
// that is not UTF-8. A record that cannot be read is left to the copy, which reports it.
unsigned ValuesCodePage(DBFHandle source, int stringField) {
    const unsigned declared = CodePageOfDeclaration(DBFGetCodePage(source));
    if (declared != 0 && CanConvertCodePage(declared)) return declared;
    const int recordCount = DBFGetRecordCount(source);
    for (int record = 0; record < recordCount; ++record) {
        const char* text = DBFReadStringAttribute(source, record, stringField);
        if (text != nullptr && !IsUtf8(text)) return kLatin1;
    }
    return kUtf8;
}

bool Refuse(std::string& problem, const std::string& why) {
    problem = why;
    return false;
}

// Before anything is written: the legend read and checked, and whether it can take the
// table's new values.
bool PrepareLegend(void* context, DBFHandle source, const SourceView& view, int stringField,
                   std::string& problem) {
    auto& run = *static_cast<ApplyRun*>(context);
    const std::string& name = run.legendName;
    // No file can take an empty name: the legend would fail only after the target is in place.
    if (name.empty()) return Refuse(problem, "the legend's name is empty");
    const std::string among = LegendAmongTables(run, view);
    if (!among.empty()) return Refuse(problem, among);
    if (!ReadLegendBytes(name, run.legendRead, run.legendExisted, problem)) return false;
    try {
        // A legend that does not exist yet is empty: the first table gets strenum's codes.
        if (run.legendExisted && !ParseLegendCsv(run.legendRead, run.legend, problem)) {
            return Refuse(problem, name + ":" + problem);
        }
    } catch (const std::bad_alloc&) {
        return Refuse(problem, "out of memory while reading " + name);
    }
    // The target goes in first: a legend that cannot be replaced is refused before it.
    if (!IsFolder(FolderOf(name))) {
        return Refuse(problem, "cannot write " + name + ": " + ReasonOfError(ENOENT));
    }
    if (!MayReplace(name, problem)) return false;
    // Each record may bring a new value, and every code must fit the code field.
    const std::int64_t recordCount = DBFGetRecordCount(source);
    if (run.legend.highestCode + recordCount > kHighestCode) {
        return Refuse(problem, name + ": code " + std::to_string(run.legend.highestCode) +
                                   " leaves too few codes for the " + std::to_string(recordCount) +
                                   " records of " + view.table);
    }
    run.converter = OpenValuesConverter(ValuesCodePage(source, stringField));
    return true;
}

// The value in UTF-8, as strenum-legend writes it (legend/legend.h, ConvertValuesToUtf8).
std::string Utf8Value(std::string_view value, Utf8Converter& converter) {
    std::string utf8;
    AppendAsUtf8(converter, value, utf8);
    return utf8;
}

// The code each record gets: its value's in the legend, looked up once per distinct value of
// the table, at its first appearance (the run's own codes come in that order); the record
// counts for it.
int CodeFromLegend(void* context, int ownCode, std::string_view value) {
    auto& run = *static_cast<ApplyRun*>(context);
    try {
        const auto position = static_cast<std::size_t>(ownCode - 1);
        if (position == run.entryOfOwnCode.size()) {
            const std::string utf8 = Utf8Value(value, *run.converter);
            const std::size_t entry = FindOrAddLegendValue(run.legend, utf8);
            run.ownCodeOfEntry.resize(run.legend.entries.size(), 0);
            if (run.ownCodeOfEntry[entry] != 0) {
                run.refusal = run.sourceName + " holds two values that are one text in UTF-8, \"" +
                              utf8 +
                              "\": bytes its code page does not define, which the legend cannot "
                              "keep apart";
                return kCodeRefused;
            }
            run.ownCodeOfEntry[entry] = ownCode;
            run.entryOfOwnCode.push_back(entry);
        }
        LegendEntry& entry = run.legend.entries[run.entryOfOwnCode[position]];
        ++entry.count;
        return static_cast<int>(entry.code);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

std::string WhyValueRefused(void* context) { return static_cast<ApplyRun*>(context)->refusal; }

// What a run stopped with the target in place and the legend not says.
std::string TargetWrittenLine(const ApplyRun& run) {
    return run.targetTable + " was written, " + run.legendName + " is left as it was";
}

// Writes the legend as CSV into the new file `name`. Running out of memory closes the file
// and goes on to the caller, which says so.
bool WriteCsvFile(const std::string& name, const LegendFile& legend) {
    std::FILE* file = OpenNamedFile(name.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = false;
    bool memoryOut = false;
    try {
        written = WriteLegendFile(file, legend);
    } catch (const std::bad_alloc&) {
        memoryOut = true;
    }
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    if (memoryOut) throw std::bad_alloc();
    return written;
}

// After the target is in place: the legend, replaced as the target was. It must still be
// the file read: another run that replaced it meanwhile gave its new values codes this run
// may have given too.
bool WriteLegend(void* context, std::string& problem) {
    auto& run = *static_cast<ApplyRun*>(context);
    const std::string& name = run.legendName;
    const std::string leftAlone = TargetWrittenLine(run);
    Replacement replacement;
    // Another program holding the legend folder's lock makes the run wait: after a second it
    // says so, once, as it does for the target's folder.
    const std::string folder = FolderOf(name);
    replacement.onLockWait = [&run, folder] {
        std::fprintf(run.err,
                     "strenum-apply: waiting for the lock of the folder %s, which another "
                     "program holds\n",
                     folder.c_str());
    };
    bool written = false;
    // The target is in place: running out of memory now must still end with the line that
    // says so, and leave no staging folder behind.
    try {
        written = BeginReplacement(folder, leftAlone, replacement, problem);
        if (!written) problem = "cannot write " + name + ": " + problem;
        if (written && !StillHolds(name, run.legendExisted, run.legendRead)) {
            problem = name + " changed while " + run.sourceName + " was coded, and " +
                      run.targetTable + "'s new codes may be another table's: run again";
            written = false;
        }
        if (written) {
            const std::string staged = StageFile(replacement, "legend.csv");
            written = WriteCsvFile(staged, run.legend) &&
                      CommitReplacement(replacement, {{staged, name}}, {}, problem);
            if (!written && problem.empty()) problem = "cannot write " + name;
        }
    } catch (const std::bad_alloc&) {
        written = false;
        problem = "out of memory while writing " + name;
    }
    EndReplacement(replacement);
    if (!written) problem += " (" + leftAlone + ")";
    return written;
}

}  // namespace

int RunApply(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc == 2 && Is(argv[1], "--help")) {
        std::fputs(kUsage, out);
        return kExitSuccess;
    }
    if (argc == 2 && Is(argv[1], "--version")) {
        std::fputs(kVersion, out);
        return kExitSuccess;
    }
    if (argc < 6) {
        std::fputs(kUsage, out);
        return kExitUsage;
    }
    ApplyRun run;
    run.legendName = argv[1];
    run.sourceName = argv[2];
    run.targetTable = TableBaseName(argv[3]) + ".dbf";
    run.err = err;
    CodingHooks hooks;
    hooks.context = &run;
    hooks.prepare = PrepareLegend;
    hooks.translation = {CodeFromLegend, &run};
    hooks.whyRefused = WhyValueRefused;
    hooks.finish = WriteLegend;
    hooks.targetWrittenLine = TargetWrittenLine(run);
    return RunCodedCopy(kProgram, kUsage, {argv[2], argv[3], argv[4], argv[5]}, hooks, out, err);
}
