// The records one replace run shares between its parts: what the user asked
// for, and what the run counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace quillane {

// The inputs of one run, read-only while it lasts.
struct RunSettings {
  // The texts in code page 936, as the window shows them.
  Text SearchText;
  Text ReplaceText;
  // The texts as typed, in UTF-8, from a front end that has them. They reach
  // every file in its own encoding exactly: in a file whose encoding cannot
  // hold one of them (a Korean syllable in code page 936) nothing is found and
  // nothing changes. When absent, SearchText and ReplaceText are the texts,
  // and files in UTF-8 or UTF-16 get them converted from code page 936.
  std::optional<std::string> SearchUnicode = std::nullopt;
  std::optional<std::string> ReplaceUnicode = std::nullopt;
  Text FolderPath;
  bool CaseSensitive = true;
  bool KeepBackup = true;
  bool IncludeSubfolders = false;
  // Replace only occurrences that stand as a word of their own; see
  // ReplaceFlags::WholeWords.
  bool WholeWords = false;
  // Keep what a real run replaces, so that it can be undone (see
  // UndoKeeper). The front ends ask for it; a run built without it keeps
  // nothing.
  bool KeepUndo = false;
  // The search text is a regular expression and the replacement a template
  // with its groups (see LinePattern::Compile).
  bool Regex = false;
  // With CaseSensitive off: a match in capitals gets the replacement in
  // capitals, a capitalised match a capitalised replacement (see CaseShape).
  bool PreserveCase = false;
  // The masks of the files to rewrite, in the bytes of the host's names,
  // each one scan of every folder in the order given; empty: kFileMasks.
  std::vector<Text> Masks = {};
  // Names and masks of files and folders that are neither entered nor
  // rewritten, whatever the masks say.
  std::vector<Text> Exclusions = {};
};

// What a run counted. The counters are wide enough never to wrap in practice.
struct RunTallies {
  std::uint64_t TxtCount = 0;  // entries whose extension is exactly ".txt"
  std::uint64_t IniCount = 0;  // ... ".ini"
  std::uint64_t BatCount = 0;  // ... ".bat"
  std::uint64_t ReplaceCount = 0;
  // With masks other than the default three: each mask and the entries it
  // found, in the masks' order (and the three counters above stay 0).
  std::vector<std::pair<Text, std::uint64_t>> MaskCounts = {};
};

}  // namespace quillane
