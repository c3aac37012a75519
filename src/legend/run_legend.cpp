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
#include "dbf/table_io.h"
#include "fileset/file_roles.h"
#include "fileset/names.h"
#include "fileset/replacement.h"
#include "fileset/source_files.h"
#include "fileset/table_files.h"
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
    std::FILE* err;          // where a wait for a folder's lock is told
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

// Reads the file `name` into `content`; false, with the reason in `problem`, when it cannot.
bool ReadWholeFile(const std::string& name, std::string& content, std::string& problem) {
    std::FILE* file = OpenNamedFile(name.c_str(), "rb");
    bool complete = file != nullptr;
    try {
        // Sized once: a string that doubles as it grows would need three times the file.
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(PathOf(name), error);
        if (!error && size < content.max_size()) content.reserve(static_cast<size_t>(size));
        char buffer[65536];
        size_t got = 0;
        while (complete && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            content.append(buffer, got);
        }
        complete = complete && std::ferror(file) == 0;
        problem = "cannot read " + name;
    } catch (const std::bad_alloc&) {
        complete = false;
        problem = "out of memory while reading " + name;
    }
    if (file != nullptr) std::fclose(file);
    return complete;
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

// Writes the side-car, the style and the attribute table in the staging folder and moves
// them into place.
bool WriteRasterFilesStaged(DBFHandle table, const std::string& raster,
                            const std::vector<LegendEntry>& legend, unsigned codePage,
                            const std::string& classField, const SidecarFrame& frame,
                            Replacement& replacement, std::string& problem) {
    const std::string pamName = raster + ".aux.xml";
    std::vector<FileMove> moves;
    std::vector<std::string> stale;
    bool written = WriteStaged(
                       replacement, pamName,
                       [&](std::FILE* file) {
                           return WriteSidecar(file, frame, legend, codePage, classField);
                       },
                       moves, problem) &&
                   WriteStaged(
                       replacement, StyleName(raster),
                       [&](std::FILE* file) { return WriteQgisStyle(file, legend, codePage); },
                       moves, problem);
    if (written) {
        // The library names the table's code page file after it: <raster>.vat.cpg.
        std::error_code error;
        const std::string tableName = raster + ".vat.dbf";
        const std::string staged = StageFile(replacement, "vat.dbf");
        const std::string stagedCpg = StageFile(replacement, "vat.cpg");
        written = WriteValueAttributeTable(staged, table, legend, classField, problem);
        // The table goes through the library's file hooks, which keep the system's reason.
        if (!written) {
            problem = "cannot write " + tableName;
            if (BufferedWriteFailed() && BufferedWriteError() != 0) {
                problem += ": " + ReasonOfError(BufferedWriteError());
            }
        }
        if (std::filesystem::exists(PathOf(stagedCpg), error)) {
            moves.push_back({stagedCpg, raster + ".vat.cpg"});
        } else {
            // An old declaration would mislead; it goes once the new table has its name, as
            // the old table needs it for as long as that is in place.
            stale.push_back(raster + ".vat.cpg");
        }
        moves.push_back({staged, tableName});
    }
    return written && CommitReplacement(replacement, moves, {}, stale, problem);
}

// The raster's side-car files, each written beside it and renamed into place together.
bool WriteRasterFiles(DBFHandle table, const Arguments& args,
                      const std::vector<LegendEntry>& legend, unsigned codePage,
                      std::string& problem) {
    const std::string raster = args.outputName;
    std::error_code error;
    if (!std::filesystem::exists(PathOf(raster), error)) {
        problem = "no raster " + raster + " (make it first, for instance with gdal_rasterize)";
        return false;
    }
    // A raster named like its own style (codes.qml) would be replaced by it.
    if (PathOf(StyleName(raster)) == PathOf(raster)) {
        problem = "the QGIS style of " + raster + " would replace it";
        return false;
    }
    const std::string pamName = raster + ".aux.xml";
    std::string pam;
    if (std::filesystem::exists(PathOf(pamName), error) && !ReadWholeFile(pamName, pam, problem)) {
        return false;
    }
    const std::string classField = ClassFieldName(args.valueFieldName);
    SidecarFrame frame;
    if (!FrameSidecar(pam, frame, problem)) {
        problem = "cannot read " + pamName + ": " + problem;
        return false;
    }
    pam.clear();
    pam.shrink_to_fit();
    Replacement replacement;
    if (!BeginBeside(raster, "the legend files of " + raster + " are left as they were", args.err,
                     replacement, problem)) {
        return false;
    }
    bool written = false;
    try {
        written = WriteRasterFilesStaged(table, raster, legend, codePage, classField, frame,
                                         replacement, problem);
    } catch (const std::bad_alloc&) {
        problem = "out of memory while writing the legend files of " + raster;
    }
    EndReplacement(replacement);
    return written;
}

// The names a run with `output` replaces: the CSV, or the raster's side-cars (and the raster
// itself, which is read as one when it is a table).
std::vector<std::string> ReplacedNames(const std::string& output) {
    if (EndsWithCsv(output)) return {output};
    return {output, output + ".aux.xml", output + ".vat.dbf", output + ".vat.cpg",
            StyleName(output)};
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

// Why the run may not write `output`, or empty: one of the names it replaces (or reads, the
// raster) is the coded table itself or another file of its set (its code page, shapes, the
// shapefile's style), which the legend would replace or put its side-cars beside.
std::string WhyNotAnOutput(const SourceView& view, const std::string& tableFile,
                           const std::string& output) {
    for (const std::string& name : ReplacedNames(output)) {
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

int WriteLegend(DBFHandle table, const SourceView& view, const Arguments& args, std::FILE* out,
                std::FILE* err) {
    const std::string tableFile = SourceTableFile(args.tableName);
    std::vector<LegendEntry> legend;
    std::string problem;
    if (!ReadLegend(table, FindField(table, args.valueFieldName, false),
                    FindField(table, args.codeFieldName, false), legend, problem)) {
        return Fail(err, tableFile + ": " + problem);
    }
    const unsigned codePage = ChooseCodePage(table, legend);
    if (args.outputName == nullptr) {
        // The CSV's bytes as a file gets them: a line break inside a value stays one byte.
        WriteBytesAsTheyAre(out);
        if (!WriteLegendCsv(out, legend, codePage) || std::fflush(out) != 0) {
            return Fail(err, "cannot write the legend to standard output");
        }
        return kExitSuccess;
    }
    const std::string notAnOutput = WhyNotAnOutput(view, tableFile, args.outputName);
    if (!notAnOutput.empty()) return Fail(err, notAnOutput);
    bool written = false;
    if (EndsWithCsv(args.outputName)) {
        const std::string csvName = args.outputName;
        Replacement replacement;
        std::vector<FileMove> moves;
        written =
            BeginBeside(csvName, csvName + " is left as it was", args.err, replacement, problem) &&
            WriteStaged(
                replacement, csvName,
                [&](std::FILE* file) { return WriteLegendCsv(file, legend, codePage); }, moves,
                problem) &&
            CommitReplacement(replacement, moves, {}, problem);
        EndReplacement(replacement);
    } else {
        if (!CodesFitRaster(legend, problem)) return Fail(err, tableFile + ": " + problem);
        written = WriteRasterFiles(table, args, legend, codePage, problem);
    }
    return written ? kExitSuccess : Fail(err, problem);
}

}  // namespace

namespace {

int RunLegendArguments(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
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
    const Arguments args{argv[1], argv[2], argv[3], argc == 5 ? argv[4] : nullptr, err};
    ResetBufferedFiles();
    const std::string tableFile = SourceTableFile(args.tableName);
    DbfPtr table(OpenSourceTable(args.tableName));
    if (!table || !SourceIsReadable(table.get())) {
        // The file the library tried and the system's reason, as strenum names them: a table
        // this user may not read is no broken table.
        return Fail(err, "cannot open " + WhySourceNotOpened(args.tableName));
    }
    // The library goes on without a code page file it cannot read: the values would then be
    // read in another code page, and the attribute table declare none.
    SourceView view;
    const std::string codePageProblem =
        ViewSourceFiles(table.get(), args.tableName, view) ? WhyCodePageNotRead(view) : "";
    if (!codePageProblem.empty()) return Fail(err, "cannot open " + codePageProblem);
    const int valueField = FindField(table.get(), args.valueFieldName, false);
    const int codeField = FindField(table.get(), args.codeFieldName, false);
    // The same mistakes in the string field give the lines strenum gives.
    if (valueField < 0) {
        return Fail(err, FieldNotFoundDetail(table.get(), tableFile, args.valueFieldName));
    }
    if (codeField < 0) {
        return Fail(err, CodeFieldNotFoundDetail(table.get(), tableFile, args.codeFieldName));
    }
    if (!IsTextField(table.get(), valueField)) {
        return Fail(err, FieldNotTextDetail(table.get(), tableFile, valueField));
    }
    const char codeType = DBFGetNativeFieldType(table.get(), codeField);
    if (codeType != 'N' && codeType != 'F') {
        return Fail(err, "the field " + std::string(args.codeFieldName) + " of " + tableFile +
                             " is of type " + codeType + ", not numeric");
    }
    return WriteLegend(table.get(), view, args, out, err);
}

}  // namespace

int RunLegend(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    // The writing of files catches a lack of memory itself, so that its staged files go; any
    // other allocation that fails ends the run with one line, as every failure does.
    try {
        return RunLegendArguments(argc, argv, out, err);
    } catch (const std::bad_alloc&) {
        return Fail(err, "out of memory");
    }
}
