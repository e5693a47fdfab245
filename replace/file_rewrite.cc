#include "replace/file_rewrite.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/code_page.h"
#include "platform/entry_rules.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/sync.h"
#include "replace/change_recorder.h"
#include "replace/content_rewriter.h"
#include "replace/encoding_detector.h"
#include "replace/line_pattern.h"
#include "replace/line_stream.h"
#include "replace/literal_line_matcher.h"
#include "replace/match_choice.h"
#include "replace/pattern_line_matcher.h"
#include "replace/piece_reader.h"
#include "replace/piece_set.h"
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

  std::vector<char>& Buffer() { return buffer_; }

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
  FileSource& source;
  ChunkReader& reader;
  FileEncoding encoding;
  TextView first_chunk;
  const MatchChoice* choice;  // null: every match
  ChangeSink* changes;        // null: none recorded
  const PieceSplit* split;    // null: read in one go
  ReadSizes sizes;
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
RewrittenFile FindingOf(OpenFile& file, const ContentOutcome& outcome);

template <typename Rules, typename Matcher>
RewrittenFile PreviewIn(OpenFile& file, Matcher& matcher) {
  ChangeOnlySink sink;
  LineStream<Rules, Matcher> rewriter(matcher, PrefixHandling::kOutcomeOnly, sink);
  if (!FeedText(file.reader, file.first_chunk, BomLength(file.encoding), rewriter)) return {};
  return FindingOf(file, rewriter.Outcome());
}

