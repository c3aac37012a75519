// strenum-legend: writes what each code of a table coded by strenum stands for, as CSV or
// as the class names and colours of a raster burnt from the codes.
#include "legend/run_legend.h"
#include "platform/program_start.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    return StartProgram("strenum-legend", argc, argv, RunLegend);
}
#else
int main(int argc, char** argv) { return StartProgram("strenum-legend", argc, argv, RunLegend); }
#endif
