#include "platform/program_start.h"

#include <csignal>

#include "platform/interrupts.h"

#ifdef _WIN32
#include <algorithm>
#include <string>
#include <vector>

#include "platform/system_files.h"
#endif

int StartProgram(const char* program, int argc, const char* const* argv, ProgramRun run) {
#ifndef _WIN32
    // A write past the file-size limit then fails with EFBIG, which the run reports, instead
    // of the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    WatchInterrupts(program);
    return run(argc, argv, stdout, stderr);
}

#ifdef _WIN32
int StartProgram(const char* program, int argc, const wchar_t* const* argv, ProgramRun run) {
    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<const char*> pointers(arguments.size());
    std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                   [](const std::string& argument) { return argument.c_str(); });
    return StartProgram(program, argc, pointers.data(), run);
}
#endif
