#include "legend/run_legend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <shapefil.h>

#include "dbf/fields.h"
#include "dbf/table_handle.h"
#include "fileset/file_roles.h"
#include "fileset/names.h"
#include "fileset/replacement.h"
#include "fileset/source_files.h"
#include "fileset/source_table.h"
#include "legend/legend.h"
#include "legend/legend_outputs.h"
#include "platform/ascii_case.h"
#include "platform/buffered_file.h"
#include "platform/system_files.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kUsage =
    "use: strenum-legend <coded table> <string field> <code field> [<output>]\n"
    "\n"
    "  Without <output>, writes the legend as CSV (code,value,count) on standard output;\n"
    "  <output> ending in .csv receives the same. Any other <output> is a raster made from\n"
    "  the codes: it gets <output>.aux.xml (GDAL), <output>.vat.dbf (ArcGIS) and a QGIS\n"
    "  style, <output> with .qml for its extension.\n";
constexpr const char* kVersion = "strenum-legend " STRENUM_VERSION "\n";

enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

struct Arguments {
    const char* tableName;
    const char* valueFieldName;
    const char* codeFieldName;
    const char* outputName;  // null: standard output
};

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

int Fail(std::FILE* err, const std::string& detail) {
    std::fprintf(err, "strenum-legend: %s\n", detail.c_str());
    return kExitFailure;
}

// A code field that is not there: most often the table was not coded yet (or another field
// was named), or the name differs in case.
std::string CodeFieldNotFoundDetail(DBFHandle table, const std::string& tableName,
                                    const char* name) {
    const int nearField = FindField(table, name, true);
    if (nearField >= 0) {
        return "no field named " + std::string(name) + " in " + tableName + " (" +
               FieldName(table, nearField) + " differs only in case)";
    }
    return "no field named " + std::string(name) + " in " + tableName +
           "; was it coded? run strenum first";
}

bool EndsWithCsv(const std::string& name) {
    if (name.size() < 4) return false;
    return AsciiLowerCase(name.substr(name.size() - 4)) == ".csv";
}

// The name QGIS looks for a layer's default style under: the raster's extension replaced.
std::string StyleName(const std::string& raster) {
    std::filesystem::path style = PathOf(raster);
    style.replace_extension(".qml");
    return style.u8string();
}

std::string LeafOf(const std::string& name) { return PathOf(name).filename().u8string(); }

// Waits for the lock of the folder `finalName` goes to and makes the private staging folder
// there, so that the outputs are replaced as strenum replaces its target. Another program
// holding the lock (a run into the same folder, `flock` in a script) makes it wait: after a
// second it says so on `err`, once, as strenum does.
bool BeginBeside(const std::string& finalName, const std::string& interruptLine, std::FILE* err,
                 Replacement& replacement, std::string& problem) {
    const std::string folder = FolderOf(finalName);
    replacement.onLockWait = [err, folder] {
        std::fprintf(err,
                     "strenum-legend: waiting for the lock of the folder %s, which another "
                     "program holds\n",
                     folder.c_str());
    };
    if (BeginReplacement(FolderOf(finalName), interruptLine, replacement, problem)) return true;
    problem = "cannot write in " + FolderOf(finalName) + ": " + problem;
    return false;
}

// Writes a staged file that later replaces `finalName`, by `write`, which writes the content
// to the open file and says whether every write succeeded.
bool WriteStaged(Replacement& replacement, const std::string& finalName,
                 const std::function<bool(std::FILE*)>& write, std::vector<FileMove>& moves,
                 std::string& problem) {
    const std::string staged = StageFile(replacement, LeafOf(finalName));
    std::FILE* file = OpenNamedFile(staged.c_str(), "wb");
    bool written = false;
    bool memoryOut = false;
    try {
        written = file != nullptr && write(file);
    } catch (const std::bad_alloc&) {
        memoryOut = true;
    }
    written = file != nullptr && std::fflush(file) == 0 && written;
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (!written) {
        problem = (memoryOut ? "out of memory while writing " : "cannot write ") + finalName;
        return false;
    }
    moves.push_back({staged, finalName});
    return true;
}

// The name of the attribute tables' text field: the string field's, unless that is taken by
// one of the tables' other fields (readers compare names without regard to case).
std::string ClassFieldName(const char* valueFieldName) {
    const std::string upper = AsciiUpperCase(valueFieldName);
    for (const char* taken : {"VALUE", "RECORDS", "RED", "GREEN", "BLUE", "ALPHA"}) {
        if (upper == taken) return "CLASS";
    }
    return valueFieldName;
}

