// A preview: a run that goes through every step of a real one (the same
// settings, enumeration, detection, text routines, order and counts) and
// writes nothing at all, reporting instead each file that a real run would
// rewrite or stop at.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/line_change.h"

namespace quillane {

// What the rewrite found out about one file in a preview.
struct PreviewFinding {
  TextEncoding Encoding = TextEncoding::kCodePage936;
  // The file's bytes would change (its new version would be written).
  bool Changes = false;
  // A real run would stop at the file with "cannot create": the file, or its
  // backup when one is due, may not be replaced.
  bool ReadOnly = false;
  // Its backup is the file itself under a second name (a run was stopped
  // between the two renames): a real run makes the backup a copy first.
  bool BackupIsTheFile = false;
  // The file as the preview read it.
  FileStamp Stamp;
  // Its first changes, where the preview keeps them (RewriteOptions::KeptChanges).
  std::vector<LineChange> KeptChanges = {};
  bool AllChangesKept = false;
  // Where the preview keeps changes: the file keeps its bytes, and a real run
  // would write only its backup (the search text found blind to case).
  bool BackupOnly = false;
  // In an applied preview: the file was left as it is, since it is no longer
  // the version the preview read (PreviewPlan).
  bool ChangedSincePreview = false;

  // Whether a real run would do anything at all with the file.
  bool IsWorthReporting() const {
    return Changes || ReadOnly || BackupIsTheFile || BackupOnly || ChangedSincePreview;
  }
};

// One row of a preview: a file whose bytes a real run would change, or at
// which it would stop.
struct PreviewedFile {
  Text Path;        // as the run shows it: its folder's path, the separator, its name
  Text FolderPath;  // its folder's path as the run shows it
  TextEncoding Encoding = TextEncoding::kCodePage936;
  std::uint64_t Replaced = 0;
  // The bytes would change with nothing replaced: only line breaks (CR LF
  // after every line, the last one included) are rewritten.
  bool OnlyLineBreaks = false;
  bool ReadOnly = false;
  bool BackupIsTheFile = false;  // see PreviewFinding
  bool BackupOnly = false;       // see PreviewFinding
  FileStamp Stamp;               // as the preview read it
  // Its first changes in order, where the preview keeps them; all of them
  // when AllChangesKept, else FindChangesAgain finds the rest.
  std::vector<LineChange> KeptChanges = {};
  bool AllChangesKept = false;
};

// What a report makes of a file on the worker that previews it, from its
// changes as they are found, for the run to hand back in the file's turn.
// What it holds is taken from the run's share of ChangeBounds::RunBytes as
// it grows, and given back when it goes.
class PreparedFile : public ChangeSink {
 public:
  explicit PreparedFile(std::atomic<std::size_t>* run_bytes_left)
      : run_bytes_left_(run_bytes_left) {}
  ~PreparedFile() override {
    if (run_bytes_left_ != nullptr) *run_bytes_left_ += taken_;
  }
  PreparedFile(const PreparedFile&) = delete;
  PreparedFile& operator=(const PreparedFile&) = delete;

  // Once the file is done, on the same worker, with its row, for a file
  // worth reporting (a file that is not is dropped unfinished). The row
  // keeps no changes: they were told here.
  virtual void Finish(PreviewedFile file) = 0;

  // What it has taken of the run's share.
  std::size_t Bytes() const { return taken_; }

 protected:
  // Takes `bytes` more of the run's share; false, taking nothing, when they
  // are not left.
  bool Take(std::size_t bytes) {
    if (!TakeRunBytes(run_bytes_left_, bytes)) return false;
    taken_ += bytes;
    return true;
  }
  // Takes over what `other`, of the same run, has taken: what it holds is
  // now held here.
  void TakeOver(PreparedFile& other) {
    taken_ += other.taken_;
    other.taken_ = 0;
  }

 private:
  std::atomic<std::size_t>* const run_bytes_left_;  // null: a share without end
  std::size_t taken_ = 0;
};

// Told of each previewed file, in the run's order, one at a time, on one of
// the run's own threads.
class PreviewReport {
 public:
  virtual ~PreviewReport() = default;
  virtual void OnPreviewed(PreviewedFile file) = 0;
  // A report that prints spends its time making text of each file: with
  // Prepares(), each worker hands the changes of the file it previews to
  // what Prepare returns, as it finds them, in any order and at the same
  // time as the others, and the thread that takes files in order only hands
  // the results on (OnPrepared). Prepare may return null (a file it would
  // rather be told of in turn): then OnPreviewed follows as ever.
  virtual bool Prepares() const { return false; }
  virtual std::unique_ptr<PreparedFile> Prepare(
      std::atomic<std::size_t>* /*run_bytes_left*/) const {
    return nullptr;
  }
  // In the file's turn, for what Prepare returned and was finished.
  virtual void OnPrepared(PreparedFile& /*prepared*/) {}
  // Whether the changes told stay with the report (a list the window keeps),
  // rather than going once told (printed): then what they took of
  // ChangeBounds::RunBytes is given back for later files.
  virtual bool KeepsChanges() const { return true; }
};

// Keeps every row, for a caller that reads them once the preview has ended.
class PreviewList final : public PreviewReport {
 public:
  void OnPreviewed(PreviewedFile file) override { Files.push_back(std::move(file)); }
  std::vector<PreviewedFile> Files;
};

}  // namespace quillane
