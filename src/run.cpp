#include "run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <shapefil.h>

#include "dbf/fields.h"
#include "dbf/table_handle.h"
#include "dbf/table_io.h"
#include "dbf/target_finish.h"
#include "fileset/names.h"
#include "fileset/source_files.h"
#include "fileset/source_table.h"
#include "fileset/target_files.h"
#include "platform/buffered_file.h"
#include "platform/system_files.h"
#include "progress.h"
#include "transform/results.h"
#include "transform/table_copy.h"
#include "transform/value_coding.h"

namespace {

// Everything the tool says. Each message starts with a line break.
constexpr const char* kUsage =
    "\nuse: strenum <source file> <target file> <string field> <new num. field>\n"
    "\n  Remark: length of names should have been less than 12 characters\n\n";
constexpr const char* kSourceNotOpened = "\nUnable to open source file.\n\n";
constexpr const char* kTargetNotCreated = "\nUnable to open target file.\n\n";
constexpr const char* kSameFile = "\nSource and target are the same file.\n\n";
constexpr const char* kFieldNotFound = "\nString field not found.\n";
constexpr const char* kFieldNotString =
    "\nNothing to do, the argument field name is not a string.\n";
constexpr const char* kCopyFailed = "\nError during copy process.\n";
constexpr const char* kCodingFailed = "\nError during write/add process.\n";
constexpr const char* kVersion = "strenum " STRENUM_VERSION "\n";

enum ExitStatus : int { kExitSuccess = 0, kExitFailure = 1, kExitUsage = 2 };

// The code field: numeric, 10 characters, no decimals; it holds any code an int can.
constexpr int kCodeFieldWidth = 10;
constexpr int kCodeFieldDecimals = 0;

struct Arguments {
    const char* program;  // begins the line on standard error
    const char* sourceName;
    const char* targetName;
    const char* stringFieldName;
    const char* codeFieldName;
    std::FILE* progress;  // where a long run shows how far it has come (standard error)
    const CodingHooks& hooks;
};

// A failed run: the message on standard output, and one line on standard error that says
// which file or field it was about. A failure of another program's own step has no message
// of strenum's (kNoMessage).
constexpr const char* kNoMessage = "";

struct Failure {
    const char* message = nullptr;
    std::string detail;
};

int Report(std::FILE* out, const char* message, int status) {
    std::fputs(message, out);
    return status;
}

int Fail(std::FILE* out, std::FILE* err, const char* program, const Failure& failure,
         int status = kExitFailure) {
    std::fprintf(err, "%s: %s\n", program, failure.detail.c_str());
    return Report(out, failure.message, status);
}

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// The checks that need no target: the field to code (its position goes to `stringField`)
// and the name of the new one. A run that fails here leaves every file as it was.
Failure CheckFields(DBFHandle source, const SourceView& view, const Arguments& args,
                    int& stringField) {
    const TextFieldFound found = FindTextField(source, view.table, args.stringFieldName);
    if (found.problem == TextFieldProblem::kNotFound) return {kFieldNotFound, found.detail};
    if (found.problem == TextFieldProblem::kNotText) return {kFieldNotString, found.detail};
    stringField = found.field;
    // A table cannot hold two fields of one name; readers would take the first.
    const int sameName = FindField(source, args.codeFieldName, true);
    if (sameName >= 0) {
        return {kCopyFailed, "the source already has a field named " + FieldName(source, sameName)};
    }
    return {};
}

// The coding, riding on the copy's pass over the records: each record is read once and
// written once, and the code joins the copied record while it is the library's current
// record of both tables. `coded` keeps the coding's own result apart from the copy's.
struct CodingPass {
    FieldCoding coding;
    Progress progress;
    int coded = 0;
};

int ReadValueToCode(void* context, DBFHandle source, int /*record*/, const char* sourceRecord) {
    auto& pass = *static_cast<CodingPass*>(context);
    pass.coded = ReadRecordValue(pass.coding, source, sourceRecord);
    return pass.coded;
}

// The code joins the record's bytes before the library writes them, so that the record is
// written once.
int CodeRecordToCopy(void* context, DBFHandle target, char* targetRecord) {
    auto& pass = *static_cast<CodingPass*>(context);
    pass.coded = CodeIntoRecord(pass.coding, target, targetRecord);
    return pass.coded;
}

// What failed writing `what`, with the system's reason when the file hooks saw a write fail
// (a full disk, the file size limit): "cannot write X: No space left on device".
std::string WriteProblem(const std::string& what) {
    const int error = BufferedWriteError();
    return BufferedWriteFailed() && error != 0 ? what + ": " + ReasonOfError(error) : what;
}

int NoteCopiedRecord(void* context, DBFHandle /*target*/, int record) {
    AdvanceProgress(static_cast<CodingPass*>(context)->progress, record + 1LL);
    return 0;
}

// Copies the table and codes the field in one pass; returns the failure, if any.
Failure FillTarget(DBFHandle source, const SourceView& view, DBFHandle target,
                   const Arguments& args, int stringField, const std::string& tableName) {
    CodingPass pass;
    StartCoding(pass.coding, stringField, args.hooks.translation);
    StartProgress(pass.progress, args.progress, DBFGetRecordCount(source));
    const int copied =
        CopyTable(source, view.header, target, args.codeFieldName, FTInteger, kCodeFieldWidth,
                  kCodeFieldDecimals, {&pass, ReadValueToCode, NoteCopiedRecord, CodeRecordToCopy});
    FinishProgress(pass.progress);
    if (pass.coded == kOutOfMemory) return {kCodingFailed, "out of memory while coding the values"};
    if (pass.coded == kCodeRefused && args.hooks.whyRefused != nullptr) {
        return {kNoMessage, args.hooks.whyRefused(args.hooks.context)};
    }
    if (pass.coded < 0)
        return {kCodingFailed, WriteProblem("cannot write the codes to " + tableName)};
    if (copied == kOutOfMemory) return {kCopyFailed, "out of memory while copying the records"};
    if (copied == kFieldNotAdded) return {kCopyFailed, "cannot define the fields of " + tableName};
    if (copied < 0) return {kCopyFailed, WriteProblem("cannot copy the records to " + tableName)};
    // The last records wait in the library and the I/O window until the table is written
    // out; writing them now reports a failure there (a full disk) as the coded records' own,
    // as before, rather than as the closing's.
    DBFUpdateHeader(target);
    if (BufferedWriteFailed()) {
        return {kCodingFailed, WriteProblem("cannot write the codes to " + tableName)};
    }
    return {};
}

// Writes the whole target set under staged names: the table, then the source's shapefile
// files. The handles are closed here, the source first.
Failure WriteStaged(DbfPtr source, const SourceView& view, const Arguments& args, int stringField,
                    const StagedTarget& staged) {
    const std::string tableName = FinalTablePath(staged);
    DbfPtr target(CreateTargetTable(StagedPath(staged, ".dbf").c_str(), source.get()));
    if (!target) return {kTargetNotCreated, "cannot create " + tableName};
    // The library creates the code page file without checking it; the hooks saw it fail.
    if (UnopenedFileWritten()) {
        return {kTargetNotCreated, "cannot create the code page file of " + tableName};
    }
    // Nor does it check the write of the code page file (a disk that fills): the hooks saw
    // that file fail, under the name the library gives it beside the table, and the table's
    // own writes are told of later, as the records'.
    if (BufferedWriteFailed() && BufferedWriteFailedFile() == StagedPath(staged, ".cpg")) {
        return {kTargetNotCreated,
                WriteProblem("cannot create the code page file of " + tableName)};
    }
    std::string companionProblem;
    if (!CopyShapefileCompanions(view, staged, companionProblem)) {
        return {kTargetNotCreated, companionProblem};
    }
    // The lock is held now: no other run renames anything over the source from here on.
    std::string sourceProblem;
    if (!SourceStillInPlace(view, sourceProblem)) return {kCopyFailed, sourceProblem};
    Failure failure = FillTarget(source.get(), view, target.get(), args, stringField, tableName);
    // Whatever the outcome, the target is closed as a valid table: source first, then target.
    // Closing writes the last records and the header; the library reports no failure there.
    source.reset();
    target.reset();
    if (failure.message == nullptr && BufferedWriteFailed()) {
        failure = {kCodingFailed, WriteProblem("cannot write " + tableName)};
    }
    // What the library cannot write is completed on the closed, staged table, before the set
    // moves into place; the memo file copied beside it moves with the rest.
    if (failure.message != nullptr) return failure;
    const MemoCopy memo = CopyMemoFile(view, staged);
    if (!memo.problem.empty()) return {kCopyFailed, memo.problem};
    if (!FinishTarget(StagedPath(staged, ".dbf"), memo.copied, view.header)) {
        return {kCopyFailed, "cannot write " + tableName};
    }
    return {};
}

// Writes the target's files beside it and moves them into place only when all succeed.
Failure WriteTarget(DbfPtr source, const SourceView& view, const Arguments& args, int stringField) {
    StagedTarget staged;
    std::string problem;
    // Another program holding the folder's lock (a run into the same folder, or `flock` in a
    // script) makes the run wait: after a second, it says so, once.
    staged.replacement.onLockWait = [&args] {
        std::fprintf(args.progress,
                     "%s: waiting for the lock of the folder %s, which another program holds\n",
                     args.program, FolderOf(TableBaseName(args.targetName)).c_str());
    };
    if (!StageTarget(args.targetName, staged, problem)) return {kTargetNotCreated, problem};
    if (!args.hooks.targetWrittenLine.empty()) {
        staged.replacement.committedLine = args.hooks.targetWrittenLine;
    }
    Failure failure = WriteStaged(std::move(source), view, args, stringField, staged);
    if (failure.message == nullptr && !CommitTarget(staged, view, problem)) {
        failure = {kTargetNotCreated, problem};
    }
    DiscardTarget(staged);  // what is left there after a failure
    return failure;
}

}  // namespace