// What a real run would do to the file, from what its lines' rewrite found.
RewrittenFile FindingOf(OpenFile& file, const ContentOutcome& outcome) {
  const RewriteOptions& options = file.options;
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

// Hands `use` the run's line matcher for the file: its pattern's, or its
// search text's.
template <typename Rules, typename Use>
auto WithMatcher(const OpenFile& file, Use use) {
  const RewriteOptions& options = file.options;
  const EncodedTexts& texts = file.texts;
  if (options.Pattern) {
    PatternLineMatcher<Rules> matcher(*options.Pattern, texts.ReplacePieces,
                                      options.PatternLineLimit,
                                      texts.ShapedPieces.empty() ? nullptr : &texts.ShapedPieces);
    try {
      return use(matcher);
    } catch (const PatternLimitError& error) {
      // What was written of the new version is dropped with it.
      const Text path = file.folder.PathOf(file.name);
      throw FileError(FileErrorKind::kPatternFailed, path, error.reason(), TextFromUtf8(path));
    }
  }
  LiteralLineMatcher<Rules> matcher(texts.Search, texts.Replace, options.Flags,
                                    LiteralRole::kReplace,
                                    texts.ShapedReplace.empty() ? nullptr : &texts.ShapedReplace);
  return use(matcher);
}

// Feeds `matcher` the bytes of one piece of a file, as LineStream would
// the file's, and finishes it: the piece ends after an LF (or at the file's
// end), so a piece's Finish adds only what the file's would.
template <typename Rules, typename Matcher>
ContentOutcome FeedPiece(PieceReader<Rules>& reader, Matcher& matcher) {
  reader.Again();
  ChangeOnlySink sink;
  LineStream<Rules, Matcher> stream(matcher, PrefixHandling::kOutcomeOnly, sink);
  for (TextView bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    if (!stream.Feed(bytes)) return stream.Outcome();
  }
  stream.Finish();
  return stream.Outcome();
}

// The line breaks in a piece, as the line model counts them (a CR LF cut
// by two reads is one).
template <typename Rules>
std::uint64_t CountPieceBreaks(PieceReader<Rules>& reader) {
  constexpr std::size_t kUnit = Rules::kUnitSize;
  const Rules rules;
  reader.Again();
  std::uint64_t breaks = 0;
  bool cr_before = false;
  for (TextView bytes = reader.Next(); !bytes.empty(); bytes = reader.Next()) {
    breaks += CountBreaks(rules, bytes.data(), bytes.size());
    if (cr_before && bytes.size() >= kUnit && rules.IsLf(bytes.data())) --breaks;
    cr_before = bytes.size() >= kUnit && rules.IsCr(bytes.data() + bytes.size() - kUnit);
  }
  return breaks;
}

// Counts the changes of a piece, wanting every one.
class CountingSink final : public ChangeSink {
 public:
  bool OnChange(const LineChange&) override {
    ++Told;
    return true;
  }
  void OnChangesCut() override { Cut = true; }

  std::uint64_t Told = 0;
  bool Cut = false;
};

// What the bytes before each piece of a file hold, for the numbers of its
// changes: each piece but the last counts its own first, and publishes them
// here, before it waits for those of the pieces before it. A piece is taken
// only once those before it are (see PieceSet), and counting waits for
// nothing: so every wait ends.
class PieceBases {
 public:
  struct Counts {
    RecordedCounts Recorded;
    std::uint64_t Changes = 0;
    // False where the counts stopped short (a line of too many matches, or
    // no text): the changes after them are found again, or none are shown.
    bool Whole = true;
  };

  explicit PieceBases(std::size_t pieces) : counts_(pieces) {}

  void Publish(std::size_t piece, Counts counts) {
    std::lock_guard lock(mutex_);
    counts_[piece] = counts;
    published_.notify_all();
  }

  // The sum of the counts of the pieces before `piece`, once all are
  // published.
  Counts Before(std::size_t piece) {
    std::unique_lock lock(mutex_);
    Counts sum;
    for (std::size_t before = 0; before < piece; ++before) {
      published_.wait(lock, [&] { return counts_[before].has_value(); });
      const Counts& counts = *counts_[before];
      sum.Recorded.Lines += counts.Recorded.Lines;
      sum.Recorded.Matches += counts.Recorded.Matches;
      sum.Changes += counts.Changes;
      sum.Whole = sum.Whole && counts.Whole;
    }
    return sum;
  }

 private:
  Mutex mutex_;
  ConditionVariable published_;
  std::vector<std::optional<Counts>> counts_;
};

// What one piece of a file left for its file.
struct PieceOutcome {
  ContentOutcome Outcome;
  std::unique_ptr<ChangeSink> Changes;  // a later piece's, when it told any
};

// A preview of a file that is read in pieces at once (see PieceReader),
// finding exactly what PreviewIn reading it in one go would: the outcomes of
// the pieces added up, their changes numbered on from the pieces before.
template <typename Rules>
RewrittenFile PreviewInPieces(OpenFile& file) {
  constexpr std::size_t kUnit = Rules::kUnitSize;
  const std::uint64_t text_start = BomLength(file.encoding);
  const std::uint64_t text_size = file.source.Stamp().Size - text_start;
  const std::uint64_t piece_bytes =
      std::max<std::uint64_t>(file.split->Bytes - file.split->Bytes % kUnit, kUnit);
  const std::size_t pieces = static_cast<std::size_t>((text_size + piece_bytes - 1) / piece_bytes);
  // The source is shared by the pieces: each reads through ReadAt alone.
  FileSource& source = file.source;
  ChangeSink* changes = file.changes;
  const std::size_t line_bytes =
      file.options.KeptChanges ? file.options.KeptChanges->LineBytes : ChangeBounds().LineBytes;
  const bool lines_only =
      changes != nullptr && changes->NumbersPieces() == ChangeSink::PieceNumbering::kLines;
  std::vector<PieceOutcome> outcomes(pieces);
  PieceBases bases(pieces);
  auto run = [&](std::size_t piece, std::vector<char>& buffer) {
    const std::uint64_t from = text_start + piece * piece_bytes;
    const std::optional<std::uint64_t> to =
        piece + 1 < pieces ? std::optional<std::uint64_t>(from + piece_bytes) : std::nullopt;
    PieceReader<Rules> reader(source, buffer, file.sizes.chunk, from, to, piece == 0);
    PieceOutcome& outcome = outcomes[piece];
    if (changes == nullptr) {
      outcome.Outcome =
          WithMatcher<Rules>(file, [&](auto& matcher) { return FeedPiece(reader, matcher); });
      return;
    }
    if (piece + 1 < pieces) {
      PieceBases::Counts own;
      own.Whole = false;  // until counted
      try {
        if (lines_only) {
          own = {.Recorded = {.Lines = CountPieceBreaks(reader)}};
        } else {
          WithMatcher<Rules>(file, [&](auto& matcher) {
            CountingSink counting;
            ChangeRecorder<Rules, std::remove_reference_t<decltype(matcher)>> recorder(matcher,
                                                                                       counting, 0);
            const ContentOutcome counted = FeedPiece(reader, recorder);
            own = {recorder.Counts(), counting.Told, !counting.Cut && !counted.has_nul};
            return 0;
          });
        }
      } catch (...) {
        bases.Publish(piece, own);
        throw;
      }
      bases.Publish(piece, own);
    }
    const PieceBases::Counts before = bases.Before(piece);
    ChangeSink* sink = changes;
    if (piece > 0 && before.Whole) {
      outcome.Changes = changes->LaterPiece(before.Changes);
      outcome.Changes->OnFile(file.encoding.text, piece_bytes);
      sink = outcome.Changes.get();
    } else if (piece > 0) {
      // The changes from here on are not told: only the outcome counts.
      sink = nullptr;
    }
    outcome.Outcome = WithMatcher<Rules>(file, [&](auto& matcher) {
      if (sink == nullptr) return FeedPiece(reader, matcher);
      ChangeRecorder<Rules, std::remove_reference_t<decltype(matcher)>> recorder(
          matcher, *sink, line_bytes, before.Recorded);
      return FeedPiece(reader, recorder);
    });
  };
  auto offered = std::make_shared<PieceSet>(pieces, run);
  file.split->Offers->Offer(offered);
  offered->RunTheRestAndWait(file.reader.Buffer());

  ContentOutcome whole;
  for (PieceOutcome& piece : outcomes) {
    if (piece.Outcome.has_nul) return {};
    whole.replaced += piece.Outcome.replaced;
    whole.found = whole.found || piece.Outcome.found;
    whole.unchanged = whole.unchanged && piece.Outcome.unchanged;
    if (piece.Changes) changes->Join(std::move(piece.Changes));
  }
  return FindingOf(file, whole);
}

template <typename Rules>
RewrittenFile RewriteOrPreview(OpenFile& file) {
  if (file.split != nullptr) return PreviewInPieces<Rules>(file);
  return WithMatcher<Rules>(
      file, [&](auto& matcher) { return RewriteOrPreviewWith<Rules>(file, matcher); });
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
                          ChangeSink* changes, const PieceSplit* split) {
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
  const bool in_pieces =
      split != nullptr && split->Offers != nullptr && split->Bytes > 0 && options.Preview &&
      planned == nullptr && source->ReadsAtOffsets() &&
      source->Stamp().Size > BomLength(encoding) + split->Bytes &&
      (changes != nullptr ? changes->NumbersPieces() != ChangeSink::PieceNumbering::kNone
                          : !options.KeptChanges);
  OpenFile file{.folder = folder,
                .listing = listing,
                .options = options,
                .texts = *texts,
                .name = name,
                .source = *source,
                .reader = reader,
                .encoding = encoding,
                .first_chunk = first_chunk,
                .choice = planned != nullptr ? &planned->Matches : nullptr,
                .changes = changes,
                .split = in_pieces ? split : nullptr,
                .sizes = sizes};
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
