// One run of strenum: the command line in, one message (or none) and an exit status out.
// strenum-apply takes the same road with codes of its own (CodingHooks).
#pragma once

#include <cstdio>
#include <string>

#include <shapefil.h>

#include "fileset/source_files.h"
#include "transform/value_coding.h"

// Runs strenum on `argv` (the program name first) and prints its message, if any, to
// `out`, and after a failure one line to `err` naming the file or field concerned.
// Returns the exit status: 0 on success (and after --help or --version), 2 after the usage
// text, 1 after any other message.
int RunStrenum(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The names of one coded copy, as strenum's command line gives them.
struct CopyNames {
    const char* source;
    const char* target;
    const char* stringField;
    const char* codeField;
};

// What another program adds to strenum's road; each hook is called with `context`.
struct CodingHooks {
    void* context = nullptr;
    // Once the source is open, its files known and its field found, before anything is
    // written: false stops the run with the line `problem`, every file left as it was.
    bool (*prepare)(void* context, DBFHandle source, const SourceView& view, int stringField,
                    std::string& problem) = nullptr;
    // The codes written in place of strenum's own. When it refuses a value (kCodeRefused),
    // `whyRefused` gives the line that says why; nothing is written.
    CodeTranslation translation;
    std::string (*whyRefused)(void* context) = nullptr;
    // What an interruption says once the target is in place, until `finish` says otherwise
    // (empty: that the new files were already in place).
    std::string targetWrittenLine;
    // Once the target's files are in place and their folder unlocked: false ends the run
    // with the line `problem`.
    bool (*finish)(void* context, std::string& problem) = nullptr;
};

// strenum's run from its four names on: the same checks, copy, messages and replacing of
// the target, with the codes and the steps `hooks` adds. `program` begins the line on
// `err`; `usage` is the message after a new field name of a wrong length. A hook's failure
// prints no message on `out`, only its line. Returns the exit status as RunStrenum does.
int RunCodedCopy(const char* program, const char* usage, const CopyNames& names,
                 const CodingHooks& hooks, std::FILE* out, std::FILE* err);
