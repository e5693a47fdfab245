#include "replace/file_rewrite.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/code_page.h"
#include "platform/entry_rules.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "replace/change_recorder.h"
#include "replace/content_rewriter.h"
#include "replace/encoding_detector.h"
#include "replace/line_pattern.h"
#include "replace/line_stream.h"
#include "replace/literal_line_matcher.h"
#include "replace/match_choice.h"
#include "replace/pattern_line_matcher.h"
#include "replace/undo_keeper.h"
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

  // The file read again from its start: its first chunk.
  TextView FromTheStart() {
    source_.Rewind();
    chunk_start_ = chunk_size_ = 0;
    return Next();
  }

  // Hands `take` every chunk from `first` (the chunk in hand) on, in order,
  // until it returns false or the file ends; returns whether the file ended.
  template <typename Take>
  bool ForEachChunkFrom(TextView first, Take take) {
    for (TextView chunk = first; !chunk.empty(); chunk = Next()) {
      if (!take(chunk)) return false;
    }
    return true;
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
    if (read_ahead) first = FromTheStart();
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
  ReplacementOnChangeSink(Folder& folder, TextView name, ReplacementRole role,
                          const FileSource& original, ChunkReader& reader, std::size_t mark_length)
      : folder_(folder),
        name_(name),
        role_(role),
        original_(original),
        reader_(reader),
        mark_length_(mark_length) {}

  void BeginAt(std::uint64_t old_offset) override {
    replacement_ = folder_.BeginReplacement(name_, original_, role_);
    reader_.CopyHead(mark_length_ + old_offset, *replacement_);
  }
  void Append(TextView bytes) override { replacement_->Append(bytes); }

  // The new version, or null when its bytes equal the file's.
  std::unique_ptr<FileReplacement> Take() { return std::move(replacement_); }

 private:
  Folder& folder_;
  TextView name_;
  const ReplacementRole role_;
  const FileSource& original_;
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

// Feeds `rewriter` the file's text from `first` on, without its byte order
// mark, and finishes it. False, the rest left unread, once the rewriter finds
// the bytes are no text.
template <typename Rewriter>
bool FeedText(ChunkReader& reader, TextView first, std::size_t mark_length, Rewriter& rewriter) {
  MarkSkipper skipper(mark_length);
  if (!reader.ForEachChunkFrom(
          first, [&](TextView chunk) { return rewriter.Feed(skipper.After(chunk)); })) {
    return false;
  }
  rewriter.Finish();
  return true;
}

// One file, its encoding decided and its first chunk in hand.
struct OpenFile {
  Folder& folder;
  const FolderListing* listing;  // null where the scan handed none over
  const RewriteOptions& options;
  const EncodedTexts& texts;
  TextView name;
  const FileSource& source;
  ChunkReader& reader;
  FileEncoding encoding;
  TextView first_chunk;
  const MatchChoice* choice;  // null: every match
  ChangeSink* changes;        // null: none recorded
};

// The backup of the file's old lines, in the written form. Where that form is
// the file's bytes already (CR LF lines, the last one ended) and the file
// gets `file_is_replaced`, the backup is the old file under a second name if
// the host allows, else a copy.
template <typename Rules>
std::unique_ptr<FileReplacement> BackUp(OpenFile& file, TextView backup_name,
                                        bool file_is_replaced) {
  Folder& folder = file.folder;
  const std::size_t mark_length = BomLength(file.encoding);
  ChunkReader& reader = file.reader;
  ReplacementOnChangeSink sink(folder, backup_name, ReplacementRole::kBackup, file.source, reader,
                               mark_length);
  BasicContentRewriter<Rules> old_lines(file.texts.Search, file.texts.Replace, file.options.Flags,
                                        ContentPurpose::kBackup,
                                        PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  // The file held text when it was rewritten; should another program have
  // written a NUL since, the commit refuses the file as changed.
  FeedText(reader, reader.FromTheStart(), mark_length, old_lines);
  std::unique_ptr<FileReplacement> backup = sink.Take();
  // A second name of a file that keeps its bytes would be the live file:
  // whatever wrote to it later would write to the backup too.
  if (!backup && file_is_replaced) {
    backup = folder.BeginSecondName(backup_name, file.name, file.source);
  }
  if (!backup) {
    backup = folder.BeginReplacement(backup_name, file.source, ReplacementRole::kBackup);
    if (!backup->ShareBytesOf(file.source)) {
      reader.ForEachChunkFrom(reader.FromTheStart(), [&](TextView chunk) {
        backup->Append(chunk);
        return true;
      });
    }
  }
  backup->Close();
  return backup;
}

template <typename Rules, typename Matcher>
RewrittenFile RewriteIn(OpenFile& file, Matcher& matcher) {
  const RewriteOptions& options = file.options;
  const std::size_t mark_length = BomLength(file.encoding);
  ChunkReader& reader = file.reader;

  ReplacementOnChangeSink sink(file.folder, file.name, ReplacementRole::kNewVersion, file.source,
                               reader, mark_length);
  LineStream<Rules, Matcher> rewriter(matcher, PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  // Not text: what was written is dropped.
  if (!FeedText(reader, file.first_chunk, mark_length, rewriter)) return {};
  const ContentOutcome& outcome = rewriter.Outcome();

  RewrittenFile rewritten;
  rewritten.Replaced = outcome.replaced;
  std::unique_ptr<FileReplacement> new_version = sink.Take();
  // A file that needs no new bytes is still one the run would have to
  // recreate: a read-only one stops the run all the same. (Starting a
  // replacement made this check already.)
  if (!new_version) file.folder.CheckReplaceable(file.name);
  // Closed before the backup is written: if the file's last write fails, no
  // backup of an unchanged file is left behind.
  if (new_version) new_version->Close();
  if (options.KeepBackup && outcome.found) {
    const Text backup_name = BackupPathFor(file.name);
    rewritten.Waiting.push_back(BackUp<Rules>(file, backup_name, new_version != nullptr));
  }
  if (new_version) rewritten.Waiting.push_back(std::move(new_version));
  return rewritten;
}

// A preview's sink: the rewriter's output is only looked at, never kept.
class ChangeOnlySink final : public ContentSink {
 public:
  void BeginAt(std::uint64_t) override {}
  void Append(TextView) override {}
};

// Whether `check` (a check a real run makes before it creates anything, made
// here without creating anything) lets a real run go on.
template <typename Check>
bool MayReplace(Check check) {
  try {
    check();
  } catch (const FileError& error) {
    if (error.kind() != FileErrorKind::kCannotCreate) throw;
    return false;
  }
  return true;
}

// What RewriteIn would do to the file, found by the same rewrite of its lines
// with nothing written: no new version, no backup, no temporary.
template <typename Rules, typename Matcher>
RewrittenFile PreviewIn(OpenFile& file, Matcher& matcher) {
  const RewriteOptions& options = file.options;
  ChangeOnlySink sink;
  LineStream<Rules, Matcher> rewriter(matcher, PrefixHandling::kOutcomeOnly, sink);
  if (!FeedText(file.reader, file.first_chunk, BomLength(file.encoding), rewriter)) return {};
  const ContentOutcome& outcome = rewriter.Outcome();
  RewrittenFile previewed;
  previewed.Replaced = outcome.replaced;
  previewed.Preview.Encoding = file.encoding.text;
  previewed.Preview.Changes = !outcome.unchanged;
  // RewriteIn checks the file whether or not it changes, and its backup when
  // one is due, and creates what it writes beside the file; the first refusal
  // would stop a real run.
  const bool backup_due = options.KeepBackup && outcome.found;
  previewed.Preview.BackupOnly = options.KeptChanges && backup_due && outcome.unchanged;
  // The file itself is checked as it was opened, as BeginReplacement checks
  // a changing file; for one that keeps its bytes a real run looks at the
  // entry again, which is the same file unless another program replaced it
  // in between. Its backup's name is looked up only if the folder's listing
  // may have held it: unless another program made it since, nothing stands
  // there.
  Folder& folder = file.folder;
  const FolderListing* listing = file.listing;
  auto backup_may_be_replaced = [&] {
    const Text backup = BackupPathFor(file.name);
    // A name the listing did not hold is free, unless it is longer than
    // some file systems hold; the folder then says whether its does.
    if (listing != nullptr && !listing->MayHold(backup) &&
        backup.size() <= kNameBytesEveryFileSystemHolds) {
      return true;
    }
    return MayReplace([&] { folder.CheckReplaceable(backup); });
  };
  const bool may_create =
      listing != nullptr ? listing->MayCreateEntries() : folder.MayCreateEntries();
  previewed.Preview.ReadOnly =
      !MayReplace([&] { folder.CheckReplaceable(file.name, &file.source); }) ||
      (backup_due && !backup_may_be_replaced()) ||
      ((backup_due || !outcome.unchanged) && !may_create);
  return previewed;
}

template <typename Rules, typename Matcher>
RewrittenFile RewriteOrPreviewEach(OpenFile& file, Matcher& matcher) {
  return file.options.Preview ? PreviewIn<Rules>(file, matcher) : RewriteIn<Rules>(file, matcher);
}

// The matches chosen, and in a preview what they change, around `matcher`.
template <typename Rules, typename Matcher>
RewrittenFile RewriteOrPreviewWith(OpenFile& file, Matcher& matcher) {
  if (file.changes != nullptr && file.options.Preview) {
    const std::size_t line_bytes =
        file.options.KeptChanges ? file.options.KeptChanges->LineBytes : ChangeBounds().LineBytes;
    ChangeRecorder<Rules, Matcher> recorder(matcher, *file.changes, line_bytes);
    return RewriteOrPreviewEach<Rules>(file, recorder);
  }
  if (file.choice != nullptr && !file.choice->ChoosesAll()) {
    ChosenMatches<Matcher> chosen(matcher, *file.choice);
    return RewriteOrPreviewEach<Rules>(file, chosen);
  }
  return RewriteOrPreviewEach<Rules>(file, matcher);
}

template <typename Rules>
RewrittenFile RewriteOrPreview(OpenFile& file) {
  const RewriteOptions& options = file.options;
  if (options.Pattern) {
    const EncodedTexts& texts = file.texts;
    PatternLineMatcher<Rules> matcher(*options.Pattern, texts.ReplacePieces,
                                      options.PatternLineLimit,
                                      texts.ShapedPieces.empty() ? nullptr : &texts.ShapedPieces);
    try {
      return RewriteOrPreviewWith<Rules>(file, matcher);
    } catch (const PatternLimitError& error) {
      // What was written of the new version is dropped with it.
      const Text path = file.folder.PathOf(file.name);
      throw FileError(FileErrorKind::kPatternFailed, path, error.reason(), TextFromUtf8(path));
    }
  }
  const EncodedTexts& texts = file.texts;
  LiteralLineMatcher<Rules> matcher(texts.Search, texts.Replace, options.Flags,
                                    LiteralRole::kReplace,
                                    texts.ShapedReplace.empty() ? nullptr : &texts.ShapedReplace);
  return RewriteOrPreviewWith<Rules>(file, matcher);
}

}  // namespace

Text BackupPathFor(TextView path) {
  Text backup(path);
  backup.append(kBackupSuffix);
  return backup;
}

RewrittenFile RewriteFile(const RewriteOptions& options, Folder& folder, TextView name,
                          std::vector<char>& buffer, ReadSizes sizes, UndoKeeper* keeper,
                          const FolderListing* listing, const PlannedFile* planned,
                          ChangeSink* changes) {
  std::unique_ptr<FileSource> source = folder.OpenSource(name);
  if (planned != nullptr && (!source || !source->Stamp().IsSameVersion(planned->Stamp))) {
    RewrittenFile left;
    left.Preview.ChangedSincePreview = true;
    return left;
  }
  if (!source) return {};
  // A backup that is the file under a second name (a run stopped between
  // the backup's rename and the file's) is parted from it before anything
  // else is done with the file; a preview lists such a pair.
  bool backup_is_the_file =
      source->Stamp().Names > 1 && folder.AreOneFile(name, BackupPathFor(name));
  if (backup_is_the_file && !options.Preview) {
    source.reset();
    folder.SplitSecondName(name, BackupPathFor(name));
    backup_is_the_file = false;
    source = folder.OpenSource(name);
    if (!source) return {};
  }
  ChunkReader reader(*source, buffer, sizes);
  TextView first_chunk = reader.Next();
  const FileEncoding encoding = reader.DecideEncoding(first_chunk);
  const EncodedTexts* texts = options.TextsFor(encoding.text);
  RewrittenFile rewritten;
  rewritten.Preview.BackupIsTheFile = backup_is_the_file;
  // The encoding cannot hold a text: it is found nowhere and changes nothing.
  if (texts == nullptr) return rewritten;

  std::optional<BoundedChangeList> kept;
  if (changes == nullptr && options.Preview && options.KeptChanges) {
    changes = &kept.emplace(*options.KeptChanges, options.KeptChangeBytesLeft);
  }
  if (changes != nullptr) changes->OnFile(encoding.text, source->Stamp().Size);
  OpenFile file{
      folder,  listing, options,  *texts,      name,
      *source, reader,  encoding, first_chunk, planned != nullptr ? &planned->Matches : nullptr,
      changes};
  switch (encoding.text) {
    case TextEncoding::kCodePage936:
      rewritten = RewriteOrPreview<CodePage936Rules>(file);
      break;
    case TextEncoding::kUtf8:
      rewritten = RewriteOrPreview<Utf8Rules>(file);
      break;
    case TextEncoding::kUtf16Le:
      rewritten = RewriteOrPreview<Utf16LeRules>(file);
      break;
    case TextEncoding::kUtf16Be:
      rewritten = RewriteOrPreview<Utf16BeRules>(file);
      break;
  }
  if (keeper != nullptr && !rewritten.Waiting.empty()) {
    keeper->Keep(folder, name, *source, rewritten);
  }
  rewritten.Preview.BackupIsTheFile = backup_is_the_file;
  rewritten.Preview.Stamp = source->Stamp();
  if (kept) {
    rewritten.Preview.KeptChanges = std::move(kept->Changes);
    rewritten.Preview.AllChangesKept = kept->AllKept;
  }
  // The old version goes with its new one where it may, so that freeing it
  // happens once the new one is in place, and off the commit's path.
  if (!rewritten.Waiting.empty() && source->MayStayOpenDuringReplacement()) {
    rewritten.OldVersion = std::move(source);
  }
  return rewritten;
}

bool FindChangesAgain(Env& env, const RewriteOptions& options, TextView folder_path, TextView name,
                      const FileStamp& stamp, ChangeSink& changes, std::size_t line_bytes,
                      std::vector<char>& buffer) {
  std::shared_ptr<Folder> folder = env.OpenFolder(folder_path);
  if (!folder) return false;
  RewriteOptions preview = options;
  preview.Preview = true;
  preview.KeptChanges = ChangeBounds{.LineBytes = line_bytes};
  const PlannedFile planned{.Stamp = stamp, .Matches = {}};
  return !RewriteFile(preview, *folder, name, buffer, {}, nullptr, nullptr, &planned, &changes)
              .Preview.ChangedSincePreview;
}

bool IsPreviewedVersion(Env& env, TextView folder_path, TextView name, const FileStamp& stamp) {
  std::shared_ptr<Folder> folder = env.OpenFolder(folder_path);
  if (!folder) return false;
  const std::optional<FileStamp> now = folder->StampOf(name);
  return now && now->IsSameVersion(stamp);
}

}  // namespace quillane
