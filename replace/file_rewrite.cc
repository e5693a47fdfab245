#include "replace/file_rewrite.h"

#include <algorithm>
#include <memory>

#include "platform/env.h"
#include "replace/content_rewriter.h"

namespace quillane {
namespace {

// A file is read in pieces of this size, so that no file is ever held whole.
constexpr std::size_t kChunkSize = 1 << 20;
// Room, after the chunk, for copying a new version's unchanged head.
constexpr std::size_t kCopySize = 1 << 18;

// The read side of one rewrite: the file in chunks, and where the chunk in
// hand lies in it.
class ChunkReader {
 public:
  ChunkReader(FileSource& source, std::vector<char>& buffer) : source_(source), buffer_(buffer) {
    if (buffer_.size() < kChunkSize + kCopySize) buffer_.resize(kChunkSize + kCopySize);
  }

  // The next chunk, empty at the end.
  TextView Next() {
    chunk_start_ += chunk_size_;
    chunk_size_ = source_.Read(buffer_.data(), kChunkSize);
    return TextView(buffer_.data(), chunk_size_);
  }

  // Appends the file's bytes [0, end) to `out`. `end` lies at or before the
  // end of the chunk in hand, which stays in hand.
  void CopyHead(std::uint64_t end, FileReplacement& out) {
    std::uint64_t from_file = std::min(end, chunk_start_);
    if (from_file > 0) {
      // Only a change found past the first chunk gets here: the head is read
      // again, and so is the rest up to where reading had come.
      source_.Rewind();
      CopyFromFile(from_file, &out);
      CopyFromFile(chunk_start_ + chunk_size_ - from_file, nullptr);
    }
    if (end > chunk_start_) {
      out.Append(TextView(buffer_.data(), static_cast<std::size_t>(end - chunk_start_)));
    }
  }

  void Restart() {
    source_.Rewind();
    chunk_start_ = chunk_size_ = 0;
  }

 private:
  // Reads `size` bytes through the copy room, appending them to `out` if given.
  void CopyFromFile(std::uint64_t size, FileReplacement* out) {
    char* room = buffer_.data() + kChunkSize;
    while (size > 0) {
      std::size_t got =
          source_.Read(room, static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopySize)));
      if (got == 0) break;  // the file shrank: the commit will refuse it as changed
      if (out != nullptr) out->Append(TextView(room, got));
      size -= got;
    }
  }

  FileSource& source_;
  std::vector<char>& buffer_;
  std::uint64_t chunk_start_ = 0;
  std::size_t chunk_size_ = 0;
};

// Receives the file's new bytes, and creates its new version only once they
// differ from the old ones.
class NewVersionSink final : public ContentSink {
 public:
  NewVersionSink(Env& env, TextView path, const FileStamp& stamp, ChunkReader& reader)
      : env_(env), path_(path), stamp_(stamp), reader_(reader) {}

  void BeginAt(std::uint64_t old_offset) override {
    replacement_ = env_.BeginReplacement(path_, stamp_, ReplacementRole::kNewVersion);
    reader_.CopyHead(old_offset, *replacement_);
  }
  void Append(TextView bytes) override { replacement_->Append(bytes); }

  // The new version, or null when the new bytes equal the old ones.
  std::unique_ptr<FileReplacement> Take() { return std::move(replacement_); }

 private:
  Env& env_;
  TextView path_;
  const FileStamp& stamp_;
  ChunkReader& reader_;
  std::unique_ptr<FileReplacement> replacement_;
};

class ReplacementSink final : public ContentSink {
 public:
  explicit ReplacementSink(FileReplacement& out) : out_(out) {}
  void BeginAt(std::uint64_t) override {}
  void Append(TextView bytes) override { out_.Append(bytes); }

 private:
  FileReplacement& out_;
};

}  // namespace

Text BackupPathFor(TextView path) {
  Text backup(path);
  backup.append(kBackupSuffix);
  return backup;
}

RewrittenFile RewriteFile(const RunContext& run, TextView path, std::vector<char>& buffer) {
  Env& env = run.env();
  const RewriteOptions& options = run.options();
  std::unique_ptr<FileSource> source = env.OpenSource(path);
  if (!source) return {};
  const FileStamp stamp = source->Stamp();
  ChunkReader reader(*source, buffer);

  NewVersionSink sink(env, path, stamp, reader);
  ContentRewriter rewriter(options.SearchText, options.ReplaceText, options.Flags,
                           ContentPurpose::kNewVersion,
                           PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  for (TextView chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
    if (!rewriter.Feed(chunk)) return {};  // not text: what was written is dropped
  }
  rewriter.Finish();
  const ContentOutcome& outcome = rewriter.Outcome();

  RewrittenFile rewritten;
  rewritten.Replaced = outcome.replaced;
  std::unique_ptr<FileReplacement> new_version = sink.Take();
  // A file that needs no new bytes is still one the run would have to
  // recreate: a read-only one stops the run all the same. (Starting a
  // replacement made this check already.)
  if (!new_version) env.CheckReplaceable(path);
  // Closed before the backup is written: if the file's last write fails, no
  // backup of an unchanged file is left behind.
  if (new_version) new_version->Close();
  if (options.KeepBackup && outcome.found) {
    Text backup_path = BackupPathFor(path);
    std::unique_ptr<FileReplacement> backup =
        env.BeginReplacement(backup_path, stamp, ReplacementRole::kBackup);
    ReplacementSink backup_sink(*backup);
    ContentRewriter old_lines(options.SearchText, options.ReplaceText, options.Flags,
                              ContentPurpose::kBackup, PrefixHandling::kWriteEverything,
                              backup_sink);
    reader.Restart();
    for (TextView chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
      old_lines.Feed(chunk);
    }
    old_lines.Finish();
    backup->Close();
    rewritten.Waiting.emplace_back(std::move(backup), std::move(backup_path));
  }
  if (new_version) rewritten.Waiting.emplace_back(std::move(new_version), Text(path));
  return rewritten;
}

}  // namespace quillane
