#include "platform/buffered_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/system_files.h"

// A macro, not a constant: it chooses the hooks' signatures in #if below.
// NOLINTBEGIN(cppcoreguidelines-macro-usage)
#ifdef SHAPELIB_AT_LEAST
#define STRENUM_HOOKS_TAKE_USER_DATA SHAPELIB_AT_LEAST(1, 6, 0)
#else
#define STRENUM_HOOKS_TAKE_USER_DATA 0
#endif
// NOLINTEND(cppcoreguidelines-macro-usage)

namespace {

// A window starts small, for the many small tables, and doubles each time the access
// moves out of it, up to a size large enough that whole runs of records fit in it.
constexpr size_t kFirstWindowSize = size_t{64} << 10;
constexpr size_t kWindowSize = size_t{1} << 20;

// The hooks carry no context of their own (Shapelib 1.5 passes them none); the failures
// and the files read of all handles are noted here.
bool writeFailed = false;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int writeError = 0;            // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool unopenedWritten = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::string writeFailedFile;
std::vector<OpenedFile> filesRead;
std::vector<FailedOpen> failedOpens;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)

struct BufferedFile {
    std::FILE* file = nullptr;
    std::string name;  // as the library opened it
    std::unique_ptr<char[]> window;
    size_t capacity = 0;
    bool placed = false;  // the window has been placed once: the next move widens it
    SAOffset windowStart = 0;
    size_t windowLength = 0;  // bytes of the window that hold the file's data
    bool dirty = false;       // the window holds bytes not yet written to the file
    bool broken = false;      // a write to the file failed: it takes no more
    SAOffset position = 0;
};

BufferedFile* Cast(SAFile handle) { return reinterpret_cast<BufferedFile*>(handle); }

// The first failure's error number and file are kept: the later ones follow from it.
bool Fail(const BufferedFile* file = nullptr) {
    if (!writeFailed) {
        writeError = errno;
        try {
            writeFailedFile = file != nullptr ? file->name : std::string();
        } catch (const std::bad_alloc&) {
            writeFailedFile.clear();  // the message then names the table
        }
    }
    writeFailed = true;
    return false;
}

// The library goes on to write and close a file whose open failed: it creates a table's
// code page file without checking the open (a folder in its place, no permission).
bool FailUnopened() {
    unopenedWritten = true;
    errno = 0;  // no call failed here: the reason was the open's
    return Fail();
}

// After a failed write the file takes no more: the library goes on after a failure (it
// reads a table's header back to update it, fails, and writes what it did not read), and
// those bytes must not reach the file.
bool WriteAt(BufferedFile& file, SAOffset offset, const void* data, size_t bytes) {
    if (file.broken) return false;
    const bool written =
        SeekFile(file.file, offset) && std::fwrite(data, 1, bytes, file.file) == bytes;
    if (!written) file.broken = true;
    return written || Fail(&file);
}

bool FlushWindow(BufferedFile& file) {
    if (!file.dirty) return true;
    file.dirty = false;
    return WriteAt(file, file.windowStart, file.window.get(), file.windowLength);
}

// Places the (flushed) window at the current position, empty and, after its first place,
// twice as large, until it holds at least `bytes`.
bool PlaceWindow(BufferedFile& file, size_t bytes) {
    size_t capacity = file.placed ? std::min(kWindowSize, file.capacity * 2) : file.capacity;
    while (capacity < bytes) capacity *= 2;
    if (capacity != file.capacity) {
        std::unique_ptr<char[]> wider(new (std::nothrow) char[capacity]);
        if (!wider) return false;
        file.window = std::move(wider);
        file.capacity = capacity;
    }
    file.placed = true;
    file.windowStart = file.position;
    file.windowLength = 0;
    return true;
}

// Makes the window start at the current position, holding what the file has there. A move
// back (to a table's header, once the records are done) reads only a first window's worth:
// the records after it were read or written already and will not be again.
bool LoadWindow(BufferedFile& file, size_t bytes) {
    const bool movingBack = file.placed && file.position < file.windowStart;
    if (!FlushWindow(file) || !PlaceWindow(file, bytes)) return false;
    if (!SeekFile(file.file, file.position)) return false;
    const size_t span =
        movingBack ? std::min(file.capacity, std::max(kFirstWindowSize, bytes)) : file.capacity;
    file.windowLength = std::fread(file.window.get(), 1, span, file.file);
    return true;
}

bool ForReadingOnly(const char* access) {
    return access[0] == 'r' && std::strchr(access, '+') == nullptr;
}

