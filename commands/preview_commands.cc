/*
 * Runs a replace preview, holds what it finds as rows, and turns the user's ticks into the plan a
 * real run follows. PreviewFromForm drives this: a hosted run reports files to PreviewRowList, the
 * window edits the resulting rows in place, and ApplyPreview builds the plan from them. One
 * PreviewResult carries settings, rows and ticks through all of these steps. Each row holds its
 * unticked matches as an ascending list of ordinals, which the ticking, counting and planning code
 * relies on. ShowLine stands apart and turns one side of a change into UTF-16 text with marks.
 */
#include "commands/preview_commands.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <string>
#include <tuple>

#include "commands/command_scopes.h"
#include "commands/hosted_run.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/rewrite_options.h"
#include "replace/run_preview.h"

namespace quillane {
// The result is always a tail of `path`, whichever branch is taken; SetPaths relies on this to
// store it as an offset. With / as the separator, "a/b/c.txt" below "a/b" gives "c.txt".
Text RelativeToFolder(TextView folder, TextView path) {
  if (folder.empty() || !path.starts_with(folder)) return Text(path);
  TextView rest = path.substr(folder.size());
  if (!EndsWithSeparatorByte(folder) && !rest.empty() && rest.front() == kPathSeparator) {
    rest.remove_prefix(1);
  }
  return Text(rest);
}

// Written out because the unique_ptr to the details cannot be copied; the copy gets details of its
// own, so ticks in one row do not show in the other. A field added to the class must be added here
// too, or copies lose it.
PreviewRow::PreviewRow(const PreviewRow& other)
    : Replaced(other.Replaced),
      Stamp(other.Stamp),
      Encoding(other.Encoding),
      OnlyLineBreaks(other.OnlyLineBreaks),
      ReadOnly(other.ReadOnly),
      BackupIsTheFile(other.BackupIsTheFile),
      AllChangesKept(other.AllChangesKept),
      Ticked(other.Ticked),
      file_path_(other.file_path_),
      folder_size_(other.folder_size_),
      relative_from_(other.relative_from_),
      details_(other.details_ ? std::make_unique<Details>(*other.details_) : nullptr) {}

// The copy is completed before anything is moved in, so if copying throws, this row keeps its old
// contents.
PreviewRow& PreviewRow::operator=(const PreviewRow& other) {
  if (this != &other) *this = PreviewRow(other);
  return *this;
}

void PreviewRow::SetPaths(Text file_path, TextView folder_path, TextView run_folder) {
  // Zero when the folder is not the start of the path, which makes FolderPath() empty. Offsets are
  // kept instead of views because a view could dangle once the row is moved or copied.
  folder_size_ =
      static_cast<std::uint32_t>(file_path.starts_with(folder_path) ? folder_path.size() : 0);
  relative_from_ =
      static_cast<std::uint32_t>(file_path.size() - RelativeToFolder(run_folder, file_path).size());
  // Moved last: both offsets above are worked out from `file_path`.
  file_path_ = std::move(file_path);
}

const std::vector<LineChange>& PreviewRow::KeptChanges() const {
  // One shared empty list lets the getter return a reference without giving every row its own
  // details.
  static const std::vector<LineChange> kNone;
  return details_ ? details_->KeptChanges : kNone;
}

void PreviewRow::KeepChanges(std::vector<LineChange> changes) {
  // A row without details stays without them when there is nothing to keep; one that has them goes
  // on, so that an empty list still replaces the old one.
  if (changes.empty() && !details_) return;
  MutableDetails().KeptChanges = std::move(changes);
}

const std::vector<std::uint64_t>& PreviewRow::UntickedMatches() const {
  static const std::vector<std::uint64_t> kNone;
  return details_ ? details_->UntickedMatches : kNone;
}

// Whoever changes the list must keep it ascending and free of duplicates: IsChangeTicked searches
// it by halves and TickedReplacements takes its size as a count.
std::vector<std::uint64_t>& PreviewRow::MutableUntickedMatches() {
  return MutableDetails().UntickedMatches;
}

PreviewRow::Details& PreviewRow::MutableDetails() {
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

Text PreviewColumnTitle(PreviewColumn column) {
  switch (column) {
    case PreviewColumn::kPath:
      return "\xCE\xC4\xBC\xFE";  // 文件
    case PreviewColumn::kReplaced:
      return "\xCC\xE6\xBB\xBB";  // 替换
    case PreviewColumn::kNote:
      return "\xB1\xB8\xD7\xA2";  // 备注
  }
  return Text();
}

Text PreviewCellText(const PreviewRow& row, PreviewColumn column) {
  switch (column) {
    case PreviewColumn::kPath:
      return Text(row.RelativePath());
    case PreviewColumn::kReplaced: {
      Text text("\xCC\xE6\xBB\xBB ");  // 替换 (and a space)
      text.append(std::to_string(ReplacementsToMake(row)));
      text.append(" \xB4\xA6");  // " 处"
      return text;
    }
    case PreviewColumn::kNote: {
      Text text;
      if (row.OnlyLineBreaks) text.append(kOnlyLineBreaksNote);
      if (row.ReadOnly) text.append(text.empty() ? "" : " ").append(kReadOnlyNote);
      if (row.BackupIsTheFile) text.append(text.empty() ? "" : " ").append(kBackupIsTheFileNote);
      return text;
    }
  }
  return Text();
}

void PreviewRowList::OnPreviewed(PreviewedFile file) {
  if (file.BackupOnly) {
    // Keyed by the path, so PlanOfPreview can take this map over as it stands. Matches stays
    // empty, as there are no ticks for a file without a row.
    into_.BackupsOnly.Files[file.Path] = {.Stamp = file.Stamp, .Matches = {}};
    return;
  }
  PreviewRow& row = into_.Rows.emplace_back();
  row.SetPaths(std::move(file.Path), file.FolderPath, run_folder_);
  row.Replaced = file.Replaced;
  row.Stamp = VersionStamp::Of(file.Stamp);
  row.Encoding = file.Encoding;
  row.OnlyLineBreaks = file.OnlyLineBreaks;
  row.ReadOnly = file.ReadOnly;
  row.BackupIsTheFile = file.BackupIsTheFile;
  row.AllChangesKept = file.AllChangesKept;
  row.KeepChanges(std::move(file.KeptChanges));
}

std::vector<PreviewRow> PreviewRowsOf(TextView run_folder, std::vector<PreviewedFile> files) {
  PreviewResult result;
  result.Rows.reserve(files.size());
  // Goes through the same gatherer as a live preview so that both build rows alike; the
  // backup-only files land in the local result and are dropped with it.
  PreviewRowList rows(run_folder, result);
  for (PreviewedFile& file : files) rows.OnPreviewed(std::move(file));
  return std::move(result.Rows);
}

std::vector<std::size_t> SortPreviewRows(std::vector<PreviewRow>& rows, PreviewColumn column,
                                         bool ascending) {
  // Compares positions, not rows, so `rows` must stay untouched until the sort is over.
  auto key_less = [&rows, column](std::size_t a_at, std::size_t b_at) {
    const PreviewRow& a = rows[a_at];
    const PreviewRow& b = rows[b_at];
    switch (column) {
      case PreviewColumn::kPath:
        return a.RelativePath() < b.RelativePath();
      case PreviewColumn::kReplaced:
        return ReplacementsToMake(a) < ReplacementsToMake(b);
      case PreviewColumn::kNote:
        // ReadOnly weighs more than OnlyLineBreaks: ascending gives neither, line breaks only,
        // read-only, then both. BackupIsTheFile plays no part in the order.
        return std::tie(a.ReadOnly, a.OnlyLineBreaks) < std::tie(b.ReadOnly, b.OnlyLineBreaks);
    }
    return false;
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (ascending) {
    std::stable_sort(order.begin(), order.end(), key_less);
  } else {
    // Swapping the arguments, rather than reversing an ascending result, keeps tied rows in their
    // earlier order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_less(b, a); });
  }
  std::vector<PreviewRow> sorted;
  sorted.reserve(rows.size());
  std::vector<std::size_t> moved_to(rows.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    // The inverse of `order`: if order is {2, 0, 1}, the row from 2 goes to 0, the one from 0 to 1
    // and the one from 1 to 2, so moved_to is {1, 2, 0}.
    moved_to[order[at]] = at;
    sorted.push_back(std::move(rows[order[at]]));
  }
  rows = std::move(sorted);
  return moved_to;
}

Text PreviewSummary(const PreviewResult& result) {
  Text summary(kPreviewNothingWritten);
  summary.append("\r\n");
  if (result.End == RunEnd::kCancelled) summary.append(kPreviewCancelledLine).append("\r\n");
  summary.append(FormatRunSummary(result.Tallies));
  return summary;
}

void PreviewFromForm(FormView& view, PreviewWindow& window, Env& env, RunNotices& notices) {
  PreviewResult result;
  result.Settings = ReadRunSettings(view);
  PreviewRowList found(result.Settings.FolderPath, result);
  {
    // The run writes rows into `result` through `found`, so both are declared outside this block
    // and outlive it. The block ends the hosted run before the window opens or ApplyPreview starts
    // another.
    HostedRun run(view, env, result.Settings, notices,
                  RunParts{.Preview = &found, .KeptChanges = kPreviewKeptChanges});
    CloseWhenRequested close_when_requested(view, run);
    try {
      BusyScope busy(view);
      result.End = run.Run();
    } catch (const std::exception&) {
      // The program is going, and nothing was written: no box holds it up.
      if (run.IsQuitRequested()) return;
      throw;
    }
    // A run that was merely cancelled passes this test, and its partial result is shown with the
    // cancelled line.
    if (run.IsCloseRequested() || run.IsQuitRequested()) return;
    // Copied here because Tallies() refers into the run, which is gone after this block.
    result.Tallies = run.Tallies();
  }
  if (window.ShowPreview(result) == PreviewChoice::kReplaceAll) {
    ApplyPreview(view, env, notices, result);
  }
}

bool IsChangeTicked(const PreviewRow& row, const LineChange& change) {
  const std::vector<std::uint64_t>& unticked = row.UntickedMatches();
  // The first ordinal stands for the whole change, since SetChangeTicked adds or removes all of a
  // change's ordinals together.
  return !std::binary_search(unticked.begin(), unticked.end(), change.FirstMatch);
}

void SetChangeTicked(PreviewRow& row, const LineChange& change, bool ticked) {
  std::vector<std::uint64_t>& unticked = row.MutableUntickedMatches();
  const std::uint64_t first = change.FirstMatch;
  const std::uint64_t end = first + change.Matches.size();
  const auto from = std::lower_bound(unticked.begin(), unticked.end(), first);
  const auto to = std::lower_bound(from, unticked.end(), end);
  // Erasing first in both cases means unticking twice leaves no duplicates. For the list {2, 7, 8}
  // and a change with matches 4 and 5, nothing is erased and `at` points to 7; unticking then
  // gives {2, 4, 5, 7, 8}.
  const auto at = unticked.erase(from, to);
  if (!ticked) {
    std::vector<std::uint64_t> ordinals;
    for (std::uint64_t ordinal = first; ordinal < end; ++ordinal) ordinals.push_back(ordinal);
    unticked.insert(at, ordinals.begin(), ordinals.end());
  }
}

std::uint64_t TickedReplacements(const PreviewRow& row) {
  // The min keeps the unsigned subtraction from wrapping below zero.
  return row.Replaced - std::min<std::uint64_t>(row.Replaced, row.UntickedMatches().size());
}

std::uint64_t ReplacementsToMake(const PreviewRow& row) {
  return row.Ticked ? TickedReplacements(row) : 0;
}

bool IsRowApplied(const PreviewRow& row) {
  return row.Ticked && (row.Replaced == 0 || TickedReplacements(row) > 0);
}

namespace {

// Keeps a file's changes up to the bounds of an opened file.
class ListedChanges final : public ChangeSink {
 public:
  explicit ListedChanges(RowChanges& into) : into_(into) {}
  bool OnChange(const LineChange& change) override {
    // Tested before the change is added, so a file with exactly the allowed number is not flagged
    // as having more.
    if (into_.Changes.size() >= kOpenedFileChanges.Changes) {
      into_.MoreThanListed = true;
      return false;
    }
    LineChange kept = change;  // at its size
    // A refused change still counts, so the total stays over the bound and a later, smaller change
    // cannot slip in and leave a gap in the list.
    bytes_ += KeptBytesOf(kept);
    if (bytes_ > kOpenedFileChanges.Bytes) {
      into_.MoreThanListed = true;
      return false;
    }
    into_.Changes.push_back(std::move(kept));
    return true;
  }
  void OnChangesCut() override { into_.MoreThanListed = true; }

 private:
  RowChanges& into_;
  std::size_t bytes_ = 0;
};

}  // namespace

RowChanges ChangesOfRow(Env& env, const PreviewResult& result, const PreviewRow& row) {
  RowChanges found;
  // Relative to the file's own folder, not to the run's folder as in the list's path column.
  const Text name = RelativeToFolder(row.FolderPath(), row.FilePath());
  if (row.AllChangesKept) {
    // The kept changes are those of the version the preview read: a file
    // edited since would list what "全换" will not do.
    if (!IsPreviewedVersion(env, row.FolderPath(), name, row.Stamp.AsFileStamp())) {
      return RowChanges{.ChangedSincePreview = true};
    }
    found.Changes = row.KeptChanges();
    return found;
  }
  ListedChanges listed(found);
  const RewriteOptions options = RewriteOptionsFor(result.Settings);
  std::vector<char> buffer;
  if (!FindChangesAgain(env, options, row.FolderPath(), name, row.Stamp.AsFileStamp(), listed,
                        kOpenedFileChanges.LineBytes, buffer)) {
    // Replaces the whole result, dropping changes that `listed` may already have put into it.
    found = RowChanges{.ChangedSincePreview = true};
  }
  return found;
}

PreviewPlan PlanOfPreview(const PreviewResult& result) {
  // Starts from a copy, so the result can be planned again unchanged; the rows are added to the
  // backup-only files.
  PreviewPlan plan = result.BackupsOnly;
  for (const PreviewRow& row : result.Rows) {
    if (!IsRowApplied(row)) continue;
    plan.Files[row.FilePath()] = PlannedFile{
        .Stamp = row.Stamp.AsFileStamp(), .Matches = MatchChoice{.Skipped = row.UntickedMatches()}};
  }
  return plan;
}

void ApplyPreview(FormView& view, Env& env, RunNotices& notices, const PreviewResult& result) {
  // Handed on by pointer, so it is valid only until this function returns.
  const PreviewPlan plan = PlanOfPreview(result);
  ReplaceAllWithSettings(view, env, notices, result.Settings, &plan);
}

}  // namespace quillane

namespace quillane {
namespace {

constexpr char16_t kEllipsis = u'\u2026';

// `utf8` (valid) in UTF-16, and where each of its byte offsets went.
std::u16string Utf16Of(std::string_view utf8, std::vector<std::size_t>& moved_to) {
  std::u16string out;
  out.reserve(utf8.size());
  // One entry more than there are bytes, because a mark may end just past the last byte.
  moved_to.assign(utf8.size() + 1, 0);
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E6 96
    // 87 the lead gives 6, and the two following bytes make it 0x196, then 0x6587.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length && at + i < utf8.size(); ++i) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
    }
    // Done before the character is written, so each of its bytes maps to its first UTF-16 unit.
    for (std::size_t i = 0; i < length && at + i < utf8.size(); ++i) moved_to[at + i] = out.size();
    if (code >= 0x10000) {
      // Split into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    at += length;
  }
  moved_to[utf8.size()] = out.size();
  return out;
}

bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

ShownLine ShowLine(TextEncoding encoding, const LineChange& change, LineSide side) {
  const DecodedLine decoded = DecodeLine(encoding, change, side);
  std::vector<std::size_t> moved_to;
  const std::u16string whole = Utf16Of(decoded.Utf8, moved_to);
  std::size_t from = 0;
  std::size_t to = whole.size();
  if (whole.size() > kShownLineChars) {
    // A quarter of the room before the first match, the rest after it.
    const std::size_t first = decoded.Marks.empty() ? 0 : moved_to[decoded.Marks.front().first];
    from = first > kShownLineChars / 4 ? first - kShownLineChars / 4 : 0;
    // Near the end of the line the window slides back to stay full. With 5000 units and a first
    // match at 3000, it is 2500 to 4500; with the match at 4800, it is 3000 to 5000.
    from = std::min(from, whole.size() - kShownLineChars);
    to = from + kShownLineChars;
    // A cut between the halves of a surrogate pair moves inward, dropping the stray half, so the
    // text may be a unit shorter at either end.
    if (from > 0 && IsLowSurrogate(whole[from])) ++from;
    if (to < whole.size() && IsLowSurrogate(whole[to])) --to;
  }
  ShownLine shown;
  const bool cut_before = decoded.CutBefore || from > 0;
  if (cut_before) shown.Text.push_back(kEllipsis);
  shown.Text.append(whole, from, to - from);
  if (decoded.CutAfter || to < whole.size()) shown.Text.push_back(kEllipsis);
  // The leading ellipsis is one UTF-16 unit and pushes every mark along by one.
  const std::size_t shift = cut_before ? 1 : 0;
  for (std::size_t index = 0; index < decoded.Marks.size(); ++index) {
    const auto [begin, end] = decoded.Marks[index];
    const MatchPlace& match = change.Matches[index];
    // Taken from the match itself, because after clamping a mark that was cut away also has no
    // length. A truly empty side, such as a replacement by nothing, keeps its zero-length mark.
    const bool empty =
        side == LineSide::kOld ? match.OldBegin == match.OldEnd : match.NewBegin == match.NewEnd;
    const std::size_t mark_begin = std::clamp(moved_to[begin], from, to);
    const std::size_t mark_end = std::clamp(moved_to[end], from, to);
    if (mark_begin == mark_end && !empty) continue;  // cut away
    // With a window of 2500 to 4500 cut in front, a mark from 4400 to 4600 is clamped to 4500 and
    // becomes 1901 to 2001.
    shown.Marks.emplace_back(mark_begin - from + shift, mark_end - from + shift);
  }
  return shown;
}

}  // namespace quillane
