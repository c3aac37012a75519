// Output files written beside their final names, in a private folder there, and renamed
// over them only once all are written, so that a failed run changes no existing file.
// This is a small form of the target file set's staging for the legend's outputs; it should
// join the file set's replacing (sync, keep the old mode) when that lands.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ReplacedFiles {
    std::string folder;                                      // private, beside the outputs
    std::vector<std::pair<std::string, std::string>> moves;  // staged name, final name
    std::vector<std::string> removals;                       // final names that go away
};

// Makes the private folder in the folder of `finalName`. False, with the reason in
// `problem`, when it cannot be made.
bool StageBeside(const std::string& finalName, ReplacedFiles& files, std::string& problem);

// The staged path for a file named `leaf` (no folder part).
std::string StagedPath(const ReplacedFiles& files, const std::string& leaf);

// Writes `content` under a staged name that later replaces `finalName`.
bool WriteStaged(ReplacedFiles& files, const std::string& finalName, const std::string& content,
                 std::string& problem);

// Renames every staged file over its final name and removes the files named for removal.
// Checks first that no final name is a folder, so that a predictable refusal changes
// nothing. False, with the reason in `problem`, when a rename fails.
bool CommitReplaced(const ReplacedFiles& files, std::string& problem);

// Removes the private folder and whatever is left in it.
void DiscardReplaced(const ReplacedFiles& files);
