#include "replace/file_rewrite.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/env.h"
#include "replace/content_rewriter.h"
#include "replace/encoding_detector.h"
#include "replace/unicode_rules.h"

namespace quillane {
namespace {

// The read side of one rewrite: the file in chunks, and where the chunk in
// hand lies in it.
class ChunkReader {
 public:
  ChunkReader(FileSource& source, std::vector<char>& buffer, ReadSizes sizes)
      : source_(source), buffer_(buffer), sizes_(sizes) {
    if (buffer_.size() < sizes_.chunk + sizes_.copy) buffer_.resize(sizes_.chunk + sizes_.copy);
  }

  // The next chunk, empty at the end.
  TextView Next() {
    chunk_start_ += chunk_size_;
    chunk_size_ = source_.Read(buffer_.data(), sizes_.chunk);
    return TextView(buffer_.data(), chunk_size_);
  }

  // The encoding of the file whose first chunk is in hand. When that chunk
  // leaves it undecided (all ASCII so far), the file is read on through the
  // copy room until it is decided, and then the first chunk is read again
  // into `first`.
  FileEncoding DecideEncoding(TextView& first) {
    EncodingDetector detector;
    std::optional<FileEncoding> decided = detector.Feed(first);
    if (decided) return *decided;
    char* room = buffer_.data() + sizes_.chunk;
    bool read_ahead = false;
    while (!decided) {
      std::size_t got = source_.Read(room, sizes_.copy);
      if (got == 0) break;
      read_ahead = true;
      decided = detector.Feed(TextView(room, got));
    }
    FileEncoding encoding = decided ? *decided : detector.Finish();
    if (read_ahead) {
      Restart();
      first = Next();
    }
    return encoding;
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
    char* room = buffer_.data() + sizes_.chunk;
    while (size > 0) {
      std::size_t got =
          source_.Read(room, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizes_.copy)));
      if (got == 0) break;  // the file shrank: the commit will refuse it as changed
      if (out != nullptr) out->Append(TextView(room, got));
      size -= got;
    }
  }

  FileSource& source_;
  std::vector<char>& buffer_;
  const ReadSizes sizes_;
  std::uint64_t chunk_start_ = 0;
  std::size_t chunk_size_ = 0;
};

// Receives the bytes of a new version of the file (its own, or its backup),
// and creates that version only once they differ from the file's bytes. The
// rewriter's offsets count from the end of the byte order mark; the file's
// head is copied with the mark.
class ReplacementOnChangeSink final : public ContentSink {
 public:
  ReplacementOnChangeSink(Env& env, TextView path, ReplacementRole role, const FileStamp& stamp,
                          ChunkReader& reader, std::size_t mark_length)
      : env_(env),
        path_(path),
        role_(role),
        stamp_(stamp),
        reader_(reader),
        mark_length_(mark_length) {}

  void BeginAt(std::uint64_t old_offset) override {
    replacement_ = env_.BeginReplacement(path_, stamp_, role_);
    reader_.CopyHead(mark_length_ + old_offset, *replacement_);
  }
  void Append(TextView bytes) override { replacement_->Append(bytes); }

  // The new version, or null when its bytes equal the file's.
  std::unique_ptr<FileReplacement> Take() { return std::move(replacement_); }

 private:
  Env& env_;
  TextView path_;
  const ReplacementRole role_;
  const FileStamp& stamp_;
  ChunkReader& reader_;
  const std::size_t mark_length_;
  std::unique_ptr<FileReplacement> replacement_;
};

// Drops the byte order mark from the chunks as they come, however they cut it.
class MarkSkipper {
 public:
  explicit MarkSkipper(std::size_t mark_length) : left_(mark_length) {}
  TextView After(TextView chunk) {
    std::size_t skip = std::min(left_, chunk.size());
    left_ -= skip;
    return chunk.substr(skip);
  }

 private:
  std::size_t left_;
};

// One file, its encoding decided and its first chunk in hand.
struct FileInHand {
  Env& env;
  const RewriteOptions& options;
  const EncodedTexts& texts;
  TextView path;
  const FileSource& source;
  const FileStamp& stamp;
  ChunkReader& reader;
  FileEncoding encoding;
  TextView first_chunk;
};

