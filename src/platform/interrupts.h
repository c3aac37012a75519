// Ctrl-C, a closed terminal or console, and SIGTERM: the run's private staging folder goes,
// the files it would have replaced stay as they were, and the process ends with 128 + the
// signal's number after one line on standard error.
#pragma once

#include <string>
#include <vector>

// Installs the handlers (SIGINT, SIGTERM, SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break
// and close events, reported as SIGINT, SIGINT and SIGHUP); a POSIX signal that the process
// was started with ignored (nohup's SIGHUP) stays ignored. `program` begins the line an
// interruption prints ("strenum", "strenum-legend"); it must outlive the process's run.
void WatchInterrupts(const char* program);

// What an interruption removes from now on: `files` (any of them may be missing), then the
// folder `folder`; and the line it prints, without the program's name and the line break. Replaces
// what an earlier call gave. Call with no files and an empty folder to remove nothing.
void OnInterruptRemove(const std::vector<std::string>& files, const std::string& folder,
                       const std::string& line);

// Whether standard error now ends amid a line (a progress line, written over in place): an
// interruption then ends that line first, so that its own line stands on a line of its own.
void SetErrorLineOpen(bool open);

// Holds interruptions back while the staged files are renamed into place, so that a run is
// stopped before that step or after it, never amid it; ResumeInterrupts lets a held one end
// the process.
void HoldInterrupts();
void ResumeInterrupts();
