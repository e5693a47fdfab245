/*
 * Reads an undo folder into an UndoStore and deletes from the folder by what that store says.
 * ReadUndoStore sorts each name into kept version, run end or record, parses the records and
 * groups them by run. RemoveKeptRun and RemoveLeftovers take their names from the store and list
 * nothing again, so it has to be read under the same lock they run under.
 */
#include "replace/undo_store.h"

#include <algorithm>

#include "platform/file_error.h"

namespace quillane {
namespace {

Text ReadWhole(Folder& folder, TextView name) {
  std::unique_ptr<FileSource> source = folder.OpenSource(name);
  if (!source) return Text();
  Text bytes;
  char piece[1 << 14];
  for (std::size_t got; (got = source->Read(piece, sizeof piece)) > 0;) bytes.append(piece, got);
  return bytes;
}

}  // namespace

UndoStore ReadUndoStore(Folder& undo_folder) {
  UndoStore store;
  std::vector<Text> names = undo_folder.ListNames("*");
  // Batch order rests on this sort: records join their run in name order, and the test for a torn
  // last record takes the final one as the newest.
  std::sort(names.begin(), names.end());
  std::map<std::uint64_t, std::vector<std::pair<Text, ParsedUndoRecord>>> read;
  std::map<std::uint64_t, Text> ended;
  for (Text& name : names) {
    if (RunOfKeptVersion(name)) {
      store.KeptVersions.push_back(std::move(name));
      continue;
    }
    if (std::optional<std::uint64_t> run = RunOfUndoRunEnd(name)) {
      ended[*run] = std::move(name);
      continue;
    }
    std::optional<RecordName> record = ParseUndoRecordName(name);
    if (!record) continue;
    ParsedUndoRecord parsed = ParseUndoRecord(ReadWhole(undo_folder, name));
    read[record->Run].emplace_back(std::move(name), std::move(parsed));
  }
  const std::uint64_t newest = read.empty() ? 0 : read.rbegin()->first;
  for (auto& [run, records] : read) {
    KeptRun kept;
    kept.Run = run;
    for (std::size_t i = 0; i < records.size(); ++i) {
      auto& [name, parsed] = records[i];
      // With run 7 newest and without an end, its torn final record is set aside and the earlier
      // ones still count; the same tear in run 6, or in run 7 once it has an end, marks the run
      // damaged.
      if (run == newest && i + 1 == records.size() && parsed.Reading == RecordReading::kTorn &&
          ended.count(run) == 0) {
        store.TornLastRecords.push_back(name);
        continue;
      }
      kept.RecordNames.push_back(name);
      if (parsed.Reading == RecordReading::kNewerVersion) {
        kept.NewerVersion = true;
        if (!kept.Damaged) kept.Damaged = name;
      } else if (parsed.Reading == RecordReading::kTorn) {
        if (!kept.Damaged) kept.Damaged = name;
      } else if (parsed.Record.Header.Run != run) {
        // A whole record whose header names another run than its file name does counts as damaged.
        if (!kept.Damaged) kept.Damaged = name;
      } else {
        kept.Batches.push_back(std::move(parsed.Record));
      }
    }
    // The end goes last, so RemoveKeptRun deletes it after the records.
    if (ended.count(run) != 0) kept.RecordNames.push_back(ended[run]);
    // A run whose single record was torn gets no entry, which lets RemoveLeftovers take its old
    // versions.
    if (!kept.RecordNames.empty()) store.Runs.emplace(run, std::move(kept));
  }
  for (auto& [run, name] : ended) {
    if (read.count(run) == 0) store.EndsWithoutRecords.push_back(std::move(name));
  }
  return store;
}

void RemoveKeptRun(Folder& undo_folder, const UndoStore& store, std::uint64_t run) {
  auto found = store.Runs.find(run);
  if (found != store.Runs.end()) {
    for (const Text& name : found->second.RecordNames) undo_folder.RemoveEntry(name);
  }
  for (const Text& name : store.KeptVersions) {
    if (RunOfKeptVersion(name) == run) undo_folder.RemoveEntry(name);
  }
}

void RemoveLeftovers(Folder& undo_folder, const UndoStore& store) {
  undo_folder.RemoveAbandonedTemporaries();
  for (const Text& name : store.TornLastRecords) undo_folder.RemoveEntry(name);
  for (const Text& name : store.EndsWithoutRecords) undo_folder.RemoveEntry(name);
  for (const Text& name : store.KeptVersions) {
    // The dereference holds because ReadUndoStore lists here just the names that gave a run.
    if (store.Runs.count(*RunOfKeptVersion(name)) == 0) undo_folder.RemoveEntry(name);
  }
}

}  // namespace quillane
