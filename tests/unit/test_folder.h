// A fresh, empty folder for one test, named after it and the process, so that test runs
// in parallel (other builds on the same machine included) never share one.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

inline std::filesystem::path FreshTestFolder() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char& c : name) c = c == '/' ? '_' : c;  // parameterized names hold slashes
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("strenum_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// A test that works in a fresh folder of its own, kept when the test fails so that what it
// left can be looked at.
class FolderTest : public testing::Test {
  protected:
    void SetUp() override { directory_ = FreshTestFolder(); }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(directory_);
    }

    std::string Path(const std::string& name) const { return (directory_ / name).string(); }

    std::filesystem::path directory_;
};
