#include "progress.h"

#include "platform/interrupts.h"
#include "platform/terminal.h"

namespace {

// A run shorter than this shows nothing; a longer one a line refreshed at this pace.
constexpr std::chrono::seconds kQuietStart{2};
constexpr std::chrono::milliseconds kRefresh{500};
// The clock is read once per this many records: far below a refresh at any speed.
constexpr long long kRecordsBetweenLooks = 4096;

void WriteLine(const Progress& progress, long long done, Progress::Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const int percent = progress.total > 0 ? static_cast<int>(done * 100 / progress.total) : 100;
    // Written over by the next line; the blanks at the end cover a longer line before it.
    std::fprintf(progress.out, "\rstrenum: %lld of %lld records (%d%%), %.0f records/s   ", done,
                 progress.total, percent, rate);
    std::fflush(progress.out);
}

}  // namespace

void StartProgress(Progress& progress, std::FILE* out, long long total) {
    progress = Progress{};
    if (out == nullptr || !IsTerminal(out)) return;
    progress.out = out;
    progress.total = total;
    progress.start = Progress::Clock::now();
    progress.nextLine = progress.start + kQuietStart;
    progress.nextLook = kRecordsBetweenLooks;
}

void ShowProgressLine(Progress& progress, long long done) {
    progress.nextLook = done + kRecordsBetweenLooks;
    const Progress::Clock::time_point now = Progress::Clock::now();
    if (now < progress.nextLine) return;
    // An interruption's line, written straight to standard error, must not join this one:
    // marked before the line is written, so that one amid the writing ends it too.
    if (progress.out == stderr) SetErrorLineOpen(true);
    WriteLine(progress, done, now);
    progress.shown = true;
    progress.nextLine = now + kRefresh;
}

void FinishProgress(Progress& progress) {
    if (!progress.shown) return;
    WriteLine(progress, progress.done, Progress::Clock::now());
    std::fputc('\n', progress.out);
    std::fflush(progress.out);
    if (progress.out == stderr) SetErrorLineOpen(false);
    progress.shown = false;
}
