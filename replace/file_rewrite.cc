#include "replace/file_rewrite.h"

#include <memory>
#include <optional>

#include "platform/env.h"
#include "replace/line_model.h"
#include "replace/run_records.h"
#include "replace/text_search.h"

namespace quillane {
namespace {

// Bytes gathered before they are handed to the file, so that short lines do
// not each cost a call.
constexpr std::size_t kChunkSize = 1 << 20;

// Writes the new contents of a file, but only once they are known to differ
// from the old bytes: until then nothing is created.
class ChangedContentWriter {
 public:
  ChangedContentWriter(Env& env, TextView path, TextView old_bytes)
      : env_(env), path_(path), old_bytes_(old_bytes) {}

  // `new_bytes` replace the old bytes [old_begin, old_end).
  void Write(TextView new_bytes, std::size_t old_begin, std::size_t old_end) {
    if (!replacement_) {
      if (new_bytes == old_bytes_.substr(old_begin, old_end - old_begin)) return;
      replacement_ = env_.BeginReplacement(path_);
      replacement_->Append(old_bytes_.substr(0, old_begin));
    }
    replacement_->Append(new_bytes);
  }

  // The new contents, or null when they equal the old bytes.
  std::unique_ptr<FileReplacement> TakeReplacement() { return std::move(replacement_); }

 private:
  Env& env_;
  TextView path_;
  TextView old_bytes_;
  std::unique_ptr<FileReplacement> replacement_;
};

std::unique_ptr<FileReplacement> WriteBackup(Env& env, TextView backup_path, TextView old_bytes) {
  std::unique_ptr<FileReplacement> backup = env.BeginReplacement(backup_path);
  if (IsWrittenForm(old_bytes)) {
    backup->Append(old_bytes);
  } else {
    Text chunk;
    LineReader reader(old_bytes);
    for (TextView line; reader.Next(line);) {
      chunk.append(line);
      chunk.append(kLineBreak);
      if (chunk.size() >= kChunkSize) {
        backup->Append(chunk);
        chunk.clear();
      }
    }
    backup->Append(chunk);
  }
  return backup;
}

}  // namespace

Text BackupPathFor(TextView path) {
  Text backup(path);
  backup.append(kBackupSuffix);
  return backup;
}

void RewriteFile(TextView path, TextView search_text, TextView replace_text, bool case_sensitive,
                 bool keep_backup, bool whole_words) {
  ReplacementBatch batch(Env::Default());
  RewriteFile(path, search_text, replace_text, case_sensitive, keep_backup, whole_words, batch);
  batch.CommitAll();
}

void RewriteFile(TextView path, TextView search_text, TextView replace_text, bool case_sensitive,
                 bool keep_backup, bool whole_words, ReplacementBatch& batch) {
  Env& env = Env::Default();
  if (!env.IsExistingFile(path)) return;
  std::optional<Text> old_bytes = env.ReadWholeFile(path);
  if (!old_bytes || old_bytes->find('\0') != Text::npos) return;

  CaseBlindFinder finder(search_text);
  LineReplacer replacer(
      search_text, replace_text,
      {.ReplaceAll = true, .IgnoreCase = !case_sensitive, .WholeWords = whole_words});
  ChangedContentWriter writer(env, path, *old_bytes);
  bool found = false;
  Text chunk;
  std::size_t chunk_old_begin = 0;
  LineReader reader(*old_bytes);
  for (TextView line; reader.Next(line);) {
    if (!found) found = finder.IsIn(line);
    Tallies.ReplaceCount += replacer.AppendReplaced(line, chunk);
    chunk.append(kLineBreak);
    if (chunk.size() >= kChunkSize) {
      writer.Write(chunk, chunk_old_begin, reader.Consumed());
      chunk.clear();
      chunk_old_begin = reader.Consumed();
    }
  }
  writer.Write(chunk, chunk_old_begin, old_bytes->size());

  std::unique_ptr<FileReplacement> new_contents = writer.TakeReplacement();
  // A file that needs no new bytes is still one the run would have to
  // recreate: a read-only one stops the run all the same. (Starting a
  // replacement made this check already.)
  if (!new_contents) env.CheckReplaceable(path);
  // Closed before the backup joins the batch: if the file's last write fails,
  // no backup of an unchanged file is left behind.
  if (new_contents) new_contents->Close();
  if (keep_backup && found) {
    Text backup_path = BackupPathFor(path);
    batch.Add(WriteBackup(env, backup_path, *old_bytes), backup_path);
  }
  if (new_contents) batch.Add(std::move(new_contents), path);
}

}  // namespace quillane
