// strenum: copies a dBASE table and appends a numeric field holding, for each record, the
// code of its value in a chosen text field (1, 2, 3, ... in order of first appearance).
#include "platform/program_start.h"
#include "run.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return StartProgram("strenum", argc, argv, RunStrenum); }
#else
int main(int argc, char** argv) { return StartProgram("strenum", argc, argv, RunStrenum); }
#endif