// Notes the name and identity of the file just opened; false when they cannot be known or
// kept, since the check that the target spares the source's files depends on them.
bool NoteFileRead(const char* name, std::FILE* file) {
    FileIdentity identity{};
    if (!IdentityOfOpenFile(file, identity)) return false;
    try {
        filesRead.push_back({name, identity});
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Notes why a file could not be opened for reading, for the message that names it.
void NoteFailedOpen(const char* name, int error) {
    try {
        failedOpens.push_back({name, error});
    } catch (const std::bad_alloc&) {
        // the message then gives the library's general reason
    }
}

SAFile OpenFile(const char* name, const char* access) {
    std::unique_ptr<BufferedFile> file(new (std::nothrow) BufferedFile);
    if (!file) return nullptr;
    file->window.reset(new (std::nothrow) char[kFirstWindowSize]);
    if (!file->window) return nullptr;
    file->capacity = kFirstWindowSize;
    try {
        file->name = name;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    file->file = OpenNamedFile(name, access);
    if (file->file == nullptr) {
        if (ForReadingOnly(access)) NoteFailedOpen(name, errno);
        return nullptr;
    }
    if (ForReadingOnly(access) && !NoteFileRead(name, file->file)) {
        std::fclose(file->file);
        return nullptr;
    }
    std::setvbuf(file->file, nullptr, _IONBF, 0);  // the window is the buffer
    return reinterpret_cast<SAFile>(file.release());
}

SAOffset Read(void* data, SAOffset size, SAOffset count, SAFile handle) {
    BufferedFile& file = *Cast(handle);
    const size_t wanted = size * count;
    if (size == 0 || wanted == 0) return 0;
    if (wanted > kWindowSize) {  // too large to hold: straight from the file
        if (!FlushWindow(file) || !SeekFile(file.file, file.position)) return 0;
        const size_t read = std::fread(data, 1, wanted, file.file);
        file.position += read;
        return read / size;
    }
    const bool inWindow = file.position >= file.windowStart &&
                          file.position + wanted <= file.windowStart + file.windowLength;
    if (!inWindow && !LoadWindow(file, wanted)) return 0;
    const size_t offset = file.position - file.windowStart;
    const size_t available =
        std::min(wanted, file.windowLength - std::min(offset, file.windowLength));
    std::memcpy(data, file.window.get() + offset, available);
    file.position += available;
    return available / size;
}

SAOffset WriteFile(const void* data, SAOffset size, SAOffset count, SAFile handle) {
    if (handle == nullptr) {
        FailUnopened();
        return 0;
    }
    BufferedFile& file = *Cast(handle);
    const size_t bytes = size * count;
    if (size == 0 || bytes == 0 || file.broken) return 0;
    if (bytes > kWindowSize) {  // too large to hold: straight to the file
        if (!FlushWindow(file)) return 0;
        file.windowLength = 0;
        if (!WriteAt(file, file.position, data, bytes)) return 0;
        file.position += bytes;
        return count;
    }
    // The window may grow at its end, but never with a hole in it.
    const bool inWindow = file.position >= file.windowStart &&
                          file.position <= file.windowStart + file.windowLength &&
                          file.position + bytes <= file.windowStart + file.capacity;
    if (!inWindow && (!FlushWindow(file) || !PlaceWindow(file, bytes))) return 0;
    const size_t offset = file.position - file.windowStart;
    std::memcpy(file.window.get() + offset, data, bytes);
    file.windowLength = std::max(file.windowLength, offset + bytes);
    file.dirty = true;
    file.position += bytes;
    return count;
}

SAOffset Seek(SAFile handle, SAOffset offset, int whence) {
    BufferedFile& file = *Cast(handle);
    if (whence == SEEK_SET) {
        file.position = offset;
    } else if (whence == SEEK_CUR) {
        file.position += offset;
    } else {
        std::uint64_t end = 0;
        if (!FlushWindow(file) || !FindFileEnd(file.file, end)) return 1;
        file.position = end + offset;
    }
    return 0;
}

SAOffset Tell(SAFile handle) { return Cast(handle)->position; }

int Flush(SAFile handle) {
    BufferedFile& file = *Cast(handle);
    const bool flushed = FlushWindow(file) && (std::fflush(file.file) == 0 || Fail(&file));
    return flushed ? 0 : EOF;
}

int Close(SAFile handle) {
    if (handle == nullptr) {
        FailUnopened();
        return EOF;
    }
    std::unique_ptr<BufferedFile> file(Cast(handle));
    const bool flushed = FlushWindow(*file) && !file->broken;
    const bool closed = std::fclose(file->file) == 0 || Fail(file.get());
    return flushed && closed ? 0 : EOF;
}

// Shapelib 1.6 passes the hooks' user data to FOpen and declares FWrite's data const;
// 1.5 has neither, nor the version macros that came with that change.
#if STRENUM_HOOKS_TAKE_USER_DATA
SAFile Open(const char* name, const char* access, void* /*userData*/) {
    return OpenFile(name, access);
}
SAOffset Write(const void* data, SAOffset size, SAOffset count, SAFile handle) {
    return WriteFile(data, size, count, handle);
}
#else
SAFile Open(const char* name, const char* access) { return OpenFile(name, access); }
SAOffset Write(void* data, SAOffset size, SAOffset count, SAFile handle) {
    return WriteFile(data, size, count, handle);
}
#endif

// The library reports a failed read or write here and then returns its own failure result,
// which the tool turns into one of its messages.
void IgnoreMessage(const char* /*message*/) {}

}  // namespace

SAHooks BufferedHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
#ifdef SHPAPI_UTF8_HOOKS  // Windows: names are UTF-8, for Remove as for Open
    SASetupUtf8Hooks(&hooks);
#endif
    hooks.FOpen = Open;
    hooks.FRead = Read;
    hooks.FWrite = Write;
    hooks.FSeek = Seek;
    hooks.FTell = Tell;
    hooks.FFlush = Flush;
    hooks.FClose = Close;
    hooks.Error = IgnoreMessage;
    return hooks;
}

bool BufferedWriteFailed() { return writeFailed; }

int BufferedWriteError() { return writeError; }

const std::string& BufferedWriteFailedFile() { return writeFailedFile; }

bool UnopenedFileWritten() { return unopenedWritten; }

const std::vector<OpenedFile>& FilesOpenedForReading() { return filesRead; }

const std::vector<FailedOpen>& FailedOpensForReading() { return failedOpens; }

void ResetBufferedFiles() {
    writeFailed = false;
    writeError = 0;
    writeFailedFile.clear();
    unopenedWritten = false;
    filesRead.clear();
    failedOpens.clear();
}