// What a run writes, decided once from its arguments: the checks and the writers ask this.
enum class OutputKind { kStandardOutput, kCsvFile, kRasterFiles };
struct Outputs {
    OutputKind kind = OutputKind::kStandardOutput;
    std::string name;  // the CSV file or the raster; empty for standard output
    // A raster's side-cars: GDAL's, QGIS's style, ArcGIS's value attribute table and the code
    // page file the library names after that; and the name of the tables' text field.
    std::string sidecar;
    std::string style;
    std::string valueTable;
    std::string valueTableCodePage;
    std::string classField;
};

// The outputs of a run that names `outputName` (null: standard output) and reads the values
// of the field `valueFieldName`.
Outputs OutputsOf(const char* outputName, const char* valueFieldName) {
    Outputs outputs;
    if (outputName == nullptr) return outputs;
    outputs.name = outputName;
    if (EndsWithCsv(outputs.name)) {
        outputs.kind = OutputKind::kCsvFile;
        return outputs;
    }
    outputs.kind = OutputKind::kRasterFiles;
    outputs.sidecar = outputs.name + ".aux.xml";
    outputs.style = StyleName(outputs.name);
    outputs.valueTable = outputs.name + ".vat.dbf";
    outputs.valueTableCodePage = outputs.name + ".vat.cpg";
    outputs.classField = ClassFieldName(valueFieldName);
    return outputs;
}

// Category names and colour table entries go to every cell value from 0 up to the highest
// code, so a code far above the number of codes (a table edited, or not coded by strenum)
// would make side-cars of billions of entries: such codes are refused.
constexpr std::int64_t kLowestCodeLimit = 65535;

bool CodesFitRaster(const std::vector<LegendEntry>& legend, std::string& problem) {
    if (legend.empty()) return true;
    const std::int64_t limit =
        std::max<std::int64_t>(kLowestCodeLimit, static_cast<std::int64_t>(legend.size()));
    if (legend.back().code <= limit) return true;
    problem = "code " + std::to_string(legend.back().code) +
              " is too high for a raster's category names and colour table (at most " +
              std::to_string(limit) + ")";
    return false;
}

// Writes the attribute table in the staging folder; the moves that put it in place, or the
// old code page file that goes, are added to `moves` and `stale`.
bool WriteValueTableStaged(DBFHandle table, const Outputs& outputs,
                           const std::vector<LegendEntry>& legend, Replacement& replacement,
                           std::vector<FileMove>& moves, std::vector<std::string>& stale,
                           std::string& problem) {
    // The library names the table's code page file after it: <raster>.vat.cpg.
    std::error_code error;
    const std::string staged = StageFile(replacement, "vat.dbf");
    const std::string stagedCpg = StageFile(replacement, "vat.cpg");
    const bool written =
        WriteValueAttributeTable(staged, table, legend, outputs.classField, problem);
    // The table goes through the library's file hooks, which keep the system's reason.
    if (!written) {
        problem = "cannot write " + outputs.valueTable;
        if (BufferedWriteFailed() && BufferedWriteError() != 0) {
            problem += ": " + ReasonOfError(BufferedWriteError());
        }
    }
    if (std::filesystem::exists(PathOf(stagedCpg), error)) {
        moves.push_back({stagedCpg, outputs.valueTableCodePage});
    } else {
        // An old declaration would mislead; it goes once the new table has its name, as the
        // old table needs it for as long as that is in place. So does one in another letter
        // case (<raster>.vat.CPG), which the library falls back on when the lower-case name is
        // free; where the folder ignores case, such a spelling is the same file, taken once.
        stale.push_back(outputs.valueTableCodePage);
        for (const std::string& name : ExistingSpellings(outputs.name + ".vat", ".cpg")) {
            const bool held = std::any_of(stale.begin(), stale.end(), [&name](const auto& old) {
                return SpellingsOfOneName(old, name);
            });
            if (!held) stale.push_back(name);
        }
    }
    moves.push_back({staged, outputs.valueTable});
    return written;
}

// Writes the side-car, the style and the attribute table in the staging folder and moves
// them into place. The attribute table keeps the values' bytes as the coded table holds
// them, so it comes first; the values then turn into UTF-8 in place, each once, for the
// side-car and the style, so that the legend is never held twice.
bool WriteRasterFilesStaged(DBFHandle table, const Outputs& outputs,
                            std::vector<LegendEntry>& legend, unsigned codePage,
                            const SidecarFrame& frame, Replacement& replacement,
                            std::string& problem) {
    std::vector<FileMove> tableMoves;
    std::vector<std::string> stale;
    if (!WriteValueTableStaged(table, outputs, legend, replacement, tableMoves, stale, problem)) {
        return false;
    }
    ConvertValuesToUtf8(legend, codePage);
    std::vector<FileMove> moves;
    const bool written =
        WriteStaged(
            replacement, outputs.sidecar,
            [&](std::FILE* file) { return WriteSidecar(file, frame, legend, outputs.classField); },
            moves, problem) &&
        WriteStaged(
            replacement, outputs.style,
            [&](std::FILE* file) { return WriteQgisStyle(file, legend); }, moves, problem);
    moves.insert(moves.end(), tableMoves.begin(), tableMoves.end());
    return written && CommitReplacement(replacement, moves, {}, stale, problem);
}

