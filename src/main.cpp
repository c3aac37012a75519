// strenum: copies a dBASE table and appends a numeric field holding, for each record, the
// code of its value in a chosen text field (1, 2, 3, ... in order of first appearance).
#include <cstdio>

#include "run.h"

int main(int argc, char** argv) { return RunStrenum(argc, argv, stdout, stderr); }
