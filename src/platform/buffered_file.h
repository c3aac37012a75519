// Buffered file access for the table library. The library seeks before every record it
// reads or writes, and stdio turns each of those seeks into system calls; these hooks keep
// a large window of the file in memory, so that a seek within it costs nothing.
#pragma once

#include <string>
#include <vector>

#include <shapefil.h>

#include "platform/system_files.h"

// The library's default hooks with buffered file access and no messages on standard error
// (the tool's own message is its report).
SAHooks BufferedHooks();

// True once any write, flush or close of a file opened through the hooks has failed since
// the last call of ResetBufferedFiles. The library does not report every such failure
// (closing a table reports nothing), so the tool asks here after closing its target.
bool BufferedWriteFailed();

// The error number of the first of those failures (ENOSPC for a full disk, EFBIG past the
// file size limit), or 0 when there was none or the system gave no reason.
int BufferedWriteError();

// The name the library opened the file of that first failure by (the table, its code page
// file), or empty when there was none or the file's open had failed.
const std::string& BufferedWriteFailedFile();

// True once the library has written to or closed a file whose open failed, since the last
// call of ResetBufferedFiles: it creates a table's code page file that way, unchecked, so
// a target whose code page file cannot be created shows here.
bool UnopenedFileWritten();

// A file the library asked to open for reading only, since the last ResetBufferedFiles:
// after opening a table, its table file and code page file as the library really found
// them (it tries other spellings when an open fails for any reason), with the name it
// used; and the names whose open failed, with the error number.
struct OpenedFile {
    std::string name;
    FileIdentity identity;
};
struct FailedOpen {
    std::string name;
    int error;
};
const std::vector<OpenedFile>& FilesOpenedForReading();
const std::vector<FailedOpen>& FailedOpensForReading();

// Forgets the failures and the files opened so far; a run starts with this.
void ResetBufferedFiles();