// The raster's side-car files, each written beside it and renamed into place together.
bool WriteRasterFiles(DBFHandle table, const Outputs& outputs, std::vector<LegendEntry>& legend,
                      unsigned codePage, std::FILE* err, std::string& problem) {
    const std::string& raster = outputs.name;
    std::error_code error;
    if (!std::filesystem::exists(PathOf(raster), error)) {
        problem = "no raster " + raster + " (make it first, for instance with gdal_rasterize)";
        return false;
    }
    // A raster named like its own style (codes.qml) would be replaced by it.
    if (PathOf(outputs.style) == PathOf(raster)) {
        problem = "the QGIS style of " + raster + " would replace it";
        return false;
    }
    std::string pam;
    if (std::filesystem::exists(PathOf(outputs.sidecar), error) &&
        !ReadWholeFile(outputs.sidecar, pam, problem)) {
        return false;
    }
    SidecarFrame frame;
    if (!FrameSidecar(pam, frame, problem)) {
        problem = "cannot read " + outputs.sidecar + ": " + problem;
        return false;
    }
    pam.clear();
    pam.shrink_to_fit();
    Replacement replacement;
    if (!BeginBeside(raster, "the legend files of " + raster + " are left as they were", err,
                     replacement, problem)) {
        return false;
    }
    bool written = false;
    try {
        written =
            WriteRasterFilesStaged(table, outputs, legend, codePage, frame, replacement, problem);
    } catch (const std::bad_alloc&) {
        problem = "out of memory while writing the legend files of " + raster;
    }
    EndReplacement(replacement);
    return written;
}

// The CSV file of the legend, its values in UTF-8, written beside its name and renamed over it.
bool WriteCsvFile(const std::string& csvName, const std::vector<LegendEntry>& legend,
                  std::FILE* err, std::string& problem) {
    Replacement replacement;
    std::vector<FileMove> moves;
    const bool written =
        BeginBeside(csvName, csvName + " is left as it was", err, replacement, problem) &&
        WriteStaged(
            replacement, csvName, [&](std::FILE* file) { return WriteLegendCsv(file, legend); },
            moves, problem) &&
        CommitReplacement(replacement, moves, {}, problem);
    EndReplacement(replacement);
    return written;
}

// The names a run replaces: the CSV, or the raster's side-cars (and the raster itself, which
// is read as one when it is a table); none for standard output.
std::vector<std::string> ReplacedNames(const Outputs& outputs) {
    switch (outputs.kind) {
        case OutputKind::kStandardOutput:
            return {};
        case OutputKind::kCsvFile:
            return {outputs.name};
        case OutputKind::kRasterFiles:
            break;
    }
    return {outputs.name, outputs.sidecar, outputs.valueTable, outputs.valueTableCodePage,
            outputs.style};
}

bool SameFolder(const std::string& a, const std::string& b) {
    FileIdentity folderA{};
    FileIdentity folderB{};
    return IdentityOfNamedFile(FolderOf(a), folderA) && IdentityOfNamedFile(FolderOf(b), folderB) &&
           folderA == folderB;
}

// True when `name` is a name of the table's set, whether or not it exists: the table's base
// name in its folder with the extension of one of a table's files; or with .qml, the style
// QGIS reads for the layer of a shapefile (or of a table that has one already).
bool IsNameOfTableSet(const SourceView& view, const std::string& tableFile, const std::string& name,
                      bool exists) {
    const std::filesystem::path path = PathOf(name);
    // In a folder that ignores case, CODED.qml beside coded.dbf is the name coded.qml.
    const std::string ownSpelling =
        (PathOf(tableFile).parent_path() / PathOf(tableFile).stem()).u8string() +
        path.extension().u8string();
    const bool sameName = path.stem() == PathOf(tableFile).stem() && SameFolder(name, tableFile);
    if (!sameName && !IsSameName(ownSpelling, name)) return false;
    const std::string extension = AsciiLowerCase(path.extension().u8string());
    if (extension == ".qml") return view.shapefile || exists;
    FileRole role{};
    return RoleOfExtension(extension.c_str(), role);
}

