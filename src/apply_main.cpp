// strenum-apply: codes a table as strenum does, each value with its code in a legend that
// strenum-legend wrote, so that several tables get the same codes; new values are added to it.
#include "apply/run_apply.h"
#include "platform/program_start.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return StartProgram("strenum-apply", argc, argv, RunApply); }
#else
int main(int argc, char** argv) { return StartProgram("strenum-apply", argc, argv, RunApply); }
#endif
