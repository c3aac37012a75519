#include "platform/buffered_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/program_start.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

// Shapelib 1.6 passes the hooks' user data to FOpen and takes FWrite's data as const; 1.5
// does neither.
#ifdef SHAPELIB_AT_LEAST
#define HOOKS_TAKE_USER_DATA SHAPELIB_AT_LEAST(1, 6, 0)
#else
#define HOOKS_TAKE_USER_DATA 0
#endif

SAFile OpenThrough(const SAHooks& hooks, const std::string& name, const char* access) {
#if HOOKS_TAKE_USER_DATA
    return hooks.FOpen(name.c_str(), access, hooks.pvUserData);
#else
    return hooks.FOpen(name.c_str(), access);
#endif
}

SAOffset WriteThrough(const SAHooks& hooks, const void* data, SAOffset size, SAOffset count,
                      SAFile file) {
#if HOOKS_TAKE_USER_DATA
    return hooks.FWrite(data, size, count, file);
#else
    return hooks.FWrite(const_cast<void*>(data), size, count, file);
#endif
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class BufferedFileTest : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        ResetBufferedFiles();
    }

    SAHooks hooks_ = BufferedHooks();
};

// One step on an open file: write `size` bytes, read `size` bytes, or seek.
struct Step {
    enum Kind { kWrite, kRead, kSeekSet, kSeekCur, kSeekEnd } kind;
    long amount;
};

struct AccessCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const AccessCase& testCase, std::ostream* out) { *out << testCase.name; }

constexpr long kKiB = 1024;
constexpr long kMiB = 1024 * kKiB;

// Bytes that differ from one write to the next, so that a misplaced write shows.
std::string Pattern(long size, int seed) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed) * 13) % 26);
    }
    return bytes;
}

// The file as plain positioned access leaves it: the model the hooks must agree with.
struct PlainFile {
    std::string bytes;
    size_t position = 0;

    void Write(const std::string& data) {
        if (bytes.size() < position + data.size()) bytes.resize(position + data.size(), '\0');
        bytes.replace(position, data.size(), data);
        position += data.size();
    }
    std::string Read(size_t size) {
        const std::string data = position < bytes.size() ? bytes.substr(position, size) : "";
        position += data.size();
        return data;
    }
};

class WindowedAccess : public BufferedFileTest, public testing::WithParamInterface<AccessCase> {};

// Every read returns what plain access would, and the file ends as plain access leaves it,
// whichever way the steps move in and out of the window.
TEST_P(WindowedAccess, AgreesWithPlainAccess) {
    SAFile file = OpenThrough(hooks_, Path("t.bin"), "wb+");
    ASSERT_NE(file, nullptr);
    PlainFile model;
    int seed = 0;
    for (const Step& step : GetParam().steps) {
        const auto amount = static_cast<size_t>(step.amount);
        switch (step.kind) {
            case Step::kWrite: {
                const std::string data = Pattern(step.amount, ++seed);
                ASSERT_EQ(WriteThrough(hooks_, data.data(), 1, amount, file), amount);
                model.Write(data);
                break;
            }
            case Step::kRead: {
                std::string data(amount, '\0');
                const SAOffset read = hooks_.FRead(data.data(), 1, amount, file);
                data.resize(read);
                ASSERT_TRUE(data == model.Read(amount)) << "read at step of " << amount;
                break;
            }
            case Step::kSeekSet:
                ASSERT_EQ(hooks_.FSeek(file, amount, SEEK_SET), 0);
                model.position = amount;
                break;
            case Step::kSeekCur:
                ASSERT_EQ(hooks_.FSeek(file, amount, SEEK_CUR), 0);
                model.position += amount;
                break;
            case Step::kSeekEnd:
                ASSERT_EQ(hooks_.FSeek(file, amount, SEEK_END), 0);
                model.position = model.bytes.size() + amount;
                break;
        }
        ASSERT_EQ(hooks_.FTell(file), model.position);
    }
    EXPECT_EQ(hooks_.FClose(file), 0);
    EXPECT_FALSE(BufferedWriteFailed());
    EXPECT_TRUE(ReadFile(Path("t.bin")) == model.bytes);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    BufferedFile, WindowedAccess,
    testing::Values(
        AccessCase{
            "small_writes_then_read_back",
            {{S::kWrite, 32}, {S::kWrite, 1}, {S::kWrite, 100}, {S::kSeekSet, 0}, {S::kRead, 133}}},
        AccessCase{"records_past_the_first_window",
                   {{S::kWrite, 100 * kKiB},
                    {S::kWrite, 30 * kKiB},
                    {S::kSeekSet, 60 * kKiB},
                    {S::kRead, 10 * kKiB},
                    {S::kRead, 70 * kKiB}}},
        AccessCase{"rewrite_inside_written_bytes",
                   {{S::kWrite, 200 * kKiB},
                    {S::kSeekSet, 5},
                    {S::kWrite, 10},
                    {S::kSeekSet, 150 * kKiB},
                    {S::kWrite, 100 * kKiB},
                    {S::kSeekSet, 0},
                    {S::kRead, 300 * kKiB}}},
        AccessCase{"header_rewritten_after_many_records",  // as closing a table does
                   {{S::kWrite, 65},
                    {S::kWrite, 3 * kMiB},
                    {S::kSeekSet, 0},
                    {S::kWrite, 32},
                    {S::kSeekEnd, 0},
                    {S::kWrite, 1}}},
        AccessCase{"larger_than_any_window",
                   {{S::kWrite, 10},
                    {S::kWrite, 2 * kMiB + 3},
                    {S::kSeekSet, 4},
                    {S::kRead, 2 * kMiB},
                    {S::kSeekCur, -100},
                    {S::kRead, 2 * kMiB}}},
        AccessCase{"read_across_the_end",
                   {{S::kWrite, 1000}, {S::kSeekSet, 900}, {S::kRead, 500}, {S::kRead, 10}}},
        AccessCase{"read_far_past_the_end",
                   {{S::kWrite, 10}, {S::kSeekSet, 5 * kMiB}, {S::kRead, 100}}},
        AccessCase{"seek_past_the_end_leaves_zeros",
                   {{S::kWrite, 10},
                    {S::kSeekSet, 70 * kKiB},
                    {S::kWrite, 10},
                    {S::kSeekSet, 0},
                    {S::kRead, 71 * kKiB}}},
        AccessCase{"append_after_seek_to_end",
                   {{S::kWrite, 300},
                    {S::kSeekSet, 0},
                    {S::kRead, 10},
                    {S::kSeekEnd, 0},
                    {S::kWrite, 200},
                    {S::kSeekEnd, -50},
                    {S::kRead, 100}}}),
    [](const testing::TestParamInfo<AccessCase>& param) { return std::string(param.param.name); });