int RunStrenum(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    if (argc == 2 && Is(argv[1], "--help")) return Report(out, kUsage, kExitSuccess);
    if (argc == 2 && Is(argv[1], "--version")) return Report(out, kVersion, kExitSuccess);
    if (argc < 5) return Report(out, kUsage, kExitUsage);
    return RunCodedCopy("strenum", kUsage, {argv[1], argv[2], argv[3], argv[4]}, {}, out, err);
}

int RunCodedCopy(const char* program, const char* usage, const CopyNames& names,
                 const CodingHooks& hooks, std::FILE* out, std::FILE* err) {
    const Arguments args{program,         names.source, names.target, names.stringField,
                         names.codeField, err,          hooks};
    const size_t codeNameLength = std::strlen(args.codeFieldName);
    if (codeNameLength == 0 || codeNameLength > XBASE_FLDNAME_LEN_READ) {
        return Fail(out, err, program,
                    {usage, "the new field name must have 1 to 11 characters, not " +
                                std::to_string(codeNameLength)},
                    kExitUsage);
    }
    OpenedSource opened = OpenSource(args.sourceName);
    if (!opened.table) return Fail(out, err, program, {kSourceNotOpened, opened.problem});
    DbfPtr source = std::move(opened.table);
    // The source's files and header facts, worked out once: every check, copy and message
    // below asks this view.
    const SourceView& view = opened.view;
    if (TargetTouchesSource(view, args.targetName)) {
        return Fail(out, err, program,
                    {kSameFile, std::string("the target ") + args.targetName +
                                    " would replace a file of the source " + args.sourceName});
    }
    int stringField = -1;
    Failure failure = CheckFields(source.get(), view, args, stringField);
    if (failure.message == nullptr && hooks.prepare != nullptr &&
        !hooks.prepare(hooks.context, source.get(), view, stringField, failure.detail)) {
        failure.message = kNoMessage;
    }
    if (failure.message == nullptr) {
        failure = WriteTarget(std::move(source), view, args, stringField);
    }
    // The target is in place and its folder free: the program's own files follow.
    if (failure.message == nullptr && hooks.finish != nullptr &&
        !hooks.finish(hooks.context, failure.detail)) {
        failure.message = kNoMessage;
    }
    return failure.message == nullptr ? kExitSuccess : Fail(out, err, program, failure);
}