// Why the run may not write its outputs, or empty: one of the names it replaces (or reads,
// the raster) is the coded table itself or another file of its set (its code page, shapes,
// the shapefile's style), which the legend would replace or put its side-cars beside.
std::string WhyNotAnOutput(const SourceView& view, const Outputs& outputs) {
    const std::string& tableFile = view.table;
    const std::string& output = outputs.name;
    for (const std::string& name : ReplacedNames(outputs)) {
        FileIdentity identity{};
        const bool exists = IdentityOfNamedFile(name, identity);
        bool ofTable = IsNameOfTableSet(view, tableFile, name, exists);
        for (const SourceFile& file : view.files) {
            if (!exists || !(file.identity == identity)) continue;
            if (file.role == FileRole::kTable) {
                return name + " is the coded table " + tableFile + ", not an output";
            }
            ofTable = true;
        }
        if (!ofTable) continue;
        if (name == output) {
            return name + " is a file of the coded table " + tableFile + ", not an output";
        }
        return output + " would replace " + name + ", a file of the coded table " + tableFile +
               "; give the raster another name";
    }
    return {};
}

// Reads the legend from the fields found and writes it to the outputs.
int WriteLegend(DBFHandle table, const SourceView& view, int valueField, int codeField,
                const Outputs& outputs, std::FILE* out, std::FILE* err) {
    std::vector<LegendEntry> legend;
    std::string problem;
    if (!ReadLegend(table, valueField, codeField, legend, problem)) {
        return Fail(err, view.table + ": " + problem);
    }
    const unsigned codePage = ChooseCodePage(table, legend);
    const std::string notAnOutput = WhyNotAnOutput(view, outputs);
    if (!notAnOutput.empty()) return Fail(err, notAnOutput);
    bool written = false;
    switch (outputs.kind) {
        case OutputKind::kStandardOutput:
            ConvertValuesToUtf8(legend, codePage);
            // The CSV's bytes as a file gets them: a line break inside a value stays one byte.
            WriteBytesAsTheyAre(out);
            if (!WriteLegendCsv(out, legend) || std::fflush(out) != 0) {
                return Fail(err, "cannot write the legend to standard output");
            }
            return kExitSuccess;
        case OutputKind::kCsvFile:
            ConvertValuesToUtf8(legend, codePage);
            written = WriteCsvFile(outputs.name, legend, err, problem);
            break;
        case OutputKind::kRasterFiles:
            if (!CodesFitRaster(legend, problem)) return Fail(err, view.table + ": " + problem);
            written = WriteRasterFiles(table, outputs, legend, codePage, err, problem);
            break;
    }
    return written ? kExitSuccess : Fail(err, problem);
}

// One run on the command line's names: the table opened and its fields found as strenum
// finds its string field, the outputs decided, the legend written.
int RunLegendArguments(const Arguments& args, std::FILE* out, std::FILE* err) {
    // Opened as strenum opens its source, with the same line for the same mistake.
    const OpenedSource source = OpenSource(args.tableName);
    if (!source.table) return Fail(err, source.problem);
    DBFHandle table = source.table.get();
    const std::string& tableFile = source.view.table;
    const TextFieldFound value = FindTextField(table, tableFile, args.valueFieldName);
    if (value.problem != TextFieldProblem::kNone) return Fail(err, value.detail);
    const int codeField = FindField(table, args.codeFieldName, false);
    if (codeField < 0) {
        return Fail(err, CodeFieldNotFoundDetail(table, tableFile, args.codeFieldName));
    }
    const char codeType = DBFGetNativeFieldType(table, codeField);
    if (codeType != 'N' && codeType != 'F') {
        return Fail(err, "the field " + std::string(args.codeFieldName) + " of " + tableFile +
                             " is of type " + codeType + ", not numeric");
    }
    return WriteLegend(table, source.view, value.field, codeField,
                       OutputsOf(args.outputName, args.valueFieldName), out, err);
}

}  // namespace

int RunLegend(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc == 2 && Is(argv[1], "--help")) {
        std::fputs(kUsage, out);
        return kExitSuccess;
    }
    if (argc == 2 && Is(argv[1], "--version")) {
        std::fputs(kVersion, out);
        return kExitSuccess;
    }
    if (argc < 4 || argc > 5) {
        std::fputs(kUsage, err);
        return kExitUsage;
    }
    const Arguments args{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : nullptr};
    // The writing of files catches a lack of memory itself, so that its staged files go; any
    // other allocation that fails ends the run with one line, as every failure does.
    try {
        return RunLegendArguments(args, out, err);
    } catch (const std::bad_alloc&) {
        return Fail(err, "out of memory");
    }
}
