// What a run keeps so that it can be taken back: the folder it keeps it in,
// the names there, and the record of one batch of the run as a text file.
// A record is written whole before its batch's barrier, so a record that does
// not read back whole belongs to a batch that never got past it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/run_records.h"

namespace quillane {

// The hidden folder at the top of a run's folder that holds the records and
// the old versions. A run never scans it.
inline constexpr TextView kUndoFolderName = ".quillane-undo";

// How many runs of a folder are kept: starting one more drops the oldest.
inline constexpr std::size_t kKeptRuns = 10;

// One thing a run did that an undo takes back.
struct UndoEntry {
  enum class Kind : char {
    kFile = 'F',            // a file took its new version; its old one is kept
    kBackupCreated = 'C',   // a backup made where none was
    kBackupReplaced = 'R',  // a backup written over an older one, which is kept
  };
  Kind What = Kind::kFile;
  // Below the run's folder, with "/" between the names.
  Text Path;
  // The old version's name in the undo folder; empty for kBackupCreated.
  Text Kept;
  FileStamp Old;  // the version the run found
  FileStamp New;  // the version the run put in place
};

// Whether `now` is still the version `recorded` describes: the same file
// with the same bytes and rights. Its status time is left out: giving a
// file a second name, or renaming it, changes that and nothing else, and
// the run and the undo do both.
bool IsRecordedVersion(const FileStamp& now, const FileStamp& recorded);

// What a run was asked, and when, as a record tells it.
struct UndoRunHeader {
  std::uint64_t Run = 0;
  std::uint64_t Batch = 0;
  std::int64_t Time = 0;  // seconds since 1970, UTC
  RunSettings Settings;   // its FolderPath is left empty
};

struct UndoBatchRecord {
  UndoRunHeader Header;
  std::vector<UndoEntry> Entries;
};

// The text of a record, ending with a line that counts and sums what is
// above it.
Text FormatUndoRecord(const UndoBatchRecord& record);

enum class RecordReading { kWhole, kTorn, kNewerVersion };
struct ParsedUndoRecord {
  RecordReading Reading = RecordReading::kTorn;
  UndoBatchRecord Record;  // only when kWhole
};
// Never throws: anything that is not a whole record of this version is kTorn.
ParsedUndoRecord ParseUndoRecord(TextView text);

// "run-000007-000001": the record of batch 1 of run 7; it sorts by run, then
// batch.
Text UndoRecordName(std::uint64_t run, std::uint64_t batch);
// "kept-000007-00000012": an old version kept by run 7.
Text KeptVersionName(std::uint64_t run, std::uint64_t index);

// The run and batch a record's name gives, or nullopt for another name.
struct RecordName {
  std::uint64_t Run = 0;
  std::uint64_t Batch = 0;
};
std::optional<RecordName> ParseUndoRecordName(TextView name);
// The run of a kept version's name, or nullopt for another name.
std::optional<std::uint64_t> RunOfKeptVersion(TextView name);

// The path of a record entry as the names to walk to it; nullopt for one
// that could lead outside the run's folder (absolute, "..", ".", empty).
std::optional<std::vector<Text>> SplitEntryPath(TextView path);

}  // namespace quillane
