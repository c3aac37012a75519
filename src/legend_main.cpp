// strenum-legend: writes what each code of a table coded by strenum stands for, as CSV or
// as the class names and colours of a raster burnt from the codes.
#include <csignal>
#include <cstdio>

#include "legend/run_legend.h"
#include "platform/interrupts.h"

#ifdef _WIN32
#include <algorithm>
#include <string>
#include <vector>

#include "platform/system_files.h"

// Windows passes the command line in UTF-16; the names go on in UTF-8, which the file
// calls take.
int wmain(int argc, wchar_t** argv) {
    const std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<const char*> pointers(arguments.size());
    std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                   [](const std::string& argument) { return argument.c_str(); });
    WatchInterrupts("strenum-legend");
    return RunLegend(argc, pointers.data(), stdout, stderr);
}
#else
int main(int argc, char** argv) {
    // A write past the file-size limit then fails with EFBIG, which the run reports.
    std::signal(SIGXFSZ, SIG_IGN);
    WatchInterrupts("strenum-legend");
    return RunLegend(argc, argv, stdout, stderr);
}
#endif
