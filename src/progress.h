// The progress of a long run, on a terminal: records done, of how many, and the rate, on one
// line that is written over. Nothing is shown when the stream is not a terminal (a log, a
// pipe, a script's capture), nor in a run that ends within the first seconds.
#pragma once

#include <chrono>
#include <cstdio>

struct Progress {
    using Clock = std::chrono::steady_clock;
    std::FILE* out = nullptr;  // null when no progress is shown
    long long total = 0;
    Clock::time_point start;
    Clock::time_point nextLine;  // no line before this time
    long long done = 0;
    long long nextLook = 0;  // the clock is read again at this many records done
    bool shown = false;      // a line stands on `out`
};

// Starts showing the progress of `total` records on `out`, if `out` is a terminal.
void StartProgress(Progress& progress, std::FILE* out, long long total);

void ShowProgressLine(Progress& progress, long long done);

// Called after each record; costs a comparison on most records.
inline void AdvanceProgress(Progress& progress, long long done) {
    progress.done = done;
    if (progress.out != nullptr && done >= progress.nextLook) ShowProgressLine(progress, done);
}

// Ends the line, if one was shown, so that what follows on the terminal starts on its own.
void FinishProgress(Progress& progress);
