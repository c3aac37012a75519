// strenum: copies a dBASE table and appends a numeric field holding, for each record, the
// code of its value in a chosen text field (1, 2, 3, ... in order of first appearance).
#include <csignal>
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) {
    // A write past the file-size limit then fails with EFBIG, which the run reports, instead
    // of the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    return RunStrenum(argc, argv, stdout);
}
