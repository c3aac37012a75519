// Buffered file access for the table library. The library seeks before every record it
// reads or writes, and stdio turns each of those seeks into system calls; these hooks keep
// a large window of the file in memory, so that a seek within it costs nothing.
#pragma once

#include <shapefil.h>

// The library's default hooks with buffered file access and no messages on standard error
// (the tool's own message is its report).
SAHooks BufferedHooks();

// True once any write, flush or close of a file opened through the hooks has failed since
// the last call of ResetBufferedFailures. The library does not report every such failure
// (closing a table reports nothing), so the tool asks here after closing its target.
bool BufferedWriteFailed();

// True once the library has written to or closed a file whose open failed, since the last
// call of ResetBufferedFailures: it creates a table's code page file that way, unchecked, so
// a target whose code page file cannot be created shows here.
bool UnopenedFileWritten();

void ResetBufferedFailures();
