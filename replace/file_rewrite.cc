#include "replace/file_rewrite.h"

#include <memory>
#include <optional>

#include "platform/env.h"
#include "replace/line_model.h"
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
  ChangedContentWriter(Env& env, TextView path, const FileStamp& stamp, TextView old_bytes)
      : env_(env), path_(path), stamp_(stamp), old_bytes_(old_bytes) {}

  // `new_bytes` replace the old bytes [old_begin, old_end).
  void Write(TextView new_bytes, std::size_t old_begin, std::size_t old_end) {
    if (!replacement_) {
      if (new_bytes == old_bytes_.substr(old_begin, old_end - old_begin)) return;
      replacement_ = env_.BeginReplacement(path_, stamp_, ReplacementRole::kNewVersion);
      replacement_->Append(old_bytes_.substr(0, old_begin));
    }
    replacement_->Append(new_bytes);
  }

  // The new contents, or null when they equal the old bytes.
  std::unique_ptr<FileReplacement> TakeReplacement() { return std::move(replacement_); }

 private:
  Env& env_;
  TextView path_;
  const FileStamp& stamp_;
  TextView old_bytes_;
  std::unique_ptr<FileReplacement> replacement_;
};

std::unique_ptr<FileReplacement> WriteBackup(Env& env, TextView backup_path, const FileStamp& stamp,
                                             TextView old_bytes) {
  std::unique_ptr<FileReplacement> backup =
      env.BeginReplacement(backup_path, stamp, ReplacementRole::kBackup);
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

// The whole file; the reading keeps the file's stamp.
Text ReadAll(FileSource& source) {
  Text bytes;
  std::size_t filled = 0;
  for (;;) {
    if (bytes.size() - filled < kChunkSize) bytes.resize(filled + kChunkSize);
    std::size_t got = source.Read(bytes.data() + filled, bytes.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Text BackupPathFor(TextView path) {
  Text backup(path);
  backup.append(kBackupSuffix);
  return backup;
}

std::uint64_t RewriteFile(RunContext& run, TextView path) {
  Env& env = run.env();
  const RewriteOptions& options = run.options();
  std::unique_ptr<FileSource> source = env.OpenSource(path);
  if (!source) return 0;
  const FileStamp stamp = source->Stamp();
  const Text old_bytes = ReadAll(*source);
  if (old_bytes.find('\0') != Text::npos) return 0;

  CaseBlindFinder finder(options.SearchText);
  LineReplacer replacer(options.SearchText, options.ReplaceText, options.Flags);
  ChangedContentWriter writer(env, path, stamp, old_bytes);
  std::uint64_t replaced = 0;
  bool found = false;
  Text chunk;
  std::size_t chunk_old_begin = 0;
  LineReader reader(old_bytes);
  for (TextView line; reader.Next(line);) {
    if (!found) found = finder.IsIn(line);
    replaced += replacer.AppendReplaced(line, chunk);
    chunk.append(kLineBreak);
    if (chunk.size() >= kChunkSize) {
      writer.Write(chunk, chunk_old_begin, reader.Consumed());
      chunk.clear();
      chunk_old_begin = reader.Consumed();
    }
  }
  writer.Write(chunk, chunk_old_begin, old_bytes.size());

  std::unique_ptr<FileReplacement> new_contents = writer.TakeReplacement();
  // A file that needs no new bytes is still one the run would have to
  // recreate: a read-only one stops the run all the same. (Starting a
  // replacement made this check already.)
  if (!new_contents) env.CheckReplaceable(path);
  // Closed before the backup joins the batch: if the file's last write fails,
  // no backup of an unchanged file is left behind.
  if (new_contents) new_contents->Close();
  ReplacementBatch& batch = run.batch();
  if (options.KeepBackup && found) {
    Text backup_path = BackupPathFor(path);
    batch.Add(WriteBackup(env, backup_path, stamp, old_bytes), backup_path);
  }
  // Closed before the new version joins the batch, which may commit it at
  // once: on Windows a file still open for reading cannot be replaced.
  source.reset();
  if (new_contents) batch.Add(std::move(new_contents), path);
  return replaced;
}

}  // namespace quillane
