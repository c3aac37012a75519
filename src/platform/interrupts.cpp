#include "platform/interrupts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// What the handler removes and says; changed only while interruptions are held back.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::vector<std::string> filesToRemove;
std::string folderToRemove;
std::string lineToPrint;
const char* programName = "strenum";
// Read by the handler, so an atomic flag rather than anything it would have to lock.
volatile std::sig_atomic_t errorLineOpen = 0;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

// "PROGRAM: stopped by signal N; LINE\n" in `buffer`, after a line break when a line stands
// unended on standard error, without allocating: the handler may run amid an allocation.
size_t FormatLine(char* buffer, size_t size, int signalNumber) {
    size_t length = 0;
    const auto append = [&](const char* text) {
        for (; *text != '\0' && length + 1 < size; ++text) buffer[length++] = *text;
    };
    if (errorLineOpen != 0) append("\n");
    append(programName);
    append(": stopped by signal ");
    char digits[12] = {};
    int position = static_cast<int>(sizeof digits) - 1;
    unsigned number = static_cast<unsigned>(signalNumber);
    do {
        digits[--position] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0 && position > 0);
    append(digits + position);
    if (!lineToPrint.empty()) {
        append("; ");
        append(lineToPrint.c_str());
    }
    append("\n");
    return length;
}

#ifdef _WIN32

// Held while a commit renames files into place, which an interruption waits out. Made on
// first use, so that a commit in a process that watches no interruptions (a unit test, a
// program that never called WatchInterrupts) holds a lock, not an uninitialised one, which
// blocks for ever.
CRITICAL_SECTION& Holding() {
    struct Section {
        Section() { InitializeCriticalSection(&section); }
        CRITICAL_SECTION section{};
    };
    static Section holding;
    return holding.section;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int signalNumber = 0;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) signalNumber = SIGINT;
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        signalNumber = 1;  // as SIGHUP: the console went away
    }
    if (signalNumber == 0) return FALSE;
    // Waits out a rename into place; the main thread then stays here for good.
    EnterCriticalSection(&Holding());
    for (const std::string& file : filesToRemove) RemoveNamedFile(file);
    if (!folderToRemove.empty()) RemoveFolder(folderToRemove);
    char line[1024];
    const size_t length = FormatLine(line, sizeof line, signalNumber);
    std::fwrite(line, 1, length, stderr);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(128 + signalNumber));
}

}  // namespace

void WatchInterrupts(const char* program) {
    programName = program;
    Holding();  // made before any interruption can come
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void HoldInterrupts() { EnterCriticalSection(&Holding()); }
void ResumeInterrupts() { LeaveCriticalSection(&Holding()); }

#else

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signalNumber) {
    // Only async-signal-safe calls: unlink, rmdir, write, _exit.
    for (const std::string& file : filesToRemove) ::unlink(file.c_str());
    if (!folderToRemove.empty()) ::rmdir(folderToRemove.c_str());
    char line[1024];
    const size_t length = FormatLine(line, sizeof line, signalNumber);
    (void)!::write(STDERR_FILENO, line, length);
    ::_exit(128 + signalNumber);
}

sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kWatched) sigaddset(&set, signalNumber);
    return set;
}

}  // namespace

void WatchInterrupts(const char* program) {
    programName = program;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // The other watched signals wait while one is handled: one cleanup, one line.
    action.sa_mask = WatchedSignals();
    for (const int signalNumber : kWatched) {
        // A signal the run was started with ignored stays ignored: nohup ignores SIGHUP so
        // that a closed terminal does not end the run, and a shell ignores SIGINT for the
        // jobs a script starts in the background.
        struct sigaction started {};
        if (sigaction(signalNumber, nullptr, &started) == 0 && started.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signalNumber, &action, nullptr);
    }
}

int holdDepth = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void HoldInterrupts() {
    if (holdDepth++ > 0) return;
    const sigset_t set = WatchedSignals();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void ResumeInterrupts() {
    if (--holdDepth > 0) return;
    const sigset_t set = WatchedSignals();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

#endif

void SetErrorLineOpen(bool open) { errorLineOpen = open ? 1 : 0; }

void OnInterruptRemove(const std::vector<std::string>& files, const std::string& folder,
                       const std::string& line) {
    HoldInterrupts();
    filesToRemove = files;
    folderToRemove = folder;
    lineToPrint = line;
    ResumeInterrupts();
}
