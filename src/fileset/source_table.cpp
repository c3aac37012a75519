/*
 * Opens a source in steps, turning the first failure into a null table and one message.
 */
#include "fileset/source_table.h"

#include "dbf/table_header.h"
#include "dbf/table_io.h"
#include "platform/buffered_file.h"

OpenedSource OpenSource(const std::string& name) {
    ResetBufferedFiles();
    OpenedSource source;
    source.table.reset(OpenSourceTable(name.c_str()));
    // The order matters: the last check compares against the header facts that the view has just
    // filled in.
    if (!source.table || !ViewSourceFiles(source.table.get(), name, source.view) ||
        !SourceIsReadable(source.table.get(), source.view.header)) {
        source.table.reset();
        source.problem = "cannot open " + WhySourceNotOpened(name);
        return source;
    }
    const std::string codePageProblem = WhyCodePageNotRead(source.view);
    if (!codePageProblem.empty()) {
        // The view stays filled in here, so the null table marks the refusal.
        source.table.reset();
        source.problem = "cannot open " + codePageProblem;
    }
    return source;
}