// Writes that cannot reach the disk: the hooks report them where the library looks, and
// where it does not (closing), through BufferedWriteFailed.
TEST_F(BufferedFileTest, ReportsAFullDiskOnFlushAndClose) {
    SAFile file = OpenThrough(hooks_, "/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(100, 1);
    EXPECT_EQ(WriteThrough(hooks_, data.data(), 1, data.size(), file), data.size());  // held
    EXPECT_FALSE(BufferedWriteFailed());
    EXPECT_EQ(BufferedWriteError(), 0);
    EXPECT_EQ(hooks_.FFlush(file), EOF);
    EXPECT_TRUE(BufferedWriteFailed());
    EXPECT_EQ(BufferedWriteError(), ENOSPC);  // the reason the messages give
    EXPECT_EQ(hooks_.FClose(file), EOF);

    ResetBufferedFiles();
    EXPECT_EQ(BufferedWriteError(), 0);
    file = OpenThrough(hooks_, "/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WriteThrough(hooks_, data.data(), 1, data.size(), file), data.size());
    EXPECT_EQ(hooks_.FClose(file), EOF);
    EXPECT_TRUE(BufferedWriteFailed());
    EXPECT_EQ(BufferedWriteError(), ENOSPC);
    EXPECT_FALSE(UnopenedFileWritten());
}

#ifndef _WIN32  // the file size limit is a POSIX one
constexpr long kSizeLimit = 16 * kKiB;

// Closing a table after a failed write, the library reads its header back, gets nothing,
// and writes the 32 bytes it did not read over the header. Run as the programs run, through
// StartProgram, which makes a write past the file size limit fail rather than end the
// process. Returns 0, or the number of the step that went otherwise.
int WriteBeyondTheLimit(int /*argc*/, const char* const* argv, std::FILE* /*out*/,
                        std::FILE* /*err*/) {
    const SAHooks hooks = BufferedHooks();
    SAFile file = OpenThrough(hooks, argv[1], "wb+");
    if (file == nullptr) return 1;
    const std::string header = Pattern(32, 1);
    const std::string records = Pattern(2 * kSizeLimit, 2);
    const std::string garbage = Pattern(32, 3);
    if (WriteThrough(hooks, header.data(), 1, header.size(), file) != header.size()) return 2;
    if (hooks.FFlush(file) != 0) return 3;
    if (WriteThrough(hooks, records.data(), 1, records.size(), file) != records.size()) return 4;
    if (hooks.FFlush(file) != EOF) return 5;  // past the limit
    if (hooks.FSeek(file, 0, SEEK_SET) != 0) return 6;
    if (WriteThrough(hooks, garbage.data(), 1, garbage.size(), file) != 0) return 7;
    if (hooks.FFlush(file) != 0) return 8;
    if (hooks.FClose(file) != EOF) return 9;
    if (!BufferedWriteFailed()) return 10;
    return BufferedWriteError() == EFBIG ? 0 : 11;  // the first failure's reason, kept
}

// The test runs in a child process of its own, under the lowered limit and with SIGXFSZ at
// its default until the program's start, as a user's shell leaves it.
TEST_F(BufferedFileTest, TakesNoWritesAfterAFailedOne) {
    struct rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(kSizeLimit)) {
        GTEST_SKIP() << "the file size limit is below " << kSizeLimit << " bytes already";
    }
    const std::string name = Path("t.dbf");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        limit.rlim_cur = static_cast<rlim_t>(kSizeLimit);
        std::signal(SIGXFSZ, SIG_DFL);
        const char* const argv[] = {"strenum", name.c_str(), nullptr};
        _exit(setrlimit(RLIMIT_FSIZE, &limit) != 0
                  ? 100
                  : StartProgram("strenum", 2, argv, WriteBeyondTheLimit));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that went otherwise";
    EXPECT_EQ(ReadFile(Path("t.dbf")).substr(0, 32), Pattern(32, 1));
}
#endif

TEST_F(BufferedFileTest, ReportsAWriteLargerThanAWindowAtOnce) {
    SAFile file = OpenThrough(hooks_, "/dev/full", "wb");
    ASSERT_NE(file, nullptr);
    const std::string data = Pattern(2 * kMiB, 1);
    EXPECT_EQ(WriteThrough(hooks_, data.data(), 1, data.size(), file), 0u);
    EXPECT_TRUE(BufferedWriteFailed());
    hooks_.FClose(file);
}

// The library creates a table's code page file by writing and closing whatever its open
// returned, a null handle when the open failed.
TEST_F(BufferedFileTest, TakesTheHandleOfAFailedOpenAsAFailure) {
    SAFile file = OpenThrough(hooks_, Path("missing/t.cpg"), "w");
    ASSERT_EQ(file, nullptr);
    const char text[] = "UTF-8";
    EXPECT_EQ(WriteThrough(hooks_, text, 5, 1, file), 0u);
    EXPECT_EQ(hooks_.FClose(file), EOF);
    EXPECT_TRUE(UnopenedFileWritten());
    EXPECT_TRUE(BufferedWriteFailed());
    ResetBufferedFiles();
    EXPECT_FALSE(UnopenedFileWritten());
    EXPECT_FALSE(BufferedWriteFailed());
}

FileIdentity IdentityOf(const std::string& name) {
    FileIdentity identity{};
    EXPECT_TRUE(IdentityOfNamedFile(name, identity)) << name;
    return identity;
}

// Only files opened for reading alone are the source's; those opened to write are not.
TEST_F(BufferedFileTest, NotesTheIdentityOfFilesOpenedForReading) {
    for (const char* name : {"a.dbf", "b.cpg", "c.dbf", "d.dbf"}) {
        std::ofstream(Path(name)) << "x";
    }
    fs::create_hard_link(Path("a.dbf"), Path("alias.dbf"));
    std::vector<SAFile> files = {
        OpenThrough(hooks_, Path("alias.dbf"), "rb"), OpenThrough(hooks_, Path("b.cpg"), "r"),
        OpenThrough(hooks_, Path("c.dbf"), "rb+"), OpenThrough(hooks_, Path("d.dbf"), "wb+"),
        OpenThrough(hooks_, Path("missing.dbf"), "rb")};
    std::vector<FileIdentity> identities;
    std::vector<std::string> names;
    for (const OpenedFile& opened : FilesOpenedForReading()) {
        identities.push_back(opened.identity);
        names.push_back(opened.name);
    }
    EXPECT_EQ(identities,
              (std::vector<FileIdentity>{IdentityOf(Path("a.dbf")), IdentityOf(Path("b.cpg"))}));
    EXPECT_EQ(names, (std::vector<std::string>{Path("alias.dbf"), Path("b.cpg")}));
    ASSERT_EQ(FailedOpensForReading().size(), 1U);
    EXPECT_EQ(FailedOpensForReading()[0].name, Path("missing.dbf"));
    EXPECT_EQ(FailedOpensForReading()[0].error, ENOENT);
    for (SAFile file : files) {
        if (file != nullptr) hooks_.FClose(file);
    }
    ResetBufferedFiles();
    EXPECT_TRUE(FilesOpenedForReading().empty());
    EXPECT_TRUE(FailedOpensForReading().empty());
}

}  // namespace
