// strenum: copies a dBASE table and appends a numeric field holding, for each record, the
// code of its value in a chosen text field (1, 2, 3, ... in order of first appearance).
#include <csignal>
#include <cstdio>

#include "platform/interrupts.h"
#include "run.h"

#ifdef _WIN32
#include <algorithm>
#include <string>
#include <vector>

#include "platform/system_files.h"

// Windows passes the command line in UTF-16; narrow arguments would lose every character
// outside the ANSI code page. The names go on in UTF-8, which the file calls take.
int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<const char*> pointers(arguments.size());
    std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                   [](const std::string& argument) { return argument.c_str(); });
    WatchInterrupts("strenum");
    return RunStrenum(argc, pointers.data(), stdout, stderr);
}
#else
int main(int argc, char** argv) {
    // A write past the file-size limit then fails with EFBIG, which the run reports, instead
    // of the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    WatchInterrupts("strenum");
    return RunStrenum(argc, argv, stdout, stderr);
}
#endif