// The backup of the file's old lines, in the written form. Where that form is
// the file's bytes already (CR LF lines, the last one ended), the backup is
// the file itself under a second name if the host allows, else a copy.
template <typename Rules>
std::unique_ptr<FileReplacement> BackUp(FileInHand& file, TextView backup_path) {
  Env& env = file.env;
  const std::size_t mark_length = BomLength(file.encoding);
  ChunkReader& reader = file.reader;
  ReplacementOnChangeSink sink(env, backup_path, ReplacementRole::kBackup, file.stamp, reader,
                               mark_length);
  BasicContentRewriter<Rules> old_lines(file.texts.Search, file.texts.Replace, file.options.Flags,
                                        ContentPurpose::kBackup,
                                        PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  MarkSkipper skipper(mark_length);
  reader.Restart();
  for (TextView chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
    old_lines.Feed(skipper.After(chunk));
  }
  old_lines.Finish();
  std::unique_ptr<FileReplacement> backup = sink.Take();
  if (!backup) backup = env.BeginBackupAsSecondName(backup_path, file.path, file.source);
  if (!backup) {
    backup = env.BeginReplacement(backup_path, file.stamp, ReplacementRole::kBackup);
    reader.Restart();
    for (TextView chunk = reader.Next(); !chunk.empty(); chunk = reader.Next()) {
      backup->Append(chunk);
    }
  }
  backup->Close();
  return backup;
}

template <typename Rules>
RewrittenFile RewriteIn(FileInHand& file) {
  Env& env = file.env;
  const RewriteOptions& options = file.options;
  const std::size_t mark_length = BomLength(file.encoding);
  ChunkReader& reader = file.reader;

  ReplacementOnChangeSink sink(env, file.path, ReplacementRole::kNewVersion, file.stamp, reader,
                               mark_length);
  BasicContentRewriter<Rules> rewriter(file.texts.Search, file.texts.Replace, options.Flags,
                                       ContentPurpose::kNewVersion,
                                       PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  MarkSkipper skipper(mark_length);
  for (TextView chunk = file.first_chunk; !chunk.empty(); chunk = reader.Next()) {
    // Not text: what was written is dropped.
    if (!rewriter.Feed(skipper.After(chunk))) return {};
  }
  rewriter.Finish();
  const ContentOutcome& outcome = rewriter.Outcome();

  RewrittenFile rewritten;
  rewritten.Replaced = outcome.replaced;
  std::unique_ptr<FileReplacement> new_version = sink.Take();
  // A file that needs no new bytes is still one the run would have to
  // recreate: a read-only one stops the run all the same. (Starting a
  // replacement made this check already.)
  if (!new_version) env.CheckReplaceable(file.path);
  // Closed before the backup is written: if the file's last write fails, no
  // backup of an unchanged file is left behind.
  if (new_version) new_version->Close();
  if (options.KeepBackup && outcome.found) {
    Text backup_path = BackupPathFor(file.path);
    std::unique_ptr<FileReplacement> backup = BackUp<Rules>(file, backup_path);
    rewritten.Waiting.emplace_back(std::move(backup), std::move(backup_path));
  }
  if (new_version) rewritten.Waiting.emplace_back(std::move(new_version), Text(file.path));
  return rewritten;
}

}  // namespace

Text BackupPathFor(TextView path) {
  Text backup(path);
  backup.append(kBackupSuffix);
  return backup;
}

RewrittenFile RewriteFile(const RunContext& run, TextView path, std::vector<char>& buffer,
                          ReadSizes sizes) {
  Env& env = run.env();
  const RewriteOptions& options = run.options();
  std::unique_ptr<FileSource> source = env.OpenSource(path);
  if (!source) return {};
  const FileStamp stamp = source->Stamp();
  ChunkReader reader(*source, buffer, sizes);
  TextView first_chunk = reader.Next();
  const FileEncoding encoding = reader.DecideEncoding(first_chunk);
  const EncodedTexts* texts = options.TextsFor(encoding.text);
  // The encoding cannot hold a text: it is found nowhere and changes nothing.
  if (texts == nullptr) return {};

  FileInHand file{env, options, *texts, path, *source, stamp, reader, encoding, first_chunk};
  RewrittenFile rewritten;
  switch (encoding.text) {
    case TextEncoding::kCodePage936:
      rewritten = RewriteIn<CodePage936Rules>(file);
      break;
    case TextEncoding::kUtf8:
      rewritten = RewriteIn<Utf8Rules>(file);
      break;
    case TextEncoding::kUtf16Le:
      rewritten = RewriteIn<Utf16LeRules>(file);
      break;
    case TextEncoding::kUtf16Be:
      rewritten = RewriteIn<Utf16BeRules>(file);
      break;
  }
  // The old version goes with its new one where it may, so that freeing it
  // happens once the new one is in place, and off the commit's path.
  if (!rewritten.Waiting.empty() && source->MayStayOpenDuringReplacement()) {
    rewritten.OldVersion = std::move(source);
  }
  return rewritten;
}

}  // namespace quillane
